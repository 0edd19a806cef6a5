#pragma once
// A room in a temporary working directory: info.ini, a fresh SQLite
// database with the room's tables and a SYSINI row, a RoomHost over them
// with a recording observer, and on demand a main window over the host with
// a scripted prompt. The process's working directory is the room's while it
// lives.

#include "common/RoomConfig.h"
#include "common/ServerSettings.h"
#include "protocol/ClientLink.h"
#include "support/FixedResolver.h"
#include "support/RecordingObserver.h"
#include "support/ScratchPostgres.h"
#include "support/ScriptedPrompt.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>
#include <optional>

class Database;
class QueryObject;
class RoomHost;
class TMainForm;

class TestRoom
{
public:
    // A room for port 0 (an ephemeral port): four tables, table 1 without
    // points, COUNTS 10, BONUS 5, every switch off.
    static ServerSettings defaultSettings();
    // The default settings with the switches SYS1 to SYS4 set as given.
    static ServerSettings withSwitches(qint32 sys1, qint32 sys2, qint32 sys3, qint32 sys4);

    // Where the room's database lives: a fresh SQLite file, or a database of
    // its own on the PostgreSQL server of the tests (ScratchPostgres), named
    // in info.ini as an operator would.
    enum class Backend { Sqlite, Postgres };

    explicit TestRoom(const ServerSettings &settings = defaultSettings(), qint64 port = 0,
                      Backend backend = Backend::Sqlite);
    ~TestRoom();

    QString path(const QString &name) const { return dir_.filePath(name); }
    const DatabaseConfig &databaseConfig() const { return config_; }
    void writeIni(const QByteArray &contents);

    // Runs a statement on the room's database with its own connection.
    int execute(const QString &sql, const QVariantList &values = {});
    // The first column of the first row as text (empty when none).
    QString scalar(const QString &sql, const QVariantList &values = {});
    void addAccount(const QString &name, const QString &password, qint64 counts = 0);
    void addCard(const QString &cardId, const QString &password, qint64 number, int marker = 0);
    void setAdminPassword(int id, const QString &password);

    // Builds the host over the room's directory, with the observer added;
    // nothing is loaded yet.
    RoomHost &host(qint64 unsentLimit = ClientLink::DefaultUnsentLimit);
    // The host with its settings loaded and its first activation done, as
    // the headless program opens it (listening when SYS2 is on).
    RoomHost &activatedHost();
    // Builds the main window over the host (not shown yet).
    TMainForm &form(bool trayAvailable = false);
    // Shows the window and waits for the activation steps.
    TMainForm &activatedForm(bool trayAvailable = false);
    // The port the running server listens on.
    quint16 serverPort();

    ScriptedPrompt prompt;
    FixedResolver resolver;
    RecordingObserver observer;

private:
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
