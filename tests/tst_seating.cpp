// Seating, leaving, the table list and the settlement of hands end to end:
// a listening room whose table 1 counts no points and tables 2 to 4 do,
// COUNTS 10 and BONUS 5, raw sockets and a real database file.

#include "common/Gbk.h"
#include "room/Room.h"
#include "room/RoomHost.h"
#include "support/LiveRoom.h"
#include "support/Wire.h"

#include <QApplication>
#include <QTest>
#include <tuple>
#include <vector>

using Wire::clientFrame;
using Wire::gbk;
using Wire::serverFrame;

namespace {
constexpr int NoPointTable = 1;
// The lowest table above NOPOINT in the default settings. Sitting here needs a login and settling
// here writes to the database, neither of which applies to table 1.
constexpr int CountedTable = 2;

// The answer's two-digit code. When a probe brings this as the next frame, nothing else was sent
// to that client before it.
const QByteArray TableListAnswer = "03";

// The players of one table. Each sit-down sends the new seat list to every
// seat of the table; the players read it, so that each test sees only what
// follows. At a counted table a player first logs in as its name with the
// password "pw".
class TablePlayers
{
public:
    // Keeps a reference only, so the room must outlive the players.
    TablePlayers(LiveRoom &live, int table) : live_(live), table_(table) {}

    // The returned reference stays good when more players sit down: the vector may move its
    // pointers, but the clients they own stay where they are.
    RawClient &sit(int seat, const QByteArray &name)
    {
        auto client = live_.client();
        // Tables without points skip the login. That keeps the database out of their tests, one of
        // which even drops the account table.
        if (!live_.host.room().isNoPointTable(table_))
            live_.ask(*client, clientFrame(16, 0, 0, name + ";pw;"));
        lastList = live_.ask(*client, clientFrame(1, table_, seat, name));
        // The earlier players each get one new list, which is read away here. The new player is
        // appended only afterwards, since ask() has already taken its own copy.
        for (const auto &player : players_)
            Wire::readFrame(*player);
        players_.push_back(std::move(client));
        return *players_.back();
    }

    // The complete frame the latest player got on sitting down, kept because sit() returns the
    // client instead.
    QByteArray lastList;

private:
    LiveRoom &live_;
    int table_;
    // Owning the clients here keeps their connections open; a closed connection would free its
    // seat.
    std::vector<std::unique_ptr<RawClient>> players_;
};

// Entries are a name and a balance for each of the four seats, each ended by a semicolon. The text
// is written in Unicode and turned into GBK, as it is sent.
QByteArray seatList(const char16_t *entries)
{
    return serverFrame("01", gbk(entries));
}

// The table list of the four tables, every seat free but those given as
// (table, seat, name).
QByteArray tableListWith(const QList<std::tuple<int, int, QByteArray>> &seated)
{
    // Starts with 16 free seats and replaces the given ones. Tables and seats count from 1 but the
    // list from 0, so table 2, seat 1 is entry 1 * 4 + 1 - 1 = 4.
    QByteArrayList names(4 * Room::SeatsPerTable, gbk(u"<空位>"));
    for (const auto &[table, seat, name] : seated)
        names[(table - 1) * Room::SeatsPerTable + seat - 1] = name;
    // 04401 reads as 4 tables, 4 seats and 1 table without points, so this helper fits only the
    // default settings. join() puts no semicolon after the last name, hence the extra one.
    return serverFrame(TableListAnswer, "04401" + names.join(';') + ';');
}

// Reads the stored balance straight from the database as text, so tests see what was written and
// not what a frame claims.
QString counts(TestRoom &room, const QString &name)
{
    return room.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = ?"), {name});
}

// The name the observer was last told for this seat, turned from GBK into display text.
QString seatNode(LiveRoom &live, int table, int seat)
{
    return Gbk::toDisplay(live.observer().shownName(table, seat));
}

// Hands out the live seat, not a copy, so that tests can set its state directly.
Pack &seatOf(LiveRoom &live, int table, int seat)
{
    return live.host.room().seat(table, seat);
}

// The hand itself is relayed elsewhere; these tests put seats into play
// directly.
void startHand(LiveRoom &live, int table)
{
    // Only taken seats start to play; a free seat keeps its state.
    for (int s = 1; s <= Room::SeatsPerTable; ++s)
        if (seatOf(live, table, s).occupied())
            seatOf(live, table, s).State = SeatState::Playing;
}

// The password must stay the one TablePlayers logs in with. The balances differ in sign and size
// so that a mix-up of accounts shows.
void addPlayers(TestRoom &room)
{
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 1500);
    room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), -20);
    room.addAccount(QStringLiteral("carol"), QStringLiteral("pw"), 40);
}

// Returns the room it was given, so that the accounts can be added inside an initialiser list,
// before the first player logs in.
LiveRoom &withPlayers(LiveRoom &live)
{
    addPlayers(live.room);
    return live;
}

// A room with the accounts alice (1500), bob (-20) and carol (40), and two
// players at seats 1 and 2 of one table: the first named, then bob.
struct TwoAtTable : LiveRoom
{
    // Members are initialised in the order they are declared, so the accounts exist first, then
    // seat 1 is taken, then seat 2. At a counted table the first name must be one of the three
    // accounts.
    explicit TwoAtTable(int table, const QByteArray &firstName = "alice")
        : players(withPlayers(*this), table), first(players.sit(1, firstName)), bob(players.sit(2, "bob"))
    {
    }

    // Must stay ahead of the two references, which point to clients it owns and are set by calling
    // it.
    TablePlayers players;
    RawClient &first;
    RawClient &bob;
};
} // namespace

class SeatingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tableList_data();
    void tableList();
    void sitDownOutsideAFreeSeatSendsNothing_data();
    void sitDownOutsideAFreeSeatSendsNothing();
    void seatCommandsNeedTheOwnSeat_data();
    void seatCommandsNeedTheOwnSeat();
    void countedTableTakesOnlyTheLoggedInName_data();
    void countedTableTakesOnlyTheLoggedInName();
    void sitDownUnderNoNameOrTheFreeSeatsIsRefused_data();
    void sitDownUnderNoNameOrTheFreeSeatsIsRefused();
    void seatNameIsCutThenTrimmed_data();
    void seatNameIsCutThenTrimmed();
    void countedSeatListReadsEachBalance();
    void noPointTableNeverTouchesTheDatabase();
    void leaveBetweenHandsShowsNotionalPoints_data();
    void leaveBetweenHandsShowsNotionalPoints();
    void leaveDuringHand_data();
    void leaveDuringHand();
    void quit_data();
    void quit();
    void oneConnectionHoldingTwoSeats();
    void vanishedClientIsToldToItsTable_data();
    void vanishedClientIsToldToItsTable();
    void settlement_data();
    void settlement();
    void settlementRefusesBadBalance_data();
    void settlementRefusesBadBalance();
    void failedSettlementLeavesNextWriteWorking_data();
    void failedSettlementLeavesNextWriteWorking();
    void settlementOnConvertedFileTakesNullAsZero();
    void settlementChangesOnlyTheRowItFinds();
};

// The payload begins with two digits for the tables, one for the seats per table and two for the
// tables without points: 2 tables with NOPOINT 1 give 02401 and 2 * 4 = 8 names.
void SeatingTest::tableList_data()
{
    QTest::addColumn<int>("tables");
    QTest::addColumn<int>("noPoint");
    QTest::addColumn<QByteArray>("seated");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray free = gbk(u"<空位>;");
    QTest::newRow("two tables, one without points") << 2 << 1 << QByteArray()
                                                    << QByteArray("02401") + free.repeated(8);
    QTest::newRow("every table counts") << 4 << 0 << QByteArray()
                                        << QByteArray("04400") + free.repeated(16);
    // NOPOINT is 2 here so that bob can sit at table 1 without a login. He takes seat 2, so one
    // free seat comes before him and six after.
    QTest::newRow("a seated name") << 2 << 2 << QByteArray("bob")
                                   << QByteArray("02402") + free + "bob;" + free.repeated(6);
    QTest::newRow("every table of the room without points") << 5 << 5 << QByteArray()
                                                            << QByteArray("05405") + free.repeated(20);
}

void SeatingTest::tableList()
{
    QFETCH(int, tables);
    QFETCH(int, noPoint);
    QFETCH(QByteArray, seated);
    QFETCH(QByteArray, payload);
    ServerSettings settings = TestRoom::defaultSettings();
    settings.TABLES = tables;
    settings.NOPOINT = noPoint;
    LiveRoom live(settings);
    // Stays connected until the end of the test, because the seat would be freed again if this
    // client went away.
    auto seater = live.client();
    if (!seated.isEmpty())
        live.ask(*seater, clientFrame(1, 1, 2, seated));

    // Neither logged in nor seated.
    auto stranger = live.client();
    QCOMPARE(live.ask(*stranger, clientFrame(3, 0, 0)), serverFrame(TableListAnswer, payload));
}

// The rows try a taken seat and then one number past each end of the valid tables and seats.
void SeatingTest::sitDownOutsideAFreeSeatSendsNothing_data()
{
    QTest::addColumn<int>("tableNumber");
    QTest::addColumn<int>("seat");
    QTest::newRow("occupied seat") << NoPointTable << 1;
    QTest::newRow("table 0") << 0 << 1;
    QTest::newRow("table above TABLES") << 5 << 1;
    QTest::newRow("seat 0") << NoPointTable << 0;
    QTest::newRow("seat 5") << NoPointTable << 5;
}

void SeatingTest::sitDownOutsideAFreeSeatSendsNothing()
{
    QFETCH(int, tableNumber);
    QFETCH(int, seat);
    LiveRoom live;
    TablePlayers table(live, NoPointTable);
    RawClient &anna = table.sit(1, "anna");
    auto ben = live.client();
    ben->send(clientFrame(1, tableNumber, seat, "ben"));
    // The probe's answer is the next frame, so the refusal itself sent nothing, and the list shows
    // anna as the only player.
    QCOMPARE(Wire::frameAfterProbe(*ben), serverFrame(TableListAnswer, "04401anna;" + gbk(u"<空位>;").repeated(15)));
    // The player already seated hears nothing of the refused attempt either.
    QCOMPARE(Wire::frameAfterProbe(anna).mid(4, 2), TableListAnswer);
    QVERIFY(live.errors().isEmpty());
}

// All frames are sent by bob, who holds seat 2 of table 2. The balance 10 differs from alice's
// 1500, so a write to her account could not go unnoticed.
void SeatingTest::seatCommandsNeedTheOwnSeat_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("leave another's seat") << clientFrame(2, CountedTable, 1, "10");
    QTest::newRow("quit another's seat") << clientFrame(15, CountedTable, 1);
    QTest::newRow("settle another's seat") << clientFrame(22, CountedTable, 1, "10");
    QTest::newRow("leave a free seat") << clientFrame(2, CountedTable, 3, "10");
    QTest::newRow("settle outside the room") << clientFrame(22, 9, 1, "10");
}

void SeatingTest::seatCommandsNeedTheOwnSeat()
{
    QFETCH(QByteArray, frame);
    TwoAtTable live(CountedTable);
    // With the hand running, an accepted leave or settlement would write a balance, so the
    // unchanged 1500 below proves something.
    startHand(live, CountedTable);

    live.bob.send(frame);
    QCOMPARE(Wire::frameAfterProbe(live.bob).mid(4, 2), TableListAnswer);
    QCOMPARE(Wire::frameAfterProbe(live.first).mid(4, 2), TableListAnswer);
    // Alice's seat is still playing: a settlement taken for hers would have made it ready, and a
    // leave or quit would have freed it.
    QCOMPARE(seatOf(live, CountedTable, 1).State, SeatState::Playing);
    QCOMPARE(counts(live.room, QStringLiteral("alice")), QStringLiteral("1500"));
    QVERIFY(live.errors().isEmpty());
}

// An empty expected seat list marks a refusal, since a refused client gets no frame at all.
void SeatingTest::countedTableTakesOnlyTheLoggedInName_data()
{
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("seatList");

    const QByteArray refused;
    QTest::newRow("logged in, same name") << QByteArray("alice;pw;") << QByteArray("alice")
                                          << seatList(u"alice;1500;<空位>;0;<空位>;0;<空位>;0;");
    QTest::newRow("blanks around the name") << QByteArray("alice;pw;") << QByteArray("\t alice \r\n")
                                            << seatList(u"alice;1500;<空位>;0;<空位>;0;<空位>;0;");
    // Login ignores letter case, so Alice opens the account alice. The seat then has to repeat the
    // spelling used at login, not the stored one; the next row shows the mismatch.
    QTest::newRow("logged in under other case, sits so") << QByteArray("Alice;pw;") << QByteArray("Alice")
                                                         << seatList(u"Alice;1500;<空位>;0;<空位>;0;<空位>;0;");
    QTest::newRow("name in other case") << QByteArray("alice;pw;") << QByteArray("Alice") << refused;
    QTest::newRow("another name") << QByteArray("alice;pw;") << QByteArray("bob") << refused;
    QTest::newRow("failed login") << QByteArray("alice;nope;") << QByteArray("alice") << refused;
    QTest::newRow("never logged in, empty name") << QByteArray() << QByteArray() << refused;
    QTest::newRow("never logged in, blank name") << QByteArray() << QByteArray("   ") << refused;
    // The login name has 16 bytes, but a seat name is cut to 15, so the two can never match.
    QTest::newRow("login name above 15 bytes") << QByteArray("abcdefghijklmnop;pw;") << QByteArray("abcdefghijklmnop")
                                               << refused;
}

void SeatingTest::countedTableTakesOnlyTheLoggedInName()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, name);
    // Within this function the fetched value hides the helper of the same name, so seatList here
    // is the expected frame.
    QFETCH(QByteArray, seatList);
    LiveRoom live;
    addPlayers(live.room);
    live.room.addAccount(QString(), QString());
    // The long name has a real account with the right password, so that row is not refused for
    // lack of an account.
    live.room.addAccount(QStringLiteral("abcdefghijklmnop"), QStringLiteral("pw"), 1);

    auto client = live.client();
    if (!login.isEmpty())
        live.ask(*client, clientFrame(16, 0, 0, login));
    // Sent without waiting for a reply, because the refused rows get none.
    client->send(clientFrame(1, CountedTable, 1, name));
    if (seatList.isEmpty()) {
        QCOMPARE(Wire::frameAfterProbe(*client).mid(4, 2), TableListAnswer);
        QVERIFY(!seatOf(live, CountedTable, 1).occupied());
    } else {
        QCOMPARE(Wire::readFrame(*client), seatList);
        QCOMPARE(seatOf(live, CountedTable, 1).State, SeatState::Seated);
    }
}

// A player named like a free seat could not be told from one in the lists. The name is therefore
// refused as sent, after trimming, and after cutting and trimming.
void SeatingTest::sitDownUnderNoNameOrTheFreeSeatsIsRefused_data()
{
    QTest::addColumn<int>("tableNumber");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray freeName = gbk(u"<空位>");
    QTest::newRow("no-point table, the free seat's name") << NoPointTable << QByteArray() << freeName;
    QTest::newRow("no-point table, it trimmed") << NoPointTable << QByteArray() << " \t" + freeName + "\r\n";
    // The free seat's name is 6 bytes in GBK. With 9 blanks it fills the 15 bytes that are kept,
    // so the tail is cut off and trimming leaves just that name.
    QTest::newRow("no-point table, it cut and trimmed") << NoPointTable << QByteArray()
                                                         << freeName + QByteArray(9, ' ') + "tail";
    QTest::newRow("counted table, logged in as it") << CountedTable << freeName + ";pw;" << freeName;
    QTest::newRow("counted table, logged in under the empty name") << CountedTable << QByteArray(";pw;")
                                                                   << QByteArray();
    QTest::newRow("counted table, empty after trimming") << CountedTable << QByteArray(";pw;") << QByteArray(" \t ");
}

void SeatingTest::sitDownUnderNoNameOrTheFreeSeatsIsRefused()
{
    QFETCH(int, tableNumber);
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, payload);
    TwoAtTable live(tableNumber);
    // Accounts under these names exist on purpose, so that the login works and only the rule for
    // seat names can refuse the sit-down.
    live.room.addAccount(QString::fromUtf16(u"<空位>"), QStringLiteral("pw"));
    live.room.addAccount(QString(), QStringLiteral("pw"));
    auto client = live.client();
    if (!login.isEmpty())
        QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, login)), QByteArray("0008161") + '0');

    // Seat 3 is free and inside the room, which leaves the name as the only ground for refusal.
    client->send(clientFrame(1, tableNumber, 3, payload));
    // All three clients must get the same list as their next frame: no reply to the sender and no
    // new seat list for the players.
    const QByteArray unchanged = tableListWith({{tableNumber, 1, "alice"}, {tableNumber, 2, "bob"}});
    QCOMPARE(Wire::frameAfterProbe(*client), unchanged);
    QCOMPARE(Wire::frameAfterProbe(live.first), unchanged);
    QCOMPARE(Wire::frameAfterProbe(live.bob), unchanged);
    QVERIFY(!seatOf(live, tableNumber, 3).occupied());
    QVERIFY(live.errors().isEmpty());
}

// The order matters: the payload is first cut to 15 bytes and then trimmed at both ends, so blanks
// in front use up room in the name.
void SeatingTest::seatNameIsCutThenTrimmed_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("blanks around") << QByteArray("  anna  ") << QByteArray("anna");
    QTest::newRow("control bytes around") << QByteArray("\x01\tanna\r\n") << QByteArray("anna");
    QTest::newRow("inner blank stays") << QByteArray("an na") << QByteArray("an na");
    QTest::newRow("cut after 15 bytes") << QByteArray("abcdefghijklmnopq") << QByteArray("abcdefghijklmno");
    // The two blanks count towards the 15 bytes, so only 13 letters, a to m, are left. Trimming
    // first would have kept 15.
    QTest::newRow("cut before trimming") << QByteArray("  abcdefghijklmnopq") << QByteArray("abcdefghijklm");
    // The 15 bytes kept are 13 letters and two of the four blanks, which trimming then removes.
    QTest::newRow("blanks at the cut") << QByteArray("abcdefghijklm    x") << QByteArray("abcdefghijklm");
    // The cut goes by bytes: 14 letters and the first half of the character make 15, and that lone
    // byte stays in the name.
    QTest::newRow("cut in a double-byte character") << QByteArray("abcdefghijklmn") + gbk(u"张")
                                                    << QByteArray("abcdefghijklmn") + gbk(u"张").left(1);
    QTest::newRow("GBK name") << gbk(u"张三") << gbk(u"张三");
    // A table without points accepts an empty name, while a counted table refuses it.
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void SeatingTest::seatNameIsCutThenTrimmed()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, name);
    LiveRoom live;
    auto client = live.client();
    // The other three seats are free and show the balance 0; the player's own entry shows the
    // fixed 5000 of a table without points.
    const QByteArray rest = gbk(u"<空位>;0;").repeated(3);
    QCOMPARE(live.ask(*client, clientFrame(1, NoPointTable, 1, payload)), serverFrame("01", name + ";5000;" + rest));
    // The seat keeps the raw bytes, so even half a character must be found there unchanged.
    QCOMPARE(seatOf(live, NoPointTable, 1).PlayerName, name);
}

void SeatingTest::countedSeatListReadsEachBalance()
{
    LiveRoom live;
    addPlayers(live.room);
    TablePlayers table(live, CountedTable);
    RawClient &alice = table.sit(1, "alice");
    QCOMPARE(table.lastList, seatList(u"alice;1500;<空位>;0;<空位>;0;<空位>;0;"));
    QCOMPARE(seatNode(live, CountedTable, 1), QStringLiteral("alice"));

    // Bob is seated by hand and not through TablePlayers, which would read alice's copy of the
    // list away before it could be compared.
    auto bob = live.client();
    live.ask(*bob, clientFrame(16, 0, 0, "bob;pw;"));
    bob->send(clientFrame(1, CountedTable, 3, "bob"));
    const QByteArray both = seatList(u"alice;1500;<空位>;0;bob;-20;<空位>;0;");
    QCOMPARE(Wire::readFrame(*bob), both);
    QCOMPARE(Wire::readFrame(alice), both);
    // Two connections are open, and the last change reported to the observer was a sit-down.
    QCOMPARE(live.observer().counts.last(), (RecordingObserver::Count{2, SeatChange::SatDown}));

    // Balances are read at each sit-down; an account gone since the login
    // shows an empty balance.
    live.room.execute(QStringLiteral("UPDATE USERDATA SET Counts = 1600 WHERE Name = 'alice'"));
    auto carol = live.client();
    live.ask(*carol, clientFrame(16, 0, 0, "carol;pw;"));
    // The login already happened and still counts, so carol can sit down without a row. Her
    // balance is then an empty field, not 0.
    live.room.execute(QStringLiteral("DELETE FROM USERDATA WHERE Name = 'carol'"));
    QCOMPARE(live.ask(*carol, clientFrame(1, CountedTable, 4, "carol")),
             seatList(u"alice;1600;<空位>;0;bob;-20;carol;;"));
    QVERIFY(live.errors().isEmpty());
}

void SeatingTest::noPointTableNeverTouchesTheDatabase()
{
    LiveRoom live;
    // Any statement on USERDATA would now fail and show in the error display.
    live.room.execute(QStringLiteral("DROP TABLE USERDATA"));
    TablePlayers table(live, NoPointTable);
    RawClient &anna = table.sit(1, "anna");
    QCOMPARE(table.lastList, seatList(u"anna;5000;<空位>;0;<空位>;0;<空位>;0;"));
    RawClient &ben = table.sit(3, "ben");
    QCOMPARE(table.lastList, seatList(u"anna;5000;<空位>;0;ben;5000;<空位>;0;"));

    // The reported balance is dropped at this table, but the seat's state still moves to ready,
    // just as after a settlement that is written.
    anna.send(clientFrame(22, NoPointTable, 1, "1500"));
    QCOMPARE(Wire::frameAfterProbe(anna).mid(4, 2), TableListAnswer);
    QCOMPARE(seatOf(live, NoPointTable, 1).State, SeatState::Ready);

    startHand(live, NoPointTable);
    ben.send(clientFrame(2, NoPointTable, 3, "1500"));
    // Code 02 and seat 3: during a hand the others get this short notice instead of a new seat
    // list.
    QCOMPARE(Wire::readFrame(anna), QByteArray("0007023"));
    // With the table gone a single query would have left an error, so an empty list means that
    // sitting, settling and leaving ran none.
    QVERIFY(live.errors().isEmpty());
}

void SeatingTest::leaveBetweenHandsShowsNotionalPoints_data()
{
    QTest::addColumn<SeatState>("state");
    QTest::newRow("seated") << SeatState::Seated;
    QTest::newRow("ready") << SeatState::Ready;
}

void SeatingTest::leaveBetweenHandsShowsNotionalPoints()
{
    QFETCH(SeatState, state);
    TwoAtTable live(CountedTable);
    RawClient &alice = live.first;
    // Set directly, because the test needs only the state and not the frames that lead to it.
    seatOf(live, CountedTable, 1).State = state;

    // The 999 is bait: between hands the reported balance is ignored, and the account must still
    // hold 1500 at the end.
    alice.send(clientFrame(2, CountedTable, 1, "999"));
    QVERIFY(alice.waitClosed());
    // The leaver's connection is closed without a last frame; only the rest of the table is told.
    QCOMPARE(alice.available(), QByteArray());
    // Bob's account holds -20, but the list sent after a leave shows 5000 for a taken seat even at
    // a counted table. Real balances appear in the list sent at a sit-down.
    QCOMPARE(Wire::readFrame(live.bob), seatList(u"<空位>;0;bob;5000;<空位>;0;<空位>;0;"));
    QCOMPARE(counts(live.room, QStringLiteral("alice")), QStringLiteral("1500"));
    QCOMPARE(seatNode(live, CountedTable, 1), QString::fromUtf16(u"<空位>"));
    QCOMPARE(live.observer().counts.last(), (RecordingObserver::Count{1, SeatChange::Left}));
}

// Carol starts with 40, so a balance of 40 at the end means nothing was written. A payload the
// server cannot read stops the whole leave at a counted table but does not matter at one without
// points.
void SeatingTest::leaveDuringHand_data()
{
    QTest::addColumn<int>("tableNumber");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<QString>("balance");

    QTest::newRow("counted table writes the balance") << CountedTable << QByteArray("1500") << true << QStringLiteral("1500");
    QTest::newRow("counted table, negative balance") << CountedTable << QByteArray("-30") << true << QStringLiteral("-30");
    QTest::newRow("no-point table writes nothing") << NoPointTable << QByteArray("1500") << true << QStringLiteral("40");
    QTest::newRow("no-point table ignores the payload") << NoPointTable << QByteArray("x") << true << QStringLiteral("40");
    QTest::newRow("bad balance: nothing happens") << CountedTable << QByteArray("15x0") << false << QStringLiteral("40");
    QTest::newRow("empty balance: nothing happens") << CountedTable << QByteArray() << false << QStringLiteral("40");
    // One more than 2147483647, the largest signed 32-bit value; it is reported with the same
    // message as a malformed number.
    QTest::newRow("balance beyond 32 bits") << CountedTable << QByteArray("2147483648") << false << QStringLiteral("40");
}

void SeatingTest::leaveDuringHand()
{
    QFETCH(int, tableNumber);
    QFETCH(QByteArray, payload);
    QFETCH(bool, leaves);
    QFETCH(QString, balance);
    TwoAtTable live(tableNumber, "carol");
    RawClient &carol = live.first;
    startHand(live, tableNumber);

    carol.send(clientFrame(2, tableNumber, 1, payload));
    if (leaves) {
        // During a hand the leaver gets the notice too, before the connection is closed; between
        // hands it gets nothing.
        QCOMPARE(Wire::readFrame(carol), QByteArray("0007021"));
        QVERIFY(carol.waitClosed());
        QCOMPARE(Wire::readFrame(live.bob), QByteArray("0007021"));
        QVERIFY(!seatOf(live, tableNumber, 1).occupied());
        QVERIFY(live.errors().isEmpty());
    } else {
        QCOMPARE(Wire::frameAfterProbe(carol).mid(4, 2), TableListAnswer);
        // A refused leave changes nothing: the seat is still playing, the connection is still
        // served and the client may try again.
        QCOMPARE(seatOf(live, tableNumber, 1).State, SeatState::Playing);
        QCOMPARE(live.errors().size(), 1);
        QVERIFY2(live.errors().first().contains(QLatin1String("not a decimal integer")), qPrintable(live.errors().first()));
    }
    // No seat list follows a leave during a hand.
    QCOMPARE(Wire::frameAfterProbe(live.bob).mid(4, 2), TableListAnswer);
    QCOMPARE(counts(live.room, QStringLiteral("carol")), balance);
}

// An empty notice means that the player who stays hears nothing and learns of the free seat only
// by asking for the table list.
void SeatingTest::quit_data()
{
    QTest::addColumn<SeatState>("state");
    QTest::addColumn<QByteArray>("restHears");

    QTest::newRow("seated: only the leaver is told") << SeatState::Seated << QByteArray();
    QTest::newRow("ready: only the leaver is told") << SeatState::Ready << QByteArray();
    // As when a player's connection vanishes during a hand.
    QTest::newRow("during a hand the rest are told") << SeatState::Playing << QByteArray("0007021");
}

void SeatingTest::quit()
{
    QFETCH(SeatState, state);
    QFETCH(QByteArray, restHears);
    TwoAtTable live(CountedTable);
    RawClient &alice = live.first;
    seatOf(live, CountedTable, 1).State = state;

    // The payload 900 must be ignored. Unlike a leave, a quit writes no balance even during a
    // hand, so the account keeps its 1500.
    alice.send(clientFrame(15, CountedTable, 1, "900"));
    // The leaver's answer carries code 15 and its seat, while the rest of the table hears code 02
    // if a hand is running.
    QCOMPARE(Wire::readFrame(alice), QByteArray("0007151"));
    QVERIFY(alice.waitClosed());
    QCOMPARE(alice.available(), QByteArray());
    if (!restHears.isEmpty())
        QCOMPARE(Wire::readFrame(live.bob), restHears);
    // The next frame bob gets is the table list he asked for, so no seat list was sent on the
    // quit, and seat 1 is free in it.
    QCOMPARE(Wire::frameAfterProbe(live.bob), tableListWith({{CountedTable, 2, "bob"}}));
    QCOMPARE(seatNode(live, CountedTable, 1), QString::fromUtf16(u"<空位>"));
    QCOMPARE(live.observer().counts.last(), (RecordingObserver::Count{1, SeatChange::Left}));
    QCOMPARE(counts(live.room, QStringLiteral("alice")), QStringLiteral("1500"));
    QVERIFY(live.errors().isEmpty());
}

void SeatingTest::oneConnectionHoldingTwoSeats()
{
    LiveRoom live;
    auto anna = live.client();
    live.ask(*anna, clientFrame(1, NoPointTable, 1, "anna"));
    // A table's frames go to each of its seats, so anna hears them twice.
    const QByteArray annaTwice = seatList(u"anna;5000;anna2;5000;<空位>;0;<空位>;0;");
    QCOMPARE(live.ask(*anna, clientFrame(1, NoPointTable, 2, "anna2")), annaTwice);
    // ask() took the first of the two copies. The second has to be read here, or it would be
    // mistaken for the answer to a later step.
    QCOMPARE(Wire::readFrame(*anna), annaTwice);
    auto ben = live.client();
    live.ask(*ben, clientFrame(1, NoPointTable, 3, "ben"));
    // Ben's sit-down also reaches anna once for each of her two seats.
    Wire::readFrame(*anna);
    Wire::readFrame(*anna);

    // The leave frees one seat; the close that follows frees the other.
    anna->send(clientFrame(2, NoPointTable, 1));
    const QByteArray afterLeave = seatList(u"<空位>;0;anna2;5000;ben;5000;<空位>;0;");
    // Anna hears of her own leave because she still holds seat 2 at that moment; her connection is
    // closed only after this frame.
    QCOMPARE(Wire::readFrame(*anna), afterLeave);
    QVERIFY(anna->waitClosed());
    QCOMPARE(Wire::readFrame(*ben), afterLeave);
    // Ben gets a list for each seat that is freed: first with anna2 still there, then with himself
    // alone.
    QCOMPARE(Wire::readFrame(*ben), seatList(u"<空位>;0;<空位>;0;ben;5000;<空位>;0;"));
    QVERIFY(!seatOf(live, NoPointTable, 2).occupied());
}

// Between hands the table gets a new seat list. During a hand it gets the same short notice as for
// a leave.
void SeatingTest::vanishedClientIsToldToItsTable_data()
{
    QTest::addColumn<SeatState>("state");
    QTest::addColumn<QByteArray>("notice");

    QTest::newRow("seated") << SeatState::Seated << seatList(u"<空位>;0;bob;5000;<空位>;0;<空位>;0;");
    QTest::newRow("ready") << SeatState::Ready << seatList(u"<空位>;0;bob;5000;<空位>;0;<空位>;0;");
    QTest::newRow("playing") << SeatState::Playing << QByteArray("0007021");
}

void SeatingTest::vanishedClientIsToldToItsTable()
{
    QFETCH(SeatState, state);
    QFETCH(QByteArray, notice);
    TwoAtTable live(CountedTable);
    RawClient &alice = live.first;
    seatOf(live, CountedTable, 1).State = state;

    // Drops the connection without a leave or quit, so the server has to work out from the
    // connection which seat to free.
    alice.close();
    QCOMPARE(Wire::readFrame(live.bob), notice);
    QCOMPARE(Wire::frameAfterProbe(live.bob).mid(4, 2), TableListAnswer);
    QVERIFY(!seatOf(live, CountedTable, 1).occupied());
    // No balance was reported, so none may be written, not even when the player vanished in the
    // middle of a hand.
    QCOMPARE(counts(live.room, QStringLiteral("alice")), QStringLiteral("1500"));
}

// The fee is 5 per cent of the gain, taken off the reported balance and added to Bonus. Halves
// round to the even number: 1.5 and 2.5 both become 2, 0.5 becomes 0 and 3.5 becomes 4.
void SeatingTest::settlement_data()
{
    QTest::addColumn<qint64>("oldCounts");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("newCounts");
    QTest::addColumn<QString>("newBonus");

    // Bonus starts at 7; BONUS is 5 per cent.
    QTest::newRow("gain 30, fee 1.5 to 2") << qint64(1000) << QByteArray("1030") << QStringLiteral("1028") << QStringLiteral("9");
    QTest::newRow("gain 10, fee 0.5 to 0") << qint64(1000) << QByteArray("1010") << QStringLiteral("1010") << QStringLiteral("7");
    QTest::newRow("gain 50, fee 2.5 to 2") << qint64(1000) << QByteArray("1050") << QStringLiteral("1048") << QStringLiteral("9");
    QTest::newRow("gain 70, fee 3.5 to 4") << qint64(1000) << QByteArray("1070") << QStringLiteral("1066") << QStringLiteral("11");
    QTest::newRow("gain 1, fee 0.05 to 0") << qint64(1000) << QByteArray("1001") << QStringLiteral("1001") << QStringLiteral("7");
    QTest::newRow("loss leaves Bonus alone") << qint64(1000) << QByteArray("900") << QStringLiteral("900") << QStringLiteral("7");
    QTest::newRow("no change") << qint64(1000) << QByteArray("1000") << QStringLiteral("1000") << QStringLiteral("7");
    // The gain is measured from the old balance, even a negative one: 500 - (-500) = 1000, so the
    // fee is 50.
    QTest::newRow("from debt to gain") << qint64(-500) << QByteArray("500") << QStringLiteral("450") << QStringLiteral("57");
    // The gain of 4294967295 needs more than 32 bits. Five per cent is 214748364.75, rounded to
    // 214748365, which leaves 1932735282 and a Bonus of 214748372.
    QTest::newRow("largest gain, exact fee") << qint64(-2147483648LL) << QByteArray("2147483647")
                                             << QStringLiteral("1932735282") << QStringLiteral("214748372");
    QTest::newRow("down to the smallest balance") << qint64(0) << QByteArray("-2147483648")
                                                  << QStringLiteral("-2147483648") << QStringLiteral("7");
}

void SeatingTest::settlement()
{
    QFETCH(qint64, oldCounts);
    QFETCH(QByteArray, payload);
    QFETCH(QString, newCounts);
    QFETCH(QString, newBonus);
    TwoAtTable live(CountedTable);
    RawClient &alice = live.first;
    // Runs after alice sat down, so the gain has to be worked out from the balance stored at
    // settlement time and not from the one shown at the sit-down.
    live.room.execute(QStringLiteral("UPDATE USERDATA SET Counts = ?, Bonus = 7 WHERE Name = 'alice'"), {oldCounts});
    startHand(live, CountedTable);

    alice.send(clientFrame(22, CountedTable, 1, payload));
    // The probe follows the settlement on the same connection, so once its answer is here the
    // settlement has been handled and the database can be read.
    QCOMPARE(Wire::frameAfterProbe(alice).mid(4, 2), TableListAnswer);
    QCOMPARE(Wire::frameAfterProbe(live.bob).mid(4, 2), TableListAnswer);
    QCOMPARE(seatOf(live, CountedTable, 1).State, SeatState::Ready);
    // A settlement concerns only the sender's seat; bob goes on playing until he reports his own
    // balance.
    QCOMPARE(seatOf(live, CountedTable, 2).State, SeatState::Playing);
    QCOMPARE(counts(live.room, QStringLiteral("alice")), newCounts);
    QCOMPARE(live.room.scalar(QStringLiteral("SELECT Bonus FROM USERDATA WHERE Name = 'alice'")), newBonus);
    QVERIFY(live.errors().isEmpty());
}

// Only an optional minus sign and digits are taken. A blank, a plus sign, a line end or a fraction
// makes the whole report invalid, even where a lenient parser would read 1500.
void SeatingTest::settlementRefusesBadBalance_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("leading blank") << QByteArray(" 1500");
    QTest::newRow("plus sign") << QByteArray("+1500");
    QTest::newRow("carriage return") << QByteArray("1500\r");
    QTest::newRow("fraction") << QByteArray("1030.0");
    QTest::newRow("empty") << QByteArray();
}

void SeatingTest::settlementRefusesBadBalance()
{
    QFETCH(QByteArray, payload);
    TwoAtTable live(CountedTable);
    RawClient &alice = live.first;
    startHand(live, CountedTable);

    alice.send(clientFrame(22, CountedTable, 1, payload));
    QCOMPARE(Wire::frameAfterProbe(alice).mid(4, 2), TableListAnswer);
    // The seat becomes ready although the balance was refused. A leave with a bad balance differs:
    // there the seat stays as it was.
    QCOMPARE(seatOf(live, CountedTable, 1).State, SeatState::Ready);
    QCOMPARE(counts(live.room, QStringLiteral("alice")), QStringLiteral("1500"));
    QCOMPARE(live.errors().size(), 1);
    QVERIFY2(live.errors().first().contains(QLatin1String("not a decimal integer")), qPrintable(live.errors().first()));

    // The same connection can report again. 1400 is a loss of 100 from 1500, so no fee is taken
    // and the value is stored as sent.
    alice.send(clientFrame(22, CountedTable, 1, "1400"));
    QCOMPARE(Wire::frameAfterProbe(alice).mid(4, 2), TableListAnswer);
    QCOMPARE(counts(live.room, QStringLiteral("alice")), QStringLiteral("1400"));
}

// The setup statements make bob's write fail at different points: inside the database, for lack of
// a row, or because a value would not fit.
void SeatingTest::failedSettlementLeavesNextWriteWorking_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");

    QTest::newRow("the database refuses the write")
        << TestRoom::userdataTrigger(QStringLiteral("UPDATE"), QStringLiteral("NEW.Name = 'bob'"),
                                     QStringLiteral("refused by the test"))
        << QByteArray("100") << QStringLiteral("refused by the test");
    // The message must name table, seat, account and balance, so that the operator can enter the
    // lost result by hand.
    QTest::newRow("the account is gone")
        << QStringList{QStringLiteral("DELETE FROM USERDATA WHERE Name = 'bob'")} << QByteArray("100")
        << QStringLiteral("The balance reported from table 2, seat 2 (account bob, balance 100) was not written:"
                          " USERDATA: no account has this name any more");
    // Bob goes from -20 to 100, a gain of 120 with a fee of 6. Bonus already stands at the 32-bit
    // limit, so adding 6 would exceed it.
    QTest::newRow("Bonus would leave 32 bits")
        << QStringList{QStringLiteral("UPDATE USERDATA SET Bonus = 2147483647 WHERE Name = 'bob'")} << QByteArray("100")
        << QStringLiteral("outside 32 bits");
    // A converted SQLite file may hold it; PostgreSQL's INTEGER cannot.
    if (TestRoom::chosenBackend() == TestRoom::Backend::Sqlite)
        QTest::newRow("stored Counts beyond 32 bits")
            << QStringList{QStringLiteral("UPDATE USERDATA SET Counts = 3000000000 WHERE Name = 'bob'")}
            << QByteArray("100") << QStringLiteral("outside 32 bits");
}

void SeatingTest::failedSettlementLeavesNextWriteWorking()
{
    QFETCH(QStringList, setup);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    TwoAtTable live(CountedTable);
    RawClient &alice = live.first;
    // Runs once both players are seated, so bob's login and sit-down still find his account
    // intact.
    for (const QString &statement : setup)
        live.room.execute(statement);
    // Both columns are taken as one string, so a failure that had changed only one of them would
    // show.
    const QString bobBefore = live.room.scalar(QStringLiteral("SELECT Counts||'|'||Bonus FROM USERDATA WHERE Name = 'bob'"));

    live.bob.send(clientFrame(22, CountedTable, 2, payload));
    QCOMPARE(Wire::frameAfterProbe(live.bob).mid(4, 2), TableListAnswer);
    QCOMPARE(live.errors().size(), 1);
    QVERIFY2(live.errors().first().contains(error), qPrintable(live.errors().first()));
    QCOMPARE(live.room.scalar(QStringLiteral("SELECT Counts||'|'||Bonus FROM USERDATA WHERE Name = 'bob'")), bobBefore);

    // Nothing is left half done: the next settlement and an outside writer
    // both get through.
    alice.send(clientFrame(22, CountedTable, 1, "1530"));
    QCOMPARE(Wire::frameAfterProbe(alice).mid(4, 2), TableListAnswer);
    QCOMPARE(counts(live.room, QStringLiteral("alice")), QStringLiteral("1528"));
    // The result 1 is the number of rows changed. A transaction left open by the failed settlement
    // could keep this write from getting through.
    QCOMPARE(live.room.execute(QStringLiteral("UPDATE USERDATA SET Counts = 1 WHERE Name = 'carol'")), 1);
    // Still the one error from bob's attempt; the later writes added none.
    QCOMPARE(live.errors().size(), 1);
}

void SeatingTest::settlementOnConvertedFileTakesNullAsZero()
{
    LiveRoom live;
    TestRoom &room = live.room;
    // A converted file may carry no defaults and no NOT NULL.
    room.execute(QStringLiteral("DROP TABLE USERDATA"));
    room.execute(QStringLiteral("CREATE TABLE USERDATA (Name TEXT, Pswd TEXT, Counts INTEGER, Bonus INTEGER, Sex TEXT,"
                                " Age TEXT, Email TEXT, Oicq TEXT, Tel TEXT, Handset TEXT)"));
    // Bob's Counts is NULL and so is Bonus in both rows, because the insert does not name it and
    // the table has no default.
    room.execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts) VALUES ('alice', 'pw', 1000), ('bob', 'pw', NULL)"));
    TablePlayers table(live, CountedTable);
    RawClient &alice = table.sit(1, "alice");
    RawClient &bob = table.sit(2, "bob");
    // The list shows a NULL balance as an empty field, the same as for an account that is gone,
    // although the settlement counts it as 0.
    QCOMPARE(table.lastList, seatList(u"alice;1000;bob;;<空位>;0;<空位>;0;"));

    alice.send(clientFrame(22, CountedTable, 1, "1030"));
    bob.send(clientFrame(22, CountedTable, 2, "100"));
    QCOMPARE(Wire::frameAfterProbe(alice).mid(4, 2), TableListAnswer);
    QCOMPARE(Wire::frameAfterProbe(bob).mid(4, 2), TableListAnswer);
    // Joining with NULL gives NULL in SQL, so the expected text also proves that both columns now
    // hold numbers.
    const QString sql = QStringLiteral("SELECT Counts||'|'||Bonus FROM USERDATA WHERE Name = ?");
    QCOMPARE(room.scalar(sql, {QStringLiteral("alice")}), QStringLiteral("1028|2"));
    // From NULL taken as 0, the gain is 100 and the fee 5, so 95 is stored and Bonus goes from
    // NULL to 5.
    QCOMPARE(room.scalar(sql, {QStringLiteral("bob")}), QStringLiteral("95|5"));
    QVERIFY(live.errors().isEmpty());
}

// A database not made by this system may hold one name in two letter cases
// (here the room's own, its unique index dropped after it opened): the
// seat list reads and the settlement writes one row, the first by key on
// both backends.
void SeatingTest::settlementChangesOnlyTheRowItFinds()
{
    LiveRoom live;
    TestRoom &room = live.room;
    // The index would reject the second spelling, so it has to go before the accounts are added.
    room.execute(QStringLiteral("DROP INDEX USERDATA_NAME_CASELESS"));
    // Added first, so it has the lower key and is the row expected to be found, although the
    // player logs in as alice.
    room.addAccount(QStringLiteral("ALICE"), QStringLiteral("pw"), 1500);
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 700);
    room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), 40);
    TablePlayers table(live, CountedTable);
    RawClient &alice = table.sit(1, "alice");
    table.sit(2, "bob");
    // The player's name is shown as typed at login, but the 1500 comes from the row ALICE, not the
    // 700 of alice.
    QCOMPARE(table.lastList, seatList(u"alice;1500;bob;40;<空位>;0;<空位>;0;"));

    alice.send(clientFrame(22, CountedTable, 1, "1530"));
    QCOMPARE(Wire::frameAfterProbe(alice), tableListWith({{CountedTable, 1, "alice"}, {CountedTable, 2, "bob"}}));
    // Compares names with regard to letter case, which is needed here to tell the two rows apart.
    const QString sql = QStringLiteral("SELECT Counts||'|'||Bonus FROM USERDATA WHERE ") + room.exactEquals("Name");
    QCOMPARE(room.scalar(sql, {QStringLiteral("ALICE")}), QStringLiteral("1528|2"));
    // The row spelled exactly like the player's name stays untouched: balance 700 and no bonus.
    QCOMPARE(room.scalar(sql, {QStringLiteral("alice")}), QStringLiteral("700|0"));
    QVERIFY(live.errors().isEmpty());
}

// Written out in place of QTEST_MAIN because the suite is run through TestRoom. The application
// object has to exist before that, and the result becomes the exit code.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SeatingTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_seating.moc"
