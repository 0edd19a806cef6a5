// The settings tab: the administrator password change, the room parameters
// and switches loaded when the tab is shown, and their save.

#include "console/PasswordField.h"
#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "support/Controls.h"
#include "support/TestRoom.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

namespace {
// The exact prompt texts the tests expect. They are compared as a whole list with
// room.prompt.told, so a reworded, repeated or additional message fails the test.
const QString Mismatch = QStringLiteral("两次密码不符");
const QString WrongPassword = QStringLiteral("密码错误");
const QString Saved = QStringLiteral("参数修改成功,重起后生效");

// The settings tab of an activated main window, shown.
class SettingsTab
{
public:
    // Members are initialised in declaration order, and page_ is looked up through form_, so form_
    // has to stay declared before page_.
    explicit SettingsTab(TestRoom &room)
        : room_(room)
        , form_(room.activatedForm())
        , page_(find<QWidget>(&form_, "TabSheet5"))
    {
        // Selecting the page makes the form load its values, so a test must prepare the database
        // row before it constructs a SettingsTab. Changes made afterwards are not seen until the
        // tab is left and shown again.
        show();
    }

    void show() { find<QTabWidget>(&form_, "PageControl")->setCurrentWidget(page_); }
    // A tab widget signals only a real change of page, so calling show() again reloads nothing
    // unless leave() came first.
    void leave() { find<QTabWidget>(&form_, "PageControl")->setCurrentIndex(0); }

    TMainForm &form() const { return form_; }
    QLineEdit *edit(const char *name) const { return find<QLineEdit>(page_, name); }
    QSpinBox *spin(const char *name) const { return find<QSpinBox>(page_, name); }
    QCheckBox *box(const char *name) const { return find<QCheckBox>(page_, name); }
    // Clicks the button; returns once its database work is answered.
    void click(const char *button) const
    {
        ::click(page_, button);
        // A timeout only logs a warning here; the test goes on, and its own comparisons then
        // report the missing effect.
        if (!room_.settled())
            qWarning("SettingsTab: the desk did not answer in time");
    }
    QList<int> spins() const
    {
        // The order is BONUS, COUNTS, NOPOINT, the same as in storedRow().
        return {spin("SEditBonus")->value(), spin("SEditCounts")->value(), spin("SEditNoPoint")->value()};
    }
    QList<bool> boxes() const
    {
        return {box("CheckBox1")->isChecked(), box("CheckBox2")->isChecked(), box("CheckBox3")->isChecked(),
                box("CheckBox4")->isChecked()};
    }

private:
    // Only references and a plain pointer are kept, so the TestRoom must outlive this object. The
    // tests ensure that by declaring the room first.
    TestRoom &room_;
    TMainForm &form_;
    QWidget *page_;
};

// The id is the USERREG key, not the number shown in the combo box: administrator 001 is stored
// under 1000 and 003 under 3000.
QString storedPassword(TestRoom &room, int id)
{
    return room.scalar(QStringLiteral("SELECT CD FROM USERREG WHERE ID = ?"), {id});
}

// Gives the row as one string, for example "5 10 1 0001" for BONUS 5, COUNTS 10, NOPOINT 1 and
// only SYS4 on. The query does not filter by PORT, so it still finds the row after a test has
// moved it to another port.
QString storedRow(TestRoom &room)
{
    // Concatenating NULL in SQL gives NULL, so the three columns that may be empty are replaced by
    // the word null. The switches are not, so they must hold values.
    return room.scalar(QStringLiteral("SELECT coalesce(BONUS, 'null') || ' ' || coalesce(COUNTS, 'null') || ' '"
                                      " || coalesce(NOPOINT, 'null') || ' ' || SYS1 || SYS2 || SYS3 || SYS4 FROM SYSINI"));
}
} // namespace

// Each test function builds its own TestRoom, so no database or window state passes from one to
// the next. A slot ending in _data supplies the rows for the function of the same name.
class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controls();
    void changePassword_data();
    void changePassword();
    void passwordFieldsHoldTwentyBytes();
    void showingTheTabLoadsValues();
    void unsavedChangesAreDropped();
    void typedCharactersAreDiscarded();
    void tabKeyLeavesSpinEdits();
    void save_data();
    void save();
    void saveWithoutRoomRowFails();
    void savedSwitchesApplyAtOnce();
};

void SettingsTest::controls()
{
    TestRoom room;
    SettingsTab tab(room);
    auto *numbers = find<QComboBox>(find<QWidget>(&tab.form(), "TabSheet5"), "ComboBox1");
    QVERIFY(!numbers->isEditable());
    QCOMPARE(numbers->count(), 5);
    QCOMPARE(numbers->itemText(4), QStringLiteral("005"));
    QCOMPARE(numbers->currentText(), QStringLiteral("001"));
    for (const char *name : {"EditPswd", "EditNPswd", "EditNPswd2"})
        QCOMPARE(tab.edit(name)->echoMode(), QLineEdit::Password);
    QCOMPARE((QList<int>{tab.spin("SEditBonus")->minimum(), tab.spin("SEditBonus")->maximum(),
                         tab.spin("SEditCounts")->minimum(), tab.spin("SEditCounts")->maximum(),
                         tab.spin("SEditNoPoint")->minimum(), tab.spin("SEditNoPoint")->maximum()}),
             (QList<int>{0, 10, 0, 100, 1, 10}));
    // isVisible() is true only when all parents are visible too. The check on CheckBox4 below
    // shows that the page really is on screen, which gives the two hidden results their meaning.
    QVERIFY(!tab.spin("SEditNoPoint")->isVisible());
    QVERIFY(!tab.box("CheckBox1")->isVisible());
    QVERIFY(tab.box("CheckBox4")->isVisible());
    QCOMPARE(tab.box("CheckBox4")->text(), QStringLiteral("隐藏梭哈服务器后自动锁定"));
}

void SettingsTest::changePassword_data()
{
    // Administrator 001 has "Secret", 003 has "it's;3"; 005 has no row.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QStringList>("stored"); // 1000, 3000
    // Whether the three password fields are blank afterwards; if not, they must still hold what
    // was typed.
    QTest::addColumn<bool>("emptied");
    const QStringList unchanged{"Secret", "it's;3"};
    QTest::newRow("changed") << "001" << "Secret" << "new1" << "new1" << QStringLiteral("密码修改成功") << QStringList{"new1", "it's;3"} << true;
    QTest::newRow("other administrator") << "003" << "it's;3" << "新密码" << "新密码" << QStringLiteral("密码修改成功") << QStringList{"Secret", QStringLiteral("新密码")} << true;
    // Two empty entries count as matching, so the empty string is stored as the new password.
    QTest::newRow("empty new password is stored") << "001" << "Secret" << "" << "" << QStringLiteral("密码修改成功") << QStringList{"", "it's;3"} << true;
    // The new entries agree here, yet the answer is the mismatch text and not the wrong-password
    // one: an empty current password is turned down before it is compared with the stored one.
    QTest::newRow("empty current before a match") << "001" << "" << "new1" << "new1" << Mismatch << unchanged << false;
    QTest::newRow("new passwords differ") << "001" << "Secret" << "new1" << "new2" << Mismatch << unchanged << false;
    QTest::newRow("new passwords differ in case") << "001" << "Secret" << "new1" << "NEW1" << Mismatch << unchanged << false;
    QTest::newRow("wrong current") << "001" << "secret!" << "new1" << "new1" << WrongPassword << unchanged << false;
    QTest::newRow("current in other case") << "001" << "SECRET" << "new1" << "new1" << WrongPassword << unchanged << false;
    // A missing row gives the same answer as a wrong password. The row count at the end of
    // changePassword() also proves that no row was created for 005.
    QTest::newRow("administrator without row") << "005" << "x" << "new1" << "new1" << WrongPassword << unchanged << false;
}

void SettingsTest::changePassword()
{
    QFETCH(QString, number);
    QFETCH(QString, current);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, told);
    QFETCH(QStringList, stored);
    QFETCH(bool, emptied);
    TestRoom room;
    room.setAdminPassword(1000, QStringLiteral("Secret"));
    room.setAdminPassword(3000, QStringLiteral("it's;3"));
    SettingsTab tab(room);
    // On a combo box that is not editable, setCurrentText() selects the matching item and does
    // nothing if there is none, so the number must be one of the five listed.
    find<QComboBox>(find<QWidget>(&tab.form(), "TabSheet5"), "ComboBox1")->setCurrentText(number);
    tab.edit("EditPswd")->setText(current);
    tab.edit("EditNPswd")->setText(first);
    tab.edit("EditNPswd2")->setText(second);
    tab.click("BtnYes");
    QCOMPARE(room.prompt.told, QStringList{told});
    // Both administrators are read back, so a change written to the wrong row is caught as well.
    QCOMPARE((QStringList{storedPassword(room, 1000), storedPassword(room, 3000)}), stored);
    const QStringList fields{tab.edit("EditPswd")->text(), tab.edit("EditNPswd")->text(), tab.edit("EditNPswd2")->text()};
    const QStringList expected = emptied ? QStringList{"", "", ""} : QStringList{current, first, second};
    QCOMPARE(fields, expected);
    QCOMPARE(room.scalar(QStringLiteral("SELECT COUNT(*) FROM USERREG")), QStringLiteral("2"));
}

void SettingsTest::passwordFieldsHoldTwentyBytes()
{
    TestRoom room;
    SettingsTab tab(room);
    QLineEdit *edit = tab.edit("EditNPswd");
    // Eleven Chinese characters are pasted and ten are kept: each counts as two bytes, so ten fill
    // the limit of twenty.
    QApplication::clipboard()->setText(QStringLiteral("一二三四五六七八九十壹"));
    edit->paste();
    QCOMPARE(edit->text(), QStringLiteral("一二三四五六七八九十"));
    // Nineteen letters leave room for one byte. The two-byte character typed next would make 21
    // and is refused whole, while the t after it makes exactly 20 and is accepted.
    edit->setText(QStringLiteral("abcdefghijklmnopqrs"));
    edit->end(false);
    typeText(edit, QStringLiteral("中t"));
    QCOMPARE(edit->text(), QStringLiteral("abcdefghijklmnopqrst"));
}

void SettingsTest::showingTheTabLoadsValues()
{
    TestRoom room(TestRoom::withSwitches(1, 2, 0, 1));
    SettingsTab tab(room);
    // 5, 10 and 1 are the values a TestRoom row starts with; the other tests count their steps
    // from them.
    QCOMPARE(tab.spins(), (QList<int>{5, 10, 1}));
    // Only exactly 1 is on.
    QCOMPARE(tab.boxes(), (QList<bool>{true, false, false, true}));
}

void SettingsTest::unsavedChangesAreDropped()
{
    TestRoom room;
    SettingsTab tab(room);
    QTest::keyClick(tab.spin("SEditBonus"), Qt::Key_Up);
    tab.box("CheckBox3")->setChecked(true);
    // Proves that the key press moved the value from 5 to 6; otherwise the check for 5 after
    // reloading would pass without testing anything.
    QCOMPARE(tab.spins().first(), 6);
    tab.leave();
    tab.show();
    QCOMPARE(tab.spins().first(), 5);
    QVERIFY(!tab.box("CheckBox3")->isChecked());
}

void SettingsTest::typedCharactersAreDiscarded()
{
    TestRoom room;
    SettingsTab tab(room);
    QSpinBox *counts = tab.spin("SEditCounts");
    // None of these keys may alter the text, neither the digit, which a spin box normally accepts,
    // nor the two deleting keys.
    QTest::keyClicks(counts, "7a-");
    QTest::keyClick(counts, Qt::Key_Backspace);
    QTest::keyClick(counts, Qt::Key_Delete);
    QCOMPARE(counts->text(), QStringLiteral("10"));
    QTest::keyClick(counts, Qt::Key_Down);
    QCOMPARE(counts->value(), 9);
    // One step at a time, whatever modifier is held.
    QTest::keyClick(counts, Qt::Key_Up, Qt::ControlModifier);
    // Qt normally takes a larger step while Ctrl is held; a step of ten from 9 would give 19 here.
    QCOMPARE(counts->value(), 10);
}

void SettingsTest::tabKeyLeavesSpinEdits()
{
    // Typing is discarded in a spin edit, moving on with Tab is not; the
    // hidden SEditNoPoint is passed over.
    TestRoom room;
    SettingsTab tab(room);
    tab.form().activateWindow();
    // Keyboard focus exists only in an active window. Without this wait focusWidget() could return
    // null and the key clicks would have no target.
    QVERIFY(QTest::qWaitForWindowActive(&tab.form()));
    tab.spin("SEditBonus")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("SEditCounts"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // CheckBox1 is hidden as well, so the next stop after SEditCounts is CheckBox2.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("CheckBox2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("SEditCounts"));
}

void SettingsTest::save_data()
{
    // The row as stored before the tab is shown, what the operator does, and
    // the row afterwards: "BONUS COUNTS NOPOINT SYS1SYS2SYS3SYS4".
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("steps"); // "ticks", or keys pressed as "spin:key"
    QTest::addColumn<QString>("saved");
    // CheckBox1 is not visible, yet its switch is loaded and written back, so a stored SYS1 of 1
    // survives a save.
    QTest::newRow("nothing touched") << "UPDATE SYSINI SET SYS1 = 1" << "" << "5 10 1 1000";
    // The 2 is loaded as an unticked box, and the save writes the state of the box: SYS2 becomes 0
    // while SYS3 stays 1.
    QTest::newRow("switch stored as 2 saved as 0") << "UPDATE SYSINI SET SYS2 = 2, SYS3 = 1" << "" << "5 10 1 0010";
    QTest::newRow("boxes ticked") << "" << "ticks" << "5 10 1 0111";
    QTest::newRow("values stepped") << "" << "SEditBonus:Up SEditCounts:Up" << "6 11 1 0000";
    // A spin box shows an out-of-range value clamped; untouched, the stored
    // value goes back as it was (one a room can run with).
    QTest::newRow("values outside the ranges kept") << "UPDATE SYSINI SET BONUS = 50, COUNTS = 500, NOPOINT = 0" << "" << "50 500 0 0000";
    QTest::newRow("empty NOPOINT kept") << "UPDATE SYSINI SET NOPOINT = NULL" << "" << "5 10 null 0000";
    // BONUS 50 is shown as 10 and COUNTS 500 as 100, the upper limits, so one step down gives 9
    // and 99 rather than 49 and 499.
    QTest::newRow("stepping starts from the value shown")
        << "UPDATE SYSINI SET BONUS = 50, COUNTS = 500" << "SEditBonus:Down SEditCounts:Down" << "9 99 1 0000";
    // 50 is shown as 10, already the maximum, so Up changes nothing. The spin box counts as
    // untouched and the stored 50 is written back.
    QTest::newRow("a step that cannot move keeps the value") << "UPDATE SYSINI SET BONUS = 50" << "SEditBonus:Up" << "50 10 1 0000";
}

void SettingsTest::save()
{
    QFETCH(QString, stored);
    QFETCH(QString, steps);
    QFETCH(QString, saved);
    TestRoom room;
    // Must run before the tab is constructed, because showing it is what loads the row.
    if (!stored.isEmpty())
        room.execute(stored);
    SettingsTab tab(room);
    if (steps == QLatin1String("ticks")) {
        // The click lands near the left edge, on the tick mark. The middle of a wide check box may
        // lie beyond its text, where a click does not toggle it.
        for (const char *box : {"CheckBox2", "CheckBox3", "CheckBox4"})
            QTest::mouseClick(tab.box(box), Qt::LeftButton, {}, QPoint(5, tab.box(box)->height() / 2));
    } else {
        // Skipping empty parts makes an empty steps string run no loop at all; a single empty part
        // would have no key at parts[1].
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList parts = step.split(QLatin1Char(':'));
            QTest::keyClick(tab.spin(parts[0].toLatin1().constData()), parts[1] == QLatin1String("Up") ? Qt::Key_Up : Qt::Key_Down);
        }
    }
    tab.click("BtnSetYes");
    QCOMPARE(room.prompt.told, QStringList{Saved});
    QCOMPARE(storedRow(room), saved);
    // Saving again writes the same row: what was saved is remembered.
    tab.leave();
    tab.show();
    tab.click("BtnSetYes");
    QCOMPARE(storedRow(room), saved);
    // The saves must also leave nothing in the form's error display.
    QVERIFY(tab.form().errorDisplay().texts().isEmpty());
}

void SettingsTest::saveWithoutRoomRowFails()
{
    {
        // No row from the start: nothing was loaded, nothing is written.
        TestRoom room;
        // The room looks up its row by port, so moving the row to port 1 leaves the room without
        // one while the row stays readable for storedRow().
        room.execute(QStringLiteral("UPDATE SYSINI SET PORT = 1"));
        SettingsTab tab(room);
        tab.click("BtnSetYes");
        QCOMPARE(room.prompt.told, QStringList{QStringLiteral("参数修改错误")});
        QCOMPARE(storedRow(room), QStringLiteral("5 10 1 0000"));
        // Only the start-up's word that the port has no room.
        QCOMPARE(tab.form().errorDisplay().texts().size(), 1);
        QVERIFY(tab.form().errorDisplay().texts().first().contains(QStringLiteral("no room of port")));
    }
    // The row went away while the room runs: memory stays as it was.
    TestRoom room(TestRoom::withSwitches(0, 0, 0, 1));
    SettingsTab tab(room);
    // Done after the tab has loaded its values, so only the save finds the row gone.
    room.execute(QStringLiteral("UPDATE SYSINI SET PORT = 1"));
    tab.box("CheckBox4")->setChecked(false);
    QTest::keyClick(tab.spin("SEditBonus"), Qt::Key_Up);
    tab.click("BtnSetYes");
    QCOMPARE(room.prompt.told, QStringList{QStringLiteral("参数修改错误")});
    // The box was unticked, but the switch in memory follows only a successful save, so it is
    // still 1.
    QCOMPARE(tab.form().settings().SYS4, 1);
    QCOMPARE(storedRow(room), QStringLiteral("5 10 1 0001"));
    // The step was not saved: a save that succeeds later still writes it.
    room.execute(QStringLiteral("UPDATE SYSINI SET PORT = ?"), {room.port()});
    tab.click("BtnSetYes");
    // Both pending edits arrive with this save: BONUS goes from 5 to 6 and SYS4 from 1 to 0.
    QCOMPARE(storedRow(room), QStringLiteral("6 10 1 0000"));
}

void SettingsTest::savedSwitchesApplyAtOnce()
{
    TestRoom room;
    SettingsTab tab(room);
    tab.box("CheckBox4")->setChecked(true);
    tab.box("CheckBox2")->setChecked(true);
    QTest::keyClick(tab.spin("SEditBonus"), Qt::Key_Up);
    tab.click("BtnSetYes");
    const ServerSettings &settings = tab.form().settings();
    QCOMPARE((QList<qint32>{settings.SYS1, settings.SYS2, settings.SYS3, settings.SYS4}), (QList<qint32>{0, 1, 0, 1}));
    // The other parameters take effect at the next start; the tab shows them now.
    QCOMPARE(settings.BONUS, ServerSettings::Parameter(5));
    tab.leave();
    tab.show();
    QCOMPARE(tab.spins().first(), 6);
    // Hiding the window now locks the console.
    tab.form().hideWindow();
    // The lock follows from CheckBox4, saved above as SYS4 = 1, without a restart in between.
    QVERIFY(tab.form().isLocked());
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
