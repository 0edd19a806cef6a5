/*
 * Ties the room's start and stop to the window's controls. start() and stop() ask the host, while
 * showStarted() and showStopped() change the controls and can also be called from elsewhere;
 * running_ keeps one change from being shown twice. setControls() must come before the others.
 */
#include "server/RunControl.h"

#include "console/OperatorPrompt.h"
#include "room/RoomHost.h"

#include <QAction>
#include <QPushButton>

const QString RunControl::StartCaption = QStringLiteral("启动");
const QString RunControl::StopCaption = QStringLiteral("停止");

RunControl::RunControl(RoomHost &host, OperatorPrompt &prompt, QWidget *window)
    : QObject(window), host_(host), prompt_(prompt), window_(window)
{
}

void RunControl::setControls(const Controls &controls)
{
    controls_ = controls;
}

void RunControl::enable()
{
    controls_.toggle->setEnabled(true);
    showRunning(false);
}

void RunControl::toggle()
{
    if (controls_.toggle->text() == StartCaption)
        start();
    else
        stop();
}

void RunControl::start()
{
    // The window may have followed the host's report of the start already.
    if (host_.startListening() && running_ == 0)
        showStarted();
}

void RunControl::showStarted()
{
    // Slots connected directly run before running_ and the caption change.
    Q_EMIT started();
    controls_.toggle->setText(StopCaption);
    running_ = 1;
    showRunning(true);
}

void RunControl::stop()
{
    if (!prompt_.confirm(window_, QStringLiteral("确实要停止吗？")))
        return;
    host_.stopListening();
    // Still 1 unless showStopped() already ran during stopListening(); the test avoids a second
    // stopped() signal.
    if (running_ == 1)
        showStopped();
}

void RunControl::showStopped()
{
    Q_EMIT stopped();
    controls_.toggle->setText(StartCaption);
    running_ = 0;
    showRunning(false);
}

void RunControl::showRunning(bool running)
{
    for (QAction *item : controls_.startItems)
        item->setEnabled(!running);
    for (QAction *item : controls_.stopItems)
        item->setEnabled(running);
}
