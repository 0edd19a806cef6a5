// The headless program as an operator runs it: a process in a room
// directory that listens at once, drains its clients' queues on SIGTERM,
// and refuses a start that cannot work with one line and status 1. The
// windowed program answers SIGTERM the same way, and shows a start that
// cannot work and stays up.

#include "support/LocalPorts.h"
#include "support/RawClient.h"
#include "support/TestCertificate.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <pwd.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QByteArray Greeting = "00089010";

QProcessEnvironment withoutJournal()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    return environment;
}

// How a program of the room is started.
struct Launch
{
    QProcessEnvironment environment = withoutJournal();
    QString program = QStringLiteral("kestravon-headless");
    QStringList listen{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")};
    // The program's descriptor limits (RLIMIT_NOFILE); unchanged at 0.
    rlim_t softDescriptors = 0;
    rlim_t hardDescriptors = 0;
    // The command that runs it as another user; it must exec the program,
    // so that signals reach it.
    QStringList runAs;
};

// One run of kestravon-headless (or of another program of the room) with
// its standard error collected.
class Headless
{
public:
    explicit Headless(const QString &roomDir, const QProcessEnvironment &environment = withoutJournal(),
                      const QString &program = QStringLiteral("kestravon-headless"), QStringList runAs = {})
        : Headless(roomDir, Launch{environment, program, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}, 0, 0,
                                   std::move(runAs)})
    {
    }

    Headless(const QString &roomDir, const Launch &launch)
    {
        process_.setProcessEnvironment(launch.environment);
        process_.setReadChannel(QProcess::StandardError);
        if (launch.hardDescriptors > 0) {
            const rlimit limit{launch.softDescriptors, launch.hardDescriptors};
            process_.setChildProcessModifier([limit] { ::setrlimit(RLIMIT_NOFILE, &limit); });
        }
        QStringList command = launch.runAs;
        command << qEnvironmentVariable("KP_TOOLS_DIR") + QLatin1Char('/') + launch.program << QStringLiteral("--room-dir")
                << roomDir << launch.listen;
        process_.start(command.takeFirst(), command);
    }

    ~Headless()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // Waits for the line that says where the room listens; its port, 0 when
    // the program ended or said nothing of the kind.
    quint16 listeningPort()
    {
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        return portSaid(listening);
    }

    // The same for the web console's address.
    quint16 webConsolePort()
    {
        static const QRegularExpression console(QStringLiteral("web console at https?://127\\.0\\.0\\.1:(\\d+)/"));
        return portSaid(console);
    }

    // Waits for a line with a port, the first capture of the expression.
    quint16 portSaid(const QRegularExpression &line)
    {
        const QRegularExpressionMatch match = awaitSaid(line);
        return match.hasMatch() ? match.captured(1).toUShort() : 0;
    }

    // Waits until the program has said the text; false when it ended or
    // took too long first.
    bool awaitSaid(const QString &text) { return awaitSaid(QRegularExpression(QRegularExpression::escape(text))).hasMatch(); }

    QRegularExpressionMatch awaitSaid(const QRegularExpression &line)
    {
        for (;;) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(errors_));
            if (match.hasMatch())
                return match;
            if (!process_.waitForReadyRead(Wait::PatienceMs)) {
                qWarning("%s said: %s", qPrintable(process_.program()), errors_.constData());
                return match;
            }
            errors_ += process_.readAllStandardError();
        }
    }

    bool isRunning() const { return process_.state() != QProcess::NotRunning; }

    // How many lines so far hold the text, without waiting: whatever the
    // event loop has read from the program (tests turn it while they wait).
    qsizetype linesSaying(const QString &text)
    {
        errors_ += process_.readAllStandardError();
        return errorLines().filter(text).size();
    }

    // Waits until a line holds the text.
    bool awaitLine(const QString &text)
    {
        return Wait::until([&] { return linesSaying(text) > 0; });
    }

    qint64 pid() const { return process_.processId(); }

    // Waits until the program itself listens on the port; false when it
    // ended first or took too long.
    bool awaitListening(quint16 port)
    {
        return Wait::until([&] {
            return process_.state() == QProcess::NotRunning || LocalPorts::listensOn(process_.processId(), port);
        }) && process_.state() != QProcess::NotRunning;
    }

    void signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }

    // Waits for the end; the exit status, -1 when it crashed or hung.
    int exitCode()
    {
        // The end may have come already, while a client waited.
        const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(Wait::PatienceMs);
        errors_ += process_.readAllStandardError();
        if (!ended || process_.exitStatus() != QProcess::NormalExit) {
            qWarning("%s did not end normally (%s): %s", qPrintable(process_.program()),
                     !ended ? "still running" : "crashed", errors_.constData());
            return -1;
        }
        return process_.exitCode();
    }

    QStringList errorLines() const { return QString::fromUtf8(errors_).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    QProcess process_;
    QByteArray errors_;
};

// The service manager's end of NOTIFY_SOCKET: a datagram socket in a
// temporary directory that collects what the program says to systemd.
class NotifySocket
{
public:
    NotifySocket()
        : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(directory_.filePath(QStringLiteral("notify")));
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd_); }

    bool isBound() const { return bound_; }
    QString path() const { return directory_.filePath(QStringLiteral("notify")); }

    // Waits for a message holding the line; the whole message, or empty.
    QByteArray await(const QByteArray &line)
    {
        QByteArray found;
        Wait::until([&] {
            char buffer[4096];
            ssize_t size;
            while (found.isEmpty() && (size = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
                const QByteArray message(buffer, size);
                if (message.split('\n').contains(line))
                    found = message;
            }
            return !found.isEmpty();
        });
        return found;
    }

private:
    QTemporaryDir directory_;
    int fd_;
    bool bound_ = false;
};

// Bytes that the system holds unsent on the server's end of a loopback
// connection (tx_queue of /proc/net/tcp); -1 when there is no such line.
qint64 systemQueue(quint16 serverPort, quint16 clientPort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = ':' + QByteArray::number(serverPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = ':' + QByteArray::number(clientPort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1].endsWith(local) && fields[2].endsWith(remote))
            return fields[4].split(':').first().toLongLong(nullptr, 16);
    }
    return -1;
}

// info.ini of the room with the web console on the loopback port.
QByteArray withWebConsole(const TestRoom &room, quint16 webPort)
{
    return "[SYS]\nPORT=" + QByteArray::number(room.port()) + "\n[WEB]\nListen=127.0.0.1:" + QByteArray::number(webPort)
           + "\n";
}

// The command that runs a program as nobody (for a test that runs as root,
// to which every file is writable).
QStringList asNobody()
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QStringLiteral("--")};
}

// What runs the program as the user that owns the room's directory and
// database: nobody, given both, when this runs as root.
QStringList asRoomOwner(const TestRoom &room)
{
    if (::geteuid() != 0)
        return {};
    const passwd *nobody = ::getpwnam("nobody");
    for (const QString &name : {QStringLiteral("."), QStringLiteral("kpdb.dat")})
        if (!nobody || ::chown(QFile::encodeName(room.path(name)).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
            return {QStringLiteral("false")};
    return asNobody();
}

// The room's database made one the program may not write. As root, the
// program runs as nobody and the file stays root's with mode 0644 (what a
// kpdb run as root leaves); otherwise the file and its directory are made
// read-only for as long as this lives.
class UnwritableDatabase
{
public:
    explicit UnwritableDatabase(const TestRoom &room)
        : dir_(room.path(QStringLiteral(".")))
        , file_(room.path(QStringLiteral("kpdb.dat")))
    {
        if (::geteuid() == 0) {
            // nobody must reach the room's files to read them.
            QFile::setPermissions(dir_, QFile::permissions(dir_) | QFile::ReadOther | QFile::ExeOther);
            runAs_ = asNobody();
        } else {
            QFile::setPermissions(file_, QFile::ReadOwner);
            QFile::setPermissions(dir_, QFile::ReadOwner | QFile::ExeOwner);
        }
    }

    ~UnwritableDatabase()
    {
        QFile::setPermissions(dir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
    }

    const QStringList &runAs() const { return runAs_; }

private:
    QString dir_;
    QString file_;
    QStringList runAs_;
};

// Takes a seat at table 1 (no points) and reads the seat list it brings.
QByteArray sit(RawClient &client, int seat, const QByteArray &name)
{
    client.send(Wire::clientFrame(1, 1, seat, name));
    return Wire::readFrame(client);
}

// info.ini of the room with more keys in [SYS].
QByteArray withSys(const TestRoom &room, const QByteArray &keys)
{
    return "[SYS]\nPORT=" + QByteArray::number(room.port()) + "\n" + keys;
}

// A chat at table 1 and what every seat of it hears.
QByteArray chat(const QByteArray &text)
{
    return Wire::clientFrame(14, 1, 1, text);
}

QByteArray heard(const QByteArray &speaker, const QByteArray &text)
{
    return Wire::serverFrame("14", speaker + Wire::gbk(u"说道：") + text);
}

// The CPU time the process has used, user and system, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // Behind the name in parentheses: state is the first field, utime the
    // twelfth and stime the thirteenth.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}
} // namespace

class HeadlessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listensAtOnceAndLogsToTheJournal();
    void tellsTheServiceManagerAndFeedsItsWatchdog();
    void terminationDeliversEveryQueuedReply();
    void hangUpIsIgnored();
    void windowedProgramEndsOnTermination();
    void startThatCannotWork_data();
    void startThatCannotWork();
    void writeLostWhileRunningIsAnError();
    void bothProgramsServeTheWebConsole_data();
    void bothProgramsServeTheWebConsole();
    void webConsoleThatCannotListenStopsTheHeadlessProgram();
    void hangUpReloadsTheWebConsolesCertificate_data();
    void hangUpReloadsTheWebConsolesCertificate();
    void listeningLineNamesTheSocket_data();
    void listeningLineNamesTheSocket();
    void softDescriptorLimitIsRaisedToTheHardOne();
    void outOfDescriptorsTheRoomServesWhatItHas();
    void connectionsBeyondACapAreRefused_data();
    void connectionsBeyondACapAreRefused();
    void silentConnectionsThatNeverJoinedAreClosed();
};

void HeadlessTest::listensAtOnceAndLogsToTheJournal()
{
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), 500);
    QProcessEnvironment journal = withoutJournal();
    journal.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:12345"));
    Headless server(room.path(QStringLiteral(".")), journal);
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    // Every way a game login ends: accepted, a wrong password, a name
    // without an account, and the account already at a table.
    RawClient client(port);
    QCOMPARE(client.read(Greeting.size()), Greeting);
    const auto login = [](RawClient &from, const QByteArray &payload) {
        from.send(Wire::clientFrame(16, 0, 0, payload));
        return Wire::readFrame(from);
    };
    QCOMPARE(login(client, "alice;Guess;"), QByteArray("0007160"));
    QCOMPARE(login(client, "mallory;Secret;"), QByteArray("0007160"));
    QCOMPARE(login(client, "alice;Secret;"), QByteArray("0010161500"));
    client.send(Wire::clientFrame(1, 2, 1, "alice"));
    Wire::readFrame(client);
    RawClient second(port);
    QCOMPARE(second.read(Greeting.size()), Greeting);
    QCOMPARE(login(second, "alice;Secret;"), QByteArray("0007162"));

    server.signal(SIGTERM);
    QCOMPARE(server.exitCode(), 0);
    // The journal stamps each line itself and reads the priority in front.
    const QStringList lines = server.errorLines();
    const QString said = lines.join(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("<6>kestravon.net: listening on 127.0.0.1:%1").arg(port)), qPrintable(said));
    const QString loginLine = QStringLiteral("<6>kestravon.room: login of \"%1\" from 127.0.0.1: %2");
    QCOMPARE(lines.filter(QStringLiteral("login of")),
             QStringList({loginLine.arg(QStringLiteral("alice"), QStringLiteral("refused, wrong password")),
                          loginLine.arg(QStringLiteral("mallory"), QStringLiteral("refused, no such account")),
                          loginLine.arg(QStringLiteral("alice"), QStringLiteral("accepted")),
                          loginLine.arg(QStringLiteral("alice"), QStringLiteral("refused, already seated"))}));
    QVERIFY2(!said.contains(QStringLiteral("Secret")) && !said.contains(QStringLiteral("Guess")), qPrintable(said));
    for (const QString &line : lines)
        QVERIFY2(QRegularExpression(QStringLiteral("^<[0-7]>kestravon\\.(room|net|db): ")).match(line).hasMatch(),
                 qPrintable(line));
}

// Under systemd (Type=notify): READY=1 only once players can connect, a
// watchdog keep-alive while the room runs, STOPPING=1 on SIGTERM.
void HeadlessTest::tellsTheServiceManagerAndFeedsItsWatchdog()
{
    TestRoom room;
    NotifySocket manager;
    QVERIFY(manager.isBound());
    QProcessEnvironment environment = withoutJournal();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    Headless server(room.path(QStringLiteral(".")), environment);

    const QByteArray ready = manager.await("READY=1");
    const QRegularExpressionMatch status =
        QRegularExpression(QStringLiteral("STATUS=room \".*\" listening on port (\\d+)")).match(QString::fromUtf8(ready));
    QVERIFY2(status.hasMatch(), ready.constData());
    RawClient client(status.captured(1).toUShort());
    QCOMPARE(client.read(Greeting.size()), Greeting);
    // The keep-alive keeps coming from the running room, not once at start.
    for (int beat = 0; beat < 3; ++beat)
        QVERIFY(!manager.await("WATCHDOG=1").isEmpty());

    server.signal(SIGTERM);
    QVERIFY(!manager.await("STOPPING=1").isEmpty());
    QCOMPARE(server.exitCode(), 0);
}

void HeadlessTest::terminationDeliversEveryQueuedReply()
{
    TestRoom room;
    Headless server(room.path(QStringLiteral(".")));
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    // The stalled client takes nothing until the end, so the replies wait
    // in the server's queue for it.
    RawClient stalled(port, 4096);
    RawClient reader(port);
    QCOMPARE(stalled.read(Greeting.size()), Greeting);
    QCOMPARE(reader.read(Greeting.size()), Greeting);
    const QByteArray both = Wire::serverFrame("01", Wire::gbk(u"stalled;5000;reader;5000;<空位>;0;<空位>;0;"));
    QCOMPARE(sit(stalled, 1, "stalled"), Wire::serverFrame("01", Wire::gbk(u"stalled;5000;<空位>;0;<空位>;0;<空位>;0;")));
    QCOMPARE(sit(reader, 2, "reader"), both);
    QCOMPARE(Wire::readFrame(stalled), both);

    // Chats in rounds, each confirmed by the reader (so the server has
    // handled it and queued its replies for the stalled client as well),
    // until the system's buffer towards the stalled client is full and
    // several rounds wait in the server's own queue, well below its bound.
    const QByteArray text(1000, 'c');
    const QByteArray chats = Wire::clientFrame(14, 1, 1, text).repeated(100);
    const QByteArray roundReplies = Wire::serverFrame("14", "stalled" + Wire::gbk(u"说道：") + text).repeated(100);
    QByteArray replies;
    qint64 heldBySystem = -1;
    int roundsQueued = 0;
    for (int round = 0; roundsQueued < 3 && round < 200; ++round) {
        stalled.send(chats);
        replies += roundReplies;
        QCOMPARE(reader.read(roundReplies.size()), roundReplies);
        const qint64 queue = systemQueue(port, stalled.socket().localPort());
        QVERIFY(queue >= 0);
        roundsQueued += queue == heldBySystem ? 1 : 0;
        heldBySystem = queue;
    }
    QVERIFY2(roundsQueued == 3, "the system's buffer towards the stalled client never filled");

    server.signal(SIGTERM);
    QVERIFY(stalled.waitClosed());
    QCOMPARE(stalled.available(), replies);
    QCOMPARE(server.exitCode(), 0);
}

void HeadlessTest::hangUpIsIgnored()
{
    TestRoom room;
    Headless server(room.path(QStringLiteral(".")));
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    server.signal(SIGHUP);
    // Still there and still greeting after the hang-up.
    RawClient client(port);
    QCOMPARE(client.read(Greeting.size()), Greeting);
    server.signal(SIGINT);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(server.errorLines().filter(QStringLiteral("SIGHUP")).size() == 1);
}

void HeadlessTest::windowedProgramEndsOnTermination()
{
    // The window logs nothing when it listens: the room's port is known
    // here, and the program's own listener on it shows that it is up.
    TestRoom room(TestRoom::withSwitches(0, 1, 0, 0));
    const auto port = quint16(room.port());
    QProcessEnvironment offscreen = withoutJournal();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Headless window(room.path(QStringLiteral(".")), offscreen, QStringLiteral("kestravon"));
    QVERIFY(window.awaitListening(port));
    RawClient client(port);
    QCOMPARE(client.read(Greeting.size()), Greeting);

    window.signal(SIGTERM);
    QVERIFY(client.waitClosed());
    QCOMPARE(window.exitCode(), 0);
}

// Each start that cannot work, in both programs: the headless one logs its
// one line at the journal's "err" and exits 1; the window shows the text
// and stays up.
void HeadlessTest::startThatCannotWork_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("database");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<QString>("sysini"); // what is set on the room's row
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("cause");

    for (const QString &program : {QStringLiteral("kestravon-headless"), QStringLiteral("kestravon")}) {
        const auto row = [&program](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(program + QLatin1String(": ") + QLatin1String(name))) << program;
        };
        row("no database") << QByteArray("[SYS]\nPORT=0\n") << false << false << false << QString() << QStringLiteral("db")
                            << QStringLiteral("The database file");
        row("port taken") << QByteArray() << true << true << false << QString() << QStringLiteral("net")
                           << QStringLiteral("listen: port");
        row("unknown driver") << QByteArray("[SYS]\nPORT=0\n[DB]\nDriver=oracle\n") << true << false << false
                               << QString() << QStringLiteral("room")
                               << QStringLiteral("info.ini: [DB] Driver=oracle is not a database driver this server knows; accepted "
                                                 "values: sqlite, postgres, odbc");
        row("no room of the port") << QByteArray("[SYS]\nPORT=1\n") << true << false << false << QString()
                                    << QStringLiteral("db")
                                    << QStringLiteral("The database has no room of port 1: add it with kpdb --room-dir ");
        row("database not writable") << QByteArray() << true << false << true << QString() << QStringLiteral("db")
                                      << QStringLiteral("The room cannot keep its data: user ");
        row("a row no client can be served") << QByteArray() << true << false << false
                                             << QStringLiteral("NOPOINT = 20") << QStringLiteral("room")
                                             << QStringLiteral("The room of port 0 cannot run with its SYSINI row: "
                                                               "NOPOINT is 20, and the no-point tables are among the "
                                                               "TABLES: it must be a whole number from 0 to 4; mend it "
                                                               "with kpdb --room-dir ");
    }
}

void HeadlessTest::startThatCannotWork()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, ini);
    QFETCH(bool, database);
    QFETCH(bool, portTaken);
    QFETCH(bool, unwritable);
    QFETCH(QString, sysini);
    QFETCH(QString, category);
    QFETCH(QString, cause);

    QTcpServer holder;
    QVERIFY(LocalPorts::listen(holder, QHostAddress::LocalHost));
    // The window starts the room by itself, so that a taken port shows.
    TestRoom room(TestRoom::withSwitches(0, 1, 0, 0), portTaken ? holder.serverPort() : 0);
    if (!ini.isEmpty())
        room.writeIni(ini);
    if (!database)
        QVERIFY(QFile::remove(room.path(QStringLiteral("kpdb.dat"))));
    if (!sysini.isEmpty())
        room.execute(QStringLiteral("UPDATE SYSINI SET ") + sysini);
    std::optional<UnwritableDatabase> readOnly;
    if (unwritable)
        readOnly.emplace(room);
    QProcessEnvironment environment = withoutJournal();
    environment.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:12345"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    Headless server(room.path(QStringLiteral(".")), environment, program,
                    readOnly ? readOnly->runAs() : QStringList());
    if (program == QLatin1String("kestravon")) {
        QVERIFY(server.awaitSaid(cause));
        QVERIFY(server.isRunning());
        server.signal(SIGTERM);
        QCOMPARE(server.exitCode(), 0);
        return;
    }
    QCOMPARE(server.exitCode(), 1);
    const QStringList lines = server.errorLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("<3>kestravon.%1: %2").arg(category, cause)), qPrintable(lines.first()));
    if (unwritable)
        QVERIFY2(lines.first().contains(room.path(QStringLiteral("kpdb.dat"))), qPrintable(lines.first()));
}

// The database becomes read-only under a running room (replaced by a copy
// the program may not write): the lost settlement is an error in the
// journal, with what an operator needs to write it by hand.
void HeadlessTest::writeLostWhileRunningIsAnError()
{
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), 500);
    QProcessEnvironment journal = withoutJournal();
    journal.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:12345"));
    Headless server(room.path(QStringLiteral(".")), journal, QStringLiteral("kestravon-headless"),
                    asRoomOwner(room));
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    RawClient client(port);
    QCOMPARE(client.read(Greeting.size()), Greeting);
    client.send(Wire::clientFrame(16, 0, 0, "alice;Secret;"));
    QCOMPARE(Wire::readFrame(client), QByteArray("0010161500"));
    client.send(Wire::clientFrame(1, 2, 1, "alice"));
    Wire::readFrame(client);

    const QString file = room.path(QStringLiteral("kpdb.dat"));
    const QString copy = room.path(QStringLiteral("kpdb.copy"));
    QVERIFY(QFile::copy(file, copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()) == 0);
    client.send(Wire::clientFrame(22, 2, 1, "4000"));
    QVERIFY(server.awaitSaid(QStringLiteral("<3>kestravon.db: The balance reported from table 2, seat 1 (account alice, "
                                            "balance 4000) was not written: ")));
    server.signal(SIGTERM);
    QCOMPARE(server.exitCode(), 0);
}

void HeadlessTest::bothProgramsServeTheWebConsole_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("headless") << QStringLiteral("kestravon-headless");
    QTest::newRow("windowed") << QStringLiteral("kestravon");
}

void HeadlessTest::bothProgramsServeTheWebConsole()
{
    QFETCH(QString, program);
    TestRoom room;
    room.writeIni(withWebConsole(room, LocalPorts::unclaimedPort()));
    Headless server(room.path(QStringLiteral(".")), withoutJournal(), program);
    const quint16 port = server.webConsolePort();
    QVERIFY(port != 0);
    RawClient browser(port);
    browser.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(browser.read(15).startsWith("HTTP/1.1 200"));
    server.signal(SIGTERM);
    QCOMPARE(server.exitCode(), 0);
}

void HeadlessTest::webConsoleThatCannotListenStopsTheHeadlessProgram()
{
    QTcpServer holder;
    QVERIFY(LocalPorts::listen(holder, QHostAddress::LocalHost));
    TestRoom room;
    room.writeIni(withWebConsole(room, holder.serverPort()));
    Headless server(room.path(QStringLiteral(".")));
    QCOMPARE(server.exitCode(), 1);
    const QString said = server.errorLines().join(QLatin1Char('\n'));
    QVERIFY2(said.contains(QStringLiteral("The web console cannot listen on 127.0.0.1 port %1").arg(holder.serverPort())),
             qPrintable(said));
}

namespace {
// A TLS connection to the port, trusting whatever certificate it shows.
std::unique_ptr<QSslSocket> encryptedTo(quint16 port)
{
    auto socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    socket->waitForEncrypted(Wait::PatienceMs);
    return socket;
}

// The status line of the answer to a GET of the page on the connection,
// read to the end of the page.
QByteArray pageStatus(QSslSocket &socket)
{
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    qsizetype headEnd = -1;
    qsizetype length = -1;
    while ((headEnd < 0 || answer.size() < headEnd + 4 + length) && socket.waitForReadyRead(Wait::PatienceMs)) {
        answer += socket.readAll();
        headEnd = answer.indexOf("\r\n\r\n");
        static const QRegularExpression contentLength(QStringLiteral("\r\nContent-Length: (\\d+)\r\n"),
                                                      QRegularExpression::CaseInsensitiveOption);
        length = contentLength.match(QString::fromLatin1(answer.left(headEnd))).captured(1).toLongLong();
    }
    return answer.left(answer.indexOf("\r\n"));
}
} // namespace

void HeadlessTest::hangUpReloadsTheWebConsolesCertificate_data()
{
    bothProgramsServeTheWebConsole_data();
}

void HeadlessTest::hangUpReloadsTheWebConsolesCertificate()
{
    QFETCH(QString, program);
    // The window starts the room at once with the second switch on.
    TestRoom room(TestRoom::withSwitches(0, 1, 0, 0));
    const QString dir = room.path(QStringLiteral("."));
    const TestCertificate first = TestCertificate::make(dir, QStringLiteral("console"));
    QVERIFY(!first.keyPath.isEmpty());
    room.writeIni("[SYS]\nPORT=" + QByteArray::number(room.port())
                  + "\n[WEB]\nListen=127.0.0.1:0\nCertificate=console.pem\nKey=console.key\n");
    Headless server(dir, withoutJournal(), program);
    const quint16 port = server.webConsolePort();
    QVERIFY(port != 0);
    const std::unique_ptr<QSslSocket> before = encryptedTo(port);
    QCOMPARE(before->peerCertificate().digest(QCryptographicHash::Sha256), first.fingerprint());
    QCOMPARE(pageStatus(*before), QByteArray("HTTP/1.1 200 OK"));

    // The operator's renewal writes new files in the same place.
    const TestCertificate renewed = TestCertificate::make(dir, QStringLiteral("console"));
    QVERIFY(renewed.fingerprint() != first.fingerprint());
    server.signal(SIGHUP);
    QVERIFY(server.awaitSaid(QStringLiteral("certificate reloaded")));
    const std::unique_ptr<QSslSocket> after = encryptedTo(port);
    QCOMPARE(after->peerCertificate().digest(QCryptographicHash::Sha256), renewed.fingerprint());
    QCOMPARE(pageStatus(*after), QByteArray("HTTP/1.1 200 OK"));
    // Nothing was dropped: the earlier connection and the room go on.
    QCOMPARE(pageStatus(*before), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(server.awaitListening(quint16(room.port())));
    RawClient client(quint16(room.port()));
    QCOMPARE(client.read(Greeting.size()), Greeting);
    server.signal(SIGTERM);
    QCOMPARE(server.exitCode(), 0);
}

void HeadlessTest::listeningLineNamesTheSocket_data()
{
    QTest::addColumn<QStringList>("listen");
    QTest::addColumn<QString>("on");
    QTest::newRow("both families") << QStringList() << QStringLiteral("*");
    QTest::newRow("IPv4 only") << QStringList{QStringLiteral("--listen"), QStringLiteral("0.0.0.0")}
                               << QStringLiteral("0.0.0.0");
    QTest::newRow("IPv6 only") << QStringList{QStringLiteral("--listen"), QStringLiteral("::")} << QStringLiteral("[::]");
}

void HeadlessTest::listeningLineNamesTheSocket()
{
    QFETCH(QStringList, listen);
    QFETCH(QString, on);
    TestRoom room;
    Launch launch;
    launch.listen = listen;
    Headless server(room.path(QStringLiteral(".")), launch);
    QVERIFY(server.awaitListening(quint16(room.port())));
    QVERIFY(server.awaitLine(QStringLiteral("kestravon.net info: listening on %1:%2").arg(on).arg(room.port())));
}

void HeadlessTest::softDescriptorLimitIsRaisedToTheHardOne()
{
    TestRoom room;
    Launch launch;
    launch.softDescriptors = 256;
    launch.hardDescriptors = 512;
    Headless server(room.path(QStringLiteral(".")), launch);
    QVERIFY(server.listeningPort() != 0);
    QFile limits(QStringLiteral("/proc/%1/limits").arg(server.pid()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch files =
        QRegularExpression(QStringLiteral("Max open files +(\\d+) +(\\d+)")).match(QString::fromLatin1(limits.readAll()));
    QVERIFY(files.hasMatch());
    QCOMPARE(files.captured(1), QStringLiteral("512"));
    QCOMPARE(files.captured(2), QStringLiteral("512"));
}

void HeadlessTest::outOfDescriptorsTheRoomServesWhatItHas()
{
    TestRoom room;
    room.writeIni(withSys(room, "MaxConnectionsPerAddress=0\n"));
    Launch launch;
    launch.softDescriptors = launch.hardDescriptors = 256;
    Headless server(room.path(QStringLiteral(".")), launch);
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    RawClient first(port);
    RawClient second(port);
    QCOMPARE(first.read(Greeting.size()), Greeting);
    QCOMPARE(second.read(Greeting.size()), Greeting);
    sit(first, 1, "first");
    sit(second, 2, "second");
    QVERIFY(!Wire::readFrame(first).isEmpty());

    // Idle connections, one at a time, until the room has no descriptor to
    // spare for another.
    const QString paused = QStringLiteral("kestravon.net critical: out of file descriptors");
    std::vector<std::unique_ptr<RawClient>> idle;
    while (server.linesSaying(paused) == 0) {
        QVERIFY2(idle.size() < 256, "the room took more connections than it has descriptors");
        RawClient &client = *idle.emplace_back(std::make_unique<RawClient>(port));
        QByteArray greeting;
        QVERIFY(Wait::until([&] {
            greeting += client.available();
            return greeting == Greeting || server.linesSaying(paused) > 0;
        }));
    }
    RawClient waiting(port);

    // The room relays for the players it has, and does not spin meanwhile.
    first.send(chat("still here"));
    QCOMPARE(Wire::readFrame(second), heard("first", "still here"));
    const qint64 before = cpuTicks(server.pid());
    QTest::qWait(3000);
    const qint64 used = cpuTicks(server.pid()) - before;
    QVERIFY2(before >= 0 && used < 100, qPrintable(QStringLiteral("%1 ticks of CPU in 3 s").arg(used)));
    QCOMPARE(waiting.available(), QByteArray());

    // One connection closes: the one that waited is greeted. Another one
    // closes: none waits, and the burst is over.
    idle.front().reset();
    QCOMPARE(waiting.read(Greeting.size()), Greeting);
    idle.back().reset();
    QVERIFY(server.awaitLine(QStringLiteral("kestravon.net info: accepting connections again")));
    QCOMPARE(server.linesSaying(QStringLiteral("out of file descriptors")), 1);
    QVERIFY2(server.errorLines().filter(paused).first().contains(QStringLiteral("the limit is 256 descriptors")),
             qPrintable(server.errorLines().join(QLatin1Char('\n'))));
}

void HeadlessTest::connectionsBeyondACapAreRefused_data()
{
    QTest::addColumn<QByteArray>("cap");
    QTest::addColumn<bool>("otherAddressServed");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("from one address") << QByteArray("MaxConnectionsPerAddress=2\n") << true
                                      << QStringLiteral("2 connections from that address are open");
    QTest::newRow("in all") << QByteArray("MaxConnections=2\n") << false << QStringLiteral("2 connections are open");
}

void HeadlessTest::connectionsBeyondACapAreRefused()
{
    QFETCH(QByteArray, cap);
    QFETCH(bool, otherAddressServed);
    QFETCH(QString, refusal);
    TestRoom room;
    room.writeIni(withSys(room, cap));
    Headless server(room.path(QStringLiteral(".")));
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    RawClient one(port);
    RawClient two(port);
    QCOMPARE(one.read(Greeting.size()), Greeting);
    QCOMPARE(two.read(Greeting.size()), Greeting);

    // Closed at once, without a greeting.
    for (int extra = 0; extra < 3; ++extra) {
        RawClient refused(port);
        QVERIFY(refused.waitClosed());
        QCOMPARE(refused.available(), QByteArray());
    }
    RawClient other(port, 0, QHostAddress(QStringLiteral("127.0.0.2")));
    if (otherAddressServed) {
        QCOMPARE(other.read(Greeting.size()), Greeting);
    } else {
        QVERIFY(other.waitClosed());
        QCOMPARE(other.available(), QByteArray());
    }
    // The first refusal at once, the rest of its burst as one count.
    const QString first = QStringLiteral("kestravon.net info: refused a connection from 127.0.0.1: ") + refusal;
    QVERIFY(server.awaitLine(QStringLiteral("2 more connections refused the same way: refused a connection from 127.0.0.1: ")
                             + refusal));
    QCOMPARE(server.linesSaying(first), 1);
    QCOMPARE(one.available(), QByteArray());
}

void HeadlessTest::silentConnectionsThatNeverJoinedAreClosed()
{
    TestRoom room;
    room.writeIni(withSys(room, "IdleSeconds=1\n"));
    Launch launch;
    launch.environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kestravon.net.debug=true"));
    Headless server(room.path(QStringLiteral(".")), launch);
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    RawClient player(port);
    RawClient partial(port);
    QCOMPARE(player.read(Greeting.size()), Greeting);
    QCOMPARE(partial.read(Greeting.size()), Greeting);
    sit(player, 1, "player");
    // The head of a frame that never comes whole.
    partial.send("00120");
    // Opened after the player's last frame: by its close the player has been
    // silent longer.
    RawClient silent(port);
    QCOMPARE(silent.read(Greeting.size()), Greeting);
    QVERIFY(partial.waitClosed());
    QVERIFY(silent.waitClosed());

    player.send(chat("between hands"));
    QCOMPARE(Wire::readFrame(player), heard("player", "between hands"));
    // Three lines of connections opened, two of them closed, each with its
    // peer; none of the player's close.
    const QString closedSilent = QStringLiteral(" closed: no complete frame for 1 s, neither logged in nor seated");
    const QString connection = QStringLiteral("kestravon.net debug: connection from 127.0.0.1:");
    QVERIFY(Wait::until([&] { return server.linesSaying(closedSilent) == 2 && server.linesSaying(connection) == 5; }));
    QCOMPARE(server.linesSaying(QStringLiteral(" closed: ")), 2);
}

QTEST_GUILESS_MAIN(HeadlessTest)
#include "tst_headless.moc"
