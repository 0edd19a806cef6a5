// The seat registry as the operator sees it: the table tree, the window
// title's count, the send button and the traffic list.

#include "common/Gbk.h"
#include "room/Room.h"
#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "support/LiveRoom.h"
#include "support/RawClient.h"
#include "support/StandInHandlers.h"
#include "support/TestRoom.h"
#include "support/TrafficRows.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using Wire::clientFrame;

namespace {

// A free seat's node carries this text, so tests both compare nodes with it and count it to learn
// how many seats are free.
const QString EmptySeat = QStringLiteral("<空位>");

// Every node of the tree in display order, counted from 0, once the window
// shows what the room reported.
QStringList nodeTexts(TMainForm &form)
{
    form.showPendingUpdates();
    QStringList texts;
    // The iterator goes depth first, so a table's node comes right before its four seats. Seat s
    // of table t is therefore node (t - 1) * 5 + s, which the numbering test relies on.
    for (QTreeWidgetItemIterator it(form.findChild<QTreeWidget *>(QStringLiteral("TreeView"))); *it; ++it)
        texts << (*it)->text(0);
    return texts;
}

// Walks only the top level, which leaves the seat nodes out and gives one caption per table shown.
QStringList tableNodeTexts(TMainForm &form)
{
    form.showPendingUpdates();
    QStringList texts;
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("TreeView"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// The title is read only after pending updates are applied; without that step a test could see the
// text from before the last change.
QString shownTitle(TMainForm &form)
{
    form.showPendingUpdates();
    return form.windowTitle();
}

// Keeps the error texts that contain this sentence. Tests compare the size of the result before
// and after a start attempt, so one more entry means one more refusal.
QStringList tableSizeReports(TMainForm &form)
{
    return form.errorDisplay().texts().filter(QStringLiteral("TABLES is 7, and the room has five tables"));
}

} // namespace

class RoomTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void treeShowsTablesInUse_data();
    void treeShowsTablesInUse();
    void oversizedRoomIsRefused();
    void seatNodeNumbering_data();
    void seatNodeNumbering();
    void titleCountsConnections_data();
    void titleCountsConnections();
    void ownSeatTest_data();
    void ownSeatTest();
    void trafficListShowsChineseText();
    void trafficListKeepsLastLines();
};

// NOPOINT is the number of leading tables that count no points: with 3 and 1, table 1 gets the
// longer caption and tables 2 and 3 the plain one.
void RoomTest::treeShowsTablesInUse_data()
{
    QTest::addColumn<int>("tables");
    QTest::addColumn<int>("noPoint");
    QTest::addColumn<QStringList>("texts");

    const QString counted = QStringLiteral("第%1桌");
    const QString free = QStringLiteral("第%1桌（不计点数）");
    QTest::newRow("TABLES 3, NOPOINT 1") << 3 << 1
                                         << QStringList{free.arg(1), counted.arg(2), counted.arg(3)};
    QTest::newRow("NOPOINT 0") << 3 << 0
                               << QStringList{counted.arg(1), counted.arg(2), counted.arg(3)};
    QTest::newRow("NOPOINT equal to TABLES") << 2 << 2 << QStringList{free.arg(1), free.arg(2)};
    // Rows the room refuses to run with still show no table beyond the
    // registry.
    QTest::newRow("refused NOPOINT above TABLES") << 2 << 9 << QStringList{free.arg(1), free.arg(2)};
    // Asking for seven tables must still show the five the registry has, with NOPOINT 1 marking
    // only the first.
    QTest::newRow("refused TABLES 7 opens five")
        << 7 << 1
        << QStringList{free.arg(1), counted.arg(2), counted.arg(3), counted.arg(4), counted.arg(5)};
    QTest::newRow("TABLES 0") << 0 << 0 << QStringList{};
}

// Checks the captions alone first, then the full tree, so a wrong table count fails separately
// from a wrong seat node.
void RoomTest::treeShowsTablesInUse()
{
    QFETCH(int, tables);
    QFETCH(int, noPoint);
    QFETCH(QStringList, texts);

    ServerSettings settings = TestRoom::defaultSettings();
    settings.TABLES = tables;
    settings.NOPOINT = noPoint;
    TestRoom room(settings);
    TMainForm &form = room.activatedForm();
    QCOMPARE(tableNodeTexts(form), texts);

    // Builds the display order from the captions: a table and then four free seats, so TABLES 3
    // expects 15 nodes and TABLES 0 an empty list.
    QStringList expected;
    for (const QString &table : texts)
        expected << table << EmptySeat << EmptySeat << EmptySeat << EmptySeat;
    QCOMPARE(nodeTexts(form), expected);
    auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("TreeView"));
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        QVERIFY(!(*it)->icon(0).isNull());
}

// Not even the operator's Start serves a room of more tables than the
// table list can give.
void RoomTest::oversizedRoomIsRefused()
{
    ServerSettings settings = TestRoom::withSwitches(0, 1, 0, 0);
    settings.TABLES = 7;
    TestRoom room(settings);
    TMainForm &form = room.activatedForm();
    QVERIFY(!form.host().protocolServer().isListening());
    // One report is already there before the button is pressed. The click below must add exactly
    // one more, which shows that the refusal is repeated and not just remembered.
    QCOMPARE(tableSizeReports(form).size(), 1);

    form.BtnStartClick();
    QVERIFY(!form.host().protocolServer().isListening());
    QCOMPARE(form.runningFlag(), 0);
    QCOMPARE(tableSizeReports(form).size(), 2);
    // The refusal does not empty the tree: it still shows the five tables of the registry.
    QCOMPARE(tableNodeTexts(form).size(), 5);
}

// The expected nodes follow from five nodes per table: table 2, seat 3 is 1 * 5 + 3 = 8, and table
// 4, seat 4 is 3 * 5 + 4 = 19, the last of 20 nodes counted from 0.
void RoomTest::seatNodeNumbering_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("seat");
    QTest::addColumn<int>("node");
    QTest::newRow("first seat") << 1 << 1 << 1;
    QTest::newRow("table 2, seat 3") << 2 << 3 << 8;
    QTest::newRow("last seat") << 4 << 4 << 19;
}

void RoomTest::seatNodeNumbering()
{
    QFETCH(int, table);
    QFETCH(int, seat);
    QFETCH(int, node);

    TestRoom room;
    TMainForm &form = room.activatedForm();
    // The room is given the name as GBK bytes while the tree is compared with Unicode text, so
    // this also covers the conversion for display.
    const QByteArray name = Gbk::literal(u"张三");
    form.host().room().takeSeat(table, seat, nullptr, name);
    // A second seat stays taken throughout as a control. Table 3, seat 2 is node 2 * 5 + 2 = 12,
    // which no data row uses.
    form.host().room().takeSeat(3, 2, nullptr, "other");
    QStringList nodes = nodeTexts(form);
    // value() gives an empty string for an index out of range, so a tree that is too short fails
    // the comparison instead of stopping the program.
    QCOMPARE(nodes.value(node), QStringLiteral("张三"));
    QCOMPARE(nodes.value(12), QStringLiteral("other"));

    // Freeing puts "<空位>" back on that node only.
    form.host().room().freeSeat(table, seat);
    nodes = nodeTexts(form);
    QCOMPARE(nodes.value(node), EmptySeat);
    QCOMPARE(nodes.value(12), QStringLiteral("other"));
    // Of the 16 seats only the control seat is still taken, so 15 free nodes remain.
    QCOMPARE(nodes.count(EmptySeat), 15);
}

// The send button's final state depends on who is left: with one other client connected it stays
// enabled, with none it goes off.
void RoomTest::titleCountsConnections_data()
{
    QTest::addColumn<int>("others");
    QTest::addColumn<bool>("sendEnabledAfterLeaving");
    QTest::newRow("two clients") << 1 << true;
    QTest::newRow("one client") << 0 << false;
}

void RoomTest::titleCountsConnections()
{
    QFETCH(int, others);
    QFETCH(bool, sendEnabledAfterLeaving);

    LiveRoom live(TestRoom::defaultSettings(), LiveRoom::View::Window);
    TMainForm &form = live.form();
    // Installed before a client sends anything, because the Sit and Quit frames below are meant
    // for these handlers.
    StandIn::install(form.host().dispatcher(), form.host().room());
    auto *send = form.findChild<QToolButton *>(QStringLiteral("BtnSend"));
    const QString prefix = form.titlePrefix();
    QCOMPARE(shownTitle(form), prefix + QStringLiteral("0）"));

    RawClient sitter(live.room.serverPort());
    // The clients are owned here so that clearing the vector later disconnects them all at once.
    // They never take a seat.
    std::vector<std::unique_ptr<RawClient>> watchers;
    for (int i = 0; i < others; ++i)
        watchers.push_back(std::make_unique<RawClient>(live.room.serverPort()));
    QCOMPARE(sitter.read(8), QByteArray("00089010"));
    // Connecting alone leaves the title as it was.
    QCOMPARE(shownTitle(form), prefix + QStringLiteral("0）"));
    QVERIFY(!send->isEnabled());

    sitter.send(clientFrame(StandIn::Sit, 1, 1, "sitter"));
    QVERIFY(Wait::until([&] { return form.host().room().seat(1, 1).occupied(); }));
    // The title counts connections, not taken seats: with one watcher a single sit-down shows 2.
    // After a seat change the expected closing bracket is the ASCII one, unlike the full-width one
    // of the starting title.
    QCOMPARE(shownTitle(form), prefix + QString::number(1 + others) + ')');
    QVERIFY(send->isEnabled());

    sitter.send(clientFrame(StandIn::Quit, 1, 1));
    // Seven bytes: the length 0007, which includes itself, the code 52 and seat 1.
    QCOMPARE(sitter.read(7), QByteArray("0007521"));
    QVERIFY(sitter.waitClosed());
    QCOMPARE(shownTitle(form), prefix + QString::number(others) + ')');
    QCOMPARE(send->isEnabled(), sendEnabledAfterLeaving);

    // Disconnecting without a seat leaves title and button alone.
    watchers.clear();
    // Waits until the server has noticed the disconnects; otherwise the checks below could pass
    // before there was anything to react to. The title then still shows the old number although
    // nobody is connected.
    QVERIFY(Wait::until([&] { return form.host().protocolServer().connectionCount() == 0; }));
    QCOMPARE(shownTitle(form), prefix + QString::number(others) + ')');
    QCOMPARE(send->isEnabled(), sendEnabledAfterLeaving);
}

// The rows go past each limit separately. Table 5 exists in the registry but not in a room of four
// tables, while table 6 is beyond both.
void RoomTest::ownSeatTest_data()
{
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("seat");
    QTest::addColumn<bool>("own");
    QTest::newRow("the seat taken") << 2 << 3 << true;
    QTest::newRow("another seat of the table") << 2 << 2 << false;
    QTest::newRow("table 0") << 0 << 3 << false;
    QTest::newRow("table beyond TABLES") << 5 << 3 << false;
    QTest::newRow("table beyond the registry") << 6 << 3 << false;
    QTest::newRow("seat 0") << 2 << 0 << false;
    QTest::newRow("seat 5") << 2 << 5 << false;
    QTest::newRow("seat 9") << 2 << 9 << false;
}

void RoomTest::ownSeatTest()
{
    QFETCH(int, table);
    QFETCH(int, seat);
    QFETCH(bool, own);

    LiveRoom live(TestRoom::defaultSettings(), LiveRoom::View::Window);
    TMainForm &form = live.form();
    StandIn::install(form.host().dispatcher(), form.host().room());
    RawClient holder(live.room.serverPort());
    RawClient neighbour(live.room.serverPort());
    holder.send(clientFrame(StandIn::Sit, 2, 3, "holder"));
    neighbour.send(clientFrame(StandIn::Sit, 2, 2, "neighbour"));
    // Both sit-downs must have been handled before the quit is sent, since the rows depend on who
    // holds seats 2 and 3 of table 2.
    QVERIFY(Wait::until([&] { return form.host().room().seat(2, 3).occupied() && form.host().room().seat(2, 2).occupied(); }));

    // A quit is obeyed only for the sender's own seat; any other seat
    // number, inside the room or not, is ignored without a reply.
    const QByteArray greeting = "00089010";
    const QByteArray echo = ServerFrame::build(StandIn::Echo, "sync");
    // The echo travels in the same write right behind the quit. If the quit is ignored, the echo's
    // answer must directly follow the greeting, so any reply to the quit would show up between
    // them.
    holder.send(clientFrame(StandIn::Quit, table, seat) + clientFrame(StandIn::Echo, 0, 0, "sync"));
    if (own) {
        QCOMPARE(holder.read(15), greeting + "0007523");
        QVERIFY(holder.waitClosed());
    } else {
        QCOMPARE(holder.read(greeting.size() + echo.size()), greeting + echo);
    }
    // Only the holder's own quit frees seat 3. The neighbour's seat must stay taken in all rows,
    // including the one that names it.
    QCOMPARE(form.host().room().seat(2, 3).occupied(), !own);
    QVERIFY(form.host().room().seat(2, 2).occupied());
}

void RoomTest::trafficListShowsChineseText()
{
    LiveRoom live(TestRoom::defaultSettings(), LiveRoom::View::Window);
    TMainForm &form = live.form();
    RawClient client(live.room.serverPort());
    // Two frames go out in one write and are expected on one line of the list, since the list
    // shows what arrived and not single frames.
    client.send(clientFrame(14, 1, 1, Gbk::literal(u"你好")) + clientFrame(16, 0, 0, Gbk::literal(u"张三;密码;")));
    QVERIFY(Wait::until([&] { return !trafficRows(form).isEmpty(); }));
    // The login's own "0" line follows the chunk's line.
    QCOMPARE(trafficRows(form).first(), QStringLiteral(":001314011你好001916000张三;*;"));
}

void RoomTest::trafficListKeepsLastLines()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    for (int i = 0; i < TMainForm::TrafficLines + 5; ++i)
        Q_EMIT form.host().protocolServer().trafficLine(":line " + QByteArray::number(i));
    const QStringList rows = trafficRows(form);
    QCOMPARE(rows.size(), TMainForm::TrafficLines);
    QCOMPARE(rows.first(), QStringLiteral(":line 5"));
    QCOMPARE(rows.last(), QStringLiteral(":line %1").arg(TMainForm::TrafficLines + 4));
}

// Creates the application object and runs the private slots as tests. The class is declared in a
// .cpp file, so its moc output has to be included below.
QTEST_MAIN(RoomTest)
#include "tst_room.moc"
