// While a request waits for the database, its connection's later frames
// wait behind it and every other connection goes on: end to end over real
// sockets, with another connection holding a lock on the accounts. The
// room's statements wait 30 s for a lock here, so that what the other
// connections get while one waits is no race with the bound.
#include "metrics/RoomHealth.h"
#include "operations/Listings.h"
#include "operations/OperatorDesk.h"
#include "operations/PointsOperations.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "server/TextTrayIcon.h"
#include "support/LockHolder.h"
#include "support/SeatedPlayers.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <optional>

using Wire::clientFrame;
using Wire::gbk;
using Wire::serverFrame;

namespace {
constexpr int NoPointTable = 1;
constexpr int CountedTable = 2;
const QByteArray NoteToSeat = "000799*";

// The statement bound of a room whose statements outwait the test's locks;
// zero keeps the room's own bound (250 ms), which a held lock outlasts.
constexpr std::chrono::milliseconds Patient = std::chrono::seconds(30);
constexpr std::chrono::milliseconds RoomsOwnBound{0};

// A room whose statements wait as long as given: set before the host is
// made, which opens the room's connections with it.
struct PatientRoom
{
    explicit PatientRoom(std::chrono::milliseconds statementWait) : room(TestRoom::withSwitches(0, 1, 0, 0))
    {
        room.hostOptions.statementWait = statementWait;
    }

    TestRoom room;
};

// A listening room with the accounts alice (1000) and bob (-20), two players
// at the no-point table, and statements that outwait the test's locks
// unless told otherwise.
struct WaitingRoom : PatientRoom
{
    explicit WaitingRoom(std::chrono::milliseconds statementWait = Patient) : PatientRoom(statementWait)
    {
        room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 1000);
        room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), -20);
        room.activatedHost();
        first = players.sit(NoPointTable, 1, "p1");
        second = players.sit(NoPointTable, 2, "p2");
    }

    // A client logged in as the name and seated at the counted table.
    std::unique_ptr<RawClient> seated(const QByteArray &name, int seat)
    {
        auto client = Wire::greetedClient(room.serverPort());
        client->send(clientFrame(16, 0, 0, name + ";pw;") + clientFrame(1, CountedTable, seat, name));
        Wire::readFrame(*client);
        Wire::readFrame(*client);
        return client;
    }

    // A client logged in as bob, not seated.
    std::unique_ptr<RawClient> loggedInBob()
    {
        auto bob = Wire::greetedClient(room.serverPort());
        bob->send(clientFrame(16, 0, 0, "bob;pw;"));
        return Wire::readFrame(*bob) == serverFrame("16", "1-20") ? std::move(bob) : nullptr;
    }

    // Bob sits down at seat 2 of the counted table while the holder locks
    // the accounts: the seat is his and his balances wait for the lock.
    bool bobSitsWhileLocked(RawClient &bob, LockHolder &holder)
    {
        bob.send(clientFrame(1, CountedTable, 2, "bob"));
        return Wait::until([&] { return host.room().seat(CountedTable, 2).PlayerName == "bob"; })
               && Wait::until([&] { return holder.someoneWaits(); });
    }

    // The no-point table relays, and another connection gets its table list.
    void otherTablesPlayOn()
    {
        first->send(4);
        QCOMPARE(players.heard(*first), QByteArrayList{"0007041"});
        QCOMPARE(players.heard(*second), QByteArrayList{"0007041"});
        QCOMPARE(Wire::frameAfterProbe(second->client).mid(4, 2), QByteArray("03"));
    }

    // The seat's 22 has been handled (the seat is ready): its write is on
    // its way to the database.
    bool settling(int seat)
    {
        return Wait::until([&] { return host.room().seat(CountedTable, seat).State == SeatState::Ready; });
    }

    QByteArray ask(RawClient &client, const QByteArray &frame)
    {
        client.send(frame);
        return Wire::readFrame(client);
    }

    QString counts(const char *name)
    {
        return room.scalar(QStringLiteral("SELECT Counts||'|'||Bonus FROM USERDATA WHERE Name = ?"),
                           {QString::fromLatin1(name)});
    }

    // The one failure the room reported, once it has.
    QString reportedFailure()
    {
        if (!Wait::until([&] { return !room.observer.errors.isEmpty(); }))
            return {};
        return room.observer.errors.size() == 1 ? room.observer.errors.first() : room.observer.errors.join('\n');
    }

    // The table list with p1 and p2 at the no-point table and the counted
    // table's seats 1 to 4 as given.
    static QByteArray tableListWith(const char16_t *countedSeats)
    {
        return serverFrame("03", "04401p1;p2;" + gbk(u"<空位>;<空位>;") + gbk(countedSeats)
                                     + gbk(u"<空位>;<空位>;<空位>;<空位>;<空位>;<空位>;<空位>;<空位>;"));
    }

    RoomHost &host = room.host();
    SeatedPlayers players{host, room.observer};
    SeatedPlayers::Player *first = nullptr;
    SeatedPlayers::Player *second = nullptr;
};
} // namespace

class OrderingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settlementHoldsOnlyItsConnection();
    void loginThenSitDownAtOnce();
    void leaveWhileSitDownReadsBalances();
    void stopWithSettlementInFlight_data();
    void stopWithSettlementInFlight();
    void leaveDuringHandWhoseWriteFails_data();
    void leaveDuringHandWhoseWriteFails();
    void sitDownWhoseBalancesCannotBeRead();
    void sitDownRefusedAfterTheTableSawIt();
    void operatorListingHoldsNoTable();
    void healthCheckHoldsNoTable();
    void startupWaitsOffTheWindowsThread();
    void stopWithOperatorRequestInFlight_data();
    void stopWithOperatorRequestInFlight();
};

namespace {
const QStringList UnfinishedAtStop{QStringLiteral("1 database requests had not finished %1 ms after the room stopped;"
                                                  " what they were to write may be missing")
                                       .arg(RoomHost::DrainMs)};
} // namespace

// Alice's 99 and 03 behind her 22 come back only once the 22 is written;
// meanwhile the no-point table relays and another connection is answered.
void OrderingTest::settlementHoldsOnlyItsConnection()
{
    WaitingRoom live;
    auto alice = live.seated("alice", 1);
    LockHolder holder(live.room.databaseConfig());
    alice->send(clientFrame(22, CountedTable, 1, "1030") + clientFrame(99, CountedTable, 1)
                + clientFrame(3, 0, 0));
    QVERIFY(live.settling(1));
    QVERIFY(Wait::until([&] { return holder.someoneWaits(); }));

    live.otherTablesPlayOn();
    QCOMPARE(alice->available(), QByteArray());

    holder.release();
    QCOMPARE(Wire::readFrame(*alice), NoteToSeat);
    QCOMPARE(live.counts("alice"), QStringLiteral("1028|2"));
    QCOMPARE(Wire::readFrame(*alice).mid(4, 2), QByteArray("03"));
    QCOMPARE(live.room.observer.errors, QStringList());
}

// A client that sends its login and a counted sit-down in one write, without
// waiting, gets the login's reply and then the table's seat list with its
// balance: the sit-down is handled once the login is.
void OrderingTest::loginThenSitDownAtOnce()
{
    WaitingRoom live;
    auto alice = Wire::greetedClient(live.room.serverPort());
    alice->send(clientFrame(16, 0, 0, "alice;pw;") + clientFrame(1, CountedTable, 2, "alice"));
    QCOMPARE(Wire::readFrame(*alice), serverFrame("16", "11000"));
    QCOMPARE(Wire::readFrame(*alice), serverFrame("01", gbk(u"<空位>;0;alice;1000;<空位>;0;<空位>;0;")));
    QCOMPARE(live.room.observer.errors, QStringList());
}

// Bob sits down while the accounts are locked; alice leaves (between hands)
// while his balances are read. The table hears alice's leave at once; the
// seat list with balances follows once they are read, without alice.
void OrderingTest::leaveWhileSitDownReadsBalances()
{
    WaitingRoom live;
    auto alice = live.seated("alice", 1);
    auto bob = live.loggedInBob();
    QVERIFY(bob);
    LockHolder holder(live.room.databaseConfig());
    QVERIFY(live.bobSitsWhileLocked(*bob, holder));

    alice->send(clientFrame(2, CountedTable, 1));
    const QByteArray notional = live.host.settings().notionalPoints();
    QCOMPARE(Wire::readFrame(*bob), serverFrame("01", gbk(u"<空位>;0;bob;") + notional + gbk(u";<空位>;0;<空位>;0;")));
    QVERIFY(alice->waitClosed());
    QCOMPARE(alice->available(), QByteArray());

    holder.release();
    QCOMPARE(Wire::readFrame(*bob), serverFrame("01", gbk(u"<空位>;0;bob;-20;<空位>;0;<空位>;0;")));
    QCOMPARE(Wire::frameAfterProbe(*bob).mid(4, 2), QByteArray("03"));
    QCOMPARE(live.room.observer.errors, QStringList());
}

void OrderingTest::stopWithSettlementInFlight_data()
{
    QTest::addColumn<bool>("lockOutlastsDrain");
    QTest::newRow("written within the drain") << false;
    QTest::newRow("still waiting when the drain ends") << true;
}

// The operator stops the room while alice's settlement waits on a lock:
// her connection closes at once without the 99 behind it (the reply is
// never sent to a closed connection), the stop waits for the request up to
// the drain time and names it when it is still unfinished, and the balance
// is written once the lock goes.
void OrderingTest::stopWithSettlementInFlight()
{
    QFETCH(bool, lockOutlastsDrain);
    WaitingRoom live;
    auto alice = live.seated("alice", 1);
    LockHolder holder(live.room.databaseConfig());
    alice->send(clientFrame(22, CountedTable, 1, "1030") + clientFrame(99, CountedTable, 1));
    QVERIFY(live.settling(1));
    QVERIFY(Wait::until([&] { return holder.someoneWaits(); }));

    bool stopped = false;
    live.host.stopListening();
    live.host.whenStopped([&] { stopped = true; });
    QVERIFY(alice->waitClosed());
    QCOMPARE(alice->available(), QByteArray());
    if (lockOutlastsDrain)
        QVERIFY(Wait::until([&] { return stopped; }));
    else
        QVERIFY(!stopped);
    holder.release();
    QVERIFY(Wait::until([&] { return stopped; }));
    QVERIFY(Wait::until([&] { return live.counts("alice") == QStringLiteral("1028|2"); }));
    QCOMPARE(live.room.observer.errors, lockOutlastsDrain ? UnfinishedAtStop : QStringList());
}

void OrderingTest::leaveDuringHandWhoseWriteFails_data()
{
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QString>("removal");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("aliceAfter");

    const QString unwritten =
        QStringLiteral("The balance reported from table 2, seat 1 (account alice, balance 1030) was not written: ");
    QTest::newRow("a lock held past the statement bound") << true << QString() << unwritten << QStringLiteral("1000|0");
    QTest::newRow("the account removed while seated")
        << false << QStringLiteral("DELETE FROM USERDATA WHERE Name = 'alice'")
        << unwritten + QStringLiteral("USERDATA: no account has this name any more") << QString();
}

// Alice leaves during a hand and her balance cannot be written: the table
// (she too) has heard 000702 at once, her seat is free, her connection
// closes with nothing more, and the operator is told of table, seat,
// account and balance; nothing is written.
void OrderingTest::leaveDuringHandWhoseWriteFails()
{
    QFETCH(bool, lock);
    QFETCH(QString, removal);
    QFETCH(QString, failure);
    QFETCH(QString, aliceAfter);
    WaitingRoom live(RoomsOwnBound);
    auto alice = live.seated("alice", 1);
    auto bob = live.seated("bob", 2);
    const QByteArray both = serverFrame("01", gbk(u"alice;1000;bob;-20;<空位>;0;<空位>;0;"));
    QCOMPARE(Wire::readFrame(*alice), both);
    for (int s = 1; s <= 2; ++s)
        live.host.room().seat(CountedTable, s).State = SeatState::Playing;
    std::optional<LockHolder> holder;
    if (lock)
        holder.emplace(live.room.databaseConfig());
    if (!removal.isEmpty())
        live.room.execute(removal);

    alice->send(clientFrame(2, CountedTable, 1, "1030"));
    QCOMPARE(Wire::readFrame(*alice), QByteArray("0007021"));
    QCOMPARE(Wire::readFrame(*bob), QByteArray("0007021"));
    QVERIFY2(live.reportedFailure().startsWith(failure), qPrintable(live.room.observer.errors.join('\n')));
    QVERIFY(alice->waitClosed());
    QCOMPARE(alice->available(), QByteArray());
    if (holder)
        holder->release();

    QCOMPARE(Wire::frameAfterProbe(*bob), WaitingRoom::tableListWith(u"<空位>;bob;<空位>;<空位>;"));
    QCOMPARE(live.counts("alice"), aliceAfter);
    QCOMPARE(live.counts("bob"), QStringLiteral("-20|0"));
    QCOMPARE(live.room.observer.counts.last(), (RecordingObserver::Count{3, SeatChange::Left}));
}

// Bob's sit-down at alice's counted table meets a lock held past the
// statement bound while it reads the balances: the sit-down is refused as a
// whole. Neither hears anything, the seat is free again and the operator is
// told; once the lock goes, bob sits down as ever.
void OrderingTest::sitDownWhoseBalancesCannotBeRead()
{
    WaitingRoom live(RoomsOwnBound);
    auto alice = live.seated("alice", 1);
    auto bob = live.loggedInBob();
    QVERIFY(bob);
    LockHolder holder(live.room.databaseConfig());

    bob->send(clientFrame(1, CountedTable, 2, "bob"));
    QVERIFY2(live.reportedFailure().startsWith(
                 QStringLiteral("The sit-down at table 2, seat 2 (account bob) was refused, as its balances could"
                                " not be read: ")),
             qPrintable(live.room.observer.errors.join('\n')));
    holder.release();
    const QByteArray aliceAlone = WaitingRoom::tableListWith(u"alice;<空位>;<空位>;<空位>;");
    QCOMPARE(Wire::frameAfterProbe(*bob), aliceAlone);
    QCOMPARE(Wire::frameAfterProbe(*alice), aliceAlone);
    QCOMPARE(live.room.observer.counts.last(), (RecordingObserver::Count{4, SeatChange::Left}));
    QCOMPARE(live.counts("alice"), QStringLiteral("1000|0"));
    QCOMPARE(live.counts("bob"), QStringLiteral("-20|0"));

    bob->send(clientFrame(1, CountedTable, 2, "bob"));
    const QByteArray both = serverFrame("01", gbk(u"alice;1000;bob;-20;<空位>;0;<空位>;0;"));
    QCOMPARE(Wire::readFrame(*bob), both);
    QCOMPARE(Wire::readFrame(*alice), both);
    QCOMPARE(live.room.observer.errors.size(), 1);
}

// Bob's balances are being read when carol leaves between hands, so the
// table hears a list that shows bob; then his read fails (the accounts'
// table is renamed away under the lock it waited for). Everyone left at the
// table, bob included, hears his seat free again.
void OrderingTest::sitDownRefusedAfterTheTableSawIt()
{
    WaitingRoom live;
    live.room.addAccount(QStringLiteral("carol"), QStringLiteral("pw"), 40);
    auto alice = live.seated("alice", 1);
    auto carol = live.seated("carol", 3);
    Wire::readFrame(*alice);
    auto bob = live.loggedInBob();
    QVERIFY(bob);
    LockHolder holder(live.room.databaseConfig());
    QVERIFY(live.bobSitsWhileLocked(*bob, holder));

    carol->send(clientFrame(2, CountedTable, 3));
    const QByteArray notional = live.host.settings().notionalPoints();
    const QByteArray withBob = serverFrame("01", "alice;" + notional + ";bob;" + notional + gbk(u";<空位>;0;<空位>;0;"));
    QCOMPARE(Wire::readFrame(*alice), withBob);
    QCOMPARE(Wire::readFrame(*bob), withBob);
    QVERIFY(carol->waitClosed());

    holder.releaseWith("ALTER TABLE USERDATA RENAME TO USERDATA_AWAY");
    QVERIFY2(live.reportedFailure().startsWith(
                 QStringLiteral("The sit-down at table 2, seat 2 (account bob) was refused, as its balances could"
                                " not be read: ")),
             qPrintable(live.room.observer.errors.join('\n')));
    live.room.execute(QStringLiteral("ALTER TABLE USERDATA_AWAY RENAME TO USERDATA"));
    const QByteArray withoutBob = serverFrame("01", "alice;" + notional + gbk(u";<空位>;0;<空位>;0;<空位>;0;"));
    QCOMPARE(Wire::readFrame(*alice), withoutBob);
    QCOMPARE(Wire::readFrame(*bob), withoutBob);
    const QByteArray aliceAlone = WaitingRoom::tableListWith(u"alice;<空位>;<空位>;<空位>;");
    QCOMPARE(Wire::frameAfterProbe(*bob), aliceAlone);
    QCOMPARE(Wire::frameAfterProbe(*alice), aliceAlone);
    QCOMPARE(live.counts("alice"), QStringLiteral("1000|0"));
    QCOMPARE(live.counts("bob"), QStringLiteral("-20|0"));
}

// The operator's listing of the accounts waits on the lock on a lane of the
// worker: the no-point table relays and another connection gets its table
// list while the listing's answer has not come, and the listing is answered
// once the lock goes.
// The health check waits on the database (a lock on what it writes) while
// the other tables play on: it runs on the worker, not the room's thread.
void OrderingTest::healthCheckHoldsNoTable()
{
    WaitingRoom live;
    LockHolder holder(live.room.databaseConfig(), "SYSINI");
    RoomHealth health(live.host, RoomHealth::DefaultIntervalMs);
    QVERIFY(health.checking());
    QVERIFY(Wait::until([&] { return holder.someoneWaits(); }));
    live.otherTablesPlayOn();
    QVERIFY(health.checking());
    holder.release();
    QVERIFY(Wait::until([&] { return !health.checking(); }));
}

// The window asks for its room's row while another connection holds a lock
// on SYSINI: the window's event loop runs meanwhile (a queued call and a
// timer of its own go off) and the room is neither activated nor listening
// before the answer; once the lock goes, the row is read and the room
// starts by itself as ever.
void OrderingTest::startupWaitsOffTheWindowsThread()
{
    PatientRoom patient(Patient);
    LockHolder holder(patient.room.databaseConfig(), "SYSINI");
    TMainForm &form = patient.room.formWhileReading();
    form.show();
    bool queuedRan = false;
    bool timerFired = false;
    QMetaObject::invokeMethod(&form, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
    QTimer::singleShot(1, &form, [&timerFired] { timerFired = true; });
    QVERIFY(Wait::until([&] { return queuedRan && timerFired && holder.someoneWaits(); }));
    QVERIFY(!form.activated());
    QVERIFY(!patient.room.host().isListening());
    QCOMPARE(form.trayIcon().hint(), QStringLiteral("梭哈服务器"));
    holder.release();
    QVERIFY(Wait::until([&] { return form.activated(); }));
    QVERIFY(patient.room.host().isListening());
    QCOMPARE(form.trayIcon().hint(), QStringLiteral("测试房间"));
    QCOMPARE(patient.room.observer.errors, QStringList());
}

void OrderingTest::operatorListingHoldsNoTable()
{
    WaitingRoom live;
    LockHolder holder(live.room.databaseConfig());
    std::optional<QStringList> listed;
    live.host.desk().ask(
        [](OperatorDesk &lane) {
            QStringList names;
            for (const Listings::Player &player : Listings::players(lane))
                names << player.name();
            return names;
        },
        &live.host, [&listed](const Answer<QStringList> &answer) { listed = answer.value(); });
    QVERIFY(Wait::until([&] { return holder.someoneWaits(); }));
    live.otherTablesPlayOn();
    QVERIFY(!listed);
    holder.release();
    QVERIFY(Wait::until([&] { return listed.has_value(); }));
    listed->sort();
    QCOMPARE(*listed, (QStringList{"alice", "bob"}));
}

void OrderingTest::stopWithOperatorRequestInFlight_data()
{
    stopWithSettlementInFlight_data();
}

// The operator stops the room while a credit of the points tab waits on a
// lock: the stop waits for it as for a handler's request, up to the drain
// time, and names it when it is still unfinished; the credit is written
// once the lock goes.
void OrderingTest::stopWithOperatorRequestInFlight()
{
    QFETCH(bool, lockOutlastsDrain);
    WaitingRoom live;
    LockHolder holder(live.room.databaseConfig());
    std::optional<bool> credited;
    live.host.desk().ask(
        [](OperatorDesk &lane) {
            return PointsOperations::credit(lane, OperatorAudit::Actor::window(false),
                                            PointsOperations::lookUp(lane, QStringLiteral("alice")), QStringLiteral("5"))
                .done();
        },
        &live.host, [&credited](const Answer<bool> &answer) { credited = answer.value(); });
    QVERIFY(Wait::until([&] { return holder.someoneWaits(); }));

    bool stopped = false;
    bool answeredFirst = false;
    live.host.stopListening();
    live.host.whenStopped([&] {
        stopped = true;
        answeredFirst = credited.has_value();
    });
    if (lockOutlastsDrain)
        QVERIFY(Wait::until([&] { return stopped; }));
    holder.release();
    QVERIFY(Wait::until([&] { return stopped && credited.has_value(); }));
    QVERIFY(*credited);
    QCOMPARE(answeredFirst, !lockOutlastsDrain);
    QCOMPARE(live.counts("alice"), QStringLiteral("1005|0"));
    QCOMPARE(live.room.observer.errors, lockOutlastsDrain ? UnfinishedAtStop : QStringList());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    OrderingTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_ordering.moc"
