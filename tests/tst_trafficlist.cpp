// The traffic list: the host's ring of lines as they arrived (bounded in
// lines and in bytes, kept only while a view asks for it), the window's view
// over it (masked and cut lines, few updates for a burst, following the
// newest line unless scrolled up) and the coalescing observer in front of
// the window.

#include "common/Gbk.h"
#include "protocol/TrafficLine.h"
#include "protocol/TrafficRing.h"
#include "room/CoalescingObserver.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "server/TrafficList.h"
#include "support/LiveRoom.h"
#include "support/RecordingObserver.h"
#include "support/TestRoom.h"
#include "support/TrafficRows.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTabWidget>
#include <QTest>

using Wire::clientFrame;

namespace {

// Every line the ring holds, oldest first.
QByteArrayList heldLines(const TrafficRing &ring)
{
    QByteArrayList lines;
    for (qint64 number = ring.firstNumber(); number < ring.endNumber(); ++number)
        lines << ring.line(number);
    return lines;
}

QByteArrayList numberedLines(int count, qsizetype size)
{
    QByteArrayList lines;
    for (int i = 0; i < count; ++i)
        lines << QByteArray::number(i).leftJustified(size, '.');
    return lines;
}

void feed(TMainForm &form, const QByteArrayList &lines)
{
    for (const QByteArray &line : lines)
        Q_EMIT form.host().protocolServer().trafficLine(line);
}

// What a coalescing observer hands on, as text in the order it comes.
struct ViewLog : RoomObserver
{
    QStringList calls;
    void roomRebuilt(int tables, int noPoint) override { calls << QStringLiteral("rebuilt %1 %2").arg(tables).arg(noPoint); }
    void seatRenamed(int table, int seat, const QByteArray &name) override
    {
        calls << QStringLiteral("seat %1.%2 %3").arg(table).arg(seat).arg(QString::fromLatin1(name));
    }
    void onlineCountChanged(int connections, SeatChange change) override
    {
        calls << QStringLiteral("%1 %2").arg(change == SeatChange::SatDown ? "sat" : "left").arg(connections);
    }
    void trafficLinesAdded(int count) override { calls << QStringLiteral("lines %1").arg(count); }
    void errorText(const QString &text, ErrorSource) override { calls << QStringLiteral("error ") + text; }
};

} // namespace

class TrafficListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ringKeepsTheLastLines_data();
    void ringKeepsTheLastLines();
    void noListNoLines();
    void viewShowsLinesAsTheyArrived();
    void burstReachesTheViewInFewUpdates();
    void viewFollowsUnlessScrolledUp();
    void rowsLookAsTheStyleDrawsThem_data();
    void rowsLookAsTheStyleDrawsThem();
    void observerHandsOnTheLatestState();
};

void TrafficListTest::ringKeepsTheLastLines_data()
{
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("lineSize");
    QTest::addColumn<int>("firstHeld");

    QTest::newRow("below both bounds") << 10 << 1000 << 7 << 10 << 0;
    QTest::newRow("line bound") << 10 << 1000 << 25 << 10 << 15;
    QTest::newRow("byte bound") << 100 << 95 << 20 << 10 << 11;
    QTest::newRow("byte bound met exactly") << 100 << 100 << 20 << 10 << 10;
    QTest::newRow("a line above the byte bound stays alone") << 100 << 5 << 3 << 10 << 2;
}

void TrafficListTest::ringKeepsTheLastLines()
{
    QFETCH(int, maxLines);
    QFETCH(int, maxBytes);
    QFETCH(int, appended);
    QFETCH(int, lineSize);
    QFETCH(int, firstHeld);

    TrafficRing ring(maxLines, maxBytes);
    const QByteArrayList lines = numberedLines(appended, lineSize);
    for (const QByteArray &line : lines)
        ring.append(line);
    QCOMPARE(heldLines(ring), lines.mid(firstHeld));
    QCOMPARE(ring.firstNumber(), firstHeld);
    QCOMPARE(ring.endNumber(), appended);
    QCOMPARE(ring.bytes(), qsizetype(appended - firstHeld) * lineSize);
    QVERIFY(ring.size() <= maxLines);
}

void TrafficListTest::noListNoLines()
{
    // A host nobody asked for a list (the headless program's) renders no
    // traffic line at all, and its observers hear none.
    TestRoom room;
    RoomHost host(room.resolver);
    RecordingObserver observer;
    host.addObserver(observer);
    QVERIFY(TestRoom::loadSettings(host));
    host.buildRoom();
    QVERIFY(host.startListening());
    const auto client = Wire::greetedClient(host.serverPort());
    QCOMPARE(Wire::frameAfterProbe(*client).mid(4, 2), QByteArray("03"));
    QVERIFY(!host.trafficList());
    QVERIFY(observer.trafficLines.isEmpty());
}

void TrafficListTest::viewShowsLinesAsTheyArrived()
{
    LiveRoom live(TestRoom::defaultSettings(), LiveRoom::View::Window);
    TMainForm &form = live.form();
    const auto client = live.client();
    const QByteArray login = clientFrame(16, 0, 0, Gbk::literal(u"张三;密码;"));
    client->send(login);
    QVERIFY(Wait::until([&] { return trafficRows(form).size() >= 2; }));
    // A long frame, still arriving: its line is cut and says how long it is.
    const QByteArray longChat = clientFrame(14, 1, 1, QByteArray(5000, 'x'));
    client->send(longChat.left(4500));
    const QString marker = QStringLiteral("（全长 4501 字节）");
    QVERIFY(Wait::until([&] { return trafficRows(form).last().endsWith(marker); }));

    const QByteArrayList held = heldLines(*live.host.trafficList());
    QCOMPARE(held.value(0), QByteArray(":") + login.left(14) + "*;");
    QCOMPARE(held.value(1), QByteArray("0"));
    QCOMPARE(held.last(), TrafficLine::render({}, longChat.left(4500)));
    QVERIFY(held.last().size() < TrafficLine::MaxLineBytes + 100);

    const QStringList rows = trafficRows(form);
    QCOMPARE(rows.value(0), QStringLiteral(":001916000张三;*;"));
    // The row lays out only its beginning; the tool tip has all of it.
    const TrafficListModel &model = trafficList(form)->lines();
    const QModelIndex last = model.index(model.rowCount() - 1);
    QCOMPARE(model.data(last).toString(), rows.last().left(TrafficListModel::RowBytes));
    QCOMPARE(model.data(last, Qt::ToolTipRole).toString(), rows.last());
}

void TrafficListTest::burstReachesTheViewInFewUpdates()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    const TrafficListModel &model = trafficList(form)->lines();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    feed(form, numberedLines(5000, 20));
    // The window's own timer hands the burst over, not a flush.
    QVERIFY(Wait::until([&] { return model.rowCount() == 5000; }));
    QVERIFY2(inserted.size() <= 2, qPrintable(QString::number(inserted.size())));
    QCOMPARE(model.data(model.index(4999), TrafficListModel::LineRole).toString(), QString::fromLatin1(numberedLines(5000, 20).last()));
}

void TrafficListTest::viewFollowsUnlessScrolledUp()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    form.findChild<QTabWidget *>(QStringLiteral("PageControl"))->setCurrentIndex(1);
    TrafficList *list = trafficList(form);
    QScrollBar *bar = list->verticalScrollBar();
    const TrafficListModel &model = list->lines();
    auto lastRowShown = [&] {
        return list->viewport()->rect().intersects(list->visualRect(model.index(model.rowCount() - 1)));
    };

    feed(form, numberedLines(300, 8));
    form.showPendingUpdates();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(lastRowShown());

    // Scrolled up, the operator keeps his place while lines come.
    bar->setValue(bar->maximum() / 2);
    const int place = bar->value();
    feed(form, numberedLines(300, 8));
    form.showPendingUpdates();
    QCOMPARE(bar->value(), place);
    QVERIFY(!lastRowShown());

    // Back at the bottom, the list follows again.
    bar->setValue(bar->maximum());
    feed(form, numberedLines(300, 8));
    form.showPendingUpdates();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(lastRowShown());
}

void TrafficListTest::rowsLookAsTheStyleDrawsThem_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("320 px") << 320;
    QTest::newRow("640 px") << 640;
    QTest::newRow("narrower than an ellipsis") << 40;
}

void TrafficListTest::rowsLookAsTheStyleDrawsThem()
{
    // The list lays out only the rows in sight; what it shows is what a list
    // view of uniform items over the same lines shows: short lines whole,
    // wide ones elided at the same character, in the same place.
    QFETCH(int, width);
    TrafficRing ring;
    const QByteArrayList lines{Gbk::literal(u":001916000张三;*;"),
                               QByteArray(),
                               "0007031",
                               QByteArray(300, 'w'),
                               Gbk::literal(u"第1桌（不计点数）").repeated(12),
                               QByteArray("ends in spaces wider than the row ") + QByteArray(400, ' '),
                               QByteArray("a frame still arriving ").repeated(300)};
    for (const QByteArray &line : lines)
        ring.append(line);
    TrafficList list(ring);
    QStringList shown;
    for (int row = 0; row < list.lines().rowCount(); ++row)
        shown << list.lines().data(list.lines().index(row)).toString();
    QStringListModel model(shown);
    QListView reference;
    reference.setModel(&model);
    reference.setUniformItemSizes(true);
    reference.setTextElideMode(Qt::ElideRight);
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(&list), static_cast<QAbstractItemView *>(&reference)}) {
        view->setFocusPolicy(Qt::NoFocus);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(width, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    auto compare = [&] {
        QCOMPARE(list.visualRect(list.lines().index(1)), reference.visualRect(model.index(1)));
        QCOMPARE(list.viewport()->grab().toImage(), reference.viewport()->grab().toImage());
    };
    // The last line sizes every row: a long one leaves the rows wider than
    // the list, a short one elides them at its edge.
    compare();
    for (const QByteArray &line : {Gbk::literal(u"短"), QByteArray(200, 'z')}) {
        ring.append(line);
        list.refresh();
        model.insertRows(model.rowCount(), 1);
        model.setData(model.index(model.rowCount() - 1), Gbk::toDisplay(line));
        reference.scrollToTop();
        list.verticalScrollBar()->setValue(0);
        compare();
    }
}

void TrafficListTest::observerHandsOnTheLatestState()
{
    ViewLog view;
    CoalescingObserver updates(view);
    updates.seatRenamed(1, 1, "early");
    updates.roomRebuilt(4, 1);
    updates.seatRenamed(2, 3, "a");
    updates.onlineCountChanged(2, SeatChange::SatDown);
    updates.trafficLine("x");
    updates.seatRenamed(2, 3, "b");
    updates.onlineCountChanged(1, SeatChange::Left);
    updates.trafficLine("y");
    updates.onlineCountChanged(3, SeatChange::SatDown);
    QVERIFY(view.calls.isEmpty());
    // Something that must show at once comes behind what was pending.
    updates.errorText(QStringLiteral("failed"), ErrorSource::Room);
    QCOMPARE(view.calls, (QStringList{QStringLiteral("rebuilt 4 1"), QStringLiteral("seat 2.3 b"),
                                      QStringLiteral("left 1"), QStringLiteral("sat 3"), QStringLiteral("lines 2"),
                                      QStringLiteral("error failed")}));
    view.calls.clear();
    updates.flush();
    QVERIFY(view.calls.isEmpty());
    updates.onlineCountChanged(0, SeatChange::Left);
    QVERIFY(Wait::until([&] { return !view.calls.isEmpty(); }));
    QCOMPARE(view.calls, QStringList{QStringLiteral("left 0")});
}

QTEST_MAIN(TrafficListTest)
#include "tst_trafficlist.moc"
