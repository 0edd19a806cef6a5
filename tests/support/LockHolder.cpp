/*
 * Opens its own connection and takes the lock in the constructor, then keeps the transaction open
 * until a COMMIT ends it.
 */
#include "support/LockHolder.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {
DatabaseConfig patient(DatabaseConfig config)
{
    config.statementWait = std::chrono::seconds(5);
    return config;
}
} // namespace

// The driver is read before config is moved from; this relies on postgres_ being declared ahead of
// database_.
LockHolder::LockHolder(DatabaseConfig config, const char *table)
    : postgres_(config.driver == DatabaseConfig::Driver::Postgres), database_(patient(std::move(config)))
{
    run(postgres_ ? "BEGIN" : "BEGIN EXCLUSIVE");
    // A plain BEGIN locks no table in PostgreSQL, while SQLite's BEGIN EXCLUSIVE already takes the
    // lock.
    if (postgres_)
        run(QByteArray("LOCK TABLE ") + table + " IN ACCESS EXCLUSIVE MODE");
}

void LockHolder::release()
{
    run("COMMIT");
}

void LockHolder::releaseWith(const char *sql)
{
    run(sql);
    release();
}

bool LockHolder::someoneWaits()
{
    if (!postgres_)
        return true;
    QSqlQuery query(database_.connection());
    // Counts ungranted locks across the whole server, not just on the held table.
    return query.exec(QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT granted")) && query.next()
           && query.value(0).toInt() > 0;
}

void LockHolder::run(const QByteArray &sql)
{
    QSqlQuery query(database_.connection());
    if (!query.exec(QString::fromLatin1(sql)))
        qWarning("%s: %s", sql.constData(), qPrintable(query.lastError().text()));
}
