#pragma once
// Tells the service manager (systemd, through NOTIFY_SOCKET) how the room is
// doing: ready once it listens, stopping when it drains, and, when the unit
// asks for a watchdog, a keep-alive sent from the room's own event loop, so
// that a room whose thread hangs stops sending it and is restarted. Without
// NOTIFY_SOCKET every call does nothing.

#include <QObject>
#include <QTimer>

class ServiceManager : public QObject
{
    Q_OBJECT

public:
    explicit ServiceManager(QObject *parent = nullptr);

    // The room listens: READY=1 with a status line, and the watchdog's
    // keep-alive starts when the unit set WatchdogSec=.
    void ready(const QString &status);
    // A stop was asked for: STOPPING=1; the keep-alive goes on until the
    // program ends, as the drain runs on the same event loop.
    void stopping();

private:
    void keepAlive();

    QTimer watchdog_;
};
