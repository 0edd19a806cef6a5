#pragma once
// SYSLOG, the operator log: read whole for the log grid, and one row added
// per audited operator change (see operations/OperatorAudit).

#include <QList>
#include <QSqlRecord>
#include <QString>

class QueryObject;

class LogStore
{
public:
    explicit LogStore(QueryObject &query) : query_(query) {}

    // Every entry with DATETIME, SA and LOG, in the order the database
    // gives them.
    QList<QSqlRecord> all();

    // One entry: DATETIME the database's local time, SA who made the change,
    // LOG what it was. The rows inserted.
    int add(const QString &administrator, const QString &log);

private:
    QueryObject &query_;
};
