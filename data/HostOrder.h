#pragma once
// The order in which a room tries the servers of [DB] Host: libpq takes the
// list as given and tries each in turn, so after a failover the server that
// last took a connection goes first, and a dead first host does not cost
// every new connection its connect_timeout. One order is shared by every
// connection of the room (the worker's lanes), from any thread.

#include <QString>
#include <mutex>

class HostOrder
{
public:
    // The hosts, apart by commas, with the one that last worked first and
    // the others in their configured order.
    QString ordered(const QString &hosts) const;
    // A connection was opened to this host (as libpq names it).
    void worked(const QString &host);

private:
    mutable std::mutex mutex_;
    QString lastGood_;
};
