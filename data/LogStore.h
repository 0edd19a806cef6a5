#pragma once
// SYSLOG, the operator log: read whole for the log grid. This system adds no
// rows to it.

#include <QList>
#include <QSqlRecord>

class QueryObject;

class LogStore
{
public:
    explicit LogStore(QueryObject &query) : query_(query) {}

    // Every entry with DATETIME, SA and LOG, in the order the database
    // gives them.
    QList<QSqlRecord> all();

private:
    QueryObject &query_;
};
