#pragma once
// The built server as a process, for the programs that test it from outside
// (the soak and the crash test): a throw-away room directory made with kpdb,
// the server started in it, its memory and descriptors read from /proc, and
// the database read back afterwards.
//
//   ProcessOptions options = ProcessOptions::parse(parser);
//   ThrowAwayRoom room(options, RoomShape{...});
//   room.addAccounts(names, password, 100000);
//   ServerProcess server(options.server, room);
//   server.start();               // waits until a client gets the greeting
//   ...
//   server.kill();                // SIGKILL
//   auto accounts = room.accounts();

#include "common/RoomConfig.h"
#include "process/Faults.h"
#include "support/ScratchPostgres.h"

#include <QCommandLineParser>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

// The command that runs the server: its room directory is the working
// directory.
struct ServerCommand
{
    QString program;
    QStringList arguments;

    // kestravon-headless beside this program when it was built, else the
    // windowed kestravon (run offscreen).
    static ServerCommand builtDefault();
    // A command line as a shell would split it.
    static ServerCommand fromText(const QString &text);
    QString text() const;
};

// What the programs share on their command line.
struct ProcessOptions
{
    ServerCommand server;
    bool postgres = false;
    bool keepRoom = false;
    // A PostgreSQL database of the caller's own instead (the failover test's
    // pair), and the [DB] Options info.ini gives it.
    std::optional<DatabaseConfig> database;
    QString databaseOptions;

    static void addTo(QCommandLineParser &parser);
    // Exits with status 2 and a message for values that make no sense.
    static ProcessOptions parse(const QCommandLineParser &parser);
};

// Reads a whole-number option, exiting with status 2 when it is not one
// within [low, high].
qint64 numberOption(const QCommandLineParser &parser, const QString &name, qint64 low, qint64 high);

struct RoomShape
{
    int tables = 5;
    int noPoint = 1;
    int counts = 10;
    int bonus = 5;
};

class ThrowAwayRoom
{
public:
    ThrowAwayRoom(const ProcessOptions &options, const RoomShape &shape);
    ~ThrowAwayRoom();
    ThrowAwayRoom(const ThrowAwayRoom &) = delete;
    ThrowAwayRoom &operator=(const ThrowAwayRoom &) = delete;

    QString path() const { return dir_.path(); }
    quint16 port() const { return port_; }
    const RoomShape &shape() const { return shape_; }
    bool isPostgres() const { return database_.driver == DatabaseConfig::Driver::Postgres; }
    // The environment kpdb and the server need (the database password).
    QProcessEnvironment environment() const;

    void addAccounts(const QStringList &names, const QString &password, qint64 counts);
    struct Card
    {
        QByteArray id;
        QByteArray password;
    };
    QList<Card> issueCards(int count, qint64 points);

    struct Account
    {
        qint64 counts = 0;
        qint64 bonus = 0;
    };
    QHash<QString, Account> accounts() const;
    // Card number to its mark (0 new, 1 used).
    QHash<QByteArray, int> cardMarks() const;
    // PRAGMA integrity_check on the SQLite file, a fault unless it says
    // "ok"; nothing on PostgreSQL, whose own recovery stands for it. The
    // line to print.
    QString checkIntegrity(Faults &faults) const;

private:
    QByteArray kpdb(const QStringList &arguments, const QByteArray &input = {}) const;

    RoomShape shape_;
    QTemporaryDir dir_;
    quint16 port_ = 0;
    std::unique_ptr<ScratchPostgres> scratch_;
    DatabaseConfig database_;
};

class ServerProcess
{
public:
    ServerProcess(ServerCommand command, const ThrowAwayRoom &room);
    ~ServerProcess();

    // Starts the server and waits until a client gets its greeting; false
    // (with the reason in error()) when it exits or does not listen in time.
    bool start();
    // SIGKILL, and waits until the process is gone.
    void kill();
    // SIGTERM, then SIGKILL when it has not ended in time; how it ended.
    // A graceful stop exits with 0; anything else is a fault.
    QString stop(Faults &faults);

    qint64 pid() const { return process_.processId(); }
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    QString error() const { return error_; }
    // Resident memory in KiB, 0 when unreadable.
    qint64 residentKiB() const;
    int openDescriptors() const;
    // The count once it has stayed the same for a moment: the close of a
    // probe's connection takes the server a turn of its loop.
    int settledDescriptors() const;
    // Waits until the server holds at most `limit` descriptors; the last
    // count seen.
    int waitForDescriptors(int limit, int timeoutMs) const;
    // The greeting a client of this room gets.
    QByteArray greeting() const;

private:
    ServerCommand command_;
    const ThrowAwayRoom &room_;
    QProcess process_;
    QString error_;
    int starts_ = 0;
};

// Fails the program: one line on standard error, status 1.
[[noreturn]] void fatal(const QString &text);
// Runs one statement on a database of its own connection and hands each row
// it returns to `row`; fails the program when the statement fails.
void eachRow(const DatabaseConfig &config, const QString &sql, const std::function<void(const QSqlQuery &)> &row);
