// While a request waits for the database, its connection's later frames
// wait behind it and every other connection goes on: end to end over real
// sockets, with another connection holding a lock on the accounts. The
// room's statements wait 30 s for a lock here, so that what the other
// connections get while one waits is no race with the bound.
#include "room/RoomHost.h"
#include "support/LockHolder.h"
#include "support/SeatedPlayers.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QApplication>
#include <QTest>

using Wire::clientFrame;
using Wire::gbk;
using Wire::serverFrame;

namespace {
constexpr int NoPointTable = 1;
constexpr int CountedTable = 2;
const QByteArray NoteToSeat = "000799*";

// A room whose statements outwait the test's locks: set before the host is
// made, which opens the room's connections with it.
struct PatientRoom
{
    PatientRoom() : room(TestRoom::withSwitches(0, 1, 0, 0))
    {
        room.hostOptions.statementWait = std::chrono::seconds(30);
    }

    TestRoom room;
};

// A listening room with the accounts alice (1000) and bob (-20), two players
// at the no-point table, and statements that outwait the test's locks.
struct WaitingRoom : PatientRoom
{
    WaitingRoom()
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
};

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
    auto bob = Wire::greetedClient(live.room.serverPort());
    QCOMPARE(live.ask(*bob, clientFrame(16, 0, 0, "bob;pw;")), serverFrame("16", "1-20"));
    LockHolder holder(live.room.databaseConfig());
    bob->send(clientFrame(1, CountedTable, 2, "bob"));
    QVERIFY(Wait::until([&] { return live.host.room().seat(CountedTable, 2).PlayerName == "bob"; }));
    QVERIFY(Wait::until([&] { return holder.someoneWaits(); }));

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
    const QStringList unfinished{QStringLiteral("1 database requests had not finished %1 ms after the room stopped;"
                                                " what they were to write may be missing")
                                     .arg(RoomHost::DrainMs)};
    QCOMPARE(live.room.observer.errors, lockOutlastsDrain ? unfinished : QStringList());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    OrderingTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_ordering.moc"
