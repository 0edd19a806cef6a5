/*
 * Feeds the host's settings and state into the status cycle and puts the result on two labels and
 * the tray icon. The cycle's state lives here and moves on with each tick(), whose return value
 * leaves the hiding of the window to the caller.
 */
#include "server/StatusPresenter.h"

#include "room/RoomHost.h"
#include "server/RunControl.h"
#include "server/TextTrayIcon.h"

#include <QLabel>
#include <QStatusBar>

// The bar owns this object and both labels, so they go when it does.
StatusPresenter::StatusPresenter(const RoomHost &host, TextTrayIcon &tray, QStatusBar *bar)
    : QObject(bar), host_(host), tray_(tray)
{
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(false);
    const int widths[] = {380, 50};
    const Qt::Alignment alignments[] = {Qt::AlignCenter, Qt::AlignLeft | Qt::AlignVCenter};
    for (int i = 0; i < 2; ++i) {
        panels_[i] = new QLabel(bar);
        panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panels_[i]->setFixedWidth(widths[i]);
        panels_[i]->setAlignment(alignments[i]);
        bar->addWidget(panels_[i]);
    }
}

QString StatusPresenter::panel(int index) const
{
    return panels_[index]->text();
}

void StatusPresenter::showActivation()
{
    panels_[0]->setText(banners().first);
    showStoppedPanel();
}

void StatusPresenter::showStopped()
{
    showStoppedPanel();
    tray_.setText(QStringLiteral("Kv"));
}

// The text stays while the room is stopped, since the cycle writes panel 1 only when running.
void StatusPresenter::showStoppedPanel()
{
    panels_[1]->setText(RunControl::StopCaption);
}

bool StatusPresenter::tick(bool running, bool windowShown)
{
    const ServerSettings &settings = host_.settings();
    const StatusCycle::Conditions conditions{running, settings.SYS2, settings.SYS3, windowShown};
    const StatusCycle::Tick tick = StatusCycle::tick(cycle_, conditions, banners());
    // Stored at once, as it also carries the flags that keep the window from being hidden again.
    cycle_ = tick.next;
    if (tick.panel0)
        panels_[0]->setText(*tick.panel0);
    if (tick.panel1)
        panels_[1]->setText(*tick.panel1);
    if (tick.trayText)
        tray_.setText(*tick.trayText);
    return tick.hideWindow;
}

StatusCycle::Banners StatusPresenter::banners() const
{
    // While listening, the banner shows the port in actual use, otherwise the configured one.
    const qint64 port = host_.isListening() ? host_.serverPort() : host_.port();
    return {StatusCycle::firstBanner(host_.settings().PLAYROOM, port),
            StatusCycle::secondBanner(QStringLiteral(KP_VERSION), host_.room().tableCount())};
}
