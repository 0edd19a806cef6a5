// Run control: the Start/Stop toggle through its button and menu items, the
// enabled states that follow it, a port that is taken, and the close check.

#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "server/TextTrayIcon.h"
#include "support/LocalPorts.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QAction>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {

// Found by object name, so renaming the button in the form makes this return null and breaks the
// tests that use it.
QPushButton *startButton(TMainForm &form)
{
    return form.findChild<QPushButton *>(QStringLiteral("BtnStart"));
}

// The menu entries are looked up as actions by object name. N2 and N15 start the server from the
// main and tray menu, N3 and N16 stop it.
QAction *item(TMainForm &form, const char *name)
{
    return form.findChild<QAction *>(QString::fromLatin1(name));
}

// BtnStart's caption and enabled state, then N2, N3, N15, N16 enabled.
QString controlStates(TMainForm &form)
{
    // Packs six facts into one string so that a single comparison covers them: "启动+1010" means the
    // button offers Start and is enabled, both Start items are on and both Stop items are off.
    QString states = startButton(form)->text() + (startButton(form)->isEnabled() ? u'+' : u'-');
    for (const char *name : {"N2", "N3", "N15", "N16"})
        states += item(form, name)->isEnabled() ? u'1' : u'0';
    return states;
}

// Connected once the greeting arrived. The server runs on this thread, so
// every wait must keep the event loop turning.
bool connectClient(QTcpSocket &client, quint16 port)
{
    // This returns at once and the connection is made later by the event loop, hence the wait. The
    // greeting is left unread in the socket.
    client.connectToHost(QHostAddress::LocalHost, port);
    return Wait::until([&] { return client.bytesAvailable() > 0; });
}

// The socket changes state only while events are processed, so reading the state once right after
// a stop could still find it connected.
bool disconnected(QTcpSocket &client)
{
    return Wait::until([&] { return client.state() == QAbstractSocket::UnconnectedState; });
}

} // namespace

class RunControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controlsFollowTheRunState();
    void everyToggleItemRunsTheSameToggle();
    void stopAnsweredNoChangesNothing();
    void confirmedStopDisconnectsAndEmptiesTheRoom();
    void failedStartLeavesTheServerStopped_data();
    void failedStartLeavesTheServerStopped();
    void trayClickHidesAndShows();
    void withoutTrayMinimisingKeepsTheWindowReachable();
    void closeCheck();
    void confirmedCloseDisconnectsClients();
};

// Walks one room through its states in order: not yet activated, ready, running, stopped. The
// button is disabled only in the first.
void RunControlTest::controlsFollowTheRunState()
{
    TestRoom room;
    TMainForm &form = room.form();
    QCOMPARE(controlStates(form), QStringLiteral("启动-0000"));
    room.activatedForm();
    QCOMPARE(controlStates(form), QStringLiteral("启动+1010"));

    form.BtnStartClick();
    QCOMPARE(controlStates(form), QStringLiteral("停止+0101"));
    QCOMPARE(form.runningFlag(), 1);
    QCOMPARE(form.windowTitle(), QStringLiteral("梭哈服务器（测试房间 在线人数：0）"));

    // The answer has to be in place before the click, because the question is asked while the
    // click is being handled.
    room.prompt.answer({true});
    form.BtnStartClick();
    // The list holds exactly one question, which also shows that the earlier start asked nothing.
    QCOMPARE(room.prompt.asked, QStringList{QStringLiteral("确实要停止吗？")});
    QCOMPARE(controlStates(form), QStringLiteral("启动+1010"));
    QCOMPARE(form.runningFlag(), 0);
    QCOMPARE(form.trayIcon().text(), QStringLiteral("Kv"));
    QCOMPARE(form.statusPanel(1), QStringLiteral("停止"));
    QVERIFY(!form.host().protocolServer().isListening());
    // The title keeps its last text until the next start.
    QCOMPARE(form.windowTitle(), QStringLiteral("梭哈服务器（测试房间 在线人数：0）"));
}

// Alternates starts and stops, since a Start item is enabled only while stopped and a Stop item
// only while running; another order would trigger a disabled action, which does nothing.
void RunControlTest::everyToggleItemRunsTheSameToggle()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    // Start by the main menu, stop by the tray menu, start by the tray menu,
    // stop by the main menu.
    const QList<QPair<const char *, bool>> steps = {{"N2", true}, {"N16", false}, {"N15", true}, {"N3", false}};
    for (const auto &[name, listensAfter] : steps) {
        // Only the stops ask, but an answer is supplied before each step so that the loop needs no
        // special case.
        room.prompt.answer({true});
        item(form, name)->trigger();
        // The item's name is passed as the failure message, because otherwise the loop would not
        // tell which step failed.
        QVERIFY2(form.host().protocolServer().isListening() == listensAfter, name);
    }
}

void RunControlTest::stopAnsweredNoChangesNothing()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    form.BtnStartClick();
    const std::unique_ptr<RawClient> client = Wire::greetedClient(room.serverPort());
    // Seats alice at table 1, which counts no points and therefore needs no login. mid(4, 2) skips
    // the four length digits and reads the two-digit code.
    client->send(Wire::clientFrame(1, 1, 1, "alice"));
    QCOMPARE(Wire::readFrame(*client).mid(4, 2), QByteArray("01"));

    room.prompt.answer({false});
    form.BtnStartClick();
    QCOMPARE(controlStates(form), QStringLiteral("停止+0101"));
    QVERIFY(form.host().protocolServer().isListening());
    QCOMPARE(form.host().protocolServer().connectionCount(), 1);
    // The table list (four tables, the first without points) answers only a
    // connection that is still served, and shows that alice kept her seat.
    QCOMPARE(Wire::frameAfterProbe(*client), Wire::serverFrame("03", "04401alice;" + Wire::gbk(u"<空位>;").repeated(15)));
}

void RunControlTest::confirmedStopDisconnectsAndEmptiesTheRoom()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    form.BtnStartClick();
    QTcpSocket first, second;
    QVERIFY(connectClient(first, room.serverPort()));
    QVERIFY(connectClient(second, room.serverPort()));
    // A greeting reaching the client and the server's own count are separate facts; the stop
    // should begin with both connections counted.
    QVERIFY(Wait::until([&] { return form.host().protocolServer().connectionCount() == 2; }));

    room.prompt.answer({true});
    form.BtnStartClick();
    QVERIFY(disconnected(first));
    QVERIFY(disconnected(second));
    QCOMPARE(form.host().protocolServer().connectionCount(), 0);
    for (int table = 1; table <= form.host().room().tableCount(); ++table)
        for (int seat = 1; seat <= Room::SeatsPerTable; ++seat)
            QVERIFY(!form.host().room().seat(table, seat).occupied());
}

// The port is a 64-bit column because 70000 does not fit the 16-bit port type. The 0 in the first
// row is a placeholder that the test replaces.
void RunControlTest::failedStartLeavesTheServerStopped_data()
{
    QTest::addColumn<bool>("taken");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("port held by another program") << true << qint64(0) << QStringLiteral("listen: ");
    QTest::newRow("port outside 0 to 65535") << false << qint64(70000) << QStringLiteral("70000");
}

void RunControlTest::failedStartLeavesTheServerStopped()
{
    QFETCH(bool, taken);
    QFETCH(qint64, port);
    QFETCH(QString, error);
    QTcpServer holder;
    // The holder listens on a port before the room is given the same one. It lives until the end
    // of the test, so the port stays taken during the start.
    if (taken) {
        QVERIFY(LocalPorts::listen(holder));
        port = holder.serverPort();
    }
    TestRoom room(TestRoom::defaultSettings(), port);
    TMainForm &form = room.activatedForm();

    form.BtnStartClick();
    // A failed start must leave the same control states as a room that was never started, so the
    // operator can try again.
    QCOMPARE(controlStates(form), QStringLiteral("启动+1010"));
    QCOMPARE(form.runningFlag(), 0);
    QCOMPARE(form.trayIcon().text(), QStringLiteral("Kv"));
    // The title has neither room name nor count, because only a start that succeeds puts them
    // there.
    QCOMPARE(form.windowTitle(), QStringLiteral("梭哈服务器"));
    QCOMPARE(form.errorDisplay().texts().size(), 1);
    QVERIFY2(form.errorDisplay().texts().first().contains(error), qPrintable(form.errorDisplay().texts().first()));
}

// The click is a toggle: it hides a visible window and shows a hidden one. After minimising, the
// window counts as hidden, so the next click brings it back.
void RunControlTest::trayClickHidesAndShows()
{
    TestRoom room;
    TMainForm &form = room.form(true);
    room.activatedForm(true);
    form.TextTrayIconClick();
    QVERIFY(!form.isVisible());
    form.TextTrayIconClick();
    QVERIFY(form.isShowing());

    // Minimising goes to the tray as well.
    form.showMinimized();
    // The window goes away only after the minimising has been processed by the event loop, so the
    // test has to wait for it.
    QVERIFY(Wait::until([&] { return !form.isVisible(); }));
    form.TextTrayIconClick();
    QVERIFY(form.isShowing());
}

// The same click handler falls back to minimising when there is no tray. The window then stays
// visible in Qt's sense, and the second click restores it.
void RunControlTest::withoutTrayMinimisingKeepsTheWindowReachable()
{
    TestRoom room;
    TMainForm &form = room.activatedForm(false);
    form.TextTrayIconClick();
    // Nothing could show a hidden window again: it is minimised instead.
    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
    form.TextTrayIconClick();
    QVERIFY(form.isShowing());
}

// Covers the two ways of refusing. The disabled pages are the lock, and they are checked before
// the question, so the prompt must still be empty after the first close.
void RunControlTest::closeCheck()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl"));

    // Locked: refused without a question.
    pages->setEnabled(false);
    // close() returns false when the window's close event was ignored.
    QVERIFY(!form.close());
    QVERIFY(room.prompt.asked.isEmpty());

    // Unlocked and answered No: refused after the question.
    pages->setEnabled(true);
    room.prompt.answer({false});
    QVERIFY(!form.close());
    QCOMPARE(room.prompt.asked, QStringList{QStringLiteral("确实要退出吗？")});
    QVERIFY(form.isVisible());
}

void RunControlTest::confirmedCloseDisconnectsClients()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    form.BtnStartClick();
    QTcpSocket client;
    QVERIFY(connectClient(client, room.serverPort()));

    // Closing a running room asks as well, so the answer is set first. One confirmation is enough
    // for the window, the listening port and the client's connection to go.
    room.prompt.answer({true});
    form.BtnExitClick();
    QVERIFY(!form.isVisible());
    QVERIFY(!form.host().protocolServer().isListening());
    QVERIFY(disconnected(client));
}

QTEST_MAIN(RunControlTest)
#include "tst_runcontrol.moc"
