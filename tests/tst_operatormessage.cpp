// The operator's message to every seated player: the input field's byte
// limit, what counts as blank, who receives it, and the keys that send it.

#include "common/Gbk.h"
#include "console/GbkLengthValidator.h"
#include "server/TMainForm.h"
#include "support/Controls.h"
#include "support/SeatedPlayers.h"
#include "support/TrafficRows.h"
#include "support/Wire.h"
#include "support/TestRoom.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {
using Player = SeatedPlayers::Player;

// Checks the operator's message line from two sides. One group of tests works on the field
// txtInput alone and checks its limit of 1024 bytes, counted in GBK, against insertion, typing,
// input methods and pasting. The other group opens a RunningRoom, seats players over real client
// connections, sends by button or key, and then compares both the field and the frames each client
// heard. A message that is taken empties the field, while a blank one stays, so the field's text
// serves as evidence beside the frames. The expected frame carries "00" and the text's GBK bytes,
// built here for those comparisons.
QByteArray operatorFrame(const QByteArray &text)
{
    return Wire::serverFrame("00", text);
}

// The running room with the operator's controls at hand.
struct RunningRoom : ListeningRoom
{
    RunningRoom() : ListeningRoom(View::Window) {}

    // Members are initialised in the order they are declared, after the base class, so form has to
    // stay above the two controls that are searched for in it.
    TMainForm &form = ListeningRoom::form();
    QLineEdit *input = form.findChild<QLineEdit *>(QStringLiteral("txtInput"));
    QToolButton *send = form.findChild<QToolButton *>(QStringLiteral("BtnSend"));

    QString traffic() const { return trafficText(form); }
};

// A piece of Chinese as an input method hands it over.
void typeCommitted(QLineEdit *input, const QString &text)
{
    // The whole text arrives in one event, unlike key presses, so the field has to cope with a
    // string of which only the front part fits.
    QInputMethodEvent event;
    event.setCommitString(text);
    // sendEvent delivers at once and leaves ownership here, which is why the event can live on the
    // stack and callers can check the field on the next line.
    QCoreApplication::sendEvent(input, &event);
}

// Return and the keypad's Enter are different keys in Qt, so each has its own case. The case with
// the disabled button tells a key that sends by itself from one that merely presses the button.
enum class Trigger { ClickOnButton, EnterKey, EnterKeyWithButtonDisabled, KeypadEnter };
} // namespace

// Lets the test table hold a Trigger in a column. The macro specialises a Qt template and
// therefore has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Trigger)

class OperatorMessageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot ending in _data first and then its partner once for each row, so the
    // two names must be changed together.
    void fieldKeepsToItsBytes_data();
    void fieldKeepsToItsBytes();
    void typingAndPastingStopAtTheLimit();
    void messageReachesEverySeatedPlayer_data();
    void messageReachesEverySeatedPlayer();
    void blankMessageStaysInTheField_data();
    void blankMessageStaysInTheField();
    void nobodySeatedEmptiesTheField();
    void sendButtonDisabledWhenTheWindowOpens();
    void messageTabFocusesTheInput();
};

void OperatorMessageTest::fieldKeepsToItsBytes_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("after");
    const QString full = QStringLiteral("a").repeated(1024);
    const QString almost = QStringLiteral("a").repeated(1023);
    QTest::newRow("ASCII up to the limit") << QString() << 0 << full << full;
    QTest::newRow("one byte too many") << full << 1024 << QStringLiteral("b") << full;
    QTest::newRow("a double-byte character that would cross")
        << almost << 1023 << QStringLiteral("中") << almost;
    // 1022 bytes and the two of the new character make exactly 1024.
    QTest::newRow("a double-byte character that just fits")
        << QStringLiteral("a").repeated(1022) << 1022 << QStringLiteral("中")
        << QStringLiteral("a").repeated(1022) + QStringLiteral("中");
    // 600 characters are 1200 bytes; 512 of them fill the 1024.
    QTest::newRow("pasted Chinese is cut to whole characters")
        << QString() << 0 << QStringLiteral("中").repeated(600) << QStringLiteral("中").repeated(512);
    // One byte is taken, so 511 characters bring the field to 1023. The last byte stays free,
    // because half a character must not be stored.
    QTest::newRow("pasted Chinese after an odd byte count")
        << QStringLiteral("a") << 1 << QStringLiteral("中").repeated(600)
        << QStringLiteral("a") + QStringLiteral("中").repeated(511);
    // The field holds 1002 bytes, which leaves 22. Five pairs of four bytes take 20 and one more
    // character takes 2; the cut falls on the inserted text, not on the text behind the cursor.
    QTest::newRow("pasted in the middle keeps both ends")
        << QStringLiteral("[]") + QStringLiteral("b").repeated(1000) << 1 << QStringLiteral("中文").repeated(10)
        << QStringLiteral("[") + QStringLiteral("中文").repeated(5) + QStringLiteral("中") + QStringLiteral("]")
               + QStringLiteral("b").repeated(1000);
    QTest::newRow("a leading space counts") << QString() << 0 << QStringLiteral(" ") + full
                                            << QStringLiteral(" ") + almost;
    // What GBK lacks would go out as "?": the field shows it so, one byte.
    QTest::newRow("a character GBK lacks") << QString() << 0 << QStringLiteral("ok 😀!") << QStringLiteral("ok ?!");
    QTest::newRow("the euro sign takes one byte")
        << almost << 1023 << QStringLiteral("€") << almost + QStringLiteral("€");
}

// The text before has to fit the limit on its own, since only the insertion is under test. It goes
// in at the cursor, so the row decides which end could be lost.
void OperatorMessageTest::fieldKeepsToItsBytes()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, inserted);
    QFETCH(QString, after);
    TestRoom room;
    auto *input = room.form().findChild<QLineEdit *>(QStringLiteral("txtInput"));
    input->setText(before);
    input->setCursorPosition(cursor);
    input->insert(inserted);
    QCOMPARE(input->text(), after);
    // The rows spell out 1024 by hand; this ties their results to the constant in the form.
    QVERIFY(Gbk::byteLength(input->text()) <= TMainForm::OperatorMessageBytes);
}

// Takes the limit through three other ways in: an input method's commit, key presses and the
// clipboard. Each has to cut or refuse by GBK bytes just as a direct insertion does.
void OperatorMessageTest::typingAndPastingStopAtTheLimit()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    auto *input = form.findChild<QLineEdit *>(QStringLiteral("txtInput"));
    const QString almost = QStringLiteral("a").repeated(1023);
    input->setText(almost);
    input->setFocus();
    typeCommitted(input, QStringLiteral("中"));
    QCOMPARE(input->text(), almost);
    typeText(input, QStringLiteral("中"));
    QCOMPARE(input->text(), almost);
    // One byte is still free after the refused character: b takes it and c is dropped.
    QTest::keyClicks(input, QStringLiteral("bc"));
    QCOMPARE(input->text(), almost + QStringLiteral("b"));

    input->setText(QStringLiteral("a").repeated(1020));
    // Four bytes are free and the commit needs eight, so its first two characters go in and the
    // other two are lost.
    typeCommitted(input, QStringLiteral("中文输入"));
    QCOMPARE(input->text(), QStringLiteral("a").repeated(1020) + QStringLiteral("中文"));

    input->clear();
    QApplication::clipboard()->setText(QStringLiteral("中").repeated(513));
    input->paste();
    QCOMPARE(input->text(), QStringLiteral("中").repeated(512));
}

void OperatorMessageTest::messageReachesEverySeatedPlayer_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Trigger>("trigger");
    QTest::newRow("plain text, button") << QStringLiteral("hello") << Trigger::ClickOnButton;
    QTest::newRow("plain text, Enter") << QStringLiteral("hello") << Trigger::EnterKey;
    QTest::newRow("keypad Enter") << QStringLiteral("hello") << Trigger::KeypadEnter;
    QTest::newRow("Enter while the button is disabled") << QStringLiteral("hello") << Trigger::EnterKeyWithButtonDisabled;
    QTest::newRow("leading space kept and counted") << QStringLiteral(" hi") << Trigger::ClickOnButton;
    QTest::newRow("blanks on both ends kept") << QStringLiteral("  hi  ") << Trigger::EnterKey;
    QTest::newRow("Chinese") << QStringLiteral("服务器将在五分钟后停止") << Trigger::ClickOnButton;
    // Only spaces and control characters are blank.
    QTest::newRow("an ideographic space") << QStringLiteral("　") << Trigger::EnterKey;
    // 512 characters are the full 1024 bytes, so what the field accepts must also go out uncut.
    QTest::newRow("the longest message") << QStringLiteral("中").repeated(512) << Trigger::EnterKey;
}

// Seats at tables 1, 3 and 4 are taken; one more client is connected
// without a seat and must hear nothing.
void OperatorMessageTest::messageReachesEverySeatedPlayer()
{
    QFETCH(QString, typed);
    QFETCH(Trigger, trigger);
    RunningRoom r;
    Player *first = r.players.sit(1, 1, "first");
    Player *second = r.players.sit(3, 4, "second");
    Player *third = r.players.sit(4, 2, "third");
    // sit gives back a pointer that is dereferenced below, so a failed seating has to end the test
    // here.
    QVERIFY(first && second && third);
    Player &stranger = r.players.connect();
    r.input->insert(typed);
    // Taken after the seating, so that the comparison further down covers the sending alone.
    const QString trafficBefore = r.traffic();

    switch (trigger) {
    case Trigger::ClickOnButton:
        QVERIFY(r.send->isEnabled());
        QTest::mouseClick(r.send, Qt::LeftButton);
        break;
    case Trigger::EnterKeyWithButtonDisabled:
        // Three players are seated, which would leave the button enabled; it is switched off by
        // hand to show that Enter does not depend on it.
        r.send->setEnabled(false);
        QTest::keyClick(r.input, Qt::Key_Return);
        break;
    case Trigger::EnterKey:
        QTest::keyClick(r.input, Qt::Key_Return);
        break;
    case Trigger::KeypadEnter:
        QTest::keyClick(r.input, Qt::Key_Enter, Qt::KeypadModifier);
        break;
    }

    QCOMPARE(r.input->text(), QString());
    // The operator's message adds no row to the traffic list.
    QCOMPARE(r.traffic(), trafficBefore);
    // Encoded without trimming, so blanks at either end are part of the expected bytes. The list
    // has one entry: a player who hears the message twice fails the test.
    const QByteArrayList message{operatorFrame(*Gbk::encode(typed))};
    QCOMPARE(r.players.heard(*first), message);
    QCOMPARE(r.players.heard(*second), message);
    QCOMPARE(r.players.heard(*third), message);
    // Seated only after the sending, so the empty list also shows that the message is not repeated
    // to someone who sits down later.
    QVERIFY(r.players.sit(stranger, 2, 1, "stranger"));
    QCOMPARE(r.players.heard(stranger), QByteArrayList{});
}

void OperatorMessageTest::blankMessageStaysInTheField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces only") << QStringLiteral("    ");
    QTest::newRow("a tab and spaces") << QStringLiteral(" \t ");
    QTest::newRow("control characters") << QStringLiteral("\x01\x1f\x7f");
}

void OperatorMessageTest::blankMessageStaysInTheField()
{
    QFETCH(QString, typed);
    RunningRoom r;
    // With a player seated, an empty room cannot be the reason why nothing is sent.
    Player *player = r.players.sit(2, 3, "player");
    QVERIFY(player);
    r.input->insert(typed);

    // Both ways of sending are tried in turn; the text has to survive the two of them.
    QTest::mouseClick(r.send, Qt::LeftButton);
    QTest::keyClick(r.input, Qt::Key_Return);

    QCOMPARE(r.input->text(), typed);
    QCOMPARE(r.players.heard(*player), QByteArrayList{});
}

// A client that is connected but not seated does not count as a receiver: the button stays
// disabled. Enter still takes the text and empties the field, unlike with a blank message.
void OperatorMessageTest::nobodySeatedEmptiesTheField()
{
    RunningRoom r;
    Player &stranger = r.players.connect();
    QVERIFY(!r.send->isEnabled());
    r.input->insert(QStringLiteral("anyone there?"));

    QTest::keyClick(r.input, Qt::Key_Return);

    QCOMPARE(r.input->text(), QString());
    QVERIFY(r.players.sit(stranger, 1, 1, "stranger"));
    QCOMPARE(r.players.heard(stranger), QByteArrayList{});
}

void OperatorMessageTest::sendButtonDisabledWhenTheWindowOpens()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    auto *send = form.findChild<QToolButton *>(QStringLiteral("BtnSend"));
    QVERIFY(!send->isEnabled());
    QVERIFY(!send->icon().isNull());
}

void OperatorMessageTest::messageTabFocusesTheInput()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl"));
    auto *input = form.findChild<QLineEdit *>(QStringLiteral("txtInput"));
    auto *traffic = trafficList(form);
    // The second round starts after the focus was moved to the traffic list, so it shows that
    // opening the page sets the focus anew instead of returning to the control used last.
    for (int round = 0; round < 2; ++round) {
        pages->setCurrentIndex(1);
        QCOMPARE(form.focusWidget(), input);
        traffic->setFocus();
        QCOMPARE(form.focusWidget(), traffic);
        pages->setCurrentIndex(0);
    }
}

QTEST_MAIN(OperatorMessageTest)
#include "tst_operatormessage.moc"
