/*
 * Asks QHostInfo for the name behind an address and passes it on in GBK.
 */
#include "protocol/HostResolver.h"

#include "common/Gbk.h"

#include <QHostInfo>

void SystemHostResolver::lookup(const QHostAddress &address, QObject *context,
                                std::function<void(const QByteArray &)> done)
{
    const QString addressText = address.toString();
    // If context is destroyed first, QHostInfo drops the answer, so done may rely on context.
    QHostInfo::lookupHost(addressText, context, [addressText, done = std::move(done)](const QHostInfo &info) {
        // Without a name QHostInfo answers with the address text itself.
        const QString name = info.error() == QHostInfo::NoError ? info.hostName() : QString();
        // A name without a GBK form ends as empty bytes too.
        done(name == addressText ? QByteArray() : Gbk::encode(name).value_or(QByteArray()));
    });
}
