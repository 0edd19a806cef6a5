#include "data/Schema.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Statements.h"
#include "data/TransactionGuard.h"

#include <QSqlRecord>
#include <QStringList>

namespace {

// The ASCII folding, spelt out for PostgreSQL: the indexes are built on this
// very expression, so a lookup written the same way uses them.
QString foldedAscii(const QString &operand)
{
    return QStringLiteral("translate(%1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')").arg(operand);
}

// Runs the statements of data/sql/<backend>/<name>.sql one after the other.
void executeAll(QueryObject &query, const char *name)
{
    for (const QString &statement : Statements::all(query.database().dialect(), QLatin1String(name)))
        query.execute(statement);
}

// PostgreSQL reports the names folded to lower case.
bool tableExists(const QStringList &present, const char *table)
{
    return present.contains(QLatin1String(table), Qt::CaseInsensitive);
}

// Two rooms opening one database at once change its schema one after the
// other (schema-lock.sql).
void holdSchemaLock(QueryObject &query)
{
    executeAll(query, "schema-lock");
}

void recordVersion(QueryObject &query, int version)
{
    query.execute(QStringLiteral("DELETE FROM KPSCHEMA"));
    query.execute(QStringLiteral("INSERT INTO KPSCHEMA (VERSION) VALUES (?)"), {version});
}

// Steps[n - 2] takes a database from version n - 1 to version n: the
// statements of data/sql/<backend>/schema-to-version-<n>.sql.
const char *const Steps[] = {"schema-to-version-2", "schema-to-version-3", "schema-to-version-4"};
static_assert(std::size(Steps) == Schema::CurrentVersion - 1);

// The groups of texts that one clash statement lists, a group's rows one
// after the other.
QList<QStringList> clashGroups(QueryObject &query, const char *name)
{
    QList<QStringList> groups;
    QString group;
    for (const QSqlRecord &row : query.snapshot(Statements::one(query.database().dialect(), QLatin1String(name)))) {
        if (groups.isEmpty() || row.value(0).toString() != group)
            groups.append(QStringList());
        group = row.value(0).toString();
        groups.last() << row.value(1).toString();
    }
    return groups;
}

QString listed(const QList<QStringList> &groups)
{
    QStringList texts;
    for (const QStringList &group : groups)
        texts << group.join(QStringLiteral(", "));
    return texts.join(QStringLiteral(" / "));
}

// The caseless unique indexes cannot be made over clashing rows, and the
// room would take each group for one account or card.
void refuseCaseClashes(Database &database)
{
    const Schema::CaseClashes clashes = Schema::caseClashes(database);
    if (clashes.isEmpty())
        return;
    QStringList found;
    if (!clashes.names.isEmpty())
        found << QStringLiteral("account names (USERDATA): %1").arg(listed(clashes.names));
    if (!clashes.cards.isEmpty())
        found << QStringLiteral("card numbers (APPEND): %1").arg(listed(clashes.cards));
    throw DatabaseError(
        QStringLiteral("The database holds texts that differ only in letter case, which this program takes for one"
                       " account or card: %1. It is left untouched. Rename or remove all but one of each with an SQL"
                       " tool, comparing the texts exactly (in SQLite: WHERE Name = 'ALICE' COLLATE BINARY), then"
                       " open it again; \"kpdb check\" lists them.")
            .arg(found.join(QStringLiteral("; "))));
}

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
            refuseCaseClashes(database);
            executeAll(query, Steps[current - 1]);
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
    refuseCaseClashes(database);
    executeAll(query, "schema-create");
    if (found != CurrentVersion)
        recordVersion(query, CurrentVersion);
    transaction.commit();
}

CaseClashes caseClashes(Database &database)
{
    // A source behind ODBC is used as it is; its engine compares by itself.
    if (database.dialect() == Database::Dialect::Other)
        return {};
    const QStringList present = database.connection().tables();
    QueryObject query(database, QStringLiteral("Schema"));
    CaseClashes clashes;
    if (tableExists(present, "USERDATA"))
        clashes.names = clashGroups(query, "case-clashes-userdata");
    if (tableExists(present, "APPEND"))
        clashes.cards = clashGroups(query, "case-clashes-append");
    return clashes;
}

QStringList integrityProblems(Database &database)
{
    QStringList problems;
    if (!Statements::has(database.dialect(), QStringLiteral("check-integrity")))
        return problems;
    QueryObject query(database, QStringLiteral("Integrity check"));
    for (const QString &statement : Statements::all(database.dialect(), QStringLiteral("check-integrity")))
        for (const QSqlRecord &row : query.snapshot(statement))
            problems << row.value(0).toString();
    problems.removeAll(QStringLiteral("ok"));
    return problems;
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
