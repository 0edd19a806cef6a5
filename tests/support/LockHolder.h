#pragma once
// Another process's hold on a room's database, until released: an exclusive
// SQLite transaction, or PostgreSQL's strongest lock on USERDATA (which
// stops reads as well as writes).

#include "data/Database.h"

#include <QByteArray>

class LockHolder
{
public:
    // On PostgreSQL the table locked may be another (SYSINI: what the health
    // check writes).
    explicit LockHolder(DatabaseConfig config, const char *table = "USERDATA");
    void release();
    // Runs the statement inside the hold, then releases it: a statement
    // that waited for the hold meets what the statement changed.
    void releaseWith(const char *sql);
    // PostgreSQL: whether a statement of another connection waits for the
    // lock now. SQLite tells no one: always true there.
    bool someoneWaits();

private:
    void run(const QByteArray &sql);
    bool postgres_;
    Database database_;
};
