#pragma once
// A room in a temporary working directory: info.ini, a fresh SQLite
// database with the room's tables and a SYSINI row, a RoomHost over them
// with a recording observer, and on demand a main window over the host with
// a scripted prompt. The process's working directory is the room's while it
// lives.

#include "common/RoomConfig.h"
#include "common/ServerSettings.h"
#include "protocol/ClientLink.h"
#include "room/RoomHost.h"
#include "support/FixedResolver.h"
#include "support/RecordingObserver.h"
#include "support/ScratchPostgres.h"
#include "support/ScriptedPrompt.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>
#include <optional>

class Database;
class QObject;
class QueryObject;
class RoomHost;
class TMainForm;

class TestRoom
{
public:
    // Four tables, table 1 without points, COUNTS 10, BONUS 5, every switch
    // off.
    static ServerSettings defaultSettings();
    // The default settings with the switches SYS1 to SYS4 set as given.
    static ServerSettings withSwitches(qint32 sys1, qint32 sys2, qint32 sys3, qint32 sys4);

    // Where the room's database lives: a fresh SQLite file, or a database of
    // its own on the PostgreSQL server of the tests (ScratchPostgres), named
    // in info.ini as an operator would.
    enum class Backend { Sqlite, Postgres };
    // The backend of a suite's run: PostgreSQL when KP_TEST_BACKEND is
    // "postgres" (the suites' _pg runs under CTest), else SQLite.
    static Backend chosenBackend();
    // What a suite's run returns to CTest when it was skipped.
    static constexpr int SkippedExitCode = 77;
    // Runs a suite on the chosen backend. Without a PostgreSQL server a
    // PostgreSQL run is skipped (exit code 77), or fails in CI (KP_CI).
    static int runSuite(QObject &test, int argc, char **argv);

    // Without a port, the room gets a free one below the ephemeral range
    // (support/LocalPorts.h tells why not port 0).
    explicit TestRoom(const ServerSettings &settings = defaultSettings(), std::optional<qint64> port = {},
                      Backend backend = chosenBackend());
    ~TestRoom();

    QString path(const QString &name) const { return dir_.filePath(name); }
    // The port written to info.ini and SYSINI.
    qint64 port() const { return port_; }
    const DatabaseConfig &databaseConfig() const { return config_; }
    void writeIni(const QByteArray &contents);
    // Moves the SQLite database to another file of the room's directory, one
    // the room opens only where info.ini names it; the test's own connection
    // follows it.
    void moveSqliteDatabase(const QString &name);

    // Runs a statement on the room's database with its own connection.
    int execute(const QString &sql, const QVariantList &values = {});
    // The first column of the first row as text (empty when none).
    QString scalar(const QString &sql, const QVariantList &values = {});
    void addAccount(const QString &name, const QString &password, qint64 counts = 0);
    void addCard(const QString &cardId, const QString &password, qint64 number, int marker = 0);
    void setAdminPassword(int id, const QString &password);
    // "column equals the bound value" byte for byte, letter case included.
    QString exactEquals(const char *column) const;
    // SQL for the database's local time, as the room writes it.
    QString localTime() const;
    // Statements that make the chosen backend's USERDATA answer writes of
    // `event` (INSERT or UPDATE) on rows where `when` holds (SQL over NEW,
    // or empty for all): without `error`, the row is silently left alone
    // (no row changed); with it, the statement fails with that text.
    static QStringList userdataTrigger(const QString &event, const QString &when, const QString &error = QString());

    // Builds the host over the room's directory, with the observer added;
    // nothing is loaded yet.
    RoomHost &host(qint64 unsentLimit = ClientLink::DefaultUnsentLimit);
    // The host with its settings loaded and its first activation done, as
    // the headless program opens it (listening when SYS2 is on).
    RoomHost &activatedHost();
    // Asks the host for its settings and turns the event loop until they
    // are answered; whether they loaded (false as well when no answer came
    // in time).
    static bool loadSettings(RoomHost &host);
    // Builds the main window over the host (not shown yet) and waits until
    // the settings it asked for are in.
    TMainForm &form(bool trayAvailable = false);
    // The same window, returned at once: its settings may still be on their
    // way.
    TMainForm &formWhileReading(bool trayAvailable = false);
    // Shows the window and waits for the activation steps and their
    // database requests.
    TMainForm &activatedForm(bool trayAvailable = false);
    // The port the running server listens on.
    quint16 serverPort();
    // Turns the event loop until every database request asked so far (a
    // view's through the desk, a handler's) has been answered and its
    // continuation has run; false when that did not happen in time.
    bool settled();

    // What host() builds the host with (its unsent limit aside).
    RoomHost::Options hostOptions;
    ScriptedPrompt prompt;
    FixedResolver resolver;
    RecordingObserver observer;

private:
    void openConnection();

    qint64 port_;
    QTemporaryDir dir_;
    QString previousDir_;
    // Declared before the connections so that it is dropped after them.
    std::optional<ScratchPostgres> postgres_;
    DatabaseConfig config_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<QueryObject> query_;
    std::unique_ptr<RoomHost> host_;
    std::unique_ptr<TMainForm> form_;
};
