#pragma once
// Ports on this machine for tests that start a room as a separate program
// and must name its port beforehand.
//
// A port the kernel handed out for port 0 is a bad choice: given back for
// the program to bind, it is the kernel's again, and under load a listener
// on port 0 or a client's own end of a connection takes it in between (the
// client then talks to another test's room). Ports below the ephemeral
// range are handed out to nobody who does not name them.

#include <QtGlobal>

namespace LocalPorts {

// A port below the ephemeral range that was free a moment ago; 0 when none
// was found.
quint16 unclaimedPort();

// Whether the process itself holds a socket listening on the port: another
// program on that port must not pass for it.
bool listensOn(qint64 pid, quint16 port);

} // namespace LocalPorts
