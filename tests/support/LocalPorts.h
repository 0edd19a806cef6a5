#pragma once
// Ports for the listeners of tests, below the system's ephemeral range.
//
// Listening on port 0 leaves the choice to the kernel, from the ephemeral
// range, and that fails outright ("Address already in use") when every port
// of the range is held by some socket: tens of thousands of connections in
// TIME_WAIT on a busy loopback do it, and then a test's room does not listen
// and its clients read nothing. A port of that range given back for another
// program to bind is the kernel's again, and a listener on port 0 or a
// client's own end of a connection may take it in between. Ports below the
// range are handed out to nobody who does not name them.

#include <QHostAddress>

class QTcpServer;

namespace LocalPorts {

// Makes the server listen on a free port below the ephemeral range; false
// when none was found.
bool listen(QTcpServer &server, const QHostAddress &address = QHostAddress::Any);

// A port below the ephemeral range that was free a moment ago, for a room
// to bind itself; 0 when none was found.
quint16 unclaimedPort();

// Whether the process itself holds a socket listening on the port: another
// program on that port must not pass for it.
bool listensOn(qint64 pid, quint16 port);

} // namespace LocalPorts
