// The relays inside a table, the table chat and the note to one seat, end to
// end: a running room, real sockets, bytes compared exactly.

#include "support/SeatedPlayers.h"
#include "support/Wire.h"

#include <QApplication>
#include <QTest>

namespace {
using Player = SeatedPlayers::Player;
using Seats = QList<int>;
using Wire::gbk;
} // namespace

class RelayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void seatSignals_data();
    void seatSignals();
    void startOfHand_data();
    void startOfHand();
    void chat_data();
    void chat();
    void requestForAnotherSeatIsIgnored_data();
    void requestForAnotherSeatIsIgnored();
    void requestWithoutSeatIsIgnored();
    void noteToSeat();
};

void RelayTest::seatSignals_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("relay");
    QTest::addColumn<Seats>("receivers");
    QTest::addColumn<SeatState>("senderAfter");
    QTest::newRow("04 ready") << 4 << QByteArray("0007043") << Seats{1, 3, 4} << SeatState::Ready;
    for (int command = 6; command <= 12; ++command) {
        const QByteArray digits = QByteArray::number(command).rightJustified(2, '0');
        QTest::newRow(digits + " echoed to the table")
            << command << QByteArray("0007" + digits + "3") << Seats{1, 3, 4} << SeatState::Seated;
    }
    QTest::newRow("13 to the others") << 13 << QByteArray("0007133") << Seats{1, 4} << SeatState::Seated;
}

// Seats 1, 3 and 4 of table 2 are taken and seat 3 acts; a player at table
// 3 must hear nothing of it.
void RelayTest::seatSignals()
{
    QFETCH(int, command);
    QFETCH(QByteArray, relay);
    QFETCH(Seats, receivers);
    QFETCH(SeatState, senderAfter);
    ListeningRoom r;
    QMap<int, Player *> table;
    for (int seat : {1, 3, 4})
        QVERIFY(table[seat] = r.players.sit(2, seat, "p" + QByteArray::number(seat)));
    Player *outsider = r.players.sit(3, 3, "outsider");
    QVERIFY(outsider);

    table[3]->send(command, QByteArrayLiteral("ignored payload"));

    for (int seat : {3, 1, 4})
        QCOMPARE(r.players.heard(*table[seat]), receivers.contains(seat) ? QByteArrayList{relay} : QByteArrayList{});
    QCOMPARE(r.players.heard(*outsider), QByteArrayList{});
    QCOMPARE(r.state(2, 3), senderAfter);
    QCOMPARE(r.state(2, 1), SeatState::Seated);
    QCOMPARE(r.state(2, 4), SeatState::Seated);
}

void RelayTest::startOfHand_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("3;100;") + gbk(u"开始") + QByteArray(";");
    // Byte for byte, even a lead byte with nothing behind it.
    QTest::newRow("half a character at the end") << QByteArray("ab\xB0", 3);
    QTest::newRow("long") << QByteArray(4000, 'x');
}

// Seats 2 and 4 of table 2 play, seats 1 and 3 are empty; table 3 has a
// player of its own.
void RelayTest::startOfHand()
{
    QFETCH(QByteArray, payload);
    ListeningRoom r;
    Player *second = r.players.sit(2, 2, "second");
    Player *fourth = r.players.sit(2, 4, "fourth");
    Player *outsider = r.players.sit(3, 1, "outsider");
    QVERIFY(second && fourth && outsider);

    second->send(5, payload);

    const QByteArrayList relay{Wire::serverFrame("05", payload)};
    QCOMPARE(r.players.heard(*second), relay);
    QCOMPARE(r.players.heard(*fourth), relay);
    QCOMPARE(r.players.heard(*outsider), QByteArrayList{});
    QCOMPARE(r.state(2, 2), SeatState::Playing);
    QCOMPARE(r.state(2, 4), SeatState::Playing);
    QCOMPARE(r.state(3, 1), SeatState::Seated);
    // The empty seats stay free: a latecomer can still sit down.
    QCOMPARE(r.state(2, 1), SeatState::Free);
    QCOMPARE(r.state(2, 3), SeatState::Free);
    QVERIFY(r.players.sit(2, 1, "latecomer"));
}

void RelayTest::chat_data()
{
    QTest::addColumn<Seats>("seated");
    QTest::newRow("lone player") << Seats{2};
    QTest::newRow("full table") << Seats{1, 2, 3, 4};
}

// Seat 2 of table 4 speaks; the line reaches everyone at the table, the
// speaker too, and nobody at table 1.
void RelayTest::chat()
{
    QFETCH(Seats, seated);
    ListeningRoom r;
    QMap<int, Player *> table;
    for (int seat : seated)
        QVERIFY(table[seat] = r.players.sit(4, seat, seat == 2 ? gbk(u"张三") : "p" + QByteArray::number(seat)));
    Player *outsider = r.players.sit(1, 2, "outsider");
    QVERIFY(outsider);

    table[2]->send(14, gbk(u"大家好 ") + "ok");

    const QByteArrayList line{Wire::serverFrame("14", gbk(u"张三说道：大家好 ") + "ok")};
    QCOMPARE(r.players.heard(*table[2]), line);
    for (int seat : seated)
        if (seat != 2)
            QCOMPARE(r.players.heard(*table[seat]), line);
    QCOMPARE(r.players.heard(*outsider), QByteArrayList{});
}

void RelayTest::requestForAnotherSeatIsIgnored_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("seat");
    struct Target
    {
        const char *name;
        int table;
        int seat;
    };
    // The sender sits at (2, 3); (2, 1) is another player's, (2, 2) free.
    const Target targets[] = {
        {"another player's seat", 2, 1}, {"a free seat", 2, 2},   {"the same seat at another table", 1, 3},
        {"table 0", 0, 3},               {"a table beyond TABLES", 5, 3}, {"table 99", 99, 3},
        {"seat 0", 2, 0},                {"seat 5", 2, 5},
    };
    for (int command : {4, 5, 6, 12, 13, 14})
        for (const Target &target : targets)
            QTest::addRow("%02d to %s", command, target.name) << command << target.table << target.seat;
}

// A request naming a seat that is not the sender's own is ignored: no relay,
// no change. The sender's next, proper request is the first thing anyone
// hears.
void RelayTest::requestForAnotherSeatIsIgnored()
{
    QFETCH(int, command);
    QFETCH(int, table);
    QFETCH(int, seat);
    ListeningRoom r;
    Player *other = r.players.sit(2, 1, "other");
    Player *sender = r.players.sit(2, 3, "sender");
    Player *elsewhere = r.players.sit(1, 3, "elsewhere");
    QVERIFY(other && sender && elsewhere);

    sender->sendAs(command, table, seat, QByteArrayLiteral("x"));
    sender->send(6);

    const QByteArrayList proper{"0007063"};
    QCOMPARE(r.players.heard(*sender), proper);
    QCOMPARE(r.players.heard(*other), proper);
    QCOMPARE(r.players.heard(*elsewhere), QByteArrayList{});
    QCOMPARE(r.state(2, 1), SeatState::Seated);
    QCOMPARE(r.state(2, 2), SeatState::Free);
    QCOMPARE(r.state(2, 3), SeatState::Seated);
    QCOMPARE(r.state(1, 3), SeatState::Seated);
}

void RelayTest::requestWithoutSeatIsIgnored()
{
    ListeningRoom r;
    Player *seated = r.players.sit(1, 1, "seated");
    QVERIFY(seated);
    Player &stranger = r.players.connect();

    for (int command : {4, 5, 6, 13, 14})
        QVERIFY(r.players.sendHandled(stranger, Wire::clientFrame(command, 1, 1, "x")));

    QCOMPARE(r.players.heard(*seated), QByteArrayList{});
    QCOMPARE(r.state(1, 1), SeatState::Seated);
    // Whatever had reached the stranger would come before its first note.
    QVERIFY(r.players.sit(stranger, 3, 2, "stranger"));
    QCOMPARE(r.players.heard(stranger), QByteArrayList{});
}

// The note goes to the seat the frame names, whoever sends it, and only
// when that seat is occupied.
void RelayTest::noteToSeat()
{
    ListeningRoom r;
    Player *addressed = r.players.sit(2, 4, "addressed");
    Player *neighbour = r.players.sit(2, 1, "neighbour");
    QVERIFY(addressed && neighbour);
    Player &sender = r.players.connect();

    QVERIFY(r.players.sendHandled(sender, Wire::clientFrame(99, 2, 4, "payload*is*unused")));
    QCOMPARE(Wire::readFrame(addressed->client), QByteArray("000799*"));

    for (const QByteArray &frame : {Wire::clientFrame(99, 2, 2), Wire::clientFrame(99, 7, 4),
                                    Wire::clientFrame(99, 2, 5)})
        QVERIFY(r.players.sendHandled(sender, frame));
    QCOMPARE(r.players.heard(*addressed), QByteArrayList{});
    QCOMPARE(r.players.heard(*neighbour), QByteArrayList{});
    QVERIFY(r.players.sit(sender, 3, 1, "sender"));
    QCOMPARE(r.players.heard(sender), QByteArrayList{});
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    RelayTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_relay.moc"
