// The data layer over a real SQLite file: GBK at the boundary, bound values,
// reading the first row, the transaction guard, and error texts without
// secrets.

#include "common/Gbk.h"
#include "common/RoomConfig.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"
#include "support/ScratchPostgres.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The backend the tests run on: SQLite always, PostgreSQL as well when
// tests/start-postgres.sh gave a server (KP_TEST_PG_PORT).
bool onPostgres = false;

// A fresh room database: a file in a temporary directory, or a database of
// its own on the PostgreSQL server, dropped afterwards.
class Fixture
{
public:
    Fixture()
    {
        DatabaseConfig config;
        if (onPostgres) {
            postgres.emplace();
            config = postgres->config();
        } else {
            QFile(dir.filePath(QStringLiteral("kpdb.dat"))).open(QIODevice::WriteOnly);
            config.database = dir.filePath(QStringLiteral("kpdb.dat"));
        }
        database = std::make_unique<Database>(config);
        Schema::createMissing(*database);
        query = std::make_unique<QueryObject>(*database, QStringLiteral("Query"));
    }

    void addAccount(const QVariant &name, const QVariant &email = QString())
    {
        query->execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, Sex, Age, Email, Oicq, Tel, Handset)"
                                      " VALUES (?, 'pw', 0, '', '', ?, '', '', '')"),
                       {name, email});
    }

    QString scalar(const QString &sql, const QVariantList &values = {})
    {
        query->run(sql, values);
        return query->text(0);
    }

    // The same database seen through a second connection.
    QString scalarElsewhere(const QString &sql)
    {
        Database other(database->config());
        QueryObject otherQuery(other, QStringLiteral("Elsewhere"));
        otherQuery.run(sql);
        return otherQuery.text(0);
    }

    QTemporaryDir dir;
    // Declared before the connections so that it is dropped after them.
    std::optional<ScratchPostgres> postgres;
    std::unique_ptr<Database> database;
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
};

void DataTest::gbkDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("abc;'") << true;
    QTest::newRow("empty seat name") << QByteArray("<\xBF\xD5\xCE\xBB>") << true;
    QTest::newRow("trailing half character") << QByteArray("ab\xCE") << false;
    QTest::newRow("lead byte then ascii") << QByteArray("\xCE\x20") << false;
    QTest::newRow("lead byte then invalid trail") << QByteArray("\x81\x7F") << false;
}

void DataTest::gbkDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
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
    const QByteArray room = Gbk::literal(u"梭哈服务器");
    QTest::newRow("fits") << room << 10 << room;
    QTest::newRow("between characters") << room << 4 << room.left(4);
    QTest::newRow("inside a character") << room << 5 << room.left(4);
    QTest::newRow("mixed") << (QByteArray("a") + room) << 4 << (QByteArray("a") + room.left(2));
}

void DataTest::cutAtCharacter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, limit);
    QFETCH(QByteArray, cut);
    QCOMPARE(Gbk::cutAtCharacter(bytes, limit), cut);
}

void DataTest::missingRowReadsEmpty()
{
    Fixture fixture;
    QVERIFY(!fixture.query->run(QStringLiteral("SELECT Name, Counts FROM USERDATA WHERE Name = ?"), {QStringLiteral("x")}));
    QCOMPARE(fixture.query->text(QStringLiteral("Name")), QString());
    QCOMPARE(fixture.query->integer(QStringLiteral("Counts")), 0);
    QCOMPARE(fixture.query->gbk(0), QByteArray());

    // A null value reads the same way as a missing row.
    fixture.addAccount(QStringLiteral("amy"));
    QVERIFY(fixture.query->run(QStringLiteral("SELECT NULL AS Absent, Bonus FROM USERDATA")));
    QCOMPARE(fixture.query->text(QStringLiteral("Absent")), QString());
    QCOMPARE(fixture.query->integer(QStringLiteral("Absent")), 0);
    QCOMPARE(fixture.query->integer(QStringLiteral("Bonus")), 0);
}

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
    QVERIFY(fixture.query->run(QStringLiteral("SELECT Name FROM USERDATA WHERE Name = ?"), {wire}));
    QCOMPARE(fixture.query->gbk(QStringLiteral("Name")), wire);
    QCOMPARE(fixture.query->text(QStringLiteral("Name")), *Gbk::decode(wire));
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("1"));
}

void DataTest::textIsStoredAsUnicodeNeverNull()
{
    Fixture fixture;
    fixture.addAccount(Gbk::literal(u"梭哈"), QByteArray());
    fixture.addAccount(QStringLiteral("bob"), QString());
    const QString storedBytes = onPostgres ? QStringLiteral("SELECT upper(encode(convert_to(Name, 'UTF8'), 'hex'))"
                                                            " FROM USERDATA WHERE Name <> 'bob'")
                                           : QStringLiteral("SELECT hex(Name) FROM USERDATA WHERE typeof(Name) = 'text'"
                                                            " AND Name <> 'bob'");
    QCOMPARE(fixture.scalar(storedBytes), QString::fromLatin1(QStringLiteral("梭哈").toUtf8().toHex().toUpper()));
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA WHERE Email IS NULL")), QStringLiteral("0"));
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA WHERE Email = ''")), QStringLiteral("2"));
}

void DataTest::textThatIsNotGbkIsRefused()
{
    Fixture fixture;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.addAccount(QByteArray("half\xCE")));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.addAccount(QStringLiteral("smile😀")));
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("0"));
}

void DataTest::namesAreUniqueWithoutLatinCase()
{
    Fixture fixture;
    fixture.addAccount(QStringLiteral("Bob"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, fixture.addAccount(QStringLiteral("bOB")));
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
    const QString select = QStringLiteral("SELECT Name FROM PLAIN WHERE ") + Schema::caselessEquals(*fixture.database, "Name");
    QVERIFY(fixture.query->run(select, {QByteArray("bOB")}));
    QCOMPARE(fixture.query->text(0), QStringLiteral("Bob"));
    QVERIFY(!fixture.query->run(select, {QByteArray("Bobb")}));
}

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
        TransactionGuard guard(*fixture.database);
        fixture.addAccount(QStringLiteral("amy"));
        fixture.addAccount(QStringLiteral("AMY")); // fails inside the transaction
        guard.commit();
        QFAIL("the duplicate name was accepted");
    } catch (const DatabaseError &) {
    }
    QCOMPARE(fixture.scalar(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("0"));
    // No transaction is left open: a later statement is committed at once and
    // a second connection sees it.
    fixture.addAccount(QStringLiteral("ben"));
    QCOMPARE(fixture.scalarElsewhere(QStringLiteral("SELECT COUNT(*) FROM USERDATA")), QStringLiteral("1"));
}

void DataTest::committedGuardKeepsItsRows()
{
    Fixture fixture;
    {
        TransactionGuard guard(*fixture.database);
        fixture.addAccount(QStringLiteral("amy"));
        guard.commit();
    }
    {
        TransactionGuard guard(*fixture.database);
        fixture.addAccount(QStringLiteral("ben"));
        // Left without commit: rolled back.
    }
    const QList<QSqlRecord> rows = fixture.query->snapshot(QStringLiteral("SELECT Name FROM USERDATA"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(0).toString(), QStringLiteral("amy"));
}

void DataTest::localTimeHasTheRoomFormat()
{
    Fixture fixture;
    const QString now = fixture.scalar(QStringLiteral("SELECT ") + Schema::localTime(*fixture.database));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(now).hasMatch(),
             qPrintable(now));
}

void DataTest::errorTextHidesThePassword()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("the PostgreSQL driver is not installed");
    DatabaseConfig config;
    config.driver = DatabaseConfig::Driver::Postgres;
    config.host = QStringLiteral("127.0.0.1");
    config.port = 1; // nothing listens there
    config.user = QStringLiteral("room");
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DataTest test;
    int failures = QTest::qExec(&test, argc, argv);
    if (ScratchPostgres::available()) {
        std::printf("--- the same on PostgreSQL\n");
        onPostgres = true;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}
#include "tst_data.moc"
