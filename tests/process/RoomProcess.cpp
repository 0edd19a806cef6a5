/*
 * Sets up a room directory around one port and one database, runs the server in it, and reads the
 * results back through /proc and SQL. The ThrowAwayRoom constructor settles port, database and
 * info.ini before kpdb fills the room. ServerProcess then borrows that room for its directory,
 * environment, port and expected greeting, so the room has to outlive it. Setup failures end the
 * program through fatal(); a server that does not start is reported by start() and error(), and a
 * bad stop or integrity check goes into Faults.
 */
#include "process/RoomProcess.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "process/WireSession.h"
#include "support/LocalPorts.h"
#include "support/Wire.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int KpdbTimeoutMs = 60000;
// Also limits the wait for the probe's greeting, so a start() whose probe begins late can last
// nearly twice this long.
constexpr int ListenTimeoutMs = 30000;
// Counts once after SIGTERM and once more after SIGKILL, so stop() can block for up to 20 s.
constexpr int StopTimeoutMs = 10000;
constexpr int PollMs = 50;

quint16 unclaimedPort()
{
    const quint16 port = LocalPorts::unclaimedPort();
    if (port == 0)
        fatal(QStringLiteral("no free port below the ephemeral range"));
    return port;
}

QString iniText(quint16 port, const DatabaseConfig &database, const QString &options)
{
    // Every client of a load comes from the one loopback address: the caps on
    // connections that protect a real room are off here.
    QString text = QStringLiteral("[SYS]\nPORT=%1\nMaxConnections=0\nMaxConnectionsPerAddress=0\n").arg(port);
    // SQLite gets no [DB] section at all. The PostgreSQL password is left out of the file;
    // environment() passes it on as KP_DB_PASSWORD.
    if (database.driver == DatabaseConfig::Driver::Postgres)
        text += QStringLiteral("[DB]\nDriver=postgres\nDatabase=%1\nHost=%2\nPort=%3\nUser=%4\nOptions=%5\n")
                    .arg(database.database, database.host)
                    .arg(database.port)
                    .arg(database.user, options);
    return text;
}

} // namespace

void fatal(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(text));
    // std::exit() does not unwind the stack: a ThrowAwayRoom or ServerProcess that is a local
    // variable is not destroyed, so the room directory and its logs stay. A server still running
    // has to be killed before this call.
    std::exit(1);
}

void eachRow(const DatabaseConfig &config, const QString &sql, const std::function<void(const QSqlQuery &)> &row)
{
    try {
        // Declared before the query so that it is destroyed after it: Qt wants no query left on a
        // connection that is being removed.
        Database database(config);
        QSqlQuery query(database.connection());
        if (!query.exec(sql))
            fatal(sql + QStringLiteral(": ") + query.lastError().text());
        while (query.next())
            row(query);
    } catch (const DatabaseError &error) {
        fatal(error.text());
    }
}

ServerCommand ServerCommand::builtDefault()
{
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString headless = bin.filePath(QStringLiteral("kestravon-headless"));
    if (QFileInfo(headless).isExecutable())
        return {headless, {}};
    // Not checked for existence here; a missing program shows when start() fails.
    return {bin.filePath(QStringLiteral("kestravon")), {}};
}

ServerCommand ServerCommand::fromText(const QString &text)
{
    QStringList words = QProcess::splitCommand(text);
    // An absent --server option arrives here as empty text and so selects the default.
    if (words.isEmpty())
        return builtDefault();
    const QString program = words.takeFirst();
    return {program, words};
}

QString ServerCommand::text() const
{
    // For messages only: quotes are not put back, so an argument containing a space cannot be
    // split again correctly.
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

void ProcessOptions::addTo(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("server"),
                      QStringLiteral("The server command, run in the room directory (default: kestravon-headless "
                                     "beside this program, else kestravon offscreen)."),
                      QStringLiteral("command")});
    parser.addOption({QStringLiteral("postgres"),
                      QStringLiteral("Keep the room on the PostgreSQL server of KP_TEST_PG_PORT, KP_TEST_PG_USER "
                                     "and KP_TEST_PG_PASSWORD (tests/start-postgres.sh) instead of SQLite.")});
    parser.addOption({QStringLiteral("keep-room"), QStringLiteral("Keep the room directory and say where it is.")});
}

ProcessOptions ProcessOptions::parse(const QCommandLineParser &parser)
{
    ProcessOptions options;
    options.server = ServerCommand::fromText(parser.value(QStringLiteral("server")));
    options.postgres = parser.isSet(QStringLiteral("postgres"));
    options.keepRoom = parser.isSet(QStringLiteral("keep-room"));
    // Checked while parsing, before any directory or process exists. Status 2 marks a wrong call,
    // as in numberOption(), against the 1 of a failed run.
    if (options.postgres && !ScratchPostgres::available()) {
        std::fprintf(stderr, "--postgres needs KP_TEST_PG_PORT (eval \"$(tests/start-postgres.sh)\")\n");
        std::exit(2);
    }
    return options;
}

qint64 numberOption(const QCommandLineParser &parser, const QString &name, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    // ok is false for empty text, for anything but a number and for values beyond 64 bits. Both
    // bounds are allowed values, so callers can pick them to make a later cast to int lossless.
    if (!ok || value < low || value > high) {
        std::fprintf(stderr, "--%s must be a whole number from %lld to %lld\n", qPrintable(name), low, high);
        std::exit(2);
    }
    return value;
}

ThrowAwayRoom::ThrowAwayRoom(const ProcessOptions &options, const RoomShape &shape)
    : shape_(shape)
    , port_(unclaimedPort())
{
    if (!dir_.isValid())
        fatal(QStringLiteral("cannot make a room directory: ") + dir_.errorString());
    dir_.setAutoRemove(!options.keepRoom);
    if (options.keepRoom)
        std::printf("room directory: %s\n", qPrintable(dir_.path()));
    // A database supplied by the caller wins over --postgres, and no scratch database is made
    // then.
    if (options.database) {
        database_ = *options.database;
    } else if (options.postgres) {
        scratch_ = std::make_unique<ScratchPostgres>();
        if (!scratch_->created())
            fatal(QStringLiteral("the PostgreSQL server refused a scratch database"));
        database_ = scratch_->config();
    } else {
        // info.ini does not mention this path, so it must stay the file that kpdb and the server
        // open by default in their working directory.
        database_.database = dir_.filePath(QStringLiteral("kpdb.dat"));
    }
    QFile ini(dir_.filePath(QStringLiteral("info.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write(iniText(port_, database_, options.databaseOptions).toUtf8()) < 0)
        fatal(QStringLiteral("cannot write info.ini: ") + ini.errorString());
    // Flushes the buffered text to disk; kpdb is another process and would otherwise find the file
    // empty.
    ini.close();
    // Runs last because it needs the directory, info.ini and, through environment(), the settled
    // database_. The counts given here are the ones greeting() expects from the server later.
    kpdb({QStringLiteral("init"), QStringLiteral("--port"), QString::number(port_), QStringLiteral("--tables"),
          QString::number(shape.tables), QStringLiteral("--nopoint"), QString::number(shape.noPoint),
          QStringLiteral("--counts"), QString::number(shape.counts), QStringLiteral("--bonus"),
          QString::number(shape.bonus), QStringLiteral("--autostart")});
}

// Members go in reverse order, the scratch database before the directory. A ServerProcess declared
// after its room is gone by then.
ThrowAwayRoom::~ThrowAwayRoom() = default;

QProcessEnvironment ThrowAwayRoom::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (isPostgres())
        environment.insert(QStringLiteral("KP_DB_PASSWORD"), database_.password);
    return environment;
}

QByteArray ThrowAwayRoom::kpdb(const QStringList &arguments, const QByteArray &input) const
{
    QProcess process;
    process.setWorkingDirectory(dir_.path());
    process.setProcessEnvironment(environment());
    process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kpdb")), arguments);
    process.write(input);
    // End of input for kpdb, so a command that reads standard input cannot wait for more.
    process.closeWriteChannel();
    // The wait comes first because exit status and code mean something only after the process has
    // ended. It also fails when kpdb could not be started.
    if (!process.waitForFinished(KpdbTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        fatal(QStringLiteral("kpdb %1 failed: %2").arg(arguments.join(QLatin1Char(' ')),
                                                       QString::fromLocal8Bit(process.readAllStandardError())));
    return process.readAllStandardOutput();
}

void ThrowAwayRoom::addAccounts(const QStringList &names, const QString &password, qint64 counts)
{
    // One kpdb run per name, in sequence. The password goes through standard input as one line,
    // which keeps it out of the argument list.
    for (const QString &name : names)
        kpdb({QStringLiteral("add-user"), name, QStringLiteral("--counts"), QString::number(counts)},
             password.toUtf8() + '\n');
}

QList<ThrowAwayRoom::Card> ThrowAwayRoom::issueCards(int count, qint64 points)
{
    // A script confirms a large issue itself.
    const QByteArray printed = kpdb({QStringLiteral("issue-cards"), QString::number(count), QString::number(points),
                                     QStringLiteral("--yes")});
    // One line per card: its number and its password.
    static const QRegularExpression cardLine(QStringLiteral("^(\\d{16}) (\\S+)$"),
                                             QRegularExpression::MultilineOption);
    QList<Card> cards;
    for (auto match = cardLine.globalMatch(QString::fromUtf8(printed)); match.hasNext();) {
        const QRegularExpressionMatch line = match.next();
        cards.append({line.captured(1).toLatin1(), line.captured(2).toLatin1()});
    }
    // Lines that do not match the pattern are skipped silently, so this count is what notices a
    // changed output format.
    if (cards.size() != count)
        fatal(QStringLiteral("kpdb issue-cards printed %1 cards of %2").arg(cards.size()).arg(count));
    return cards;
}

QHash<QString, ThrowAwayRoom::Account> ThrowAwayRoom::accounts() const
{
    QHash<QString, Account> accounts;
    eachRow(database_, QStringLiteral("SELECT Name, Counts, Bonus FROM USERDATA"), [&](const QSqlQuery &row) {
        accounts.insert(row.value(0).toString(), {row.value(1).toLongLong(), row.value(2).toLongLong()});
    });
    return accounts;
}

QHash<QByteArray, int> ThrowAwayRoom::cardMarks() const
{
    QHash<QByteArray, int> marks;
    eachRow(database_, QStringLiteral("SELECT CARDID, MARKER FROM APPEND"), [&](const QSqlQuery &row) {
        // Keys are Latin-1 bytes like Card::id, so an issued card can be looked up directly.
        marks.insert(row.value(0).toString().toLatin1(), row.value(1).toInt());
    });
    return marks;
}

QString ThrowAwayRoom::checkIntegrity(Faults &faults) const
{
    if (isPostgres())
        return QStringLiteral("PostgreSQL (its rows are checked above)");
    QStringList report;
    eachRow(database_, QStringLiteral("PRAGMA integrity_check"),
            [&](const QSqlQuery &row) { report << row.value(0).toString(); });
    // A sound file yields the single row "ok"; otherwise SQLite returns a row per problem, joined
    // here into one line. An empty result is a fault too.
    const QString said = report.join(QLatin1Char(' '));
    if (said != QLatin1String("ok"))
        faults.add("integrity_check: " + said.toUtf8());
    return QStringLiteral("PRAGMA integrity_check: ") + said;
}

ServerProcess::ServerProcess(ServerCommand command, const ThrowAwayRoom &room)
    : command_(std::move(command))
    , room_(room)
{
    process_.setWorkingDirectory(room.path());
    process_.setProcessEnvironment(room.environment());
}

ServerProcess::~ServerProcess()
{
    // kill() signals processId(), which is 0 once the process has ended, and pid 0 addresses the
    // caller's own process group. Hence the check first.
    if (isRunning())
        kill();
}

bool ServerProcess::start()
{
    // Each run's output stays in the room directory for a look afterwards
    // (a failed start leaves the directory behind).
    const QString log = QDir(room_.path()).filePath(QStringLiteral("server-%1.log").arg(++starts_));
    process_.setStandardOutputFile(log);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(command_.program, command_.arguments);
    if (!process_.waitForStarted()) {
        error_ = command_.text() + QStringLiteral(": ") + process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(ListenTimeoutMs);
    while (!deadline.hasExpired()) {
        // No event loop runs here, so the zero wait is what lets QProcess notice an exit. It
        // returns false for a process already known to have ended, which isRunning() covers.
        if (process_.waitForFinished(0) || !isRunning()) {
            error_ = QStringLiteral("%1 ended with status %2 before it listened (see %3)")
                         .arg(command_.text())
                         .arg(process_.exitCode())
                         .arg(log);
            return false;
        }
        // Asks about this pid as well as the port before connecting. A probe that gets anything
        // but the exact greeting is dropped, and polling goes on until the deadline.
        if (LocalPorts::listensOn(pid(), room_.port())) {
            WireSession probe(room_.port());
            if (probe.isConnected() && probe.nextFrame(ListenTimeoutMs) == greeting())
                return true;
        }
        QThread::msleep(PollMs);
    }
    error_ = QStringLiteral("%1 did not listen on port %2 in time (see %3)")
                 .arg(command_.text())
                 .arg(room_.port())
                 .arg(log);
    // A server that runs without listening would outlive this program.
    kill();
    return false;
}

void ServerProcess::kill()
{
    ::kill(pid_t(process_.processId()), SIGKILL);
    // Reaps the child and brings the QProcess state up to date, so that start() can be called
    // again.
    process_.waitForFinished(StopTimeoutMs);
}

QString ServerProcess::stop(Faults &faults)
{
    process_.terminate();
    QString ending;
    if (!process_.waitForFinished(StopTimeoutMs)) {
        kill();
        ending = QStringLiteral("still running %1 s after SIGTERM, killed").arg(StopTimeoutMs / 1000);
    } else if (process_.exitStatus() == QProcess::CrashExit) {
        // QProcess reports CrashExit for a process ended by a signal, which is what SIGTERM does
        // when no handler is installed.
        ending = QStringLiteral("ended by SIGTERM, not handled");
    } else {
        ending = QStringLiteral("exit status %1 after SIGTERM").arg(process_.exitCode());
        if (process_.exitCode() == 0)
            return ending;
    }
    faults.add("the server stopped badly: " + ending.toUtf8());
    return ending;
}

qint64 ServerProcess::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // For a line such as "VmRSS:   51200 kB", mid(6) drops the label, trimming leaves "51200 kB"
    // and the first word gives 51200.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

int ServerProcess::openDescriptors() const
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid()));
    // The entries are symbolic links, and those of sockets and pipes point to no real path; QDir
    // lists such links only with System. An unreadable directory counts as 0.
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

int ServerProcess::settledDescriptors() const
{
    constexpr int SameSamples = 10;
    int open = openDescriptors();
    // Ten equal samples in a row, about half a second, count as settled; a change starts again at
    // 0. After 600 polls the last count is returned even if it still moves.
    for (int same = 0, polls = 0; same < SameSamples && polls < ListenTimeoutMs / PollMs; ++polls) {
        QThread::msleep(PollMs);
        const int now = openDescriptors();
        same = now == open ? same + 1 : 0;
        open = now;
    }
    return open;
}

int ServerProcess::waitForDescriptors(int limit, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    int open = openDescriptors();
    while (open > limit && !deadline.hasExpired()) {
        QThread::msleep(PollMs);
        open = openDescriptors();
    }
    // May still be above the limit after a timeout; the caller has to compare.
    return open;
}

QByteArray ServerProcess::greeting() const
{
    // With the default shape the payload is "10".
    return Wire::serverFrame("90", QByteArray::number(room_.shape().counts));
}
