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

// A listening room with the accounts alice (1000) and bob (-20), two players
// at the no-point table, and statements that outwait the test's locks.
struct WaitingRoom
{
    WaitingRoom() : room(TestRoom::withSwitches(0, 1, 0, 0))
    {
        room.hostOptions.statementWait = std::chrono::seconds(30);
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

    QString counts(const char *name)
    {
        return room.scalar(QStringLiteral("SELECT Counts||'|'||Bonus FROM USERDATA WHERE Name = ?"),
                           {QString::fromLatin1(name)});
    }

    TestRoom room;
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

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    OrderingTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_ordering.moc"
