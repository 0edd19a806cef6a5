// The protocol core end to end: a real server on a loopback port, real client
// sockets, bytes compared exactly.

#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/HostResolver.h"
#include "protocol/ProtocolServer.h"
#include "room/Room.h"
#include "room/RoomHost.h"
#include "support/LocalPorts.h"
#include "support/RawClient.h"
#include "support/RecordingObserver.h"
#include "support/StandInHandlers.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <dirent.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>

using Wire::clientFrame;

namespace {

const QByteArray Greeting = "00089010";

// Holds every lookup until the test answers it.
class HeldResolver : public HostResolver
{
public:
    void lookup(const QHostAddress &, QObject *context, std::function<void(const QByteArray &)> done) override
    {
        pending_.append({context, std::move(done)});
        ++lookups;
    }
    void answer(const QByteArray &name)
    {
        for (const auto &[context, done] : std::exchange(pending_, {}))
            if (context)
                done(name);
    }
    int lookups = 0;

private:
    QList<std::pair<QPointer<QObject>, std::function<void(const QByteArray &)>>> pending_;
};

// A listening room over TestRoom's default settings (four tables, table 1
// without points, COUNTS 10) with the stand-in handlers added, whose
// lookups wait for the test.
struct ServerRig
{
    static RoomHost::Options withUnsentLimit(qint64 unsentLimit)
    {
        RoomHost::Options options;
        options.unsentLimit = unsentLimit;
        return options;
    }

    explicit ServerRig(qint64 unsentLimit = ClientLink::DefaultUnsentLimit) : host(resolver, withUnsentLimit(unsentLimit))
    {
        host.addObserver(observer);
        host.keepTrafficList();
        TestRoom::loadSettings(host);
        host.buildRoom();
        StandIn::install(host.dispatcher(), room);
        listening = host.startListening();
    }

    quint16 port() const { return server.serverPort(); }

    // Waits until the server has logged that many traffic lines.
    bool waitForLines(qsizetype count)
    {
        return Wait::until([&] { return observer.trafficLines.size() >= count; });
    }

    // Takes a seat for the client and waits until the registry shows it.
    bool sit(RawClient &client, int table, int seat, const QByteArray &name)
    {
        client.send(clientFrame(StandIn::Sit, table, seat, name));
        return Wait::until([&] { return room.seat(table, seat).occupied(); });
    }

    // Seats a client that does not read at seat 1 and one that does at seat
    // 2. The system's send buffer towards the first is kept small, so that
    // what it does not take waits in the server's own queue.
    bool seatSlowBesideReader(RawClient &slow, RawClient &reader, int table)
    {
        if (reader.read(Greeting.size()) != Greeting || !sit(slow, table, 1, "slow") || !sit(reader, table, 2, "reader"))
            return false;
        room.seat(table, 1).Connection->socket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 8192);
        return true;
    }

    bool waitForFree(int table, int seat)
    {
        return Wait::until([&] { return !room.seat(table, seat).occupied(); });
    }

    // The worker's lanes open their connections as the room starts
    // listening, each on a descriptor of its own: a test that counts the
    // descriptors left waits until they are all open. An SQLite lane opened
    // its file for the settings.
    bool lanesConnected()
    {
        if (TestRoom::chosenBackend() != TestRoom::Backend::Postgres)
            return true;
        const QString connections =
            QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()");
        // The test's own connection besides the lanes'.
        return Wait::until([&] { return testRoom.scalar(connections).toInt() >= host.worker().laneCount() + 1; });
    }

    TestRoom testRoom;
    RecordingObserver observer;
    HeldResolver resolver;
    RoomHost host;
    Room &room = host.room();
    ProtocolServer &server = host.protocolServer();
    bool listening = false;
};

QByteArray syncEcho()
{
    return ServerFrame::build(StandIn::Echo, "sync");
}

// Sends an echo and returns what arrives up to and including its answer:
// anything the server sent before it shows in front.
QByteArray untilEcho(RawClient &client, const QByteArray &before)
{
    client.send(clientFrame(StandIn::Echo, 0, 0, "sync"));
    return client.read(before.size() + syncEcho().size());
}

// Descriptor numbers this process has open.
std::set<int> openDescriptors()
{
    std::set<int> open;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(dir))
            open.insert(fd);
    }
    closedir(dir);
    return open;
}

// The descriptor limit that leaves exactly `free` new descriptors.
rlim_t limitLeaving(int free)
{
    const std::set<int> open = openDescriptors();
    int fd = 0;
    for (int found = 0;; ++fd)
        if (!open.count(fd) && ++found == free)
            break;
    return fd + 1;
}

} // namespace

class ProtocolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void greetingBeforeAnyClientByte();
    void interleavedPartialFramesStayApart();
    void hostNameLookedUpOncePerConnection();
    void vanishedSeatFreedAndTableTold_data();
    void vanishedSeatFreedAndTableTold();
    void vacancyNoticeForEverySeatOfTheConnection();
    void clientThatNeverReadsIsCutOff();
    void leaverCutOffByItsOwnNoticeCountedOnce();
    void framesOfOneTurnArriveWholeInOrder_data();
    void framesOfOneTurnArriveWholeInOrder();
    void linkCutOffAtItsBoundGetsNothingMore();
    void closeSendsQueuedFramesFirst_data();
    void closeSendsQueuedFramesFirst();
    void malformedInputClosesOnlyThatConnection_data();
    void malformedInputClosesOnlyThatConnection();
    void acceptResumesAfterRunningOutOfDescriptors();
};

void ProtocolTest::greetingBeforeAnyClientByte()
{
    ServerRig rig;
    QVERIFY(rig.listening);
    RawClient client(rig.port());
    QVERIFY(client.isConnected());
    QCOMPARE(client.read(Greeting.size()), Greeting);
    QVERIFY(rig.observer.trafficLines.isEmpty());
}

void ProtocolTest::interleavedPartialFramesStayApart()
{
    ServerRig rig;
    RawClient a(rig.port());
    RawClient b(rig.port());
    QCOMPARE(a.read(8), Greeting);
    QCOMPARE(b.read(8), Greeting);

    const QByteArray fromA = clientFrame(StandIn::Echo, 0, 0, "from A");
    const QByteArray fromB = clientFrame(StandIn::Echo, 0, 0, "from B, a little longer");
    const QList<std::pair<RawClient *, QByteArray>> pieces = {
        {&a, fromA.left(3)}, {&b, fromB.left(7)}, {&a, fromA.mid(3, 6)}, {&b, fromB.mid(7)}, {&a, fromA.mid(9)}};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        pieces[i].first->send(pieces[i].second);
        QVERIFY(rig.waitForLines(i + 1));
    }

    const QByteArray echoB = ServerFrame::build(StandIn::Echo, "from B, a little longer");
    const QByteArray echoA = ServerFrame::build(StandIn::Echo, "from A");
    QCOMPARE(b.read(echoB.size()), echoB);
    QCOMPARE(a.read(echoA.size()), echoA);
    // Each line shows its own connection's buffer as it stood.
    QCOMPARE(rig.observer.trafficLines,
             (QByteArrayList{":" + fromA.left(3), ":" + fromB.left(7), ":" + fromA.left(9), ":" + fromB, ":" + fromA}));
}

void ProtocolTest::hostNameLookedUpOncePerConnection()
{
    ServerRig rig;
    RawClient a(rig.port());
    QCOMPARE(a.read(8), Greeting);
    QCOMPARE(rig.resolver.lookups, 1);

    const QByteArray frame = clientFrame(StandIn::Echo, 0, 0, "name?");
    a.send(frame.left(4));
    QVERIFY(rig.waitForLines(1));
    QCOMPARE(rig.observer.trafficLines.last(), ":" + frame.left(4));

    rig.resolver.answer("player.example");
    a.send(frame.mid(4));
    QVERIFY(rig.waitForLines(2));
    QCOMPARE(rig.observer.trafficLines.last(), "player.example:" + frame);
    QCOMPARE(rig.resolver.lookups, 1);

    // Another connection has its own answer, still outstanding.
    RawClient b(rig.port());
    QCOMPARE(b.read(8), Greeting);
    b.send(frame);
    QVERIFY(rig.waitForLines(3));
    QCOMPARE(rig.observer.trafficLines.last(), ":" + frame);
    QCOMPARE(rig.resolver.lookups, 2);
}

void ProtocolTest::vanishedSeatFreedAndTableTold_data()
{
    QTest::addColumn<QByteArray>("lastBytes");
    QTest::addColumn<SeatState>("state");
    QTest::addColumn<QByteArray>("notice");

    // No last bytes: the client closes its end.
    QTest::newRow("closed during a hand") << QByteArray() << SeatState::Playing << QByteArray("0007021");
    // Between hands the table hears its seat list, every player at COUNTS x 500.
    const QByteArray seatList = Wire::serverFrame("01", Wire::gbk(u"<空位>;0;neighbour;5000;<空位>;0;<空位>;0;"));
    QTest::newRow("closed while seated") << QByteArray() << SeatState::Seated << seatList;
    QTest::newRow("cut for malformed input during a hand")
        << QByteArray("zzzzz") << SeatState::Playing << QByteArray("0007021");
    QTest::newRow("cut for malformed input while ready") << QByteArray("zzzzz") << SeatState::Ready << seatList;
}

void ProtocolTest::vanishedSeatFreedAndTableTold()
{
    QFETCH(QByteArray, lastBytes);
    QFETCH(SeatState, state);
    QFETCH(QByteArray, notice);

    ServerRig rig;
    RawClient leaver(rig.port());
    RawClient neighbour(rig.port());
    RawClient elsewhere(rig.port());
    QVERIFY(rig.sit(leaver, 2, 1, "leaver"));
    QVERIFY(rig.sit(neighbour, 2, 2, "neighbour"));
    QVERIFY(rig.sit(elsewhere, 3, 1, "elsewhere"));
    for (int s : {1, 2})
        rig.room.seat(2, s).State = state;
    const auto countsBefore = rig.observer.counts;

    if (lastBytes.isEmpty())
        leaver.close();
    else
        leaver.send(lastBytes);
    QVERIFY(rig.waitForFree(2, 1));

    const Pack &freed = rig.room.seat(2, 1);
    QCOMPARE(freed.PlayerName, Room::emptySeatName());
    QVERIFY(freed.Connection == nullptr);
    QVERIFY(freed.PeerAddress.isEmpty());
    QCOMPARE(rig.observer.renames.last(), (RecordingObserver::Rename{2, 1, Room::emptySeatName()}));
    QCOMPARE(untilEcho(neighbour, Greeting + notice), Greeting + notice + syncEcho());
    QCOMPARE(untilEcho(elsewhere, Greeting), Greeting + syncEcho());
    // A disconnect leaves the title and the send button alone.
    QCOMPARE(rig.observer.counts, countsBefore);
    QVERIFY(rig.room.seat(2, 2).occupied());
}

void ProtocolTest::vacancyNoticeForEverySeatOfTheConnection()
{
    ServerRig rig;
    RawClient client(rig.port());
    RawClient first(rig.port());
    RawClient second(rig.port());
    QVERIFY(rig.sit(first, 1, 1, "first"));
    QVERIFY(rig.sit(second, 2, 1, "second"));
    QVERIFY(rig.sit(client, 1, 3, "twice"));
    QVERIFY(rig.sit(client, 2, 4, "twice"));
    rig.room.seat(2, 4).State = SeatState::Playing;

    client.close();
    QVERIFY(rig.waitForFree(2, 4));
    QVERIFY(!rig.room.seat(1, 3).occupied());
    const QByteArray seatList = Wire::serverFrame("01", Wire::gbk(u"first;5000;<空位>;0;<空位>;0;<空位>;0;"));
    QCOMPARE(untilEcho(first, Greeting + seatList), Greeting + seatList + syncEcho());
    QCOMPARE(untilEcho(second, Greeting + "0007024"), Greeting + "0007024" + syncEcho());
}

void ProtocolTest::clientThatNeverReadsIsCutOff()
{
    ServerRig rig(64 * 1024);
    RawClient stalled(rig.port(), 4096);
    RawClient reader(rig.port());
    QVERIFY(rig.seatSlowBesideReader(stalled, reader, 2));

    // Relays to the whole table pile up for the client that never reads;
    // the reader gets every one of them whole, in order, at once.
    const QByteArray payload(9990, 'r');
    const QByteArray relayed = ServerFrame::build(StandIn::Relay, payload);
    int round = 0;
    for (; round < 1000 && rig.room.seat(2, 1).occupied(); ++round) {
        reader.send(clientFrame(StandIn::Relay, 2, 2, payload));
        QCOMPARE(reader.read(relayed.size()), relayed);
    }
    QVERIFY2(!rig.room.seat(2, 1).occupied(), "the stalled client was never cut off");
    QVERIFY(stalled.waitClosed());

    reader.send(clientFrame(StandIn::Relay, 2, 2, "after"));
    // The seat was vacated between hands: the reader heard the seat list.
    const QByteArray seatList = Wire::serverFrame("01", Wire::gbk(u"<空位>;0;reader;5000;<空位>;0;<空位>;0;"));
    const QByteArray after = ServerFrame::build(StandIn::Relay, "after");
    QCOMPARE(reader.read(seatList.size() + after.size()), seatList + after);
    QCOMPARE(rig.server.connectionCount(), 1);
}

// A leaver whose own acknowledgement takes its queue past the bound is cut
// off inside the quit; the title must still count the one who stays.
void ProtocolTest::leaverCutOffByItsOwnNoticeCountedOnce()
{
    constexpr qint64 bound = 64 * 1024;
    ServerRig rig(bound);
    RawClient leaver(rig.port(), 4096);
    RawClient stayer(rig.port());
    QVERIFY(rig.seatSlowBesideReader(leaver, stayer, 1));
    QTcpSocket *leaverSide = rig.room.seat(1, 1).Connection->socket();

    // Fill the leaver's queue to within one 7-byte frame of the bound: big
    // relays first, then 7-byte ones, each of which the stayer reads too.
    const auto relay = [&](const QByteArray &payload) {
        stayer.send(clientFrame(StandIn::Relay, 1, 2, payload));
        const QByteArray relayed = ServerFrame::build(StandIn::Relay, payload);
        return stayer.read(relayed.size()) == relayed;
    };
    const QByteArray big(9990, 'b');
    for (int round = 0; round < 1000 && leaverSide->bytesToWrite() + 9996 <= bound; ++round)
        QVERIFY(relay(big));
    for (int round = 0; round < 10000 && leaverSide->bytesToWrite() + 7 <= bound; ++round)
        QVERIFY(relay("s"));
    QVERIFY2(leaverSide->bytesToWrite() > bound - 7, "the queue never came near the bound");
    QVERIFY(rig.room.seat(1, 1).occupied());

    leaver.send(clientFrame(StandIn::Quit, 1, 1));
    QVERIFY(rig.waitForFree(1, 1));
    QCOMPARE(rig.observer.counts.last(), (RecordingObserver::Count{1, SeatChange::Left}));
}

void ProtocolTest::framesOfOneTurnArriveWholeInOrder_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("bigEvery");
    QTest::newRow("small frames") << 300 << 0;
    // Together far more than one turn's batch: written as it grows.
    QTest::newRow("big frames among small ones") << 40 << 3;
}

// One chunk asks for echoes (to the sender) and relays (to both seats of the
// table), so two links collect replies in the same turn.
void ProtocolTest::framesOfOneTurnArriveWholeInOrder()
{
    QFETCH(int, frames);
    QFETCH(int, bigEvery);
    ServerRig rig;
    RawClient sender(rig.port());
    RawClient neighbour(rig.port());
    QVERIFY(rig.sit(sender, 1, 1, "sender"));
    QVERIFY(rig.sit(neighbour, 1, 2, "neighbour"));

    QByteArray chunk;
    QByteArray toSender = Greeting;
    QByteArray toNeighbour = Greeting;
    for (int i = 0; i < frames; ++i) {
        const bool big = bigEvery > 0 && i % bigEvery == 0;
        const QByteArray payload = big ? QByteArray(9990, char('a' + i % 26)) : "frame " + QByteArray::number(i);
        const int command = i % 2 ? StandIn::Relay : StandIn::Echo;
        chunk += clientFrame(command, 1, 1, payload);
        const QByteArray reply = ServerFrame::build(command, payload);
        toSender += reply;
        if (command == StandIn::Relay)
            toNeighbour += reply;
    }
    sender.send(chunk);
    QCOMPARE(neighbour.read(toNeighbour.size()), toNeighbour);
    QCOMPARE(sender.read(toSender.size()), toSender);
    QCOMPARE(untilEcho(sender, {}), syncEcho());
}

// Frames sent after the cut, in the same turn, never reach the peer: what it
// gets is a beginning of what was sent up to the cut.
void ProtocolTest::linkCutOffAtItsBoundGetsNothingMore()
{
    QTcpServer listener;
    QVERIFY(LocalPorts::listen(listener, QHostAddress::LocalHost));
    RawClient peer(listener.serverPort(), 256 * 1024);
    QVERIFY(listener.waitForNewConnection(Wait::PatienceMs));
    QTcpSocket *socket = listener.nextPendingConnection();
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 8192);
    ClientLink link(socket, 64 * 1024);

    const auto frame = [](int i) { return ServerFrame::build(StandIn::Relay, QByteArray(9990, char('a' + i % 26))); };
    QByteArray upToTheCut;
    for (int i = 0; i < 1000 && !link.isClosing(); ++i) {
        upToTheCut += frame(i);
        link.send(frame(i));
    }
    QVERIFY2(link.isClosing(), "the link was never cut off");
    for (int after = 0; after < 20; ++after)
        link.send(ServerFrame::build(StandIn::Relay, "after the cut"));

    // Straight from the system: the reset ends the connection, not what
    // arrived before it.
    QByteArray received;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(int(peer.socket().socketDescriptor()), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        received.append(buffer, n);
    QVERIFY2(upToTheCut.startsWith(received), "bytes other than those sent before the cut arrived");
    QVERIFY2(!received.isEmpty(), "nothing arrived; the test shows nothing");
}

void ProtocolTest::closeSendsQueuedFramesFirst_data()
{
    QTest::addColumn<bool>("byQuit");
    QTest::newRow("quit") << true;
    QTest::newRow("stop") << false;
}

void ProtocolTest::closeSendsQueuedFramesFirst()
{
    QFETCH(bool, byQuit);
    ServerRig rig;
    RawClient slow(rig.port(), 4096);
    RawClient other(rig.port());
    QVERIFY(rig.seatSlowBesideReader(slow, other, 1));

    const QByteArray relayed = ServerFrame::build(StandIn::Relay, QByteArray(9990, 'q'));
    QByteArray expected = Greeting;
    for (int i = 0; i < 20; ++i) {
        other.send(clientFrame(StandIn::Relay, 1, 2, QByteArray(9990, 'q')));
        QCOMPARE(other.read(relayed.size()), relayed);
        expected += relayed;
    }
    QTcpSocket *serverSide = rig.room.seat(1, 1).Connection->socket();
    QVERIFY2(serverSide->bytesToWrite() > 0, "nothing is waiting to be sent; the test shows nothing");

    bool stopped = false;
    if (byQuit) {
        // What follows the quit in its chunk is dropped with the connection.
        slow.send(clientFrame(StandIn::Quit, 1, 1) + clientFrame(StandIn::Echo, 0, 0, "late"));
        expected += "0007521";
    } else {
        rig.server.stop();
        // Exit ends the program only once this has been called.
        rig.server.whenStopped([&] { stopped = true; });
        QVERIFY(!stopped);
    }
    QCOMPARE(slow.read(expected.size()), expected);
    QVERIFY(slow.waitClosed());
    QCOMPARE(slow.available(), QByteArray());
    QVERIFY(byQuit || Wait::until([&] { return stopped; }));
}

void ProtocolTest::malformedInputClosesOnlyThatConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answered");
    QTest::newRow("length not digits") << QByteArray("abcde") << Greeting;
    // Four bytes are a header: nothing more needs to arrive.
    QTest::newRow("four letters alone") << QByteArray("abcd") << Greeting;
    QTest::newRow("four digits below nine alone") << QByteArray("0008") << Greeting;
    QTest::newRow("length below nine") << QByteArray("000803000") << Greeting;
    QTest::newRow("command not digits") << QByteArray("0012x4000abc") << Greeting;
    QTest::newRow("after a good frame") << clientFrame(StandIn::Echo, 0, 0, "ok") + "0009030x0"
                                        << Greeting + ServerFrame::build(StandIn::Echo, "ok");
}

void ProtocolTest::malformedInputClosesOnlyThatConnection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answered);
    ServerRig rig;
    RawClient bad(rig.port());
    RawClient good(rig.port());
    QCOMPARE(good.read(8), Greeting);

    good.send(clientFrame(StandIn::Echo, 0, 0, "first"));
    bad.send(bytes);
    QVERIFY(bad.waitClosed());
    QCOMPARE(bad.available(), answered);
    const QByteArray first = ServerFrame::build(StandIn::Echo, "first");
    QCOMPARE(good.read(first.size()), first);
    QCOMPARE(untilEcho(good, {}), syncEcho());
    QCOMPARE(rig.server.connectionCount(), 1);

    RawClient later(rig.port());
    QCOMPARE(later.read(8), Greeting);
    QVERIFY(rig.observer.errors.isEmpty());
}

void ProtocolTest::acceptResumesAfterRunningOutOfDescriptors()
{
    ServerRig rig;
    QVERIFY(rig.lanesConnected());
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);

    // Room for the two client sockets and one more: fewer than the server
    // leaves to the rest of the room, so it accepts neither.
    rlimit tight = saved;
    tight.rlim_cur = limitLeaving(3);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    RawClient first(rig.port());
    RawClient second(rig.port());
    const bool failed = Wait::until([&] { return !rig.observer.errors.isEmpty(); });
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);

    QVERIFY(failed);
    QVERIFY(first.isConnected() && second.isConnected());
    QCOMPARE(first.read(8), Greeting);
    QCOMPARE(second.read(8), Greeting);
    QCOMPARE(rig.observer.errors.size(), 1);
    QVERIFY2(rig.observer.errors.first().startsWith(QStringLiteral("out of file descriptors: ")),
             qPrintable(rig.observer.errors.first()));
    QVERIFY(rig.server.isListening());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ProtocolTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_protocol.moc"
