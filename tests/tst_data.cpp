// The data layer over a real SQLite file: GBK at the boundary, bound values,
// reading the first row, the transaction guard, and error texts without
// secrets.

#include "common/Gbk.h"
#include "common/RoomConfig.h"
#include "data/AccountStore.h"
#include "data/CardStore.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/DatabaseWorker.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"
#include "support/MissingService.h"
#include "data/WriteOnce.h"
#include "support/ScratchPostgres.h"
#include "support/Wait.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QSqlQuery>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The backend the tests run on: SQLite always, PostgreSQL as well when
// tests/start-postgres.sh gave a server (KP_TEST_PG_PORT), which CI must.
bool onPostgres = false;

// A fresh room database: a file in a temporary directory, or a database of
// its own on the PostgreSQL server, dropped afterwards.
class Fixture
{
public:
    // Empty is for tests that build the tables of an older version themselves before the schema
    // code sees them.
    enum Tables { WithTables, Empty };

    // The order matters: the database first, then its tables, then the query object that works on
    // it. QueryObject receives a reference to the Database, which therefore has to outlive it.
    explicit Fixture(Tables tables = WithTables)
    {
        // Depending on the backend, the settings name a new PostgreSQL database held in postgres
        // or a file below dir. Schema::upgrade is run on each connection as it opens, which is
        // what the tests that drop the connection rely on.
        database = std::make_unique<Database>(ScratchPostgres::freshDatabase(onPostgres, postgres, dir.path()),
                                              Schema::upgrade);
        if (tables == WithTables)
            Schema::createMissing(*database);
        query = std::make_unique<QueryObject>(*database, QStringLiteral("Query"));
    }

    // Takes variants so that a test can pass wire bytes or Unicode text alike. The default email
    // is a null QString on purpose: the data layer has to store it as an empty text.
    void addAccount(const QVariant &name, const QVariant &email = QString())
    {
        query->execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, Sex, Age, Email, Oicq, Tel, Handset)"
                                      " VALUES (?, 'pw', 0, '', '', ?, '', '', '')"),
                       {name, email});
    }

    // Returns the first column of the first row as text, with values bound in the order of the
    // placeholders.
    QString scalar(const QString &sql, const QVariantList &values = {})
    {
        query->run(sql, values);
        return query->text(0);
    }

    // The same database seen through a second connection.
    QString scalarElsewhere(const QString &sql)
    {
        // A connection of its own sees only what the first one has committed, which is how a test
        // tells a finished write from one still in an open transaction.
        Database other(database->config());
        QueryObject otherQuery(other, QStringLiteral("Elsewhere"));
        otherQuery.run(sql);
        return otherQuery.text(0);
    }

    // Members are destroyed in reverse order, so the directory declared first is removed last,
    // after the connection to a file inside it has gone.
    QTemporaryDir dir;
    // Declared before the connections so that it is dropped after them.
    std::optional<ScratchPostgres> postgres;
    std::unique_ptr<Database> database;
    // Declared after the database it refers to, and so destroyed before it.
    std::unique_ptr<QueryObject> query;
};

} // namespace

class DataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gbkDecode_data();
    void gbkDecode();
    void cutAtCharacter_data();
    void cutAtCharacter();
    void missingRowReadsEmpty();
    void pruneKeepsTheLastDaysIdentities();
    void boundTextRoundTrips_data();
    void boundTextRoundTrips();
    void textIsStoredAsUnicodeNeverNull();
    void textThatIsNotGbkIsRefused();
    void namesAreUniqueWithoutLatinCase();
    void caselessSelectionWithoutColumnCollation();
    void nonNumberIsAnError();
    void rolledBackGuardLeavesNoTransaction();
    void committedGuardKeepsItsRows();
    void localTimeHasTheRoomFormat();
    void errorTextHidesThePassword();
    void caselessRule_data();
    void caselessRule();
    void settlement_data();
    void settlement();
    void cardLoad_data();
    void cardLoad();
    void olderVersionIsUpgradedOnOpen();
    void lanesOpeningAtOnceUpgradeOnce();
    void newerVersionIsRefused();
    void statementsArePreparedOnce();
    void lockHeldElsewhereFailsTheStatement();
    void twoRoomsCreditOnceAndSerialise();
    void unknownDriverIsRefused();
};

// The identities of held writes older than a day leave KPWRITES; the newer
// ones stay, whatever their order in the table.
void DataTest::pruneKeepsTheLastDaysIdentities()
{
    Fixture fixture;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 dayAgo = now - WriteOnce::KeptSeconds;
    // With a day as the limit, the ages are 7 days, 1 hour, 25 hours, 23 hours and 0. The rows
    // nearest to the limit lie an hour to either side, so the seconds that pass during the test
    // cannot move one across. Old and new alternate, so removing by position would fail.
    const struct
    {
        const char *id;
        qint64 written;
    } identities[] = {{"old-week", now - 7 * WriteOnce::KeptSeconds}, {"new-hour", now - 3600},
                      {"old-hour", dayAgo - 3600},                    {"new-day", dayAgo + 3600},
                      {"new-now", now}};
    for (const auto &identity : identities)
        fixture.query->execute(QStringLiteral("INSERT INTO KPWRITES (ID, WRITTEN, OUTCOME) VALUES (?, ?, '')"),
                               {QString::fromLatin1(identity.id), identity.written});
    // Returns the number of rows removed: the identities 7 days and 25 hours old.
    QCOMPARE(WriteOnce::prune(*fixture.query), 2);
    // The two backends name the joining function differently. The inner query sorts first, so that
    // the joined text has a fixed order, and its alias is there for PostgreSQL, which has long
    // demanded one.
    const QString joined = onPostgres ? QStringLiteral("string_agg") : QStringLiteral("group_concat");
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT %1(ID, ' ') FROM (SELECT ID FROM KPWRITES ORDER BY ID) AS kept").arg(joined)),
             QStringLiteral("new-day new-hour new-now"));
    // A second call finds nothing left to remove, so pruning can be repeated freely.
    QCOMPARE(WriteOnce::prune(*fixture.query), 0);
}

// The invalid rows cover the ways a two-byte character can break: its second byte missing, or
// present but outside the range of second bytes.
void DataTest::gbkDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("abc;'") << true;
    QTest::newRow("empty seat name") << QByteArray("<\xBF\xD5\xCE\xBB>") << true;
    // 0xCE begins a two-byte character and the text ends before the second byte.
    QTest::newRow("trailing half character") << QByteArray("ab\xCE") << false;
    // A space, 0x20, cannot be a second byte, as those start at 0x40. The decoder has to refuse
    // the text and not swallow the space or skip the lead byte.
    QTest::newRow("lead byte then ascii") << QByteArray("\xCE\x20") << false;
    // 0x7F lies inside the span of second bytes but is left out of it, so a plain check of the
    // lowest and highest value would accept it.
    QTest::newRow("lead byte then invalid trail") << QByteArray("\x81\x7F") << false;
}

void DataTest::gbkDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    // An empty optional stands for bytes that are not GBK, which keeps them apart from a valid
    // empty text.
    const auto text = Gbk::decode(bytes);
    QCOMPARE(text.has_value(), valid);
    if (valid)
        QCOMPARE(Gbk::encode(*text), std::optional<QByteArray>(bytes));
}

void DataTest::cutAtCharacter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("cut");
    // Five characters of two bytes each, so 10 bytes in all.
    const QByteArray room = Gbk::literal(u"梭哈服务器");
    QTest::newRow("fits") << room << 10 << room;
    QTest::newRow("between characters") << room << 4 << room.left(4);
    // Byte 5 is the first half of the third character, so the cut goes back to 4 bytes.
    QTest::newRow("inside a character") << room << 5 << room.left(4);
    // After the one-byte letter the characters end at 3, 5 and so on. A limit of 4 therefore
    // leaves 3 bytes: the letter and one character. Rounding the limit down to an even number
    // would cut a character in half here.
    QTest::newRow("mixed") << (QByteArray("a") + room) << 4 << (QByteArray("a") + room.left(2));
}

void DataTest::cutAtCharacter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, limit);
    QFETCH(QByteArray, cut);
    QCOMPARE(Gbk::cutAtCharacter(bytes, limit), cut);
}

// The result of run says whether there is a row, and reading after a false is allowed: text comes
// back empty and numbers as 0. A caller for whom a missing row differs from a zero has to look at
// the result of run.
void DataTest::missingRowReadsEmpty()
{
    Fixture fixture;
    QVERIFY(!fixture.query->run(QStringLiteral("SELECT Name, Counts FROM USERDATA WHERE Name = ?"), {QStringLiteral("x")}));
    QCOMPARE(fixture.query->text(QStringLiteral("Name")), QString());
    QCOMPARE(fixture.query->integer(QStringLiteral("Counts")), 0);
    QCOMPARE(fixture.query->gbk(0), QByteArray());

    // A null value reads the same way as a missing row.
    fixture.addAccount(QStringLiteral("amy"));
    // Now there is a row, so run is true although the first column is null. Bonus was not set by
    // addAccount and shows the column's own default.
    QVERIFY(fixture.query->run(QStringLiteral("SELECT NULL AS Absent, Bonus FROM USERDATA")));
    QCOMPARE(fixture.query->text(QStringLiteral("Absent")), QString());
    QCOMPARE(fixture.query->integer(QStringLiteral("Absent")), 0);
    QCOMPARE(fixture.query->integer(QStringLiteral("Bonus")), 0);
}

// The rows hold what would do harm if a value were pasted into the SQL or split at a semicolon,
// and texts whose bytes differ between GBK and Unicode.
void DataTest::boundTextRoundTrips_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("apostrophes") << QByteArray("o'brien'; DROP TABLE USERDATA; --");
    QTest::newRow("semicolons") << QByteArray("a;b;;c;");
    QTest::newRow("chinese") << Gbk::literal(u"梭哈服务器");
    QTest::newRow("empty seat name") << Gbk::literal(u"<空位>");
}

void DataTest::boundTextRoundTrips()
{
    QFETCH(QByteArray, wire);
    Fixture fixture;
    fixture.addAccount(wire);
    // The same bytes are bound once for the insert and once for the search, so both have to be
    // converted alike for the row to be found.
    QVERIFY(fixture.query->run(QStringLiteral("SELECT Name FROM USERDATA WHERE Name = ?"), {wire}));
    // Read back as GBK the value equals the bytes that went in; read as text it equals their
    // decoding.
    QCOMPARE(fixture.query->gbk(QStringLiteral("Name")), wire);
    QCOMPARE(fixture.query->text(QStringLiteral("Name")), *Gbk::decode(wire));
    // The table still exists and holds one row, so the DROP TABLE in the first row was stored as a
    // name and not carried out.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("1"));
}

// The two accounts carry a null QByteArray and a null QString as email. Qt would bind such a null
// string as SQL NULL, which the comparisons below rule out for both types.
void DataTest::textIsStoredAsUnicodeNeverNull()
{
    Fixture fixture;
    fixture.addAccount(Gbk::literal(u"梭哈"), QByteArray());
    fixture.addAccount(QStringLiteral("bob"), QString());
    // Looks at the stored bytes and not at what a driver converts them to. In SQLite the typeof
    // condition also rejects a value stored as a blob; PostgreSQL writes its hex digits in lower
    // case, hence upper. The condition on bob leaves a single row.
    const QString storedBytes = onPostgres ? QStringLiteral("SELECT upper(encode(convert_to(Name, 'UTF8'), 'hex'))"
                                                            " FROM USERDATA WHERE Name <> 'bob'")
                                           : QStringLiteral("SELECT hex(Name) FROM USERDATA WHERE typeof(Name) = 'text'"
                                                            " AND Name <> 'bob'");
    // Two characters of three bytes each in UTF-8 give 12 hex digits; stored as GBK they would
    // give 8.
    QCOMPARE(fixture.scalar(storedBytes), QString::fromLatin1(QStringLiteral("梭哈").toUtf8().toHex().toUpper()));
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA WHERE Email IS NULL")), QStringLiteral("0"));
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA WHERE Email = ''")), QStringLiteral("2"));
}

void DataTest::textThatIsNotGbkIsRefused()
{
    Fixture fixture;
    // Half a character at the end cannot be decoded, and the emoji in the next line has no GBK
    // code, so no client could be sent that name. The count afterwards shows that both were
    // refused before a row was written.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.addAccount(QByteArray("half\xCE")));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.addAccount(QStringLiteral("smile😀")));
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("0"));
}

void DataTest::namesAreUniqueWithoutLatinCase()
{
    Fixture fixture;
    fixture.addAccount(QStringLiteral("Bob"));
    // The column's own uniqueness refuses the second spelling, so two names that differ only in
    // case cannot come in even when nobody looked for the first.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.addAccount(QStringLiteral("bOB")));
    // caselessEquals yields a condition with one placeholder, which the search text is bound to.
    // The name comes back as it was stored, Bob, and not as it was searched for.
    QVERIFY(fixture.query->run(QStringLiteral("SELECT Name FROM USERDATA WHERE ")
                                   + Schema::caselessEquals(*fixture.database, "Name"),
                               {QStringLiteral("BOB")}));
    QCOMPARE(fixture.query->text(0), QStringLiteral("Bob"));
}

void DataTest::caselessSelectionWithoutColumnCollation()
{
    // A table made by another tool, whose column carries no collation.
    Fixture fixture;
    fixture.query->execute(QStringLiteral("CREATE TABLE PLAIN (Name TEXT)"));
    fixture.query->execute(QStringLiteral("INSERT INTO PLAIN (Name) VALUES (?)"), {QStringLiteral("Bob")});
    // The condition itself has to carry the rule here; on a column without a collation, a plain
    // equals sign would tell Bob from bOB.
    const QString select = QStringLiteral("SELECT Name FROM PLAIN WHERE ") + Schema::caselessEquals(*fixture.database, "Name");
    QVERIFY(fixture.query->run(select, {QByteArray("bOB")}));
    QCOMPARE(fixture.query->text(0), QStringLiteral("Bob"));
    // Equality is meant, not a match at the beginning.
    QVERIFY(!fixture.query->run(select, {QByteArray("Bobb")}));
}

// A text that only starts with digits must not be read as 12 or as 0. Null is the one value read
// as 0 above, so damaged data does not pass for an empty balance.
void DataTest::nonNumberIsAnError()
{
    Fixture fixture;
    QVERIFY(fixture.query->run(QStringLiteral("SELECT '12a' AS Counts")));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.query->integer(QStringLiteral("Counts")));
}

void DataTest::rolledBackGuardLeavesNoTransaction()
{
    Fixture fixture;
    try {
        // The guard lives inside the try block. When the second insert throws, the guard is
        // destroyed before the catch clause runs, and the transaction is rolled back by then.
        TransactionGuard guard(*fixture.database);
        fixture.addAccount(QStringLiteral("amy"));
        fixture.addAccount(QStringLiteral("AMY")); // fails inside the transaction
        guard.commit();
        QFAIL("the duplicate name was accepted");
    } catch (const DatabaseError &) {
    }
    // The first insert had succeeded, but it went with the transaction.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("0"));
    // No transaction is left open: a later statement is committed at once and
    // a second connection sees it.
    fixture.addAccount(QStringLiteral("ben"));
    // Had the guard left its transaction open, ben would be visible on the first connection only
    // and the count here would be 0.
    QCOMPARE(fixture.scalarElsewhere(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("1"));
}

void DataTest::committedGuardKeepsItsRows()
{
    Fixture fixture;
    {
        // The braces end each guard's life before the next one begins its transaction on the same
        // connection.
        TransactionGuard guard(*fixture.database);
        fixture.addAccount(QStringLiteral("amy"));
        guard.commit();
    }
    {
        TransactionGuard guard(*fixture.database);
        fixture.addAccount(QStringLiteral("ben"));
        // Left without commit: rolled back.
    }
    // snapshot hands back the rows as a list of records, so one call shows both the number of rows
    // and which of the two names stayed.
    const QList<QSqlRecord> rows = fixture.query->snapshot(QStringLiteral("SELECT Name FROM USERDATA"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(0).toString(), QStringLiteral("amy"));
}

// The time is made by the database, in an expression that differs by backend. The pattern is
// anchored at both ends, so a fraction of a second or a time zone behind it would fail.
void DataTest::localTimeHasTheRoomFormat()
{
    Fixture fixture;
    const QString now = fixture.scalar(QStringLiteral("SELECT ") + Schema::localTime(*fixture.database));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(now).hasMatch(),
             qPrintable(now));
}

void DataTest::errorTextHidesThePassword()
{
    // Without the driver the attempt would fail before a connection text was even made, and the
    // test would prove nothing.
    REQUIRE_SERVICE(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))
                        ? QString()
                        : QStringLiteral("Qt's PostgreSQL driver is not installed (Debian: libqt6sql6-psql)"));
    DatabaseConfig config;
    config.driver = DatabaseConfig::Driver::Postgres;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 1; // nothing listens there
    config.user = QStringLiteral("room");
    // The password holds a letter outside ASCII, a space and a semicolon, characters that could
    // split it when a connection text is put together. The check looks for its first four letters
    // only, so a piece cut off at one of these places is found too.
    config.password = QStringLiteral("s3cr\u00e9t pass;word");
    Database database(config);
    QueryObject query(database, QStringLiteral("Query"));
    try {
        query.run(QStringLiteral("SELECT 1"));
        QFAIL("connected to a port where nothing listens");
    } catch (const DatabaseError &error) {
        QVERIFY(!error.text().isEmpty());
        QVERIFY2(!error.text().contains(QStringLiteral("s3cr")), qPrintable(error.text()));
    }
}

// Names, passwords and card numbers fold the ASCII letters A to Z and nothing
// else, on both backends.
void DataTest::caselessRule_data()
{
    // The two spellings either name one account, in which case the second cannot be created, or
    // two accounts that exist side by side.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("oneAccount");
    QTest::newRow("ASCII letters") << QByteArray("abc") << QByteArray("ABC") << true;
    QTest::newRow("mixed with digits and signs") << QByteArray("a-1_b") << QByteArray("A-1_B") << true;
    // Full-width letters are characters of their own, and a comparison that ignores width would
    // take them for abc.
    QTest::newRow("full-width Latin") << Gbk::literal(u"ＡＢＣ") << QByteArray("abc") << false;
    QTest::newRow("full-width Latin in two cases") << Gbk::literal(u"ａｂｃ") << Gbk::literal(u"ＡＢＣ") << false;
    // Small and capital sigma would become one under Unicode case folding. They stay apart here,
    // so that both backends agree.
    QTest::newRow("Greek sigma") << Gbk::literal(u"σ") << Gbk::literal(u"Σ") << false;
    QTest::newRow("Latin with accent") << Gbk::literal(u"é") << Gbk::literal(u"É") << false;
    QTest::newRow("Chinese, equal") << Gbk::literal(u"张三") << Gbk::literal(u"张三") << true;
    QTest::newRow("Chinese, different") << Gbk::literal(u"张三") << Gbk::literal(u"张四") << false;
    // The letter next to the Chinese character is still folded, so the rule works on single
    // characters and not on whole texts.
    QTest::newRow("Chinese with ASCII letters") << Gbk::literal(u"张a") << Gbk::literal(u"张A") << true;
}

void DataTest::caselessRule()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, oneAccount);
    Fixture fixture;
    AccountStore accounts(*fixture.query);
    CardStore cards(*fixture.query);
    // The first spelling serves as name and password of the account and as the card's number, so
    // one row of data checks the rule in all three places. The 1 returned is the number of rows
    // written.
    QCOMPARE(accounts.create(first, first, Profile{}), 1);
    QCOMPARE(cards.add(first, QStringLiteral("pw"), 5), 1);
    QCOMPARE(accounts.exists(second), oneAccount);
    // Name and password are both given in the second spelling; for one account both have to match.
    QCOMPARE(accounts.loginBalance(second, second).has_value(), oneAccount);
    QCOMPARE(cards.find(second).has_value(), oneAccount);
    if (oneAccount) {
        // Looking up and inserting must follow the same rule. If they differed, a name reported as
        // free could be refused, or one in use could be created again.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, accounts.create(second, second, Profile{}));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, cards.add(second, QStringLiteral("pw"), 5));
    } else {
        QCOMPARE(accounts.create(second, second, Profile{}), 1);
        QCOMPARE(cards.add(second, QStringLiteral("pw"), 5), 1);
    }
}

// The settlement in one statement: the fee from the gain over the balance of
// the locked row, halves to even, the 32-bit guard, nothing written when it
// fails.
void DataTest::settlement_data()
{
    // reported is the new balance and not the difference; the fee is percent of what it exceeds
    // counts by. The fee is taken off the balance and added to Bonus.
    QTest::addColumn<qint64>("counts");
    QTest::addColumn<qint64>("bonus");
    QTest::addColumn<qint32>("reported");
    QTest::addColumn<qint32>("percent");
    QTest::addColumn<QString>("after"); // "Counts|Bonus", empty when refused
    // The gain is 1030 - 1000 = 30 and 5 percent of it 1.5, rounded to the even 2. The balance
    // becomes 1030 - 2 = 1028 and Bonus 2.
    QTest::newRow("gain, fee 1.5 to 2") << 1000LL << 0LL << 1030 << 5 << QStringLiteral("1028|2");
    // 5 percent of 10 is 0.5, halfway between 0 and 1, and goes to the even 0; rounding halves up
    // would take 1.
    QTest::newRow("gain, fee 0.5 to 0") << 1000LL << 0LL << 1010 << 5 << QStringLiteral("1010|0");
    // 5 percent of 50 is 2.5 and goes down to 2, so the balance is 1048 and Bonus 3 + 2 = 5. The
    // next row's 3.5 goes up to 4.
    QTest::newRow("gain, fee 2.5 to 2") << 1000LL << 3LL << 1050 << 5 << QStringLiteral("1048|5");
    QTest::newRow("gain, fee 3.5 to 4") << 1000LL << 0LL << 1070 << 5 << QStringLiteral("1066|4");
    QTest::newRow("gain, fee 0.6 to 1") << 0LL << 0LL << 12 << 5 << QStringLiteral("11|1");
    // A balance that falls pays no fee, and Bonus keeps its 7.
    QTest::newRow("loss") << 1000LL << 7LL << 900 << 5 << QStringLiteral("900|7");
    QTest::newRow("no change") << 1000LL << 7LL << 1000 << 5 << QStringLiteral("1000|7");
    // From -50 to -20 is a gain of 30 although both are below zero; the fee of 3 leaves -23.
    QTest::newRow("below zero") << -50LL << 0LL << -20 << 10 << QStringLiteral("-23|3");
    QTest::newRow("no house share") << 1000LL << 0LL << 2000 << 0 << QStringLiteral("2000|0");
    // The share is -2.5, rounded to -2: the player receives 2 on top, 1050 + 2 = 1052, and Bonus
    // pays them, 3 - 2 = 1.
    QTest::newRow("negative share, 2.5 to 2 paid out") << 1000LL << 3LL << 1050 << -5 << QStringLiteral("1052|1");
    QTest::newRow("negative share, 3.5 to 4 paid out") << 1000LL << 9LL << 1070 << -5 << QStringLiteral("1074|5");
    // The gain is 2147483647 + 2147483648 = 4294967295, which does not fit 32 bits although both
    // balances do. A tenth is 429496729.5, which goes to the even 429496730, and 2147483647 -
    // 429496730 = 1717986917.
    QTest::newRow("the whole 32-bit gain") << -2147483648LL << 0LL << 2147483647 << 10
                                          << QStringLiteral("1717986917|429496730");
    // The gain of 40 costs 2, and 2147483645 + 2 is exactly the largest 32-bit value, which is
    // still accepted.
    QTest::newRow("Bonus at the 32-bit edge") << 1000LL << 2147483645LL << 1040 << 5
                                             << QStringLiteral("1038|2147483647");
    // The fee of 5 would take Bonus past the largest 32-bit value. The empty expectation marks the
    // row as refused.
    QTest::newRow("Bonus would leave 32 bits") << 1000LL << 2147483647LL << 1100 << 5 << QString();
}

void DataTest::settlement()
{
    QFETCH(qint64, counts);
    QFETCH(qint64, bonus);
    QFETCH(qint32, reported);
    QFETCH(qint32, percent);
    QFETCH(QString, after);
    Fixture fixture;
    AccountStore accounts(*fixture.query);
    accounts.create(QStringLiteral("Amy"), QStringLiteral("pw"), Profile{});
    // No condition is needed, as Amy's is the only account.
    fixture.query->execute(QStringLiteral("UPDATE USERDATA SET Counts = ?, Bonus = ?"), {counts, bonus});
    const QString row = QStringLiteral("SELECT Counts || '|' || Bonus FROM USERDATA");
    const QString before = fixture.scalar(row);
    if (after.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(DatabaseError, accounts.settle(QStringLiteral("AMY"), reported, percent));
        // Neither column may have moved: a refused settlement must not leave the new balance
        // without its fee.
        QCOMPARE(fixture.scalar(row), before);
    } else {
        QCOMPARE(accounts.settle(QStringLiteral("AMY"), reported, percent), AccountStore::Change::Done);
        QCOMPARE(fixture.scalar(row), after);
    }
    // An unknown name is an outcome and not an error, also for the figures that overflow on Amy's
    // row, since without an account there is nothing to calculate on.
    QCOMPARE(accounts.settle(QStringLiteral("nobody"), reported, percent), AccountStore::Change::NoAccount);
}

// The card load: mark and credit both or neither, with every refusal before
// anything is written; on PostgreSQL the one-statement load.
void DataTest::cardLoad_data()
{
    // The table holds a single card, C1, with the password, value and marker of the row; the given
    // columns are what the player types. The last column shows balance and marker together, so a
    // credit without a mark, or a mark without a credit, would stand out.
    QTest::addColumn<QString>("account"); // empty: no account
    QTest::addColumn<qint64>("counts");
    QTest::addColumn<QVariant>("cardPassword");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<int>("marker");
    QTest::addColumn<QByteArray>("givenCard");
    QTest::addColumn<QByteArray>("givenPassword");
    QTest::addColumn<CardStore::Outcome>("outcome");
    QTest::addColumn<QString>("after"); // "Counts|MARKER"
    using O = CardStore::Outcome;
    const QString amy = QStringLiteral("amy");
    const QVariant pw = QStringLiteral("Pw");
    QTest::newRow("credited") << amy << 1000LL << pw << 100LL << 0 << QByteArray("C1") << QByteArray("Pw")
                              << O::Credited << QStringLiteral("1100|1");
    // Card number and account name are matched without regard to case: 5 + 7 = 12.
    QTest::newRow("card and name caseless") << QStringLiteral("AMY") << 5LL << pw << 7LL << 0 << QByteArray("c1")
                                            << QByteArray("Pw") << O::Credited << QStringLiteral("12|1");
    QTest::newRow("unknown card") << amy << 1000LL << pw << 100LL << 0 << QByteArray("C2") << QByteArray("Pw")
                                  << O::NotAccepted << QStringLiteral("1000|0");
    // Unlike the account's password, which caselessRule folds, the card's password has to match in
    // case.
    QTest::newRow("password in another case") << amy << 1000LL << pw << 100LL << 0 << QByteArray("C1")
                                              << QByteArray("pw") << O::NotAccepted << QStringLiteral("1000|0");
    // The byte 0xff is not GBK. This counts as a wrong password and gives the ordinary refusal,
    // where binding such bytes as a value elsewhere throws.
    QTest::newRow("password not GBK") << amy << 1000LL << pw << 100LL << 0 << QByteArray("C1")
                                      << QByteArray("P\xff") << O::NotAccepted << QStringLiteral("1000|0");
    // The card's password is null and the given one empty. The two count as equal, though a plain
    // SQL comparison with null would not be true.
    QTest::newRow("no password, none given") << amy << 1000LL << QVariant() << 100LL << 0 << QByteArray("C1")
                                             << QByteArray() << O::Credited << QStringLiteral("1100|1");
    // The marker is 1 from the start, so the card is refused and the balance stays 1000.
    QTest::newRow("used") << amy << 1000LL << pw << 100LL << 1 << QByteArray("C1") << QByteArray("Pw")
                          << O::NotAccepted << QStringLiteral("1000|1");
    QTest::newRow("worth nothing") << amy << 1000LL << pw << 0LL << 0 << QByteArray("C1") << QByteArray("Pw")
                                   << O::NotAccepted << QStringLiteral("1000|0");
    // The card itself is valid but stays unmarked, so it can still be loaded later. The text
    // before the bar is empty because there is no balance to show.
    QTest::newRow("no account") << QString() << 0LL << pw << 100LL << 0 << QByteArray("C1") << QByteArray("Pw")
                                << O::NoAccount << QStringLiteral("|0");
    // 2147483547 + 100 = 2147483647, the largest 32-bit value. In the next row the balance is one
    // higher, and the sum would be one too many.
    QTest::newRow("up to the 32-bit edge") << amy << 2147483547LL << pw << 100LL << 0 << QByteArray("C1")
                                           << QByteArray("Pw") << O::Credited << QStringLiteral("2147483647|1");
    QTest::newRow("beyond 32 bits") << amy << 2147483548LL << pw << 100LL << 0 << QByteArray("C1")
                                    << QByteArray("Pw") << O::OutOfRange << QStringLiteral("2147483548|0");
}

void DataTest::cardLoad()
{
    QFETCH(QString, account);
    QFETCH(qint64, counts);
    QFETCH(QVariant, cardPassword);
    QFETCH(qint64, number);
    QFETCH(int, marker);
    QFETCH(QByteArray, givenCard);
    QFETCH(QByteArray, givenPassword);
    QFETCH(CardStore::Outcome, outcome);
    QFETCH(QString, after);
    Fixture fixture;
    // The account is created as amy whatever the row's spelling, so a row with AMY tests the
    // matching.
    if (!account.isEmpty())
        AccountStore(*fixture.query).create(QStringLiteral("amy"), QStringLiteral("pw"), Profile{}, counts);
    fixture.query->execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES ('C1', ?, ?, ?)"),
                           {cardPassword, number, marker});
    CardStore cards(*fixture.query);
    const CardStore::Load load = cards.load(givenCard, givenPassword, account.toLatin1());
    QCOMPARE(load.outcome, outcome);
    // found speaks of the card number alone. It is true for a wrong password or a used card as
    // well, and false only for C2.
    QCOMPARE(load.found, givenCard.toUpper() == "C1");
    // Joining a null to a text gives null, so without COALESCE the row that has no account would
    // lose its marker too.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COALESCE((SELECT CAST(Counts AS TEXT) FROM USERDATA), '') || '|'"
                                           " || MARKER FROM APPEND")),
             after);
    // The time is written by a load that succeeds. A card inserted as used has none, and the
    // refused load must not add one, hence the condition on the marker.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM APPEND WHERE TIMEIN IS NOT NULL")),
             after.endsWith(QLatin1String("|1")) && marker == 0 ? QStringLiteral("1") : QStringLiteral("0"));
}

namespace {
// The tables as databases were made before the schema recorded a version;
// on PostgreSQL the names compared through an ICU collation.
QStringList version1Tables()
{
    // On SQLite this names the built-in collation. On PostgreSQL the unquoted name is folded to
    // lower case and finds the collation created below.
    const QString caseless = QStringLiteral(" COLLATE NOCASE UNIQUE");
    QStringList statements;
    // Has to come first in the list, as the tables after it name the collation. The level2 setting
    // compares letters and accents but not case.
    if (onPostgres)
        statements << QStringLiteral("CREATE COLLATION IF NOT EXISTS nocase (provider = icu,"
                                     " locale = 'und-u-ks-level2', deterministic = false)");
    // The arg calls bind more tightly than the stream operator, so each fills in only the table
    // text directly before it.
    statements << QStringLiteral("CREATE TABLE USERDATA (Name TEXT NOT NULL%1, Pswd TEXT NOT NULL DEFAULT '',"
                                 " Counts INTEGER NOT NULL DEFAULT 0, Bonus INTEGER NOT NULL DEFAULT 0, Sex TEXT,"
                                 " Age TEXT, Email TEXT, Oicq TEXT, Tel TEXT, Handset TEXT)")
                      .arg(caseless)
               << QStringLiteral("CREATE TABLE SYSINI (PORT INTEGER PRIMARY KEY, TABLES INTEGER, BONUS INTEGER,"
                                 " COUNTS INTEGER, NOPOINT INTEGER, PLAYROOM TEXT, SYS1 INTEGER, SYS2 INTEGER,"
                                 " SYS3 INTEGER, SYS4 INTEGER)")
               << QStringLiteral("CREATE TABLE USERREG (ID INTEGER PRIMARY KEY, CD TEXT)")
               << QStringLiteral("CREATE TABLE SYSLOG (DATETIME TEXT, SA TEXT, LOG TEXT)")
               << QStringLiteral("CREATE TABLE APPEND (CARDID TEXT NOT NULL%1, PASSWD TEXT, NUMBER INTEGER,"
                                 " MARKER INTEGER NOT NULL DEFAULT 0, TIMEIN TEXT)")
                      .arg(caseless);
    return statements;
}
} // namespace

void DataTest::olderVersionIsUpgradedOnOpen()
{
    Fixture fixture(Fixture::Empty);
    // A database without tables counts as version 0, which keeps it apart from one with the old
    // tables but no recorded version.
    QCOMPARE(Schema::version(*fixture.database), 0);
    for (const QString &statement : version1Tables())
        fixture.query->execute(statement);
    fixture.query->execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts) VALUES ('Bob', 'pw', 5)"));
    fixture.query->execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER) VALUES ('C1', 'pw', 9)"));
    fixture.query->execute(QStringLiteral("INSERT INTO SYSINI (PORT, PLAYROOM) VALUES (2301, 'hall')"));

    // The next connection finds version 1 and takes it to the current one.
    fixture.database->drop();
    QCOMPARE(Schema::version(*fixture.database), Schema::CurrentVersion);
    AccountStore accounts(*fixture.query);
    // Found by the new rule with name and password both in the other case, so the old row survived
    // the change of its columns.
    QCOMPARE(accounts.loginBalance(QStringLiteral("BOB"), QStringLiteral("PW")), std::optional<QByteArray>("5"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, accounts.create(QStringLiteral("bob"), QStringLiteral("x"), Profile{}));
    // The full-width spelling is a different name now. The old PostgreSQL collation, which ignores
    // such differences along with case, would have taken it for Bob and refused it.
    QCOMPARE(accounts.create(QStringLiteral("ＢＯＢ"), QStringLiteral("x"), Profile{}), 1);
    QVERIFY(CardStore(*fixture.query).find(QStringLiteral("c1")).has_value());
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT PLAYROOM FROM SYSINI WHERE PORT = 2301")), QStringLiteral("hall"));
    // The old collation has to be gone after the upgrade and not merely unused.
    if (onPostgres)
        QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_collation WHERE collname = 'nocase'")),
                 QStringLiteral("0"));
    // Creating what is missing finds nothing to do and keeps the rows.
    Schema::createMissing(*fixture.database);
    // The two are Bob from before the upgrade and the full-width name created after it.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("2"));
}

// A room about to listen opens every lane of its worker at once, each
// connection upgrading as it opens: on an older database one lane takes the
// steps and the others, waiting for the schema lock, find them taken. A
// step taken twice would fail the opening of a lane.
void DataTest::lanesOpeningAtOnceUpgradeOnce()
{
    Fixture fixture(Fixture::Empty);
    for (const QString &statement : version1Tables())
        fixture.query->execute(statement);
    fixture.query->execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts) VALUES ('Bob', 'pw', 5)"));
    // Gives up the fixture's connection, so that the next opening of the old database is done by
    // the worker's lanes.
    fixture.database->drop();
    DatabaseConfig config = fixture.database->config();
    config.connections = 6;
    DatabaseWorker worker(config, Schema::upgrade);
    // This opens the connections together, which sets up the race between the upgrades.
    worker.openConnections();

    // Each job keeps its lane until every lane has one, so that every lane
    // ran a statement on a connection of its own.
    const int lanes = worker.laneCount();
    std::mutex mutex;
    std::condition_variable everyLane;
    int running = 0;
    int answered = 0;
    QStringList failures;
    for (int i = 0; i < lanes; ++i) {
        // Shared between the job and its answer, which run at different times and outlast this
        // pass of the loop. Each job has a text of its own, so no two jobs write to the same one.
        auto failure = std::make_shared<QString>();
        worker.submit(
            [&, failure](QueryObject &query) {
                try {
                    query.run(QStringLiteral("SELECT Counts FROM USERDATA"));
                    // Ends the read before the lane waits for the others, so no result stays open
                    // on the database while they are still starting.
                    query.close();
                } catch (const DatabaseError &error) {
                    *failure = error.text();
                }
                // The lock is taken only after the statement, so the lanes query at the same time;
                // it guards the counter and the waiting.
                std::unique_lock lock(mutex);
                ++running;
                everyLane.notify_all();
                // The last lane to arrive makes the condition true and its notice wakes the rest.
                // The time limit keeps a lane that failed to start from holding the others for
                // good; the answer then still comes and the test can report.
                everyLane.wait_for(lock, std::chrono::milliseconds(Wait::PatienceMs), [&] { return running == lanes; });
            },
            [&, failure] {
                ++answered;
                if (!failure->isEmpty())
                    failures << *failure;
            });
    }
    QVERIFY(Wait::until([&] { return answered == lanes; }));
    // A lane whose opening failed leaves its error text here, so a step that was taken twice is
    // shown with the database's own words.
    QCOMPARE(failures, QStringList());
    // One row in the version table: the upgrade recorded its result once for the whole database
    // and not once for each lane.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM KPSCHEMA")), QStringLiteral("1"));
    QCOMPARE(Schema::version(*fixture.database), Schema::CurrentVersion);
    QCOMPARE(AccountStore(*fixture.query).loginBalance(QStringLiteral("bob"), QStringLiteral("pw")),
             std::optional<QByteArray>("5"));
}

void DataTest::newerVersionIsRefused()
{
    Fixture fixture;
    AccountStore(*fixture.query).create(QStringLiteral("Bob"), QStringLiteral("pw"), Profile{});
    // Pretends that a later program has already changed the tables. The connection that is open
    // has passed its check, so it is dropped in the next line to make the following use open a new
    // one.
    fixture.query->execute(QStringLiteral("UPDATE KPSCHEMA SET VERSION = ?"), {Schema::CurrentVersion + 1});
    fixture.database->drop();
    // The second attempt shows that a refusal is not forgotten: a connection must not count as
    // checked because the first try had been made.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            AccountStore(*fixture.query).exists(QStringLiteral("Bob"));
            QFAIL("a database of a newer version was used");
        } catch (const DatabaseError &error) {
            QVERIFY2(error.text().contains(QLatin1String("newer version")), qPrintable(error.text()));
        }
    }
    // Creating missing tables is refused as well, as it could add old tables to a newer layout.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, Schema::createMissing(*fixture.database));
}

// Every value is still bound and every read fresh, but a statement is
// prepared once per connection: on PostgreSQL one exchange per use instead
// of PREPARE, EXECUTE and DEALLOCATE.
void DataTest::statementsArePreparedOnce()
{
    if (!onPostgres)
        QSKIP("SQLite prepares inside the process; the server's view of it is PostgreSQL's");
    Fixture fixture;
    AccountStore accounts(*fixture.query);
    accounts.create(QStringLiteral("amy"), QStringLiteral("pw"), Profile{}, 5);
    // The values differ in each round while the SQL text stays the same, and the text is what a
    // prepared statement is kept by. Reading back 7, 8 and 9 shows that no earlier result is
    // reused.
    for (int counts : {7, 8, 9}) {
        fixture.query->execute(QStringLiteral("UPDATE USERDATA SET Counts = ?"), {counts});
        QCOMPARE(accounts.loginBalance(QStringLiteral("amy"), QStringLiteral("pw")),
                 std::optional<QByteArray>(QByteArray::number(counts)));
    }
    // The view lists the statements of the current session only, so the question has to go through
    // the fixture's own connection. The pattern is bound and not part of the SQL text, so this
    // query does not count itself.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE ?"),
                            {QStringLiteral("%SELECT Counts FROM USERDATA WHERE%Pswd%")}),
             QStringLiteral("1"));
    // The settlement's guarded update and the card load likewise.
    CardStore cards(*fixture.query);
    for (int hand = 0; hand < 3; ++hand) {
        // Starting from 9, the first round reports 20: 10 percent of the gain of 11 is 1.1, so the
        // fee is 1 and the balance 19, and the card makes it 20. The rounds use other figures and
        // a new card each, so only the SQL text repeats.
        QCOMPARE(accounts.settle(QStringLiteral("amy"), 20 + hand, 10), AccountStore::Change::Done);
        const QByteArray card = "card" + QByteArray::number(hand);
        cards.add(QString::fromLatin1(card), QStringLiteral("cpw"), 1);
        QCOMPARE(cards.load(card, "cpw", "amy").outcome, CardStore::Outcome::Credited);
    }
    // Each pattern is a piece of one statement that occurs in no other used here. A count of 0
    // would mean that the statement's wording has changed, and more than 1 that it was prepared
    // again.
    for (const char *statement : {"%UPDATE USERDATA SET Counts = settled.counts%", "%credited AS (UPDATE USERDATA%"})
        QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE ?"),
                                {QLatin1String(statement)}),
                 QStringLiteral("1"));
}

// Another process holds the tables: the statement gives up after the
// bounded wait instead of holding the room, and works once the lock is gone.
void DataTest::lockHeldElsewhereFailsTheStatement()
{
    Fixture fixture;
    AccountStore accounts(*fixture.query);
    accounts.create(QStringLiteral("amy"), QStringLiteral("pw"), Profile{}, 5);
    // A second connection plays the other process, with the same settings.
    Database holder(fixture.database->config());
    QSqlQuery hold(holder.connection());
    // On SQLite, EXCLUSIVE takes the lock at once, where a plain BEGIN would wait until the first
    // access. On PostgreSQL BEGIN locks nothing, so the table is locked in the next step, in the
    // one mode that keeps out plain reads too.
    QVERIFY(hold.exec(onPostgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN EXCLUSIVE")));
    if (onPostgres)
        QVERIFY(hold.exec(QStringLiteral("LOCK TABLE USERDATA IN ACCESS EXCLUSIVE MODE")));
    // The read and the write both have to give up; the read shows that the lock is a full one.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, accounts.balanceText(QStringLiteral("amy")));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, accounts.credit(QStringLiteral("amy"), 1));
    QVERIFY(hold.exec(QStringLiteral("COMMIT")));
    QCOMPARE(accounts.credit(QStringLiteral("amy"), 1), AccountStore::Change::Done);
    // 5 + 1 = 6: the credit that failed was not kept for later, or the balance would be 7.
    QCOMPARE(accounts.balanceText(QStringLiteral("amy")), QByteArray("6"));
}

// Two rooms on one database, each with its own connection and thread,
// load the same cards and change one account at once: every card is credited
// by exactly one of them, every change is in the balance, and nothing fails.
// The bound on a wait is long here: a wait beyond it is
// lockHeldElsewhereFailsTheStatement's case, and a load lost to it would
// hide a card that no room could credit.
void DataTest::twoRoomsCreditOnceAndSerialise()
{
    Fixture fixture;
    constexpr int Cards = 30;
    constexpr int Points = 100;
    AccountStore(*fixture.query).create(QStringLiteral("amy"), QStringLiteral("pw"), Profile{});
    for (int i = 0; i < Cards; ++i)
        CardStore(*fixture.query).add(QStringLiteral("C%1").arg(i), QStringLiteral("pw"), Points);
    // One counter for each card, all starting at 0. They are atomic because both threads may add
    // to the same one.
    std::array<std::atomic<int>, Cards> redeemed{};
    std::atomic<int> credited = 0;
    std::mutex failuresLock;
    QStringList failures;
    DatabaseConfig config = fixture.database->config();
    config.statementWait = std::chrono::seconds(30);
    // Runs once in each thread. The connection is made inside it because Qt allows a connection to
    // be used only in the thread that created it. The error is caught here, as an exception
    // leaving a thread's function would end the program.
    const auto room = [&] {
        try {
            Database database(config, Schema::upgrade);
            QueryObject query(database, QStringLiteral("ADOQuery"));
            AccountStore accounts(query);
            CardStore cards(query);
            for (int i = 0; i < Cards; ++i) {
                // Credits and loads alternate, so the two threads keep meeting on the one account
                // row as well as on the cards.
                if (accounts.credit(QStringLiteral("amy"), 1) == AccountStore::Change::Done)
                    ++credited;
                // The other spelling of card and account is used on purpose, so the matching
                // without case is tested under load too.
                const CardStore::Load load = cards.load(QByteArray("c") + QByteArray::number(i), "pw", "AMY");
                // Not being credited is expected for one of the two rooms; the sum of both has to
                // be exactly 1.
                redeemed[i] += load.outcome == CardStore::Outcome::Credited ? 1 : 0;
            }
        } catch (const DatabaseError &error) {
            const std::lock_guard hold(failuresLock);
            failures << error.text();
        }
    };
    std::thread first(room);
    std::thread second(room);
    // Both threads must have ended before the results are read: the list of failures is used below
    // without its lock, and the lambda refers to local variables of this function.
    first.join();
    second.join();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    for (int i = 0; i < Cards; ++i)
        QVERIFY2(redeemed[i] == 1, qPrintable(QStringLiteral("card c%1 credited %2 times").arg(i).arg(redeemed[i])));
    // Both rooms make 30 changes of one point each, so 60.
    QCOMPARE(credited.load(), 2 * Cards);
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM APPEND WHERE MARKER = 1")).toInt(), Cards);
    // 30 cards of 100 points and 60 single points make 3060. A change that overwrote another would
    // leave less, and a card loaded twice 100 more.
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT Counts FROM USERDATA")).toLongLong(),
             qint64(Cards) * Points + credited);
}

void DataTest::unknownDriverIsRefused()
{
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("info.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The misspelled Pasword is part of the test. It gives a warning, while the unknown driver
    // gives an error, so the two are told apart.
    ini.write("[DB]\nDriver=postgresql\nDatabase=x\nPasword=oops\n");
    ini.close();
    const RoomConfig config = RoomConfig::load(ini.fileName());
    QCOMPARE(config.configWarnings.size(), 1);
    // The list of accepted keys does not offer a password, which has no place in this section.
    QVERIFY2(config.configWarnings.first().contains(QLatin1String("Pasword"))
                 && config.configWarnings.first().contains(QLatin1String("Driver, Database, Host, Port, User, Options, Connection")),
             qPrintable(config.configWarnings.first()));
    // The database settings carry the refusal with them: the error appears at the first statement,
    // even when nobody has looked at the loaded configuration.
    Database database(config.database);
    try {
        QueryObject(database, QStringLiteral("Query")).run(QStringLiteral("SELECT 1"));
        QFAIL("an unknown driver fell back to another");
    } catch (const DatabaseError &error) {
        QVERIFY2(error.text().contains(QLatin1String("postgresql"))
                     && error.text().contains(QLatin1String("accepted values: sqlite, postgres, odbc")),
                 qPrintable(error.text()));
    }
    // SQLite would have taken Database=x for a file name and created the file, so its absence
    // beside info.ini shows that no fallback was tried.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x"))));
}

int main(int argc, char *argv[])
{
    // Qt's database drivers and the waiting for worker answers need an application object, so it
    // has to exist before the tests run.
    QCoreApplication app(argc, argv);
    DataTest test;
    // Written by hand instead of with a QTEST macro because the same test object runs on more than
    // one backend. onPostgres is passed along so that it matches the backend of each run, which
    // the fixture and the tests read.
    return MissingService::runOnEachBackend(test, argc, argv, onPostgres);
}
#include "tst_data.moc"
