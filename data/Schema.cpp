#include "data/Schema.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/TransactionGuard.h"

#include <QStringList>

namespace {

// The ASCII folding, spelt out for PostgreSQL: the indexes are built on this
// very expression, so a lookup written the same way uses them.
QString foldedAscii(const QString &operand)
{
    return QStringLiteral("translate(%1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')").arg(operand);
}

// The tables as version 2 makes them. On SQLite the unique columns carry
// NOCASE; on PostgreSQL the unique indexes below stand for it.
QStringList tables(Database &database)
{
    const QString caselessUnique = database.dialect() == Database::Dialect::Sqlite ? QStringLiteral(" COLLATE NOCASE UNIQUE") : QString();
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS USERDATA (Name TEXT NOT NULL%1, Pswd TEXT NOT NULL DEFAULT '',"
                       " Counts INTEGER NOT NULL DEFAULT 0, Bonus INTEGER NOT NULL DEFAULT 0, Sex TEXT, Age TEXT,"
                       " Email TEXT, Oicq TEXT, Tel TEXT, Handset TEXT)")
            .arg(caselessUnique),
        QStringLiteral("CREATE TABLE IF NOT EXISTS SYSINI (PORT INTEGER PRIMARY KEY, TABLES INTEGER, BONUS INTEGER,"
                       " COUNTS INTEGER, NOPOINT INTEGER, PLAYROOM TEXT, SYS1 INTEGER, SYS2 INTEGER, SYS3 INTEGER,"
                       " SYS4 INTEGER)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS USERREG (ID INTEGER PRIMARY KEY, CD TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS SYSLOG (DATETIME TEXT, SA TEXT, LOG TEXT)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS APPEND (CARDID TEXT NOT NULL%1, PASSWD TEXT, NUMBER INTEGER,"
                       " MARKER INTEGER NOT NULL DEFAULT 0, TIMEIN TEXT)")
            .arg(caselessUnique),
    };
}

QStringList postgresCaselessIndexes()
{
    return {
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS USERDATA_NAME_CASELESS ON USERDATA ((%1))")
            .arg(foldedAscii(QStringLiteral("Name"))),
        QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS APPEND_CARDID_CASELESS ON APPEND ((%1))")
            .arg(foldedAscii(QStringLiteral("CARDID"))),
    };
}

const QString VersionTable = QStringLiteral("CREATE TABLE IF NOT EXISTS KPSCHEMA (VERSION INTEGER NOT NULL)");

void executeAll(QueryObject &query, const QStringList &statements)
{
    for (const QString &statement : statements)
        query.execute(statement);
}

// PostgreSQL reports the names folded to lower case.
bool tableExists(const QStringList &present, const char *table)
{
    return present.contains(QLatin1String(table), Qt::CaseInsensitive);
}

// Two rooms opening one PostgreSQL database at once change its schema one
// after the other; SQLite's BEGIN IMMEDIATE does the same for a file.
void holdSchemaLock(QueryObject &query)
{
    if (query.database().dialect() != Database::Dialect::Postgres)
        return;
    query.run(QStringLiteral("SELECT pg_advisory_xact_lock(4242601)"));
    query.close();
    // A large table's index may take longer than a room's statement.
    query.execute(QStringLiteral("SET LOCAL statement_timeout = 0"));
}

void recordVersion(QueryObject &query, int version)
{
    query.execute(QStringLiteral("DELETE FROM KPSCHEMA"));
    query.execute(QStringLiteral("INSERT INTO KPSCHEMA (VERSION) VALUES (?)"), {version});
}

// Step 2: the version is recorded, and on PostgreSQL the ICU collation of
// version 1 gives way to the ASCII folding with its unique indexes. Names
// that were distinct under the collation stay distinct, as it folded more.
void toVersion2(QueryObject &query)
{
    query.execute(VersionTable);
    if (query.database().dialect() != Database::Dialect::Postgres)
        return;
    executeAll(query, {QStringLiteral("ALTER TABLE USERDATA DROP CONSTRAINT IF EXISTS userdata_name_key"),
                       QStringLiteral("ALTER TABLE APPEND DROP CONSTRAINT IF EXISTS append_cardid_key"),
                       QStringLiteral("ALTER TABLE USERDATA ALTER COLUMN Name TYPE TEXT COLLATE \"default\""),
                       QStringLiteral("ALTER TABLE APPEND ALTER COLUMN CARDID TYPE TEXT COLLATE \"default\"")});
    executeAll(query, postgresCaselessIndexes());
    query.execute(QStringLiteral("DROP COLLATION IF EXISTS nocase"));
}

using Step = void (*)(QueryObject &);
// Steps[n - 2] takes a database from version n - 1 to version n.
const Step Steps[] = {toVersion2};
static_assert(std::size(Steps) == Schema::CurrentVersion - 1);

QString newerThanProgram(int version)
{
    return QStringLiteral("The database was made by a newer version of this program (schema version %1; this program"
                          " knows versions up to %2); it is left untouched")
        .arg(version)
        .arg(Schema::CurrentVersion);
}

} // namespace

namespace Schema {

int version(Database &database)
{
    const QStringList present = database.connection().tables();
    if (!tableExists(present, "KPSCHEMA"))
        return tableExists(present, "USERDATA") ? 1 : 0;
    QueryObject query(database, QStringLiteral("Schema"));
    query.run(QStringLiteral("SELECT MAX(VERSION) FROM KPSCHEMA"));
    const qint64 recorded = query.integer(0);
    query.close();
    return int(std::clamp<qint64>(recorded, 1, 1 << 30));
}

bool exists(Database &database)
{
    const QStringList present = database.connection().tables();
    for (const char *table : {"USERDATA", "SYSINI", "USERREG", "SYSLOG", "APPEND"})
        if (tableExists(present, table))
            return true;
    return false;
}

void upgrade(Database &database)
{
    // A database of another kind behind ODBC (an Access file) is used as it
    // is and never changed.
    if (database.dialect() == Database::Dialect::Other)
        return;
    int current = version(database);
    if (current > CurrentVersion)
        throw DatabaseError(newerThanProgram(current));
    QueryObject query(database, QStringLiteral("Schema upgrade"));
    while (current > 0 && current < CurrentVersion) {
        TransactionGuard transaction(database);
        holdSchemaLock(query);
        // Another room may have taken the step while this one waited.
        current = version(database);
        if (current > 0 && current < CurrentVersion) {
            Steps[current - 1](query);
            recordVersion(query, ++current);
        }
        transaction.commit();
    }
}

void createMissing(Database &database)
{
    if (database.dialect() == Database::Dialect::Other)
        throw DatabaseError(QStringLiteral("The room's tables are made on SQLite and PostgreSQL only; this ODBC source"
                                           " speaks neither"));
    QueryObject query(database, QStringLiteral("Schema"));
    TransactionGuard transaction(database);
    holdSchemaLock(query);
    const int found = version(database);
    if (found > CurrentVersion)
        throw DatabaseError(newerThanProgram(found));
    executeAll(query, tables(database));
    if (database.dialect() == Database::Dialect::Postgres)
        executeAll(query, postgresCaselessIndexes());
    query.execute(VersionTable);
    if (found != CurrentVersion)
        recordVersion(query, CurrentVersion);
    transaction.commit();
}

QString caselessEquals(Database &database, const char *column)
{
    const QString name = QLatin1String(column);
    switch (database.dialect()) {
    case Database::Dialect::Sqlite:
        return name + QStringLiteral(" = ? COLLATE NOCASE");
    case Database::Dialect::Postgres:
        return foldedAscii(name) + QStringLiteral(" = ") + foldedAscii(QStringLiteral("?"));
    case Database::Dialect::Other:
        break;
    }
    // A Jet file behind ODBC compares without case by itself.
    return name + QStringLiteral(" = ?");
}

QString localTime(Database &database)
{
    return database.isSqlite() ? QStringLiteral("datetime('now','localtime')")
                               : QStringLiteral("to_char(LOCALTIMESTAMP, 'YYYY-MM-DD HH24:MI:SS')");
}

} // namespace Schema
