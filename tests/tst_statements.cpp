// Every statement of data/sql is prepared on a real connection of its
// backend, on the room's tables, so that a typo in any of them fails here
// and not in front of a player: SQLite compiles it (sqlite3_prepare), the
// PostgreSQL server parses and plans it (PREPARE). PostgreSQL prepares no
// DDL or transaction control; those run inside a transaction that is then
// rolled back.

#include "data/Database.h"
#include "data/Schema.h"
#include "data/Statements.h"
#include "support/ScratchPostgres.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

class StatementsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyStatementPreparesOnSqlite();
    void everyStatementPreparesOnPostgres();
    void commentsAndSeparatorsAreLeftOut();
};

namespace {

// Utility statements that PostgreSQL runs but does not prepare.
bool isUtility(const QString &statement)
{
    static const QStringList words{QStringLiteral("CREATE"), QStringLiteral("ALTER"), QStringLiteral("DROP"),
                                   QStringLiteral("SET"), QStringLiteral("BEGIN")};
    const QString first = statement.section(QLatin1Char(' '), 0, 0).toUpper();
    return words.contains(first);
}

// Prepares (or on PostgreSQL runs and rolls back) every statement of the
// backend; the failures, one line each.
QStringList failures(Database &database, Database::Dialect dialect)
{
    Schema::createMissing(database);
    QStringList failed;
    const QStringList names = Statements::names(dialect);
    if (names.isEmpty())
        failed << QStringLiteral("no statements for this backend");
    for (const QString &name : names) {
        for (const QString &statement : Statements::all(dialect, name)) {
            QSqlQuery query(database.connection());
            bool ok = false;
            if (dialect == Database::Dialect::Postgres && isUtility(statement)) {
                if (!statement.startsWith(QLatin1String("BEGIN")))
                    QSqlQuery(database.connection()).exec(QStringLiteral("BEGIN"));
                ok = query.exec(statement);
                QSqlQuery(database.connection()).exec(QStringLiteral("ROLLBACK"));
            } else {
                ok = query.prepare(statement);
            }
            if (!ok)
                failed << name + QStringLiteral(": ") + query.lastError().text();
        }
    }
    return failed;
}

} // namespace

void StatementsTest::everyStatementPreparesOnSqlite()
{
    QTemporaryDir dir;
    DatabaseConfig config;
    config.database = dir.filePath(QStringLiteral("kpdb.dat"));
    QFile(config.database).open(QIODevice::WriteOnly);
    Database database(config);
    const QStringList sqlite = failures(database, Database::Dialect::Sqlite);
    QVERIFY2(sqlite.isEmpty(), qPrintable(sqlite.join(QLatin1Char('\n'))));
}

void StatementsTest::everyStatementPreparesOnPostgres()
{
    if (!ScratchPostgres::available()) {
        if (qEnvironmentVariableIsSet("KP_CI"))
            QFAIL("no PostgreSQL server: run tests/start-postgres.sh");
        QSKIP("no PostgreSQL server (tests/start-postgres.sh)");
    }
    ScratchPostgres postgres;
    QVERIFY(postgres.created());
    std::optional<Database> database;
    database.emplace(postgres.config());
    const QStringList failed = failures(*database, Database::Dialect::Postgres);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    database.reset();
}

void StatementsTest::commentsAndSeparatorsAreLeftOut()
{
    // A file of several statements gives them one by one; a file of only
    // comments gives none.
    const QStringList lock = Statements::all(Database::Dialect::Postgres, QStringLiteral("schema-lock"));
    QCOMPARE(lock, QStringList({QStringLiteral("SELECT pg_advisory_xact_lock(4242601)"),
                                QStringLiteral("SET LOCAL statement_timeout = 0")}));
    QCOMPARE(Statements::all(Database::Dialect::Sqlite, QStringLiteral("schema-lock")), QStringList());
    // A read still reads as one to the retry of a lost connection.
    QVERIFY(Statements::one(Database::Dialect::Sqlite, QStringLiteral("card-find")).startsWith(QLatin1String("SELECT ")));
    QVERIFY(!Statements::has(Database::Dialect::Sqlite, QStringLiteral("card-load")));
}

QTEST_GUILESS_MAIN(StatementsTest)
#include "tst_statements.moc"
