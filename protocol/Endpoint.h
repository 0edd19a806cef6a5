#pragma once
// An address and port as the log writes them: "192.0.2.7:2301",
// "[2001:db8::7]:2301", and "*:2301" for a socket on every address of both
// families (0.0.0.0 and [::] are one family's).

#include <QHostAddress>
#include <QString>

QString endpointText(const QHostAddress &address, quint16 port);
// An IPv4 peer of a dual-stack socket (::ffff:192.0.2.7) as plain IPv4.
QHostAddress plainAddress(const QHostAddress &address);
