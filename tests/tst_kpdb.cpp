// The kpdb tool, run as the operator runs it: a new database, administrator
// and player accounts, prepaid cards, and its answers to bad input.

#include "data/Database.h"
#include "data/QueryObject.h"
#include "support/ScratchPostgres.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

class Tool
{
public:
    // Points the tool at a database of its own on the PostgreSQL server that
    // tests/start-postgres.sh gave (KP_TEST_PG_PORT), through info.ini as a
    // room would; false when there is none.
    bool usePostgres()
    {
        if (!ScratchPostgres::available())
            return false;
        postgres_.emplace();
        if (!postgres_->created())
            return false;
        QFile ini(dir.filePath(QStringLiteral("info.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write(QStringLiteral("[DB]\nDriver=postgres\nHost=127.0.0.1\nPort=%1\nUser=%2\nDatabase=%3\n")
                      .arg(qEnvironmentVariable("KP_TEST_PG_PORT"), qEnvironmentVariable("KP_TEST_PG_USER"),
                           postgres_->name())
                      .toUtf8());
        return true;
    }

    Run run(const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KP_DB_PASSWORD"), qEnvironmentVariable("KP_TEST_PG_PASSWORD"));
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("KP_TOOLS_DIR") + QStringLiteral("/kpdb"), arguments);
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // The first column of the first row, read with a connection of our own.
    QString scalar(const QString &sql)
    {
        Database database(databaseConfig());
        QueryObject query(database, QStringLiteral("Check"));
        query.run(sql);
        return query.text(0);
    }

    void execute(const QString &sql)
    {
        Database database(databaseConfig());
        QueryObject(database, QStringLiteral("Check")).execute(sql);
    }

    QTemporaryDir dir;

private:
    DatabaseConfig databaseConfig() const
    {
        if (postgres_)
            return postgres_->config();
        DatabaseConfig config;
        config.database = dir.filePath(QStringLiteral("kpdb.dat"));
        return config;
    }

    std::optional<ScratchPostgres> postgres_;
};

} // namespace

class KpdbTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initAddsRoomsAndNeverOverwritesOne();
    void accountsAndAdministrators();
    void issuedCardsAreNewAndDistinct();
    void showGivesTheTotals_data();
    void showGivesTheTotals();
    void badInput_data();
    void badInput();
};

void KpdbTest::initAddsRoomsAndNeverOverwritesOne()
{
    Tool tool;
    const Run created = tool.run({"init", "--port", "2302", "--room", "东厅", "--tables", "3", "--autostart"});
    QCOMPARE(created.exitCode, 0);
    QCOMPARE(tool.scalar("SELECT PORT || ',' || TABLES || ',' || PLAYROOM || ',' || SYS2 FROM SYSINI"),
             QStringLiteral("2302,3,东厅,1"));
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERREG"), QStringLiteral("0"));

    tool.run({"add-user", "alice"}, "pw\n");
    // A second room joins the database; the first keeps its row and accounts.
    const Run second = tool.run({"init", "--port", "9999", "--room", "西厅"});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM SYSINI"), QStringLiteral("2"));
    QCOMPARE(tool.scalar("SELECT PLAYROOM FROM SYSINI WHERE PORT = 9999"), QStringLiteral("西厅"));
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERDATA"), QStringLiteral("1"));

    const Run again = tool.run({"init", "--port", "2302", "--room", "别处"});
    QVERIFY(again.exitCode != 0);
    QVERIFY2(again.err.contains("holds the room of port 2302 already"), qPrintable(again.err));
    QCOMPARE(tool.scalar("SELECT PLAYROOM FROM SYSINI WHERE PORT = 2302"), QStringLiteral("东厅"));
}

void KpdbTest::accountsAndAdministrators()
{
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"admin", "002"}, "se'cret;1\n").exitCode, 0);
    QCOMPARE(tool.scalar("SELECT ID || '=' || CD FROM USERREG"), QStringLiteral("2000=se'cret;1"));
    QCOMPARE(tool.run({"admin", "002"}, "other\n").exitCode, 0);
    QCOMPARE(tool.scalar("SELECT group_concat(ID || '=' || CD) FROM USERREG"), QStringLiteral("2000=other"));

    const Run added = tool.run({"add-user", "Alice", "--counts", "700"}, "pw\n");
    QCOMPARE(added.exitCode, 0);
    QVERIFY2(!added.out.contains("pw") && !added.err.contains("pw"), "the password was echoed");
    QCOMPARE(tool.scalar("SELECT Name || ',' || Pswd || ',' || Counts || ',' || Bonus || ',' || (Email IS NULL)"
                         " FROM USERDATA"),
             QStringLiteral("Alice,pw,700,0,0"));
    const Run twice = tool.run({"add-user", "ALICE"}, "x\n");
    QVERIFY(twice.exitCode != 0);
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERDATA"), QStringLiteral("1"));

    const Run shown = tool.run({"show"});
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(shown.out.contains("1 accounts, 700 points"), qPrintable(shown.out));
}

void KpdbTest::issuedCardsAreNewAndDistinct()
{
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    const Run issued = tool.run({"issue-cards", "20", "500"});
    QCOMPARE(issued.exitCode, 0);
    const QRegularExpression line(QStringLiteral("^(\\d{16}) (\\S{10})$"), QRegularExpression::MultilineOption);
    QStringList cards;
    for (auto match = line.globalMatch(issued.out); match.hasNext();)
        cards << match.next().captured(1);
    QCOMPARE(cards.size(), 20);
    QCOMPARE(tool.scalar("SELECT COUNT(DISTINCT CARDID) FROM APPEND WHERE MARKER = 0 AND NUMBER = 500"),
             QStringLiteral("20"));
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM APPEND WHERE CARDID = '" + cards.first() + "'"), QStringLiteral("1"));
}

void KpdbTest::showGivesTheTotals_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void KpdbTest::showGivesTheTotals()
{
    QFETCH(bool, postgres);
    Tool tool;
    if (postgres && !tool.usePostgres())
        QSKIP("no PostgreSQL server for the tests (tests/start-postgres.sh)");
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    const Run empty = tool.run({"show"});
    QCOMPARE(empty.exitCode, 0);
    QVERIFY2(empty.out.contains("0 accounts, 0 points, 0 house points\n0 cards, 0 of them new\n"),
             qPrintable(empty.out + empty.err));

    QCOMPARE(tool.run({"add-user", "alice", "--counts", "700"}, "pw\n").exitCode, 0);
    QCOMPARE(tool.run({"issue-cards", "3", "100"}).exitCode, 0);
    tool.execute(QStringLiteral("UPDATE APPEND SET MARKER = 1 WHERE CARDID = (SELECT MIN(CARDID) FROM APPEND)"));
    const Run filled = tool.run({"show"});
    QCOMPARE(filled.exitCode, 0);
    QVERIFY2(filled.out.contains("1 accounts, 700 points, 0 house points\n3 cards, 2 of them new\n"),
             qPrintable(filled.out + filled.err));
}

void KpdbTest::badInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"drop"};
    QTest::newRow("administrator 006") << QStringList{"admin", "006"};
    QTest::newRow("administrator not a number") << QStringList{"admin", "one"};
    QTest::newRow("port not a number") << QStringList{"init", "--port", "x"};
    QTest::newRow("option without value") << QStringList{"init", "--room"};
    QTest::newRow("no card count") << QStringList{"issue-cards"};
    QTest::newRow("zero points") << QStringList{"issue-cards", "3", "0"};
    QTest::newRow("extra argument") << QStringList{"show", "more"};
}

void KpdbTest::badInput()
{
    QFETCH(QStringList, arguments);
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    const Run refused = tool.run(arguments, "pw\n");
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("usage: kpdb"), qPrintable(refused.err));
}

QTEST_MAIN(KpdbTest)
#include "tst_kpdb.moc"
