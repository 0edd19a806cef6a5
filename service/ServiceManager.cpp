#include "service/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <chrono>

namespace {
void notify(const QByteArray &state)
{
    // unset_environment 0: a program started from here would not be the
    // service's main process and must not notify; the room starts none.
    sd_notify(0, state.constData());
}
} // namespace

ServiceManager::ServiceManager(QObject *parent)
    : QObject(parent)
{
    connect(&watchdog_, &QTimer::timeout, this, &ServiceManager::keepAlive);
}

void ServiceManager::ready(const QString &status)
{
    notify("READY=1\nSTATUS=" + status.toUtf8());
    uint64_t intervalMicroseconds = 0;
    if (sd_watchdog_enabled(0, &intervalMicroseconds) <= 0)
        return;
    // Half the interval, as systemd recommends, so one late turn of the loop
    // is not taken for a hang.
    watchdog_.start(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(intervalMicroseconds / 2)));
    keepAlive();
}

void ServiceManager::stopping()
{
    notify("STOPPING=1");
}

void ServiceManager::keepAlive()
{
    notify("WATCHDOG=1");
}
