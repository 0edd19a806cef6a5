/*
 * Gives a test a database of its own. Each object issues CREATE DATABASE under a new name through
 * a brief connection to the server's postgres database, and DROP DATABASE the same way when it is
 * destroyed. The KP_TEST_PG variables supply port, user and password for these connections and for
 * those the test opens with config().
 */
#include "support/ScratchPostgres.h"

#include "data/Database.h"
#include "data/DatabaseError.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace {
// Runs one statement on the server's maintenance database, unprepared:
// CREATE DATABASE cannot be a prepared statement.
bool onServer(const QString &sql)
{
    try {
        DatabaseConfig config = ScratchPostgres::config(QStringLiteral("postgres"));
        // Making a database on a busy server takes longer than a room waits.
        config.statementWait = std::chrono::seconds(60);
        // A DatabaseError thrown in here ends as a warning and false, just like a failed
        // statement, so it leaves neither the constructor nor the destructor.
        Database server(config);
        QSqlQuery query(server.connection());
        if (query.exec(sql))
            return true;
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    } catch (const DatabaseError &error) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(error.text()));
    }
    return false;
}
} // namespace

DatabaseConfig ScratchPostgres::freshDatabase(bool onPostgres, std::optional<ScratchPostgres> &postgres,
                                             const QString &dir)
{
    if (onPostgres) {
        // emplace() first destroys a database the optional already holds, so connections to that
        // one must be closed before this call.
        postgres.emplace();
        return postgres->config();
    }
    DatabaseConfig config;
    config.database = dir + QStringLiteral("/kpdb.dat");
    QFile(config.database).open(QIODevice::WriteOnly);
    return config;
}

bool ScratchPostgres::available()
{
    return qEnvironmentVariableIsSet("KP_TEST_PG_PORT");
}

DatabaseConfig ScratchPostgres::config(const QString &database)
{
    DatabaseConfig config;
    config.driver = DatabaseConfig::Driver::Postgres;
    config.host = QStringLiteral("127.0.0.1");
    config.port = qEnvironmentVariableIntValue("KP_TEST_PG_PORT");
    config.user = qEnvironmentVariable("KP_TEST_PG_USER");
    config.password = qEnvironmentVariable("KP_TEST_PG_PASSWORD");
    config.database = database;
    return config;
}

ScratchPostgres::ScratchPostgres()
{
    static int made = 0;
    // The process id keeps suites running side by side apart, the counter the objects within one
    // process: the second in process 4711 is kp_test_4711_2. Lower-case letters, digits and
    // underscores let the name stand unquoted in the SQL.
    name_ = QStringLiteral("kp_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++made);
    created_ = onServer(QStringLiteral("CREATE DATABASE ") + name_);
}

ScratchPostgres::~ScratchPostgres()
{
    if (created_)
        onServer(QStringLiteral("DROP DATABASE ") + name_);
}
