// The headless program as an operator runs it: a process in a room
// directory that listens at once, drains its clients' queues on SIGTERM,
// and refuses a start that cannot work with one line and status 1. The
// windowed program answers SIGTERM the same way.

#include "support/LocalPorts.h"
#include "support/RawClient.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QByteArray Greeting = "00089010";

// One run of kestravon-headless (or of another program of the room) with
// its standard error collected.
class Headless
{
public:
    explicit Headless(const QString &roomDir, const QProcessEnvironment &environment = withoutJournal(),
                      const QString &program = QStringLiteral("kestravon-headless"))
    {
        process_.setProcessEnvironment(environment);
        process_.setReadChannel(QProcess::StandardError);
        process_.start(qEnvironmentVariable("KP_TOOLS_DIR") + QLatin1Char('/') + program,
                       {QStringLiteral("--room-dir"), roomDir, QStringLiteral("--listen"), QStringLiteral("127.0.0.1")});
    }

    ~Headless()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    static QProcessEnvironment withoutJournal()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("JOURNAL_STREAM"));
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        return environment;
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
        static const QRegularExpression console(QStringLiteral("web console at http://127\\.0\\.0\\.1:(\\d+)/"));
        return portSaid(console);
    }

    // Waits for a line with a port, the first capture of the expression.
    quint16 portSaid(const QRegularExpression &line)
    {
        for (;;) {
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(errors_));
            if (match.hasMatch())
                return match.captured(1).toUShort();
            if (!process_.waitForReadyRead(Wait::PatienceMs)) {
                qWarning("kestravon-headless said: %s", errors_.constData());
                return 0;
            }
            errors_ += process_.readAllStandardError();
        }
    }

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

// Takes a seat at table 1 (no points) and reads the seat list it brings.
QByteArray sit(RawClient &client, int seat, const QByteArray &name)
{
    client.send(Wire::clientFrame(1, 1, seat, name));
    return Wire::readFrame(client);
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
    void bothProgramsServeTheWebConsole_data();
    void bothProgramsServeTheWebConsole();
    void webConsoleThatCannotListenStopsTheHeadlessProgram();
};

void HeadlessTest::listensAtOnceAndLogsToTheJournal()
{
    TestRoom room;
    QProcessEnvironment journal = Headless::withoutJournal();
    journal.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:12345"));
    Headless server(room.path(QStringLiteral(".")), journal);
    const quint16 port = server.listeningPort();
    QVERIFY(port != 0);
    RawClient client(port);
    QCOMPARE(client.read(Greeting.size()), Greeting);

    server.signal(SIGTERM);
    QCOMPARE(server.exitCode(), 0);
    // The journal stamps each line itself and reads the priority in front.
    const QStringList lines = server.errorLines();
    QVERIFY2(lines.contains(QStringLiteral("<6>kestravon.net: listening on 127.0.0.1:%1").arg(port)),
             qPrintable(lines.join(QLatin1Char('\n'))));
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
    QProcessEnvironment environment = Headless::withoutJournal();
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
    QProcessEnvironment offscreen = Headless::withoutJournal();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Headless window(room.path(QStringLiteral(".")), offscreen, QStringLiteral("kestravon"));
    QVERIFY(window.awaitListening(port));
    RawClient client(port);
    QCOMPARE(client.read(Greeting.size()), Greeting);

    window.signal(SIGTERM);
    QVERIFY(client.waitClosed());
    QCOMPARE(window.exitCode(), 0);
}

void HeadlessTest::startThatCannotWork_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("database");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("cause");

    QTest::newRow("no database") << QByteArray("[SYS]\nPORT=0\n") << false << false
                                 << QStringLiteral("kestravon.db warning: The database file");
    QTest::newRow("port taken") << QByteArray() << true << true << QStringLiteral("kestravon.net warning: listen: port");
    QTest::newRow("unknown driver") << QByteArray("[SYS]\nPORT=0\n[DB]\nDriver=oracle\n") << true << false
                                    << QStringLiteral("[DB] Driver=oracle is not a database driver this server knows; accepted values: sqlite,"
                                                   " postgres, odbc");
}

void HeadlessTest::startThatCannotWork()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, database);
    QFETCH(bool, portTaken);
    QFETCH(QString, cause);

    QTcpServer holder;
    QVERIFY(LocalPorts::listen(holder, QHostAddress::LocalHost));
    TestRoom room(TestRoom::defaultSettings(), portTaken ? holder.serverPort() : 0);
    if (!ini.isEmpty())
        room.writeIni(ini);
    if (!database)
        QVERIFY(QFile::remove(room.path(QStringLiteral("kpdb.dat"))));

    Headless server(room.path(QStringLiteral(".")));
    QCOMPARE(server.exitCode(), 1);
    const QStringList lines = server.errorLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(cause), qPrintable(lines.first()));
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
    Headless server(room.path(QStringLiteral(".")), Headless::withoutJournal(), program);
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

QTEST_GUILESS_MAIN(HeadlessTest)
#include "tst_headless.moc"
