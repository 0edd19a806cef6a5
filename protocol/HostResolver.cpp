#include "protocol/HostResolver.h"

#include <QHostInfo>

void SystemHostResolver::lookup(const QHostAddress &address, QObject *context,
                                std::function<void(const QByteArray &)> done)
{
    QHostInfo::lookupHost(address.toString(), context, [address, done](const QHostInfo &info) {
        const QString name = info.hostName();
        done(name == address.toString() ? QByteArray() : name.toLatin1());
    });
}
