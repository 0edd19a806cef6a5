/*
 * Writes each reported text to standard error, a bounded list and a text view, then queues the
 * raising of the window, so report() returns before anything is shown.
 */
#include "server/ErrorDisplay.h"

#include <QApplication>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cstdio>

ErrorDisplay::ErrorDisplay(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , list_(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("ErrorDisplay"));
    setWindowTitle(QApplication::applicationName());
    list_->setReadOnly(true);
    list_->setMaximumBlockCount(MaxTexts);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    resize(480, 240);
}

void ErrorDisplay::report(const QString &text)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + text;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    // The list keeps the text without its time stamp; text 201 pushes out the first.
    texts_ << text;
    if (texts_.size() > MaxTexts)
        texts_.removeFirst();
    list_->appendPlainText(line);
    // Ten reports within one handler queue a single raise.
    if (!raisePending_) {
        raisePending_ = true;
        QMetaObject::invokeMethod(this, &ErrorDisplay::raiseWindow, Qt::QueuedConnection);
    }
}

void ErrorDisplay::raiseWindow()
{
    raisePending_ = false;
    show();
    raise();
}
