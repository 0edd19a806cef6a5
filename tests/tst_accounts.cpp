// Account and card messages end to end: a listening room, raw sockets, a
// real database file, replies compared byte for byte.

#include "support/LiveRoom.h"
#include "support/Wire.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

using Wire::clientFrame;
using Wire::gbk;
using Wire::serverFrame;

namespace {
// Every column of an account, joined by "|"; a NULL anywhere empties it all,
// so that an empty text and a missing one differ. Empty when there is none.
QString accountRow(TestRoom &room, const QString &name)
{
    // The expected rows in the tables below follow this order: password, points, bonus, then the
    // six profile fields. The name is matched in its exact letter case, so asking for "BOB" finds
    // nothing while only "bob" exists.
    return room.scalar(QStringLiteral("SELECT Pswd||'|'||Counts||'|'||Bonus||'|'||Sex||'|'||Age||'|'||Email||'|'||"
                                      "Oicq||'|'||Tel||'|'||Handset FROM USERDATA WHERE ")
                           + room.exactEquals("Name"),
                       {name});
}

void setProfile(TestRoom &room, const QString &name, const QStringList &profile)
{
    // The list must hold exactly the six values in the order Sex, Age, Email, Oicq, Tel, Handset;
    // a shorter one would be read past its end.
    room.execute(QStringLiteral("UPDATE USERDATA SET Sex = ?, Age = ?, Email = ?, Oicq = ?, Tel = ?, Handset = ?"
                                " WHERE Name = ?"),
                 {profile[0], profile[1], profile[2], profile[3], profile[4], profile[5], name});
}

// Seats each name at table 1, which counts no points, from one connection,
// logged in first when a login is given.
std::unique_ptr<RawClient> seatAtNoPointTable(LiveRoom &live, const QByteArrayList &names,
                                              const QByteArray &login = {})
{
    // Each ask() takes the reply before the next frame goes out, so the seats are taken in order
    // and are all settled when this returns. Seat numbers start at 1, hence names[seat - 1]. With
    // no names the result is a connected client that seats nobody. The connection is handed to the
    // caller, who keeps it while the seats matter to the test.
    auto seater = live.client();
    if (!login.isEmpty())
        live.ask(*seater, clientFrame(16, 0, 0, login));
    for (int seat = 1; seat <= names.size(); ++seat)
        live.ask(*seater, clientFrame(1, 1, seat, names[seat - 1]));
    return seater;
}

// bob (700 points, Bonus 9) with a full profile, and how his row reads.
const QString BobRow = QStringLiteral("pw|700|9|M|20|b@x|1|2|3");

void addBob(TestRoom &room)
{
    // Must stay in step with BobRow: 700 comes from addAccount, 9 from the UPDATE, and the rest
    // from the profile. Tests compare against BobRow to show that a refused request left the row
    // as it was.
    room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), 700);
    room.execute(QStringLiteral("UPDATE USERDATA SET Bonus = 9 WHERE Name = 'bob'"));
    setProfile(room, QStringLiteral("bob"), {"M", "20", "b@x", "1", "2", "3"});
}

// Adds bob, runs the setup statements, and returns the reply to one frame
// from a new client.
QByteArray askWithBob(LiveRoom &live, const QStringList &setup, const QByteArray &frame)
{
    // Bob goes in before the setup statements because one of them may be a trigger that keeps rows
    // of USERDATA from being inserted or updated, which would stop his own row from being made.
    addBob(live.room);
    for (const QString &statement : setup)
        live.room.execute(statement);
    auto client = live.client();
    return live.ask(*client, frame);
}

QString cardColumn(TestRoom &room, const QString &cardId, const char *column)
{
    // The column name is put into the SQL text because a placeholder can stand only for a value.
    // The card number is given as it was stored, "C100", even where the test's payload writes it
    // "c100".
    return room.scalar(QStringLiteral("SELECT %1 FROM APPEND WHERE CARDID = ?").arg(QLatin1String(column)), {cardId});
}

QString databaseTime(TestRoom &room)
{
    // Asks the database for the time, so that the result can be compared as text with the TIMEIN
    // it stored, with no second clock or format involved.
    return room.scalar(QStringLiteral("SELECT ") + room.localTime());
}
} // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once for each row.
// Every run builds its own LiveRoom and fills in its accounts and cards, so the rows can be read
// and changed independently of each other.
class AccountsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void login_data();
    void login();
    void loginNameFollowsLastSuccessfulLogin();
    void registration_data();
    void registration();
    void profileUpdate_data();
    void profileUpdate();
    void profileUpdateChangesOnlyTheRowItFinds_data();
    void profileUpdateChangesOnlyTheRowItFinds();
    void profileQuery_data();
    void profileQuery();
    void card_data();
    void card();
    void cardLoadsOnce();
    void cardFailureChangesNothing_data();
    void cardFailureChangesNothing();
    void nullBalanceOfConvertedFileCountsAsZero();
};

// The first two columns describe who sits at table 1 and under which login the seating connection
// did it; fromSeater sends the tested login from that same connection instead of a new one.
// databaseStep tells whether the last traffic line is expected to be "0", which is so for every
// row here except those answered with "already seated".
void AccountsTest::login_data()
{
    QTest::addColumn<QByteArrayList>("seated");
    QTest::addColumn<QByteArray>("seaterLogin");
    QTest::addColumn<bool>("fromSeater");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("databaseStep");

    // Reads as length 0011, command 16, result 1, balance 1500: 4 + 2 + 1 + 4 = 11 characters.
    // Result 0 is a refused login and has no balance behind it.
    const QByteArray success = "00111611500";
    // Result 2: the name is already seated. It is given without looking at the password, which is
    // why the rows that expect it send a wrong one.
    const QByteArray seated = "0007162";
    const QByteArrayList none;
    const QByteArray noLogin;
    QTest::newRow("right password") << none << noLogin << false << QByteArray("alice;Secret;") << success << true;
    QTest::newRow("password in other case") << none << noLogin << false << QByteArray("alice;SECRET;") << success << true;
    QTest::newRow("name in other case") << none << noLogin << false << QByteArray("ALICE;Secret;") << success << true;
    // The minus sign counts as a character of the balance: 4 + 2 + 1 + 3 = 10.
    QTest::newRow("negative balance") << none << noLogin << false << QByteArray("bob;pw;") << QByteArray("0010161-50")
                                      << true;
    QTest::newRow("GBK name") << none << noLogin << false << gbk(u"张三;密码;") << QByteArray("000916120") << true;
    QTest::newRow("wrong password") << none << noLogin << false << QByteArray("alice;nope;") << QByteArray("0007160")
                                    << true;
    QTest::newRow("unknown name") << none << noLogin << false << QByteArray("carol;x;") << QByteArray("0007160") << true;
    // The payload is expected to end in a ";" that is dropped unseen. Without it the password
    // loses its last letter, "Secret" becomes "Secre", and the login is refused.
    QTest::newRow("last character is cut off") << none << noLogin << false << QByteArray("alice;Secret")
                                               << QByteArray("0007160") << true;
    QTest::newRow("name only") << none << noLogin << false << QByteArray("alice") << QByteArray("0007160") << true;

    const QByteArrayList alice{"alice"};
    const QByteArray asAlice = "alice;Secret;";
    // The "already seated" answer needs the name at exactly one seat, put there by a connection
    // logged in under that very spelling. The rows after the next one each break one of these
    // conditions and expect the password to decide again.
    QTest::newRow("seated once under its login, any password") << alice << asAlice << false
                                                                << QByteArray("alice;nope;") << seated << false;
    QTest::newRow("seated once, asked from the seat's own connection") << alice << asAlice << true
                                                                       << QByteArray("alice;nope;") << seated << false;
    // A seat taken without a login must not lock the owner out: anyone could otherwise block an
    // account by sitting down under its name.
    QTest::newRow("seated by a stranger: the owner logs in") << alice << noLogin << false << asAlice << success << true;
    QTest::newRow("seated by a stranger: a wrong password fails") << alice << noLogin << false
                                                                  << QByteArray("alice;nope;") << QByteArray("0007160")
                                                                  << true;
    QTest::newRow("seated by one logged in as another") << alice << QByteArray("bob;pw;") << false << asAlice << success
                                                        << true;
    QTest::newRow("seated under a login in other case") << alice << QByteArray("ALICE;Secret;") << false << asAlice
                                                        << success << true;
    // A connection that is not logged in has no login name, and the seat's name is empty too; the
    // two must not be taken for a match. The account with the empty name logs in and shows its
    // balance of 0: 4 + 2 + 1 + 1 = 8.
    QTest::newRow("seated under the empty name, not logged in") << QByteArrayList{""} << noLogin << false
                                                                << QByteArray(";pw;") << QByteArray("00081610") << true;
    // Here seat and login agree on "Alice" but the request says "alice". The seat check is exact,
    // while the password check that follows ignores letter case, so the login succeeds.
    QTest::newRow("seated in other case") << QByteArrayList{"Alice"} << QByteArray("Alice;Secret;") << false << asAlice
                                          << success << true;
    // The same name at seats 1 and 2 is no longer "seated once", so the right password succeeds
    // here and the wrong one fails in the next row.
    QTest::newRow("seated twice, right password") << QByteArrayList{"alice", "alice"} << asAlice << false << asAlice
                                                  << success << true;
    QTest::newRow("seated twice, wrong password") << QByteArrayList{"alice", "alice"} << asAlice << false
                                                  << QByteArray("alice;nope;") << QByteArray("0007160") << true;
}

void AccountsTest::login()
{
    QFETCH(QByteArrayList, seated);
    QFETCH(QByteArray, seaterLogin);
    QFETCH(bool, fromSeater);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(bool, databaseStep);
    LiveRoom live;
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), 1500);
    live.room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), -50);
    live.room.addAccount(QStringLiteral("张三"), QStringLiteral("密码"), 20);
    // An account with an empty name, for the row that logs in with ";pw;".
    live.room.addAccount(QString(), QStringLiteral("pw"));
    // Held in a variable until the end of the test, so that the seating connection is still there
    // when the login is asked.
    const auto seater = seatAtNoPointTable(live, seated, seaterLogin);

    // No second client is connected when the request comes from the seater; the reference below
    // then points at the seater itself.
    const auto stranger = fromSeater ? nullptr : live.client();
    RawClient &client = fromSeater ? *seater : *stranger;
    QCOMPARE(live.ask(client, clientFrame(16, 0, 0, payload)), reply);
    // Compared in both directions: the "0" line has to be there when the database was asked and
    // has to be absent when the seat alone decided.
    QCOMPARE(live.lastTrafficLine() == QLatin1String("0"), databaseStep);
    QVERIFY(live.errors().isEmpty());
}

void AccountsTest::loginNameFollowsLastSuccessfulLogin()
{
    // The room does not tell directly whom a connection is logged in as, so the test asks for
    // alice's profile after each step: the full one means that the connection counts as alice, the
    // one with only sex and age that it does not.
    LiveRoom live;
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), 1500);
    live.room.addAccount(QStringLiteral("carol"), QStringLiteral("pw"), 30);
    setProfile(live.room, QStringLiteral("alice"), {"F", "22", "a@x", "111", "222", "333"});
    const QByteArray aliceToOwner = serverFrame("19", "F;22;a@x;111;222;333;");
    const QByteArray aliceToOthers = serverFrame("19", "F;22;;;;;");
    const QByteArray askForAlice = clientFrame(19, 0, 0, "alice");

    auto client = live.client();
    QCOMPARE(live.ask(*client, askForAlice), aliceToOthers);
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "alice;Secret;")), QByteArray("00111611500"));
    QCOMPARE(live.ask(*client, askForAlice), aliceToOwner);

    // A failed login and a login of a seated name keep the account.
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "carol;nope;")), QByteArray("0007160"));
    QCOMPARE(live.ask(*client, askForAlice), aliceToOwner);
    // Carol is logged in and seated from another connection, so the right password for her account
    // is answered with 2 and the first client must stay alice.
    auto seater = seatAtNoPointTable(live, {"carol"}, "carol;pw;");
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "carol;pw;")), QByteArray("0007162"));
    QCOMPARE(live.ask(*client, askForAlice), aliceToOwner);

    // Once carol's seat is free her login goes through and replaces alice.
    seater->send(clientFrame(15, 1, 1));
    // The seat has to be free before the login is repeated. Waiting until the room has closed the
    // seater's connection makes that certain; without it the next login could still be answered
    // with 2.
    QVERIFY(seater->waitClosed());
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "carol;pw;")), QByteArray("0009161" "30"));
    QCOMPARE(live.ask(*client, askForAlice), aliceToOthers);
    // Sitting down as carol shows her balance of 30 at the first seat and three free seats with 0.
    // The length counts GBK bytes, not characters: "carol;30;" has 9 and each free seat has 9, so
    // 36 + 6 gives "0042".
    QCOMPARE(live.ask(*client, clientFrame(1, 2, 1, "carol")), serverFrame("01", gbk(u"carol;30;<空位>;0;<空位>;0;<空位>;0;")));
}

// The payload holds name, password, sex, age, e-mail and the three numbers, each ended by ";".
// Result 1 means created, 0 that the name is taken, 2 that the insert touched no row. The row
// column is what accountRow() must read back for the name afterwards.
void AccountsTest::registration_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("row");

    QTest::newRow("new account starts at 0") << QStringList() << QByteArray("carol;pw;F;30;c@x;111;222;333;")
                                             << QByteArray("0007171") << QStringLiteral("carol")
                                             << QStringLiteral("pw|0|0|F|30|c@x|111|222|333");
    // Apostrophes must arrive in the database unchanged instead of ending an SQL text. The last
    // field takes everything that is left except the closing ";", so "3;4;" is stored as "3;4".
    QTest::newRow("apostrophes and a semicolon") << QStringList() << QByteArray("o'neil;p'w;M;4'2;a'b@x;1;2;3;4;")
                                                 << QByteArray("0007171") << QStringLiteral("o'neil")
                                                 << QStringLiteral("p'w|0|0|M|4'2|a'b@x|1|2|3;4");
    // Since accountRow() turns empty on any NULL, the expected bars also prove that the fields
    // were stored as empty texts: an empty password, 0 points, 0 bonus and six empty profile
    // fields.
    QTest::newRow("empty fields are empty texts") << QStringList() << QByteArray("dave;;;;;;;;") << QByteArray("0007171")
                                                  << QStringLiteral("dave") << QStringLiteral("|0|0||||||");
    // Unlike in a login, a payload without the closing ";" loses nothing here: the password is
    // stored as the whole "pw".
    QTest::newRow("missing fields are empty texts") << QStringList() << QByteArray("erin;pw") << QByteArray("0007171")
                                                    << QStringLiteral("erin") << QStringLiteral("pw|0|0||||||");
    QTest::newRow("GBK text") << QStringList() << gbk(u"张三;密码;男;二十;;;;;") << QByteArray("0007171")
                              << QStringLiteral("张三") << QStringLiteral("密码|0|0|男|二十||||");
    QTest::newRow("name taken") << QStringList() << QByteArray("bob;new;F;1;;;;;") << QByteArray("0007170")
                                << QStringLiteral("bob") << BobRow;
    // The name is refused because "bob" exists, yet the expected row is empty: accountRow() looks
    // for the exact spelling "BOB", and no such account may have been added.
    QTest::newRow("name taken in other case") << QStringList() << QByteArray("BOB;new;F;1;;;;;") << QByteArray("0007170")
                                              << QStringLiteral("BOB") << QString();
    // The trigger makes the INSERT run without an error but add nothing, so the room has to look
    // at the number of changed rows to answer 2.
    QTest::newRow("insert changes no row")
        << TestRoom::userdataTrigger(QStringLiteral("INSERT"), QString())
        << QByteArray("carol;pw;;;;;;;") << QByteArray("0007172") << QStringLiteral("carol") << QString();
}

void AccountsTest::registration()
{
    QFETCH(QStringList, setup);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(QString, name);
    QFETCH(QString, row);
    LiveRoom live;
    QCOMPARE(askWithBob(live, setup, clientFrame(17, 0, 0, payload)), reply);
    QCOMPARE(accountRow(live.room, name), row);
    // Checked for every row, not only for the refused ones: registering somebody else must leave
    // bob alone too.
    QCOMPARE(accountRow(live.room, QStringLiteral("bob")), BobRow);
    QCOMPARE(live.lastTrafficLine(), QStringLiteral("0"));
}

// The payload is name, current password, new password and then the six profile fields. Result 1
// means changed, 0 that no account fits the name and password, 2 that the update touched no row.
// Points 700 and bonus 9 stay the same in every expected row, since a client must not be able to
// set them.
void AccountsTest::profileUpdate_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("row");

    QTest::newRow("new password and profile") << QStringList() << QByteArray("bob;pw;new;F;21;n@x;4;5;6;")
                                              << QByteArray("0007181") << QStringLiteral("new|700|9|F|21|n@x|4|5|6");
    QTest::newRow("empty new password keeps the old one") << QStringList() << QByteArray("bob;pw;;F;21;;;;;")
                                                          << QByteArray("0007181")
                                                          << QStringLiteral("pw|700|9|F|21||||");
    // Name and password are matched without regard to letter case. With no new password given, the
    // current one is written back as it was typed, so the stored "pw" becomes "PW"; the name keeps
    // its stored spelling.
    QTest::newRow("name and password in other case") << QStringList() << QByteArray("BOB;PW;;F;21;;;;;")
                                                     << QByteArray("0007181") << QStringLiteral("PW|700|9|F|21||||");
    QTest::newRow("apostrophes") << QStringList() << QByteArray("bob;pw;n'w;F;2'1;o'x;;;;") << QByteArray("0007181")
                                 << QStringLiteral("n'w|700|9|F|2'1|o'x|||");
    QTest::newRow("wrong current password") << QStringList() << QByteArray("bob;nope;new;F;21;;;;;")
                                            << QByteArray("0007180") << BobRow;
    QTest::newRow("unknown account") << QStringList() << QByteArray("zed;pw;new;F;21;;;;;") << QByteArray("0007180")
                                     << BobRow;
    // The account and password are right and the statement runs, but the trigger keeps the row
    // from changing. The reply must then not claim success.
    QTest::newRow("update changes no row")
        << TestRoom::userdataTrigger(QStringLiteral("UPDATE"), QString())
        << QByteArray("bob;pw;new;F;21;;;;;") << QByteArray("0007182") << BobRow;
}

void AccountsTest::profileUpdate()
{
    QFETCH(QStringList, setup);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(QString, row);
    LiveRoom live;
    QCOMPARE(askWithBob(live, setup, clientFrame(18, 0, 0, payload)), reply);
    // Read under the name "bob" even when the payload said "BOB" or named an unknown account: this
    // is the one row that could have been changed.
    QCOMPARE(accountRow(live.room, QStringLiteral("bob")), row);
    QCOMPARE(live.lastTrafficLine(), QStringLiteral("0"));
}

void AccountsTest::profileUpdateChangesOnlyTheRowItFinds_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");

    // The two accounts differ in password and points, so each expected text shows which row was
    // touched: 10 points belong to "alice", 20 to "ALICE".
    const QString lowerBefore = QStringLiteral("one|10|0||||||");
    const QString upperBefore = QStringLiteral("two|20|0||||||");
    QTest::newRow("the lower-case account") << QByteArray("alice;one;new;F;1;;;;;") << QByteArray("0007181")
                                            << QStringLiteral("new|10|0|F|1||||") << upperBefore;
    QTest::newRow("the upper-case account") << QByteArray("ALICE;two;new;F;1;;;;;") << QByteArray("0007181")
                                            << lowerBefore << QStringLiteral("new|20|0|F|1||||");
    // "Alice" is the spelling of neither account, so the password has to pick one. "TWO" fits
    // "two" without regard to case, and the row of "ALICE" is changed, its password rewritten as
    // typed.
    QTest::newRow("the password finds it") << QByteArray("Alice;TWO;;M;2;;;;;") << QByteArray("0007181")
                                           << lowerBefore << QStringLiteral("TWO|20|0|M|2||||");
    QTest::newRow("neither password") << QByteArray("alice;three;new;F;1;;;;;") << QByteArray("0007180")
                                      << lowerBefore << upperBefore;
}

// A database not made by this system may hold one name in two letter cases
// (here the room's own, its unique index dropped after it opened).
void AccountsTest::profileUpdateChangesOnlyTheRowItFinds()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(QString, lower);
    QFETCH(QString, upper);
    LiveRoom live;
    // The index has to go before the accounts are added: it allows a name only once whatever its
    // letter case, so the second of the two could not be inserted.
    live.room.execute(QStringLiteral("DROP INDEX USERDATA_NAME_CASELESS"));
    live.room.addAccount(QStringLiteral("ALICE"), QStringLiteral("two"), 20);
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("one"), 10);

    auto client = live.client();
    QCOMPARE(live.ask(*client, clientFrame(18, 0, 0, payload)), reply);
    // Both rows are read each time. An update that looked only for the name without regard to case
    // would change the two together, and the reply alone would not show it.
    QCOMPARE(accountRow(live.room, QStringLiteral("alice")), lower);
    QCOMPARE(accountRow(live.room, QStringLiteral("ALICE")), upper);
    QVERIFY(live.errors().isEmpty());
}

// The owner gets all six fields, anyone else only sex and age with the other four left empty. Here
// "owner" means that the last successful login of the connection names the same account, without
// regard to letter case.
void AccountsTest::profileQuery_data()
{
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray aliceToOwner = serverFrame("19", "F;22;a@x;111;222;333;");
    const QByteArray aliceToOthers = serverFrame("19", "F;22;;;;;");
    QTest::newRow("own account") << QByteArray("alice;Secret;") << QByteArray("alice") << aliceToOwner;
    QTest::newRow("own account in other case") << QByteArray("alice;Secret;") << QByteArray("ALICE") << aliceToOwner;
    QTest::newRow("logged in under other case") << QByteArray("Alice;Secret;") << QByteArray("alice") << aliceToOwner;
    QTest::newRow("another account") << QByteArray("bob;pw;") << QByteArray("alice") << aliceToOthers;
    QTest::newRow("without login") << QByteArray() << QByteArray("alice") << aliceToOthers;
    QTest::newRow("after a failed login") << QByteArray("alice;nope;") << QByteArray("alice") << aliceToOthers;
    // A connection that never logged in has an empty login name, which equals the name asked for.
    // It must still not count as the owner, so e-mail and numbers stay hidden.
    QTest::newRow("the empty name is nobody's") << QByteArray() << QByteArray() << serverFrame("19", "M;1;;;;;");
    // An unknown name is answered with six empty fields, not with an error: 4 + 2 + 6 = 12.
    QTest::newRow("unknown name") << QByteArray("alice;Secret;") << QByteArray("zed") << QByteArray("001219;;;;;;");
    // The query takes its payload as the name without cutting at ";" or dropping the last
    // character, so "alice;" is a different name from "alice" and is not found.
    QTest::newRow("name with ; is the whole payload") << QByteArray("alice;Secret;") << QByteArray("alice;")
                                                      << QByteArray("001219;;;;;;");
}

void AccountsTest::profileQuery()
{
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, reply);
    LiveRoom live;
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), 1500);
    live.room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), 20);
    live.room.addAccount(QString(), QString());
    setProfile(live.room, QStringLiteral("alice"), {"F", "22", "a@x", "111", "222", "333"});
    setProfile(live.room, QString(), {"M", "1", "e@x", "4", "5", "6"});

    auto client = live.client();
    // The reply is not checked because one row fails its login on purpose; what counts is the
    // profile that is shown afterwards.
    if (!login.isEmpty())
        live.ask(*client, clientFrame(16, 0, 0, login));
    const QString trafficBefore = live.lastTrafficLine();
    QCOMPARE(live.ask(*client, clientFrame(19, 0, 0, name)), reply);
    // The query leaves no mark of its own after its traffic line.
    QVERIFY(live.lastTrafficLine() != trafficBefore);
    // With the empty name this holds for any line, so for that row it is the comparison above that
    // shows the query's line was added.
    QVERIFY(live.lastTrafficLine().endsWith(QString::fromLatin1(name)));
}

// The payload is account, card number and card password, each ended by ";". The counts column is
// alice's balance afterwards, and used is the card's MARKER afterwards, whether this request set
// it or it was set before.
void AccountsTest::card_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("cardId");
    QTest::addColumn<bool>("used");

    // alice has 50 points; a card that is taken adds its 100.
    const QByteArray taken = "0010881100";
    const QByteArray refused = "0007880";
    const auto row = [](const char *name, const char *payload, const QByteArray &reply, int counts, const char *cardId,
                        bool used) {
        QTest::newRow(name) << QByteArray(payload) << reply << QString::number(counts) << QString::fromLatin1(cardId)
                            << used;
    };
    row("good card", "alice;C100;pw;", taken, 150, "C100", true);
    // Card number and account name are found in any letter case, but the card's password is
    // compared exactly: "PW" is refused three rows after this group, while logins accept it.
    row("card number in other case", "alice;c100;pw;", taken, 150, "C100", true);
    row("account name in other case", "ALICE;C100;pw;", taken, 150, "C100", true);
    row("text after the third ;", "alice;C100;pw;x", taken, 150, "C100", true);
    row("no such card", "alice;C999;pw;", refused, 50, "C100", false);
    row("wrong password", "alice;C100;px;", refused, 50, "C100", false);
    row("password in other case", "alice;C100;PW;", refused, 50, "C100", false);
    row("password missing", "alice;C100", refused, 50, "C100", false);
    row("worth nothing", "alice;ZERO;pw;", refused, 50, "ZERO", false);
    row("worth less than nothing", "alice;NEG;pw;", refused, 50, "NEG", false);
    // The marker is 1 before and after, and the balance stays 50: a card that was loaded once is
    // refused even with the right password.
    row("used", "alice;USED;pw;", refused, 50, "USED", true);
    // The NUMBER is read only of a card the password opens.
    row("NUMBER missing, wrong password", "alice;BAD;px;", refused, 50, "BAD", false);
    // Result 2 is kept apart from a refused card. The card itself was good, so it must stay unused
    // for a request with the right account name.
    row("unknown account, card stays new", "zed;C100;pw;", "0007882", 50, "C100", false);
}

void AccountsTest::card()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(QString, counts);
    QFETCH(QString, cardId);
    QFETCH(bool, used);
    LiveRoom live;
    TestRoom &room = live.room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), 50);
    room.addCard(QStringLiteral("C100"), QStringLiteral("pw"), 100);
    room.addCard(QStringLiteral("ZERO"), QStringLiteral("pw"), 0);
    room.addCard(QStringLiteral("NEG"), QStringLiteral("pw"), -5);
    room.addCard(QStringLiteral("USED"), QStringLiteral("pw"), 100, 1);
    room.execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES ('BAD', 'pw', NULL, 0)"));
    // Tells a card that this request has used from one that was used already; only the first may
    // get a loading time.
    const bool usedBefore = cardColumn(room, cardId, "MARKER") == QLatin1String("1");
    // Taken just before the request and again after the reply, so that the stored time must lie
    // between the two.
    const QString before = databaseTime(room);

    auto client = live.client();
    QCOMPARE(live.ask(*client, clientFrame(88, 0, 0, payload)), reply);
    const QString after = databaseTime(room);
    QCOMPARE(room.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = 'alice'")), counts);
    QCOMPARE(cardColumn(room, cardId, "MARKER"), used ? QStringLiteral("1") : QStringLiteral("0"));
    const QString timeIn = cardColumn(room, cardId, "TIMEIN");
    if (used && !usedBefore) {
        // The fixed-width form is checked first because the comparison after it relies on it: with
        // year, month and day in front and leading zeros throughout, the order of the texts is the
        // order of the times.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(timeIn).hasMatch(),
                 qPrintable(timeIn));
        QVERIFY(before <= timeIn && timeIn <= after);
    } else {
        // Covers refused cards and the one already used, which was added without a time: a refusal
        // must not write TIMEIN.
        QVERIFY(timeIn.isEmpty());
    }
    QCOMPARE(live.lastTrafficLine(), QStringLiteral("0"));
    QVERIFY(live.errors().isEmpty());
}

// The second request comes from another connection, so the card has to be marked as used in the
// room's data and not just remembered for one client. The balance ends at 50 + 100 = 150; a second
// loading would make it 250.
void AccountsTest::cardLoadsOnce()
{
    LiveRoom live;
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), 50);
    live.room.addCard(QStringLiteral("C100"), QStringLiteral("pw"), 100);
    auto first = live.client();
    auto second = live.client();
    QCOMPARE(live.ask(*first, clientFrame(88, 0, 0, "alice;C100;pw;")), QByteArray("0010881100"));
    QCOMPARE(live.ask(*second, clientFrame(88, 0, 0, "alice;C100;pw;")), QByteArray("0007880"));
    QCOMPARE(live.room.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = 'alice'")), QStringLiteral("150"));
}

// These requests pass the card's password but cannot be completed, so they end in a logged error
// instead of a refusal. The error column is a part of the message that must appear in the room's
// error list.
void AccountsTest::cardFailureChangesNothing_data()
{
    QTest::addColumn<QVariant>("number");
    QTest::addColumn<qint64>("counts");
    QTest::addColumn<QString>("error");

    // 2147483600 + 100 is 2147483700, which is 53 more than the largest signed 32-bit number,
    // 2147483647.
    QTest::newRow("credit beyond 32 bits") << QVariant(100) << qint64(2147483600) << QStringLiteral("32 bits");
    // A QVariant that has the type int but no value is bound as SQL NULL.
    QTest::newRow("NUMBER missing") << QVariant(QMetaType::fromType<int>()) << qint64(50)
                                    << QStringLiteral("decimal integer");
    // Texts that a converted SQLite file may hold; PostgreSQL's INTEGER cannot.
    if (TestRoom::chosenBackend() != TestRoom::Backend::Sqlite)
        return;
    QTest::newRow("NUMBER not a number") << QVariant(QStringLiteral("abc")) << qint64(50)
                                         << QStringLiteral("decimal integer");
    QTest::newRow("NUMBER empty") << QVariant(QString()) << qint64(50) << QStringLiteral("decimal integer");
    QTest::newRow("NUMBER with a fraction") << QVariant(QStringLiteral("1030.5")) << qint64(50)
                                            << QStringLiteral("decimal integer");
}

void AccountsTest::cardFailureChangesNothing()
{
    QFETCH(QVariant, number);
    QFETCH(qint64, counts);
    QFETCH(QString, error);
    LiveRoom live;
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("Secret"), counts);
    live.room.execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES ('C1', 'pw', ?, 0)"),
                      {number});

    auto client = live.client();
    // Sent with send() and not with ask(), since no answer to this frame is expected. The probe's
    // answer also shows that the room is done with the card, so errors and rows can be read right
    // after it.
    client->send(clientFrame(88, 0, 0, "alice;C1;pw;"));
    // No reply: the next frame is the answer to the probe behind it.
    QCOMPARE(Wire::frameAfterProbe(*client).mid(4, 2), QByteArray("03"));
    QCOMPARE(live.errors().size(), 1);
    QVERIFY2(live.errors().first().contains(error), qPrintable(live.errors().first()));
    // The card must still be unused and the balance the same: marking the card and crediting the
    // points have to take effect together or not at all.
    QCOMPARE(cardColumn(live.room, QStringLiteral("C1"), "MARKER"), QStringLiteral("0"));
    QCOMPARE(live.room.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = 'alice'")),
             QString::number(counts));
    // The failure left no transaction open: the next card goes through.
    live.room.addCard(QStringLiteral("C2"), QStringLiteral("pw"), 7);
    // Worth only 7 so that it fits even the nearly full balance: 2147483600 + 7 is still below the
    // 32-bit limit. The reply is 4 + 2 + 1 + 1 = 8 characters long.
    QCOMPARE(live.ask(*client, clientFrame(88, 0, 0, "alice;C2;pw;")), QByteArray("00088817"));
}

void AccountsTest::nullBalanceOfConvertedFileCountsAsZero()
{
    LiveRoom live;
    TestRoom &room = live.room;
    // A converted file may carry no defaults and no NOT NULL.
    room.execute(QStringLiteral("DROP TABLE USERDATA"));
    room.execute(QStringLiteral("CREATE TABLE USERDATA (Name TEXT, Pswd TEXT, Counts INTEGER, Bonus INTEGER, Sex TEXT,"
                                " Age TEXT, Email TEXT, Oicq TEXT, Tel TEXT, Handset TEXT)"));
    // Only name and password are given, and the table has no defaults, so the balance and all
    // other columns are NULL.
    room.execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd) VALUES ('alice', 'Secret')"));
    room.addCard(QStringLiteral("C100"), QStringLiteral("pw"), 100);

    auto client = live.client();
    // The login succeeds with result 1 but nothing follows it: a missing balance is sent as an
    // empty text, not as "0".
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "alice;Secret;")), QByteArray("0007161"));
    // In SQL, NULL + 100 is NULL again, so the credit has to count the missing balance as 0 for
    // the points to arrive.
    QCOMPARE(live.ask(*client, clientFrame(88, 0, 0, "alice;C100;pw;")), QByteArray("0010881100"));
    // Reads the one column directly because accountRow() would give an empty text here: the
    // profile columns are still NULL.
    QCOMPARE(room.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = 'alice'")), QStringLiteral("100"));
}

int main(int argc, char *argv[])
{
    // Created before the test object and destroyed after it, so the application is there for as
    // long as any room needs its event loop.
    QApplication app(argc, argv);
    AccountsTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_accounts.moc"
