/*
 * Turns socket addresses into log text and reduces IPv4-mapped peers to plain IPv4.
 */
#include "protocol/Endpoint.h"

QString endpointText(const QHostAddress &address, quint16 port)
{
    QString host;
    if (address == QHostAddress(QHostAddress::Any))
        host = QStringLiteral("*");
    else if (address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + address.toString() + QLatin1Char(']');
    else
        host = address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    // isV4 decides rather than the number, since 0 is also the valid result for 0.0.0.0.
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}
