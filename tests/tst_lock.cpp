// The console lock: the controls it drives, the unlock dialog with its exact
// password check, the lock on hiding, and what still works while locked.

#include "common/Rounding.h"
#include "console/TLockForm.h"
#include "protocol/ProtocolServer.h"
#include "server/TMainForm.h"
#include "support/Controls.h"
#include "support/TestRoom.h"
#include "support/Wait.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {
// Enabled states of PageControl, BtnLock, N1, N9, N10, N17, N18.
QList<bool> lockControls(const TMainForm &form)
{
    // Controls are looked up by object name, and the order of this list has to match Unlocked and
    // Locked below, since QCOMPARE compares them index by index.
    QList<bool> states{find<QTabWidget>(&form, "PageControl")->isEnabled(), find<QPushButton>(&form, "BtnLock")->isEnabled()};
    for (const char *item : {"N1", "N9", "N10", "N17", "N18"})
        states << find<QAction>(&form, item)->isEnabled();
    return states;
}

// Locked is the exact inverse of Unlocked. A mismatch reported at index 4 is N10, and one at index
// 6 is N18: the two entries that are off while unlocked.
const QList<bool> Unlocked{true, true, true, true, false, true, false};
const QList<bool> Locked{false, false, false, false, true, false, true};

void lockThrough(TMainForm &form, const QString &control)
{
    if (control == QLatin1String("BtnLock"))
        click(&form, "BtnLock");
    else
        find<QAction>(&form, control.toLatin1().constData())->trigger();
}

// Opens the unlock dialog through "解锁" and runs the step inside its modal
// loop once it is active. A dialog still open after the step is closed with
// "取消". True when it was still open.
bool withUnlockDialog(TMainForm &form, const std::function<void(TLockForm &)> &step)
{
    TLockForm &dialog = form.lockForm();
    bool stillOpen = false;
    // Queued before the trigger below, because that call returns only when the modal dialog has
    // closed. The zero timer fires inside the dialog's own event loop; queued afterwards, the step
    // would run too late to find the dialog open.
    QTimer::singleShot(0, &dialog, [&] {
        // The window is active a moment before the dialog hears of it.
        if (!Wait::until([&] { return dialog.isActiveWindow(); }))
            qWarning("the unlock dialog did not become active");
        // A failing QVERIFY inside a step returns from the step alone, so the lines below still
        // run and close the dialog. Without that the modal loop would go on and the test would
        // hang.
        step(dialog);
        // Read before the cancel click, which hides the dialog and would make every result false.
        stillOpen = dialog.isVisible();
        if (stillOpen)
            click(&dialog, "BtnCannot");
    });
    find<QAction>(&form, "N10")->trigger();
    return stillOpen;
}

QLineEdit *passwordField(const TLockForm &dialog)
{
    return find<QLineEdit>(&dialog, "EditPswd");
}
} // namespace

// Each test function builds its own TestRoom, and a data-driven one does so for every row, so
// passwords, lock state and recorded prompts do not carry over.
class LockTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lockDrivesControls_data();
    void lockDrivesControls();
    void unlock_data();
    void unlock();
    void dialogLooksAndKeepsSelection();
    void cancelCloseBoxAndEscapeKeepLocked();
    void hidingLocksWhenSys4IsOne_data();
    void hidingLocksWhenSys4IsOne();
    void trayRunControlWorksWhileLocked();
    void closeRefusedOnlyWhileLocked();
};

void LockTest::lockDrivesControls_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("button") << "BtnLock";
    QTest::newRow("main menu") << "N9";
    QTest::newRow("tray menu") << "N17";
}

void LockTest::lockDrivesControls()
{
    QFETCH(QString, control);
    TestRoom room;
    TMainForm &form = room.activatedForm();
    QCOMPARE(lockControls(form), Unlocked);
    QVERIFY(!form.isLocked());
    lockThrough(form, control);
    QCOMPARE(lockControls(form), Locked);
    QVERIFY(form.isLocked());
    for (const char *tab : {"TabSheet3", "TabSheet4", "TabSheet5", "TabSheet6"})
        QVERIFY(!find<QWidget>(&form, tab)->isEnabled());
    // The run control, the menus "安全" and "帮助" and the tray's other items stay as they were.
    for (const char *item : {"N11", "N5", "N12", "N13", "N15"})
        QVERIFY(find<QAction>(&form, item)->isEnabled());
}

void LockTest::unlock_data()
{
    // 001 has "pass1", 002 an empty password, 003 "Pass3"; 004 and 005 are not offered.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enter"); // the Enter key instead of "确定"
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QStringList>("told");
    // The expected messages tell a refusal from an ignored entry: both leave the form locked, but
    // only a refusal says something.
    const QStringList none;
    const QStringList wrong{QStringLiteral("密码错误")};
    QTest::newRow("right password") << "001" << "pass1" << false << true << none;
    QTest::newRow("Enter runs the check") << "003" << "Pass3" << true << true << none;
    QTest::newRow("other letter case") << "003" << "pass3" << false << false << wrong;
    QTest::newRow("trailing space") << "001" << "pass1 " << true << false << wrong;
    QTest::newRow("password of another administrator") << "001" << "Pass3" << false << false << wrong;
    QTest::newRow("empty entry is ignored") << "001" << "" << false << false << none;
    // Typed and stored password are equal here, both empty, and still nothing unlocks and nothing
    // is told. A plain comparison of the two would fail this row.
    QTest::newRow("empty stored password cannot unlock") << "002" << "" << true << false << none;
    QTest::newRow("anything else against an empty one") << "002" << "x" << false << false << wrong;
}

void LockTest::unlock()
{
    QFETCH(QString, number);
    QFETCH(QString, typed);
    QFETCH(bool, enter);
    QFETCH(bool, unlocked);
    QFETCH(QStringList, told);
    TestRoom room;
    room.setAdminPassword(1000, QStringLiteral("pass1"));
    // QString("") is empty but not null, unlike QString().
    room.setAdminPassword(2000, QString(""));
    room.setAdminPassword(3000, QStringLiteral("Pass3"));
    TMainForm &form = room.activatedForm();
    form.BtnLockClick();

    QString left;
    const bool stillOpen = withUnlockDialog(form, [&](TLockForm &dialog) {
        find<QComboBox>(&dialog, "ComboBox1")->setCurrentText(number);
        QLineEdit *password = passwordField(dialog);
        typeText(password, typed);
        if (enter)
            QTest::keyClick(password, Qt::Key_Return);
        else
            click(&dialog, "BtnOK");
        // Lets the check finish before the field is read here and the dialog's visibility is read
        // in withUnlockDialog.
        QVERIFY(room.settled());
        left = password->text();
    });
    // The dialog closes by itself only on success. For "002" with an empty entry, unlocked is
    // false, so it must still be open, with no message told and the controls still Locked.
    QCOMPARE(stillOpen, !unlocked);
    QCOMPARE(room.prompt.told, told);
    QCOMPARE(lockControls(form), unlocked ? Unlocked : Locked);
    // A refused entry is wiped once its message is closed.
    if (!told.isEmpty())
        QCOMPARE(left, QString());
}

void LockTest::dialogLooksAndKeepsSelection()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    TLockForm &dialog = form.lockForm();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("解锁"));
    QCOMPARE(dialog.size(), QSize(237, 153));
    // Centred on the whole screen: size() includes the space that panels take, which
    // availableSize() would leave out.
    QCOMPARE(dialog.pos(), centredOrigin(QGuiApplication::primaryScreen()->size(), QSize(237, 153)));
    auto *numbers = find<QComboBox>(&dialog, "ComboBox1");
    QVERIFY(!numbers->isEditable());
    QCOMPARE(numbers->count(), 3);
    QCOMPARE(numbers->itemText(2), QStringLiteral("003"));
    QCOMPARE(numbers->currentText(), QStringLiteral("001"));
    QCOMPARE(passwordField(dialog)->echoMode(), QLineEdit::Password);
    QCOMPARE(find<QPushButton>(&dialog, "BtnOK")->text(), QStringLiteral("确定"));
    QCOMPARE(find<QPushButton>(&dialog, "BtnCannot")->text(), QStringLiteral("取消"));

    // While unlocked the dialog cannot be opened: both "解锁" items are off.
    QVERIFY(!find<QAction>(&form, "N10")->isEnabled());
    QVERIFY(!find<QAction>(&form, "N18")->isEnabled());

    // Needed first, since N10 opens the dialog and is enabled only while locked.
    form.BtnLockClick();
    // Put in while the dialog is hidden, so the empty field seen in the step below shows that
    // opening wipes it.
    passwordField(dialog)->setText(QStringLiteral("left over"));
    withUnlockDialog(form, [&](TLockForm &open) {
        QVERIFY(open.isModal());
        QCOMPARE(passwordField(open)->text(), QString());
        QCOMPARE(QApplication::focusWidget(), passwordField(open));
        numbers->setCurrentText(QStringLiteral("003"));
        typeText(passwordField(open), QStringLiteral("abc"));
    });
    // The same dialog object opens again after the helper cancelled it: the chosen "003" is kept,
    // while the typed "abc" is gone.
    withUnlockDialog(form, [&](TLockForm &open) {
        QCOMPARE(numbers->currentText(), QStringLiteral("003"));
        QCOMPARE(passwordField(open)->text(), QString());
    });
}

void LockTest::cancelCloseBoxAndEscapeKeepLocked()
{
    TestRoom room;
    room.setAdminPassword(1000, QStringLiteral("pass1"));
    TMainForm &form = room.activatedForm();
    form.BtnLockClick();
    // Starts as true so that the check below also fails if the step never runs.
    bool closedByEscape = true;
    withUnlockDialog(form, [&](TLockForm &dialog) {
        // The right password is typed, so a form that stays locked shows that leaving the dialog
        // this way does not run the check.
        typeText(passwordField(dialog), QStringLiteral("pass1"));
        QTest::keyClick(passwordField(dialog), Qt::Key_Escape);
        closedByEscape = !dialog.isVisible();
        click(&dialog, "BtnCannot");
    });
    QVERIFY(!closedByEscape);
    QCOMPARE(lockControls(form), Locked);
    withUnlockDialog(form, [&](TLockForm &dialog) {
        typeText(passwordField(dialog), QStringLiteral("pass1"));
        dialog.close();
    });
    QCOMPARE(lockControls(form), Locked);
    QVERIFY(room.prompt.told.isEmpty());
}

void LockTest::hidingLocksWhenSys4IsOne_data()
{
    QTest::addColumn<qint32>("sys4");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("locks");
    QTest::newRow("on, tray click") << 1 << true << true;
    QTest::newRow("on, minimised without tray") << 1 << false << true;
    QTest::newRow("off") << 0 << true << false;
    // Only the value 1 switches the lock on; a test for non-zero would fail this row.
    QTest::newRow("2 is not on") << 2 << true << false;
}

void LockTest::hidingLocksWhenSys4IsOne()
{
    QFETCH(qint32, sys4);
    QFETCH(bool, tray);
    QFETCH(bool, locks);
    TestRoom room(TestRoom::withSwitches(0, 0, 0, sys4));
    TMainForm &form = room.activatedForm(tray);
    // The same call toggles the window: the first hides it, the second shows it. Showing changes
    // no lock state, so both comparisons expect the same list.
    form.TextTrayIconClick();
    QVERIFY(!form.isShowing());
    QCOMPARE(lockControls(form), locks ? Locked : Unlocked);
    form.TextTrayIconClick();
    QVERIFY(form.isShowing());
    QCOMPARE(lockControls(form), locks ? Locked : Unlocked);
    // Hiding a locked window leaves it locked.
    form.BtnLockClick();
    // In the rows where hiding does not lock, this shows that it does not undo a lock set by hand
    // either.
    form.TextTrayIconClick();
    QCOMPARE(lockControls(form), Locked);
}

void LockTest::trayRunControlWorksWhileLocked()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    find<QAction>(&form, "N15")->trigger();
    QVERIFY(form.host().protocolServer().isListening());
    form.BtnLockClick();
    QVERIFY(find<QAction>(&form, "N16")->isEnabled());
    // The answer is lined up beforehand because the question comes up during the trigger.
    room.prompt.answer({true});
    find<QAction>(&form, "N16")->trigger();
    QCOMPARE(room.prompt.asked, QStringList{QStringLiteral("确实要停止吗？")});
    QVERIFY(!form.host().protocolServer().isListening());
    QCOMPARE(find<QPushButton>(&form, "BtnStart")->text(), QStringLiteral("启动"));
    find<QAction>(&form, "N15")->trigger();
    QVERIFY(form.host().protocolServer().isListening());
    QCOMPARE(lockControls(form), Locked);
}

void LockTest::closeRefusedOnlyWhileLocked()
{
    TestRoom room;
    room.setAdminPassword(1000, QStringLiteral("pass1"));
    TMainForm &form = room.activatedForm();
    form.BtnLockClick();
    // N13 stays enabled while locked, but neither it nor close() gets as far as the exit question,
    // so both prompt lists stay empty.
    find<QAction>(&form, "N13")->trigger();
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QVERIFY(room.prompt.asked.isEmpty());
    QVERIFY(room.prompt.told.isEmpty());

    withUnlockDialog(form, [&](TLockForm &dialog) {
        typeText(passwordField(dialog), QStringLiteral("pass1"));
        // Key_Enter is the keypad key; unlock() sends Key_Return, so both are covered.
        QTest::keyClick(passwordField(dialog), Qt::Key_Enter);
        QVERIFY(room.settled());
    });
    // Still false, but for another reason: the form is unlocked and the question was not answered
    // with yes. The single entry in asked tells the two refusals apart.
    QVERIFY(!form.close());
    QCOMPARE(room.prompt.asked, QStringList{QStringLiteral("确实要退出吗？")});
}

QTEST_MAIN(LockTest)
#include "tst_lock.moc"
