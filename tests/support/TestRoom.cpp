/*
 * Builds a whole room in a temporary directory. The constructor writes info.ini, makes the tables
 * and inserts the settings row through a connection of the test's own, which the SQL helpers go on
 * using. Host and window are built on first request, the window over the host, so a test can
 * change the ini file, the database or hostOptions before then. Answers from the database arrive
 * through the event loop, so the methods that load or activate wait for them.
 */
#include "support/TestRoom.h"

#include "data/AccountStore.h"
#include "data/AdminStore.h"
#include "data/CardStore.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "support/LocalPorts.h"
#include "support/Wait.h"

#include <QFile>
#include <QTest>
#include <cstdio>

ServerSettings TestRoom::defaultSettings()
{
    ServerSettings settings;
    settings.TABLES = 4;
    settings.BONUS = 5;
    settings.COUNTS = 10;
    settings.NOPOINT = 1;
    settings.PLAYROOM = QStringLiteral("测试房间");
    return settings;
}

ServerSettings TestRoom::withSwitches(qint32 sys1, qint32 sys2, qint32 sys3, qint32 sys4)
{
    ServerSettings settings = defaultSettings();
    settings.SYS1 = sys1;
    settings.SYS2 = sys2;
    settings.SYS3 = sys3;
    settings.SYS4 = sys4;
    return settings;
}

TestRoom::Backend TestRoom::chosenBackend()
{
    return qgetenv("KP_TEST_BACKEND") == "postgres" ? Backend::Postgres : Backend::Sqlite;
}

int TestRoom::runSuite(QObject &test, int argc, char **argv)
{
    // Decided before any test runs: 77 tells CTest that the suite was skipped, while 1 makes a CI
    // run fail instead of passing without its database.
    if (chosenBackend() == Backend::Postgres && !ScratchPostgres::available()) {
        const bool inCi = qEnvironmentVariableIsSet("KP_CI");
        std::fprintf(stderr, "%s: no PostgreSQL server for the tests (KP_TEST_PG_PORT; tests/start-postgres.sh)%s\n",
                     argv[0], inCi ? "" : ", skipped");
        return inCi ? 1 : SkippedExitCode;
    }
    return QTest::qExec(&test, argc, argv);
}

// The port is fixed first because the ini file and the settings row must both carry the same
// number.
TestRoom::TestRoom(const ServerSettings &settings, std::optional<qint64> givenPort, Backend backend)
    : port_(givenPort ? *givenPort : LocalPorts::unclaimedPort()), previousDir_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
    QByteArray ini = "[SYS]\nPORT=" + QByteArray::number(port_) + "\n";
    if (backend == Backend::Postgres) {
        postgres_.emplace();
        config_ = postgres_->config();
        ini += QStringLiteral("[DB]\nDriver=postgres\nHost=%1\nPort=%2\nUser=%3\nDatabase=%4\n")
                   .arg(config_.host)
                   .arg(config_.port)
                   .arg(config_.user, config_.database)
                   .toUtf8();
        // The password travels in the environment and stays out of info.ini. It remains set for
        // the process after this room is gone.
        qputenv("KP_DB_PASSWORD", config_.password.toUtf8());
    } else {
        QFile(path(QStringLiteral("kpdb.dat"))).open(QIODevice::WriteOnly);
        config_.database = path(QStringLiteral("kpdb.dat"));
    }
    writeIni(ini);
    openConnection();
    // The tables must exist before the settings row can be inserted.
    Schema::createMissing(*database_);
    RoomStore(*query_).insert(port_, settings);
}

TestRoom::~TestRoom()
{
    // Window, host, query and connection go in the reverse of the order they depend on one
    // another. All are closed before the members' own destruction drops the PostgreSQL database.
    form_.reset();
    host_.reset();
    query_.reset();
    database_.reset();
    // Steps out of the temporary directory before dir_ removes it; some platforms refuse to delete
    // a process's current directory.
    QDir::setCurrent(previousDir_);
}

void TestRoom::openConnection()
{
    database_ = std::make_unique<Database>(config_, Schema::upgrade);
    query_ = std::make_unique<QueryObject>(*database_, QStringLiteral("TestRoom"));
}

void TestRoom::moveSqliteDatabase(const QString &name)
{
    // The query uses the connection, so it goes first, and both are closed before the file is
    // renamed under them.
    query_.reset();
    database_.reset();
    if (!QFile::rename(config_.database, path(name)))
        qWarning("TestRoom: %s could not be moved to %s", qPrintable(config_.database), qPrintable(name));
    // config_ follows the file, so openConnection() and databaseConfig() use the new path.
    config_.database = path(name);
    openConnection();
}

void TestRoom::writeIni(const QByteArray &contents)
{
    QFile file(path(QStringLiteral("info.ini")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents);
}

int TestRoom::execute(const QString &sql, const QVariantList &values)
{
    return query_->execute(sql, values);
}

QString TestRoom::scalar(const QString &sql, const QVariantList &values)
{
    query_->run(sql, values);
    const QString text = query_->text(0);
    // The text is copied out first, then the result is closed so that the shared query holds no
    // open read on the database.
    query_->close();
    return text;
}

void TestRoom::addAccount(const QString &name, const QString &password, qint64 counts)
{
    AccountStore(*query_).create(name, password, Profile{}, counts);
}

void TestRoom::addCard(const QString &cardId, const QString &password, qint64 number, int marker)
{
    CardStore(*query_).add(cardId, password, number);
    // A card marked by hand, without the time of a real use.
    execute(QStringLiteral("UPDATE APPEND SET MARKER = ? WHERE CARDID = ?"), {marker, cardId});
}

void TestRoom::setAdminPassword(int id, const QString &password)
{
    // Account numbers are thousands: 1000 picks entry 0 of the list, 3000 entry 2. The id must
    // lead to an entry that exists, as at() does not check for a fallback.
    AdminStore(*query_).setPassword(AdminStore::numbers().at(id / 1000 - 1), password);
}

RoomHost &TestRoom::host(qint64 unsentLimit)
{
    // Only the first call builds the host. A different unsentLimit, or a change to hostOptions,
    // has no effect after that.
    if (!host_) {
        RoomHost::Options options = hostOptions;
        options.unsentLimit = unsentLimit;
        host_ = std::make_unique<RoomHost>(resolver, options);
        host_->addObserver(observer);
        // The recording observer hears every traffic line, as a view would.
        host_->keepTrafficList();
    }
    return *host_;
}

RoomHost &TestRoom::activatedHost()
{
    RoomHost &room = host();
    loadSettings(room);
    room.activate();
    return room;
}

bool TestRoom::loadSettings(RoomHost &host)
{
    // Stays empty until the callback runs, which tells a request not yet answered from one
    // answered with false.
    std::optional<bool> loaded;
    host.loadSettings([&loaded](bool answer) { loaded = answer; });
    return Wait::until([&] { return loaded.has_value(); }) && *loaded;
}

TMainForm &TestRoom::form(bool trayAvailable)
{
    TMainForm &window = formWhileReading(trayAvailable);
    if (!settled())
        qWarning("TestRoom: the window's settings were not answered in time");
    return window;
}

TMainForm &TestRoom::formWhileReading(bool trayAvailable)
{
    // As with the host, trayAvailable counts only in the call that builds the window. host() is
    // built here too if no one asked for it before.
    if (!form_) {
        TMainForm::Services services;
        services.prompt = &prompt;
        services.trayAvailable = trayAvailable;
        form_ = std::make_unique<TMainForm>(host(), services);
    }
    return *form_;
}

TMainForm &TestRoom::activatedForm(bool trayAvailable)
{
    TMainForm &window = form(trayAvailable);
    window.show();
    // Activation can itself ask the database, so settled() is checked only after the window
    // reports activated. A timeout gives a warning, and the window is returned all the same.
    if (!Wait::until([&] { return window.activated(); }) || !settled())
        qWarning("TestRoom: the window was not activated in time");
    return window;
}

bool TestRoom::settled()
{
    // The count falls to zero only once the last answer's continuation ran;
    // a continuation that asks again raises it before that.
    return Wait::until([this] { return host().databaseRequestsWaiting() == 0; });
}

quint16 TestRoom::serverPort()
{
    return host().serverPort();
}

QString TestRoom::exactEquals(const char *column) const
{
    const QString equals = QLatin1String(column) + QStringLiteral(" = ?");
    // In SQLite the explicit collation overrides one declared on the column, which might ignore
    // letter case.
    return database_->isSqlite() ? equals + QStringLiteral(" COLLATE BINARY") : equals;
}

QString TestRoom::localTime() const
{
    return Schema::localTime(*database_);
}

QStringList TestRoom::userdataTrigger(const QString &event, const QString &when, const QString &error)
{
    // SQLite takes the action inside the trigger, so one statement is enough. RAISE(IGNORE) drops
    // the write of that row without an error, RAISE(ABORT) fails the statement with the text.
    if (chosenBackend() == Backend::Sqlite) {
        const QString body = error.isEmpty() ? QStringLiteral("RAISE(IGNORE)") : QStringLiteral("RAISE(ABORT, '%1')").arg(error);
        return {QStringLiteral("CREATE TRIGGER test_%1 BEFORE %1 ON USERDATA%2 BEGIN SELECT %3; END")
                    .arg(event, when.isEmpty() ? QString() : QStringLiteral(" WHEN ") + when, body)};
    }
    // PostgreSQL needs a function first and then the trigger that calls it, so the statements must
    // run in list order. A BEFORE row trigger that returns NULL skips the row. For UPDATE both are
    // named test_UPDATE, so one room can hold one such trigger per event.
    const QString body = error.isEmpty() ? QStringLiteral("RETURN NULL;") : QStringLiteral("RAISE EXCEPTION '%1';").arg(error);
    return {QStringLiteral("CREATE FUNCTION test_%1() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN %2 END $$")
                .arg(event, body),
            QStringLiteral("CREATE TRIGGER test_%1 BEFORE %1 ON USERDATA FOR EACH ROW%2 EXECUTE FUNCTION test_%1()")
                .arg(event, when.isEmpty() ? QString() : QStringLiteral(" WHEN (%1)").arg(when))};
}
