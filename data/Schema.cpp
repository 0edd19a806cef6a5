#include "data/Schema.h"

#include "common/ServerSettings.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/TransactionGuard.h"

#include <QSqlDatabase>
#include <QStringList>

namespace {
// Names and card numbers are unique without regard to Latin case. SQLite's
// NOCASE folds the letters A-Z only. PostgreSQL gets an ICU collation of the
// same name first, so that one statement text ("... COLLATE NOCASE") serves
// both backends; it folds the case of other scripts' letters too (full-width
// Latin, Greek), which names rarely hold.
const char *const PostgresCollation =
    "CREATE COLLATION IF NOT EXISTS nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false)";
const char *const Tables[] = {
    "CREATE TABLE USERDATA (Name TEXT NOT NULL COLLATE NOCASE UNIQUE, Pswd TEXT NOT NULL DEFAULT '',"
    " Counts INTEGER NOT NULL DEFAULT 0, Bonus INTEGER NOT NULL DEFAULT 0, Sex TEXT, Age TEXT,"
    " Email TEXT, Oicq TEXT, Tel TEXT, Handset TEXT)",
    "CREATE TABLE SYSINI (PORT INTEGER PRIMARY KEY, TABLES INTEGER, BONUS INTEGER, COUNTS INTEGER,"
    " NOPOINT INTEGER, PLAYROOM TEXT, SYS1 INTEGER, SYS2 INTEGER, SYS3 INTEGER, SYS4 INTEGER)",
    "CREATE TABLE USERREG (ID INTEGER PRIMARY KEY, CD TEXT)",
    "CREATE TABLE SYSLOG (DATETIME TEXT, SA TEXT, LOG TEXT)",
    "CREATE TABLE APPEND (CARDID TEXT NOT NULL COLLATE NOCASE UNIQUE, PASSWD TEXT, NUMBER INTEGER,"
    " MARKER INTEGER NOT NULL DEFAULT 0, TIMEIN TEXT)",
};
} // namespace

namespace Schema {

void create(Database &database)
{
    QueryObject query(database, QStringLiteral("Schema"));
    TransactionGuard transaction(database);
    if (!database.isSqlite())
        query.execute(QString::fromLatin1(PostgresCollation));
    for (const char *statement : Tables)
        query.execute(QString::fromLatin1(statement));
    transaction.commit();
}

bool exists(Database &database)
{
    // PostgreSQL reports the names folded to lower case.
    const QStringList present = database.connection().tables();
    for (const char *table : {"USERDATA", "SYSINI", "USERREG", "SYSLOG", "APPEND"})
        if (present.contains(QLatin1String(table), Qt::CaseInsensitive))
            return true;
    return false;
}

void insertRoom(QueryObject &query, qint64 port, const ServerSettings &settings)
{
    query.execute(QStringLiteral("INSERT INTO SYSINI (PORT, TABLES, BONUS, COUNTS, NOPOINT, PLAYROOM, SYS1, SYS2, SYS3, SYS4)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {port, settings.TABLES, settings.BONUS.toLongLong(), settings.COUNTS.toLongLong(),
                   settings.NOPOINT.toLongLong(), settings.PLAYROOM, settings.SYS1, settings.SYS2, settings.SYS3,
                   settings.SYS4});
}

const char *localTime(const Database &database)
{
    return database.isSqlite() ? "datetime('now','localtime')" : "to_char(LOCALTIMESTAMP, 'YYYY-MM-DD HH24:MI:SS')";
}

const char *forUpdate(const Database &database)
{
    return database.isSqlite() ? "" : " FOR UPDATE";
}

QString caselessEquals(const char *column)
{
    // SQLite's NOCASE folds ASCII letters only, as the room expects; on
    // PostgreSQL the schema's collation of that name does the same, and the
    // unique index on the column still serves the lookup.
    return QLatin1String(column) + QStringLiteral(" = ? COLLATE NOCASE");
}

} // namespace Schema
