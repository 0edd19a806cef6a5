// The points tab: lookups on leaving a name field, the checks of add,
// subtract and transfer in their order, the confirmations, the statements
// against the stored balances, and the re-reads.

#include "console/OperatorPrompt.h"
#include "console/PointsPage.h"
#include "console/QtTranslations.h"
#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "support/Controls.h"
#include "support/TestRoom.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {
// Drives the points tab of a real main window by mouse and keyboard. After each action the tests
// compare what the operator was told and asked, what the database holds and what the fields show.
// A test adds its accounts, builds a PointsTab, types names and leaves their fields so that the
// lookups run, sets the prompt's answer and clicks a button. Several rows change the database
// between lookup and click, which separates the check against the shown balance from the one made
// by the statement. The strings here are compared word for word with what room.prompt recorded.
const QString NoUser = QStringLiteral("用户名不存在");
const QString NoAmount = QStringLiteral("请填写点数");
const QString UserShort = QStringLiteral("该用户点数不足，不能进行此操作");
const QString SourceShort = QStringLiteral("源用户点数不足，不能进行此操作");
const QString AskAdd = QStringLiteral("确实要加上吗？");
const QString AskCut = QStringLiteral("确实要减去吗？");
const QString AskMove = QStringLiteral("确实要转移吗？");

// The points tab of an activated, active main window, driven by mouse and
// keyboard as the operator does.
class PointsTab
{
public:
    // Activates the window before the tab is shown, because focus changes, and the lookups that
    // hang on them, need an active window. The outcome is only stored: a QVERIFY here would leave
    // the constructor but not the test.
    explicit PointsTab(TestRoom &room)
        : room_(room)
        , form_(room.activatedForm())
        , page_(find<QWidget>(&form_, "TabSheet4"))
    {
        form_.activateWindow();
        active_ = QTest::qWaitForWindowActive(&form_);
        find<QTabWidget>(&form_, "PageControl")->setCurrentWidget(page_);
    }

    // Tests verify this first. Without an active window the focus checks and lookups would fail
    // for reasons that have nothing to do with the tab.
    bool isActive() const { return active_; }
    QWidget *page() const { return page_; }
    TMainForm &form() const { return form_; }
    QLineEdit *edit(const char *name) const { return find<QLineEdit>(page_, name); }
    QString text(const char *name) const { return edit(name)->text(); }

    // Gives the field the focus and types the text over its old one, once
    // what the focus change asked for is answered.
    void type(const char *field, const QString &text)
    {
        QLineEdit *target = edit(field);
        QTest::mouseClick(target, Qt::LeftButton);
        settle();
        target->clear();
        typeText(target, text);
    }

    // Types the name and leaves the field by clicking the next field.
    void enterName(const char *field, const QString &name, const char *next)
    {
        type(field, name);
        QTest::mouseClick(edit(next), Qt::LeftButton);
        settle();
    }

    // Clicks the button; returns once its database work is answered.
    void click(const char *button)
    {
        ::click(page_, button);
        settle();
    }

    // Reads the table itself, so a wrong display cannot hide a wrong balance. The name is bound as
    // a parameter, which lets names with an apostrophe through.
    QString stored(const QString &name) const
    {
        return room_.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = ?"), {name});
    }

private:
    void settle()
    {
        if (!room_.settled())
            qWarning("PointsTab: the desk did not answer in time");
    }

    // Held by reference, so the room has to be declared before the tab in a test and outlive it.
    TestRoom &room_;
    TMainForm &form_;
    QWidget *page_;
    bool active_ = false;
};
} // namespace

class PointsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showingTheTabFocusesUserName();
    void tabKeyFollowsKeyboardOrder_data();
    void tabKeyFollowsKeyboardOrder();
    void addAndSubtract_data();
    void addAndSubtract();
    void clickRightAfterTypingLooksUpFirst();
    void transfer_data();
    void transfer();
    void amountThatIsNoWholeNumberStops_data();
    void amountThatIsNoWholeNumberStops();
    void amountFieldsTakeDigitsOnly_data();
    void amountFieldsTakeDigitsOnly();
    void lengthLimitsCountGbkBytes_data();
    void lengthLimitsCountGbkBytes();
    void nameWithApostropheIsFound();
    void confirmationButtonsReadChinese();
};

// No field is clicked here: the focus must come from showing the tab alone. The balance fields are
// disabled as well as read-only, which keeps them out of the Tab order.
void PointsTest::showingTheTabFocusesUserName()
{
    TestRoom room;
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    QCOMPARE(QApplication::focusWidget(), tab.edit("EditUser"));
    for (const char *display : {"EditCounts", "EditCounts1", "EditCounts2"}) {
        QVERIFY(tab.edit(display)->isReadOnly());
        QVERIFY(!tab.edit(display)->isEnabled());
    }
    QCOMPARE(find<QPushButton>(tab.page(), "BtnAdd")->text(), QStringLiteral("加"));
    QCOMPARE(find<QPushButton>(tab.page(), "BtnCut")->text(), QStringLiteral("减"));
    QCOMPARE(find<QPushButton>(tab.page(), "BtnOK")->text(), QStringLiteral("转移"));
}

void PointsTest::tabKeyFollowsKeyboardOrder_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("order");
    const QStringList forward{"EditUser", "EditAdd", "BtnAdd", "BtnCut", "EditUser1", "EditUser2", "EditMove", "BtnOK"};
    QStringList backward = forward;
    std::reverse(backward.begin(), backward.end());
    QTest::newRow("Tab") << int(Qt::Key_Tab) << forward;
    // Qt reports Shift+Tab as a key of its own, Backtab. One reversed list serves the way back, so
    // both directions follow the same order.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << backward;
}

void PointsTest::tabKeyFollowsKeyboardOrder()
{
    QFETCH(int, key);
    QFETCH(QStringList, order);
    TestRoom room;
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    // The amount fields take digits only, yet the Tab key still moves on.
    find<QWidget>(tab.page(), order.first().toLatin1().constData())->setFocus();
    // Starts at 1 because the first control was given the focus by hand. The key goes to whatever
    // has the focus now, so a wrong hop fails at the step where it happens.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
}

// The rows fix the order of the checks: the name, then the amount, for a subtraction also the
// shown balance, then the question, and last the statement with its own limits. A refusal before
// the question leaves asked empty; one by the statement leaves it filled.
void PointsTest::addAndSubtract_data()
{
    // alice holds 100 in every row.
    QTest::addColumn<QStringList>("names");    // typed into EditUser and left, in turn
    QTest::addColumn<QString>("amount");       // typed into EditAdd
    QTest::addColumn<QString>("meanwhile");    // a statement run after the lookups
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("amountAfter");

    const QStringList alice{QStringLiteral("alice")};
    const QStringList none;
    const QString stay;
    // 100 and 30 make 130, in the table and in the display that is read again; success also
    // empties the amount.
    QTest::newRow("add") << alice << "30" << stay << "BtnAdd" << true << none << QStringList{AskAdd} << "130" << "130" << "";
    // An answer of No keeps the amount in its field, so it need not be typed again.
    QTest::newRow("add answered No") << alice << "30" << stay << "BtnAdd" << false << none << QStringList{AskAdd} << "100" << "100" << "30";
    // The field is left twice, so the second lookup has to undo what the first one found;
    // otherwise alice would still get the points.
    QTest::newRow("add to a name left empty") << QStringList{"alice", ""} << "30" << stay << "BtnAdd" << true << QStringList{NoUser} << none << "100" << "" << "30";
    QTest::newRow("add to an unknown name") << QStringList{"nobody"} << "30" << stay << "BtnAdd" << true << QStringList{NoUser} << none << "100" << "" << "30";
    QTest::newRow("add nothing") << alice << "" << stay << "BtnAdd" << true << QStringList{NoAmount} << none << "100" << "100" << "";
    QTest::newRow("unknown name before empty amount") << QStringList{"nobody"} << "" << stay << "BtnAdd" << true << QStringList{NoUser} << none << "100" << "" << "";
    // The lookup showed 100 and the table then changes to 120. Adding 0 cannot alter that, so a
    // display of 120 proves the re-read.
    QTest::newRow("add 0 still re-reads") << alice << "0" << "UPDATE USERDATA SET Counts = 120" << "BtnAdd" << true << none << QStringList{AskAdd} << "120" << "120" << "";
    QTest::newRow("add 007") << alice << "007" << stay << "BtnAdd" << true << none << QStringList{AskAdd} << "107" << "107" << "";
    // The lookup and the statement both find alice under ALICE.
    QTest::newRow("add in other letter case") << QStringList{"ALICE"} << "5" << stay << "BtnAdd" << true << none << QStringList{AskAdd} << "105" << "105" << "";
    // 100 and 2147483547 make 2147483647, the largest signed 32-bit number, which is still
    // allowed.
    QTest::newRow("add up to the largest balance") << alice << "2147483547" << stay << "BtnAdd" << true << none << QStringList{AskAdd} << "2147483647" << "2147483647" << "";
    // One point more would make 2147483648. The refusal comes after the question, and balance,
    // display and amount stay as they were.
    QTest::newRow("add beyond the largest balance")
        << alice << "2147483548" << stay << "BtnAdd" << true
        << QStringList{QStringLiteral("加上后该用户点数将超过 2147483647，不能进行此操作")} << QStringList{AskAdd} << "100" << "100" << "2147483548";
    // The amount alone is beyond 32 bits, yet adding reports the balance limit and not a
    // conversion error as subtracting does.
    QTest::newRow("add ten nines") << alice << "9999999999" << stay << "BtnAdd" << true
        << QStringList{QStringLiteral("加上后该用户点数将超过 2147483647，不能进行此操作")} << QStringList{AskAdd} << "100" << "100" << "9999999999";
    QTest::newRow("subtract") << alice << "30" << stay << "BtnCut" << true << none << QStringList{AskCut} << "70" << "70" << "";
    // The shown balance may be used up entirely; only an amount above it is refused.
    QTest::newRow("subtract the whole balance") << alice << "100" << stay << "BtnCut" << true << none << QStringList{AskCut} << "0" << "0" << "";
    QTest::newRow("subtract more than shown") << alice << "101" << stay << "BtnCut" << true << QStringList{UserShort} << none << "100" << "100" << "101";
    QTest::newRow("subtract answered No") << alice << "30" << stay << "BtnCut" << false << none << QStringList{AskCut} << "100" << "100" << "30";
    QTest::newRow("subtract nothing") << alice << "" << stay << "BtnCut" << true << QStringList{NoAmount} << none << "100" << "100" << "";
    QTest::newRow("subtract from an unknown name") << QStringList{"nobody"} << "5" << stay << "BtnCut" << true << QStringList{NoUser} << none << "100" << "" << "5";
    // The check compares with the balance shown at the lookup ...
    QTest::newRow("shown balance is stale and lower") << alice << "200" << "UPDATE USERDATA SET Counts = 500" << "BtnCut" << true << QStringList{UserShort} << none << "500" << "100" << "200";
    // ... and the statement with the stored one: no balance below zero.
    QTest::newRow("stored balance dropped since the lookup") << alice << "50" << "UPDATE USERDATA SET Counts = 20" << "BtnCut" << true << QStringList{UserShort} << QStringList{AskCut} << "20" << "20" << "50";
    // The shown 100 passes the check, but the statement finds no account. No message follows, and
    // the display and the amount keep their old contents.
    QTest::newRow("account gone since the lookup") << alice << "50" << "DELETE FROM USERDATA" << "BtnCut" << true << none << QStringList{AskCut} << "" << "100" << "50";
}

void PointsTest::addAndSubtract()
{
    QFETCH(QStringList, names);
    QFETCH(QString, amount);
    QFETCH(QString, meanwhile);
    QFETCH(QString, button);
    QFETCH(bool, answer);
    QFETCH(QStringList, told);
    QFETCH(QStringList, asked);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, amountAfter);

    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 100);
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    for (const QString &name : names)
        tab.enterName("EditUser", name, "EditAdd");
    tab.type("EditAdd", amount);
    // Has to run between the lookup and the click. Any earlier, and the lookup would show the
    // changed balance, so the stale rows would test nothing.
    if (!meanwhile.isEmpty())
        room.execute(meanwhile);
    // Set before the click, because the question is asked and answered while the click is being
    // handled.
    room.prompt.answer({answer});
    tab.click(button.toLatin1().constData());

    QCOMPARE(room.prompt.told, told);
    QCOMPARE(room.prompt.asked, asked);
    QCOMPARE(tab.stored(QStringLiteral("alice")), stored);
    QCOMPARE(tab.text("EditCounts"), shown);
    QCOMPARE(tab.text("EditAdd"), amountAfter);
    // The refusals in this table reach the operator through the prompt, so nothing may turn up in
    // the error display.
    QVERIFY(tab.form().errorDisplay().texts().isEmpty());
}

void PointsTest::clickRightAfterTypingLooksUpFirst()
{
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 100);
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    // The amount goes in first, so that the name field is the last one to hold the focus when the
    // button is clicked.
    tab.type("EditAdd", QStringLiteral("10"));

    // The click takes the focus from the name field: the lookup runs first.
    tab.type("EditUser", QStringLiteral("alice"));
    room.prompt.answer({true});
    tab.click("BtnAdd");
    QCOMPARE(room.prompt.asked, QStringList{AskAdd});
    QCOMPARE(tab.stored(QStringLiteral("alice")), QStringLiteral("110"));

    // A new text without a lookup of its own would still carry the old flag.
    tab.type("EditUser", QStringLiteral("nobody"));
    tab.type("EditAdd", QStringLiteral("10"));
    // Typed again after the amount, so that the click once more leaves the name field directly and
    // the lookup has to run before the subtraction.
    tab.type("EditUser", QStringLiteral("nobody"));
    // No new answer is set: the unknown name has to stop the subtraction before any question.
    tab.click("BtnCut");
    QCOMPARE(room.prompt.told, QStringList{NoUser});
    QCOMPARE(tab.text("EditCounts"), QString());
}

// The checks run in the order source, target, same text, empty amount, shown balance, question,
// statement. Rows with several mistakes at once expect only the first of them to be told.
void PointsTest::transfer_data()
{
    // alice holds 100 and bob 50 in every row.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QStringList>("stored"); // alice, bob
    QTest::addColumn<QStringList>("shown");  // EditCounts1, EditCounts2
    QTest::addColumn<QString>("amountAfter");

    const QStringList none;
    const QString stay;
    const QStringList unchanged{"100", "50"};
    // 30 points leave alice's 100 and join bob's 50; both displays are read again.
    QTest::newRow("transfer") << "alice" << "bob" << "30" << stay << true << none << true << QStringList{"70", "80"} << QStringList{"70", "80"} << "";
    QTest::newRow("the whole shown balance") << "alice" << "bob" << "100" << stay << true << none << true << QStringList{"0", "150"} << QStringList{"0", "150"} << "";
    QTest::newRow("answered No") << "alice" << "bob" << "30" << stay << false << none << true << unchanged << unchanged << "30";
    // Source, target and amount are all wrong, and only the source is named.
    QTest::newRow("source before target") << "nobody" << "nobody2" << "" << stay << true << QStringList{QStringLiteral("源用户名不存在")} << false << unchanged << QStringList{"", ""} << "";
    QTest::newRow("unknown target") << "alice" << "nobody" << "30" << stay << true << QStringList{QStringLiteral("目标用户名不存在")} << false << unchanged << QStringList{"100", ""} << "30";
    QTest::newRow("same text before empty amount") << "alice" << "alice" << "" << stay << true << QStringList{QStringLiteral("源用户名不能和目标用户名相同")} << false << unchanged << QStringList{"100", "100"} << "";
    // The comparison is of texts, so alice and ALICE pass it although both find the same account.
    // The transfer is confirmed and ends without a message, and the balance must still be 100.
    QTest::newRow("texts differing in case are not the same") << "alice" << "ALICE" << "30" << stay << true << none << true << unchanged << QStringList{"100", "100"} << "";
    QTest::newRow("empty amount") << "alice" << "bob" << "" << stay << true << QStringList{NoAmount} << false << unchanged << unchanged << "";
    QTest::newRow("more than shown") << "alice" << "bob" << "101" << stay << true << QStringList{SourceShort} << false << unchanged << unchanged << "101";
    // 500 are stored, but the 100 on display decide. The refusal reads nothing again, so the old
    // balance stays visible.
    QTest::newRow("shown balance is stale and lower") << "alice" << "bob" << "200" << "UPDATE USERDATA SET Counts = 500 WHERE Name = 'alice'" << true << QStringList{SourceShort} << false << QStringList{"500", "50"} << unchanged << "200";
    // The shown 100 allow 30, the stored 20 do not. The statement refuses after the question, and
    // the display then shows the 20.
    QTest::newRow("source's stored balance dropped") << "alice" << "bob" << "30" << "UPDATE USERDATA SET Counts = 20 WHERE Name = 'alice'" << true << QStringList{SourceShort} << true << QStringList{"20", "50"} << QStringList{"20", "50"} << "30";
    // With no account to receive the points, alice must keep her 100: a transfer takes effect on
    // both sides or on neither.
    QTest::newRow("target gone since the lookup") << "alice" << "bob" << "30" << "DELETE FROM USERDATA WHERE Name = 'bob'" << true << none << true << QStringList{"100", ""} << unchanged << "30";
    // 2147483640 and 30 make 2147483670, above 2147483647. The source is left untouched as well,
    // and both displays are read again.
    QTest::newRow("target would pass the largest balance")
        << "alice" << "bob" << "30" << "UPDATE USERDATA SET Counts = 2147483640 WHERE Name = 'bob'" << true
        << QStringList{QStringLiteral("转移后目标用户点数将超过 2147483647，不能进行此操作")} << true << QStringList{"100", "2147483640"}
        << QStringList{"100", "2147483640"} << "30";
}

void PointsTest::transfer()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, amount);
    QFETCH(QString, meanwhile);
    QFETCH(bool, answer);
    QFETCH(QStringList, told);
    QFETCH(bool, confirmed);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, shown);
    QFETCH(QString, amountAfter);

    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 100);
    room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), 50);
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    tab.enterName("EditUser1", source, "EditUser2");
    // Entering the second name begins in the field that the first call clicked; leaving it for
    // EditMove runs the target's lookup, so both names are settled before the amount is typed.
    tab.enterName("EditUser2", target, "EditMove");
    tab.type("EditMove", amount);
    if (!meanwhile.isEmpty())
        room.execute(meanwhile);
    room.prompt.answer({answer});
    tab.click("BtnOK");

    QCOMPARE(room.prompt.told, told);
    // A transfer has a single question, so a bool is enough to say whether it was asked.
    QCOMPARE(room.prompt.asked, confirmed ? QStringList{AskMove} : QStringList());
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // of its arguments.
    QCOMPARE((QStringList{tab.stored(QStringLiteral("alice")), tab.stored(QStringLiteral("bob"))}), stored);
    QCOMPARE((QStringList{tab.text("EditCounts1"), tab.text("EditCounts2")}), shown);
    QCOMPARE(tab.text("EditMove"), amountAfter);
    QVERIFY(tab.form().errorDisplay().texts().isEmpty());
}

void PointsTest::amountThatIsNoWholeNumberStops_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("asked");
    // One above the largest 32-bit number. Subtracting needs the amount as a number to compare it
    // with the shown balance, so the conversion fails before the question; a transfer does the
    // same.
    QTest::newRow("subtract beyond 32 bits") << "EditAdd" << "2147483648" << "BtnCut" << QStringList();
    QTest::newRow("transfer beyond 32 bits") << "EditMove" << "9999999999" << "BtnOK" << QStringList();
    // Add takes the amount only for its statement, after the confirmation.
    QTest::newRow("pasted letters added") << "EditAdd" << "12x" << "BtnAdd" << QStringList{AskAdd};
}

void PointsTest::amountThatIsNoWholeNumberStops()
{
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, button);
    QFETCH(QStringList, asked);
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 100);
    room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), 50);
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    // All three names are looked up in each row, so whichever button is clicked gets past the name
    // checks and reaches the amount.
    tab.enterName("EditUser", QStringLiteral("alice"), "EditUser1");
    tab.enterName("EditUser1", QStringLiteral("alice"), "EditUser2");
    tab.enterName("EditUser2", QStringLiteral("bob"), "EditMove");
    QApplication::clipboard()->setText(pasted);
    // Pasting goes round the filter on typed characters, which is how letters get into a field
    // that takes digits only.
    tab.edit(field.toLatin1().constData())->paste();
    room.prompt.answer({true});
    tab.click(button.toLatin1().constData());
    QCOMPARE(room.prompt.asked, asked);
    // This failure goes to the error display and not to the prompt, and it quotes the text just as
    // it was pasted.
    QCOMPARE(tab.form().errorDisplay().texts(), QStringList{QStringLiteral("'%1' is not a valid integer value").arg(pasted)});
    QCOMPARE((QStringList{tab.stored(QStringLiteral("alice")), tab.stored(QStringLiteral("bob"))}), (QStringList{"100", "50"}));
}

void PointsTest::amountFieldsTakeDigitsOnly_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("letters and signs") << "EditAdd" << "1a-2+.3 " << "123";
    // The wide digit is refused like the Chinese character; only the digits 0 to 9 of ASCII are
    // kept.
    QTest::newRow("wide digits and Chinese") << "EditMove" << "１2中3" << "23";
    // The text is kept as typed, not turned into a number and back.
    QTest::newRow("leading zeros") << "EditMove" << "007" << "007";
}

void PointsTest::amountFieldsTakeDigitsOnly()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    TestRoom room;
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    const QByteArray name = field.toLatin1();
    tab.type(name.constData(), typed);
    QCOMPARE(tab.text(name.constData()), kept);
    // Backspace also arrives as a key press, so the filter has to let editing keys through.
    QTest::keyClick(tab.edit(name.constData()), Qt::Key_Backspace);
    QCOMPARE(tab.text(name.constData()), kept.chopped(1));
    // Delete is a key, not a typed character, though some platforms give it
    // the text DEL: it edits as usual.
    QTest::keyClick(tab.edit(name.constData()), Qt::Key_Home);
    // The event is built by hand to carry the DEL character as its text on every platform. A
    // filter looking only at the text would swallow it.
    QTest::sendKeyEvent(QTest::Click, tab.edit(name.constData()), Qt::Key_Delete, QStringLiteral("\x7f"), Qt::NoModifier);
    // For "123" Backspace leaves "12", and Delete at the start leaves "2".
    QCOMPARE(tab.text(name.constData()), kept.chopped(1).mid(1));
}

// Names are limited to 12 GBK bytes and amounts to 10. Each row uses either typing or pasting and
// leaves the other column empty.
void PointsTest::lengthLimitsCountGbkBytes_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::newRow("Latin name typed past 12") << "EditUser" << "" << 0 << "abcdefghijklm" << "" << "abcdefghijkl";
    QTest::newRow("Chinese name typed past 12") << "EditUser1" << "" << 0 << "一二三四五六七" << "" << "一二三四五六";
    // Eleven bytes and two would make 13, so the character is refused whole. The x after it still
    // finds the twelfth byte free.
    QTest::newRow("double-byte character refused at byte 12") << "EditUser2" << "abcdefghijk" << 11 << "中x" << "" << "abcdefghijkx";
    QTest::newRow("pasted Chinese cut to fit") << "EditUser" << "" << 0 << "" << "一二三四五六七八" << "一二三四五六";
    // Two of twelve bytes are taken, so five of the six characters fit. The b behind the cursor is
    // kept and the pasted text gives way.
    QTest::newRow("paste in the middle keeps the tail") << "EditUser" << "ab" << 1 << "" << "一二三四五六" << "a一二三四五b";
    QTest::newRow("paste into a full field") << "EditUser" << "abcdefghijkl" << 12 << "" << "x" << "abcdefghijkl";
    QTest::newRow("pasted amount cut to 10") << "EditAdd" << "" << 0 << "" << "12345678901" << "1234567890";
}

void PointsTest::lengthLimitsCountGbkBytes()
{
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    TestRoom room;
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    QLineEdit *edit = tab.edit(field.toLatin1().constData());
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->setText(before);
    // Set last, since both the click and setText move the cursor.
    edit->setCursorPosition(cursor);
    typeText(edit, typed);
    // Rows that only type leave the clipboard alone.
    if (!pasted.isEmpty()) {
        QApplication::clipboard()->setText(pasted);
        edit->paste();
    }
    QCOMPARE(edit->text(), after);
}

// The apostrophe would end a quoted SQL text and the semicolon is a separator in client messages.
// The lookup, the addition and the reading back all have to take the name literally: 42 and 8 make
// 50.
void PointsTest::nameWithApostropheIsFound()
{
    TestRoom room;
    room.addAccount(QStringLiteral("o'neil;"), QStringLiteral("pw"), 42);
    PointsTab tab(room);
    QVERIFY(tab.isActive());
    tab.enterName("EditUser", QStringLiteral("o'neil;"), "EditAdd");
    QCOMPARE(tab.text("EditCounts"), QStringLiteral("42"));
    tab.type("EditAdd", QStringLiteral("8"));
    room.prompt.answer({true});
    tab.click("BtnAdd");
    QCOMPARE(tab.stored(QStringLiteral("o'neil;")), QStringLiteral("50"));
}

// The confirmation the window asks with is a standard message box: its
// buttons are Qt's texts, which must not read "Yes"/"No" under a Chinese
// question, whatever the system's language (the tests run in the C locale).
void PointsTest::confirmationButtonsReadChinese()
{
    QVERIFY2(installQtTranslations(*QCoreApplication::instance()), "Qt's translations (qt6-translations-l10n) missing");
    QStringList buttons;
    QTimer::singleShot(0, [&buttons] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        box->button(QMessageBox::No)->click();
    });
    MessageBoxPrompt prompt;
    QVERIFY(!prompt.confirm(nullptr, AskAdd));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")}));
}

QTEST_MAIN(PointsTest)
#include "tst_points.moc"
