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
#include <sys/resource.h>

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
};

// One run of kestravon-headless (or of another program of the room) with
// its standard error collected.
class Headless
{
public:
    explicit Headless(const QString &roomDir, const QProcessEnvironment &environment = withoutJournal(),
                      const QString &program = QStringLiteral("kestravon-headless"))
        : Headless(roomDir, Launch{environment, program})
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
        process_.start(qEnvironmentVariable("KP_TOOLS_DIR") + QLatin1Char('/') + launch.program,
                       QStringList{QStringLiteral("--room-dir"), roomDir} + launch.listen);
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
    void terminationDeliversEveryQueuedReply();
    void hangUpIsIgnored();
    void windowedProgramEndsOnTermination();
    void startThatCannotWork_data();
    void startThatCannotWork();
    void bothProgramsServeTheWebConsole_data();
    void bothProgramsServeTheWebConsole();
    void webConsoleThatCannotListenStopsTheHeadlessProgram();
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
    QProcessEnvironment journal = withoutJournal();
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
