// The kpdb tool, run as the operator runs it: its command line and exit
// status, passwords and confirmations on a terminal and from a pipe, a new
// database and the modes of the files it makes, administrator and player
// accounts, the console's point operations and parameters, prepaid cards
// and the listings.

#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "support/MissingService.h"
#include "support/ScratchPostgres.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The -1 marks a run that did not finish. kpdb's own statuses in these tests are 0, 1 and 2, so a
// run that hung or did not start cannot be taken for an expected one.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// One room directory with its database and the means to run kpdb in it. run() works through the
// tool, while scalar(), column() and execute() go to the same database by a connection of their
// own, so a test checks what was stored and not only what kpdb says it did. Each test makes its
// own Tool, and nothing carries over between tests.
class Tool
{
public:
    // Points the tool at a database of its own on the PostgreSQL server that
    // tests/start-postgres.sh gave (KP_TEST_PG_PORT), through info.ini as a
    // room would; why it cannot when it cannot, else empty.
    QString usePostgres()
    {
        if (!ScratchPostgres::available())
            return QStringLiteral("no PostgreSQL server for the tests (tests/start-postgres.sh)");
        // The scratch database is held by this object, so it has to stay as long as the Tool does.
        // From here on databaseConfig() points at it, and the test's own queries follow the tool
        // to PostgreSQL.
        postgres_.emplace();
        if (!postgres_->created())
            return QStringLiteral("the PostgreSQL server refused to create the database %1").arg(postgres_->name());
        QFile ini(dir.filePath(QStringLiteral("info.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return QStringLiteral("info.ini: ") + ini.errorString();
        // The file names server, user and database but no password; that reaches kpdb through
        // KP_DB_PASSWORD, which runIn() sets.
        ini.write(QStringLiteral("[DB]\nDriver=postgres\nHost=127.0.0.1\nPort=%1\nUser=%2\nDatabase=%3\n")
                      .arg(qEnvironmentVariable("KP_TEST_PG_PORT"), qEnvironmentVariable("KP_TEST_PG_USER"),
                           postgres_->name())
                      .toUtf8());
        return {};
    }

    Run run(const QStringList &arguments, const QByteArray &input = {}) { return runIn(dir.path(), arguments, input); }

    // The working directory is a parameter of its own because a room may also be named with
    // --room-dir from somewhere else. A run that does not finish gives the default Run with its
    // -1.
    Run runIn(const QString &workingDirectory, const QStringList &arguments, const QByteArray &input = {})
    {
        QProcess process;
        process.setWorkingDirectory(workingDirectory);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This replaces whatever the test's own environment holds under that name, and only for
        // the child. With withoutPassword set, the value handed over is empty.
        environment.insert(QStringLiteral("KP_DB_PASSWORD"),
                           withoutPassword ? QString() : qEnvironmentVariable("KP_TEST_PG_PASSWORD"));
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("KP_TOOLS_DIR") + QStringLiteral("/kpdb"), arguments);
        process.write(input);
        // Closing the channel gives kpdb an end of input after the given bytes. Without it, a
        // command that reads a password from the pipe would wait until the time limit when the
        // test supplies none.
        process.closeWriteChannel();
        if (!process.waitForFinished(30000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // The first column of the first row, read with a connection of our own.
    QString scalar(const QString &sql)
    {
        // The connection is opened for this one query and closed on return, so it is not left open
        // while the next kpdb process works on the database.
        Database database(databaseConfig());
        QueryObject query(database, QStringLiteral("Check"));
        query.run(sql);
        return query.text(0);
    }

    // The first column of every row.
    QStringList column(const QString &sql)
    {
        Database database(databaseConfig());
        QueryObject query(database, QStringLiteral("Check"));
        QStringList values;
        // A null comes back as an empty text, the same as an empty value. Queries that must tell
        // the two apart do it in SQL, with COALESCE or IS NULL.
        for (const QSqlRecord &row : query.snapshot(sql))
            values << row.value(0).toString();
        return values;
    }

    // Plain SQL goes around kpdb's own checks, which lets a test build states that no command
    // would produce, such as a BONUS of 50.
    void execute(const QString &sql)
    {
        Database database(databaseConfig());
        QueryObject(database, QStringLiteral("Check")).execute(sql);
    }

    // The same on an SQLite file of the test's directory.
    void executeOn(const QString &file, const QString &sql)
    {
        // The file is named directly, so this works on an SQLite file even while the Tool itself
        // is set to PostgreSQL.
        DatabaseConfig config;
        config.database = dir.filePath(file);
        Database database(config);
        QueryObject(database, QStringLiteral("Check")).execute(sql);
    }

    // A missing file and an empty one both give empty bytes. A test that compares two files this
    // way should first make sure that one of them holds something.
    QByteArray contents(const QString &file) const
    {
        QFile in(dir.filePath(file));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Opening for writing truncates, so the file afterwards holds exactly these bytes. With no
    // bytes it makes an empty file, which two tests use as a starting point.
    void write(const QString &file, const QByteArray &bytes)
    {
        QFile out(dir.filePath(file));
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
    }

    // PostgreSQL or SQLite, as the test row says; why the row cannot run
    // here, else empty.
    QString useBackend(bool postgres) { return postgres ? usePostgres() : QString(); }

    // The room directory: kpdb runs here unless runIn() is told otherwise, and info.ini, kpdb.dat
    // and the dumps are made in it. It is removed together with the Tool.
    QTemporaryDir dir;
    // The tool is run without KP_DB_PASSWORD.
    bool withoutPassword = false;

private:
    // Without PostgreSQL this is kpdb.dat in the room directory, the file kpdb itself takes when
    // no --database is given. The two have to agree, or the checks would look at another database
    // than the tool changed.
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

// A row on PostgreSQL that cannot run here is skipped with the reason, or
// failed in CI (KP_CI).
#define SKIP_WITHOUT_BACKEND(tool, postgres) REQUIRE_SERVICE((tool).useBackend(postgres))

// The rows of a test that runs on both backends.
void backendRows()
{
    // The tests fetch the flag under this name and hand it to SKIP_WITHOUT_BACKEND before their
    // first run of kpdb.
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot of the same name with _data first to
// fill its rows. A row is fetched by column name and type, so both must match between the two.
class KpdbTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initAddsRoomsAndNeverOverwritesOne();
    void accountsAndAdministrators();
    void issuedCardsAreNewAndDistinct();
    void showGivesTheTotals_data();
    void showGivesTheTotals();
    void commandLines_data();
    void commandLines();
    void initTakesThePortOfInfoIni();
    void initTurnsTheAuditOnAndChangesAreLogged();
    void passwordOnATerminal_data();
    void passwordOnATerminal();
    void pointOperations_data();
    void pointOperations();
    void accountOperations_data();
    void accountOperations();
    void listings();
    void dumpAndLoadGiveTheSameBytes_data();
    void dumpAndLoadGiveTheSameBytes();
    void loadChecksEveryRowFirst_data();
    void loadChecksEveryRowFirst();
    void loadRefusesWhatIsNoDumpOrAFilledRoom_data();
    void loadRefusesWhatIsNoDumpOrAFilledRoom();
    void confirmationOnATerminal_data();
    void confirmationOnATerminal();
    void setChangesOneParameterAndKeepsTheRest_data();
    void setChangesOneParameterAndKeepsTheRest();
    void voidCardsAreUsedAndCreditNobody_data();
    void voidCardsAreUsedAndCreditNobody();
    void listingsOfAMissingDatabasePrintOnlyTheError();
    void postgresWithoutPasswordNamesTheVariable();
    void newFilesAreForTheRoomsOwnerAlone();
    void caseVariantNamesAreRefusedAndListed_data();
    void caseVariantNamesAreRefusedAndListed();
};

void KpdbTest::initAddsRoomsAndNeverOverwritesOne()
{
    Tool tool;
    const Run created = tool.run({"init", "--port", "2302", "--room", "东厅", "--tables", "3", "--autostart"});
    QCOMPARE(created.exitCode, 0);
    // The four values are joined into one text so that scalar() can check them at once. The
    // closing 1 is SYS2, the column in which --autostart is kept.
    QCOMPARE(tool.scalar("SELECT PORT || ',' || TABLES || ',' || PLAYROOM || ',' || SYS2 FROM SYSINI"),
             QStringLiteral("2302,3,东厅,1"));
    // A new database has no administrator at all; one has to be made with the admin command.
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERREG"), QStringLiteral("0"));

    // The account is there so that the later count can show that adding a second room leaves the
    // accounts alone.
    tool.run({"add-user", "alice"}, "pw\n");
    // A second room joins the database; the first keeps its row and accounts.
    const Run second = tool.run({"init", "--port", "9999", "--room", "西厅"});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM SYSINI"), QStringLiteral("2"));
    QCOMPARE(tool.scalar("SELECT PLAYROOM FROM SYSINI WHERE PORT = 9999"), QStringLiteral("西厅"));
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERDATA"), QStringLiteral("1"));

    // A port that is taken is refused even with another room name, and the name stored first must
    // still be there afterwards.
    const Run again = tool.run({"init", "--port", "2302", "--room", "别处"});
    QVERIFY(again.exitCode != 0);
    QVERIFY2(again.err.contains("holds the room of port 2302 already"), qPrintable(again.err));
    QCOMPARE(tool.scalar("SELECT PLAYROOM FROM SYSINI WHERE PORT = 2302"), QStringLiteral("东厅"));
}

void KpdbTest::accountsAndAdministrators()
{
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    // The quote would end an SQL text if the password were pasted into the statement. The
    // semicolon is allowed for an administrator, while add-user refuses it for a player.
    QCOMPARE(tool.run({"admin", "002"}, "se'cret;1\n").exitCode, 0);
    // Administrator 002 is stored under ID 2000, the number times a thousand; the listing test
    // goes the other way, from 3000 to 003.
    QCOMPARE(tool.scalar("SELECT ID || '=' || CD FROM USERREG"), QStringLiteral("2000=se'cret;1"));
    // Giving the password again replaces the row. group_concat would show two entries if a second
    // one had been added.
    QCOMPARE(tool.run({"admin", "002"}, "other\n").exitCode, 0);
    QCOMPARE(tool.scalar("SELECT group_concat(ID || '=' || CD) FROM USERREG"), QStringLiteral("2000=other"));

    const Run added = tool.run({"add-user", "Alice", "--counts", "700"}, "pw\n");
    QCOMPARE(added.exitCode, 0);
    QVERIFY2(!added.out.contains("pw") && !added.err.contains("pw"), "the password was echoed");
    // The last 0 is the result of Email IS NULL: add-user stores an empty text in the profile
    // fields, not a null.
    QCOMPARE(tool.scalar("SELECT Name || ',' || Pswd || ',' || Counts || ',' || Bonus || ',' || (Email IS NULL)"
                         " FROM USERDATA"),
             QStringLiteral("Alice,pw,700,0,0"));
    // Names are one account without regard to case, so ALICE is refused beside Alice, and the
    // count stays at 1.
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
    // With the multiline option, ^ and $ match at each line of the output. The heading does not
    // start with sixteen digits and so is passed over; what is left is a card number and a
    // password of ten characters.
    const QRegularExpression line(QStringLiteral("^(\\d{16}) (\\S{10})$"), QRegularExpression::MultilineOption);
    QStringList cards;
    for (auto match = line.globalMatch(issued.out); match.hasNext();)
        cards << match.next().captured(1);
    QCOMPARE(cards.size(), 20);
    // Twenty distinct numbers among the new cards of 500 points show both that no number was used
    // twice and that every card was stored with the points asked for.
    QCOMPARE(tool.scalar("SELECT COUNT(DISTINCT CARDID) FROM APPEND WHERE MARKER = 0 AND NUMBER = 500"),
             QStringLiteral("20"));
    // One printed number is looked up as well, since the operator sells what is on the screen and
    // not what is in the table.
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM APPEND WHERE CARDID = '" + cards.first() + "'"), QStringLiteral("1"));
}

void KpdbTest::showGivesTheTotals_data()
{
    backendRows();
}

void KpdbTest::showGivesTheTotals()
{
    QFETCH(bool, postgres);
    Tool tool;
    SKIP_WITHOUT_BACKEND(tool, postgres);
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    // SQL's SUM over no rows is null, so an empty room is a case of its own: the totals still have
    // to be shown as 0.
    const Run empty = tool.run({"show"});
    QCOMPARE(empty.exitCode, 0);
    QVERIFY2(empty.out.contains("0 accounts, 0 points, 0 house points\n0 cards, 0 of them new\n"),
             qPrintable(empty.out + empty.err));

    QCOMPARE(tool.run({"add-user", "alice", "--counts", "700"}, "pw\n").exitCode, 0);
    QCOMPARE(tool.run({"issue-cards", "3", "100"}).exitCode, 0);
    // One of the three cards is marked used directly, with no player involved, so 3 cards remain
    // of which 2 are new.
    tool.execute(QStringLiteral("UPDATE APPEND SET MARKER = 1 WHERE CARDID = (SELECT MIN(CARDID) FROM APPEND)"));
    const Run filled = tool.run({"show"});
    QCOMPARE(filled.exitCode, 0);
    QVERIFY2(filled.out.contains("1 accounts, 700 points, 0 house points\n3 cards, 2 of them new\n"),
             qPrintable(filled.out + filled.err));
}

// The rows pair a command line with its exit status and the first line it prints. Status 0 is
// success or requested help, 2 is a command line that is wrong in itself, and 1 is a well-formed
// command that was refused, for instance because of what the database holds.
void KpdbTest::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");

    const QString usage = QStringLiteral("Usage: kpdb [options] COMMAND [OPTIONS] [ARGUMENTS]");
    const QString creditUsage = QStringLiteral("Usage: kpdb credit [options] NAME N");
    QTest::newRow("--help") << QStringList{"--help"} << QByteArray() << 0 << usage;
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray() << 0 << usage;
    QTest::newRow("help") << QStringList{"help"} << QByteArray() << 0 << usage;
    QTest::newRow("help COMMAND") << QStringList{"help", "credit"} << QByteArray() << 0 << creditUsage;
    QTest::newRow("help help") << QStringList{"help", "help"} << QByteArray() << 0 << usage;
    QTest::newRow("COMMAND --help") << QStringList{"credit", "--help"} << QByteArray() << 0 << creditUsage;
    // Help wins although a password is waiting on the input; the check at the end of
    // commandLines() sees to it that no account was made.
    QTest::newRow("add-user -h is help") << QStringList{"add-user", "-h"} << QByteArray("pw\n") << 0
                                         << QStringLiteral("Usage: kpdb add-user [options] NAME");
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray() << 0
                               << QStringLiteral("kpdb " KP_VERSION);
    QTest::newRow("--opt=value") << QStringList{"add-user", "carol", "--counts=5"} << QByteArray("pw\n") << 0
                                 << QStringLiteral("added carol with 5 points");
    // After -- nothing is an option any more, so the same -h that asked for help above is now an
    // account name.
    QTest::newRow("-- before a name") << QStringList{"add-user", "--", "-h"} << QByteArray("pw\n") << 0
                                      << QStringLiteral("added -h with 0 points");
    QTest::newRow("global option after the command")
        << QStringList{"rooms", "--database", "kpdb.dat"} << QByteArray() << 0
        << QStringLiteral("port\tname\ttables\tnopoint\tcounts\tbonus\tboot\tautostart\tautohide\tautolock");

    QTest::newRow("no command") << QStringList{} << QByteArray() << 2 << QStringLiteral("kpdb: no command given");
    QTest::newRow("unknown command") << QStringList{"drop"} << QByteArray() << 2
                                     << QStringLiteral("kpdb: there is no command \"drop\"");
    QTest::newRow("help of no command") << QStringList{"help", "drop"} << QByteArray() << 2
                                        << QStringLiteral("kpdb: there is no command \"drop\"");
    QTest::newRow("unknown option") << QStringList{"show", "--all"} << QByteArray() << 2
                                    << QStringLiteral("kpdb: show: Unknown option 'all'.");
    QTest::newRow("option without value") << QStringList{"init", "--room"} << QByteArray() << 2
                                          << QStringLiteral("kpdb: init: Missing value after '--room'.");
    QTest::newRow("administrator 006") << QStringList{"admin", "006"} << QByteArray("pw\n") << 2
                                       << QStringLiteral("kpdb: the administrator number must be a whole number from 1 "
                                                         "to 5, not \"006\"");
    QTest::newRow("port not a number") << QStringList{"init", "--port", "x"} << QByteArray() << 2
                                       << QStringLiteral("kpdb: --port must be a whole number from 0 to 65535, not \"x\"");
    // The -5 is taken as the value of --counts and fails on its range; it is not mistaken for an
    // option of its own.
    QTest::newRow("negative option value") << QStringList{"add-user", "dave", "--counts", "-5"} << QByteArray("pw\n") << 2
                                           << QStringLiteral("kpdb: --counts must be a whole number from 0 to 2147483647, "
                                                             "not \"-5\"");
    QTest::newRow("no card count") << QStringList{"issue-cards"} << QByteArray() << 2
                                   << QStringLiteral("kpdb: issue-cards needs COUNT");
    QTest::newRow("zero points") << QStringList{"issue-cards", "3", "0"} << QByteArray() << 2
                                 << QStringLiteral("kpdb: POINTS must be a whole number from 1 to 2147483647, not \"0\"");
    QTest::newRow("extra argument") << QStringList{"show", "more"} << QByteArray() << 2
                                    << QStringLiteral("kpdb: show: unexpected argument \"more\"");
    // One rule for points, whichever command takes them.
    const QList<QStringList> amountTakers{{"credit", "alice"}, {"debit", "alice"}, {"transfer", "alice", "bob"}};
    // Three commands with eight amounts give 24 rows. 4294967296 is 2 to the 32nd and would turn
    // into 0 if it were cut to 32 bits, and +5 is refused because only digits count as a whole
    // number here.
    for (const QStringList &taker : amountTakers)
        for (const char *amount : {"-5", "-0.5", "1.5", "abc", "0", "+5", "4294967296", "12345678901"})
            QTest::addRow("%s %s", qPrintable(taker.first()), amount)
                << taker + QStringList{amount} << QByteArray() << 2
                << QStringLiteral("kpdb: the amount must be a whole number from 1 to 2147483647, not \"%1\"").arg(amount);
    QTest::newRow("card points with a sign") << QStringList{"issue-cards", "3", "-5"} << QByteArray() << 2
                                             << QStringLiteral("kpdb: POINTS must be a whole number from 1 to 2147483647, "
                                                               "not \"-5\"");
    // Behind -- the -5 reaches the amount check as an ordinary argument and gets the same answer
    // as without it.
    QTest::newRow("an amount after --") << QStringList{"credit", "--", "alice", "-5"} << QByteArray() << 2
                                        << QStringLiteral("kpdb: the amount must be a whole number from 1 to 2147483647, "
                                                          "not \"-5\"");

    // Standard input is a pipe in these rows, so there is nobody to ask. A command that would ask
    // on a terminal stops here with status 1 until --yes is given.
    const QString giveYes = QStringLiteral(": give --yes to go on; nothing was changed");
    QTest::newRow("removal of an account with points") << QStringList{"remove-user", "alice"} << QByteArray() << 1
                                                       << "kpdb: alice holds 10 points" + giveYes;
    QTest::newRow("removal confirmed") << QStringList{"remove-user", "alice", "--yes"} << QByteArray() << 0
                                       << QStringLiteral("removed alice, whose balance was 10");
    // The limit lies between 100 and 101 cards: 101 cards of 5 points, 505 in all, need --yes,
    // while the row below with 100 cards goes through unasked.
    QTest::newRow("many cards") << QStringList{"issue-cards", "101", "5"} << QByteArray() << 1
                                << "kpdb: 101 cards of 5 points are 505 points in all" + giveYes;
    QTest::newRow("many cards confirmed") << QStringList{"issue-cards", "101", "5", "--yes"} << QByteArray() << 0
                                          << QStringLiteral("card number      password   (5 points each)");
    QTest::newRow("a hundred cards unasked") << QStringList{"issue-cards", "100", "5"} << QByteArray() << 0
                                             << QStringLiteral("card number      password   (5 points each)");
    // With no new card in the room there is nothing to confirm, so --all succeeds without --yes
    // and reports 0.
    QTest::newRow("void every new card of none") << QStringList{"void-cards", "--all"} << QByteArray() << 0
                                                 << QStringLiteral("voided 0 cards");
    QTest::newRow("void without cards") << QStringList{"void-cards"} << QByteArray() << 2
                                        << QStringLiteral("kpdb: void-cards takes card numbers or --all, one of the two");
    QTest::newRow("void cards and all") << QStringList{"void-cards", "1", "--all"} << QByteArray() << 2
                                        << QStringLiteral("kpdb: void-cards takes card numbers or --all, one of the two");
    QTest::newRow("void of no card") << QStringList{"void-cards", "nothere"} << QByteArray() << 1
                                     << QStringLiteral("kpdb: there is no new card nothere; nothing was changed");

    QTest::newRow("set a parameter") << QStringList{"set", "bonus", "7"} << QByteArray() << 0
                                     << QStringLiteral("bonus of the room of port 2301 is 7 (was 5): 参数修改成功,重起后生效 "
                                                       "(saved; a running room takes it when it starts again)");
    QTest::newRow("set beyond the console's range") << QStringList{"set", "bonus", "11"} << QByteArray() << 2
                                                    << QStringLiteral("kpdb: 百分率:须在 0 到 10 之间 (bonus must be a whole "
                                                                      "number from 0 to 10, not \"11\")");
    QTest::newRow("set below the range") << QStringList{"set", "nopoint", "-1"} << QByteArray() << 2
                                         << QStringLiteral("kpdb: 不计点桌数:须在 1 到 10 之间 (nopoint must be a whole "
                                                           "number from 1 to 10, not \"-1\")");
    QTest::newRow("set tables beyond five") << QStringList{"set", "tables", "6"} << QByteArray() << 2
                                            << QStringLiteral("kpdb: tables must be a whole number from 0 to 5, not \"6\"");
    // Within the console's range, but beyond what a room can run with.
    const QString amongTables = QStringLiteral("the no-point tables are among the TABLES: it must be a whole number");
    // 6 lies within the console's 1 to 10 and so passes the first check. It fails on the stored
    // room, which has 5 tables, and that is why the status is 1 and not 2.
    QTest::newRow("set nopoint above the tables")
        << QStringList{"set", "nopoint", "6"} << QByteArray() << 1
        << QStringLiteral("kpdb: 不计点桌数:须在 0 到 5 之间 (NOPOINT is 6, and %1 from 0 to 5; nothing was changed)")
               .arg(amongTables);
    // The same rule seen from the other side: 0 is a valid number of tables, but the room's
    // NOPOINT of 1 would then lie above it. The range in the message follows from the new TABLES,
    // so it reads 0 to 0.
    QTest::newRow("set tables below the no-point tables")
        << QStringList{"set", "tables", "0"} << QByteArray() << 1
        << QStringLiteral("kpdb: 不计点桌数:须在 0 到 0 之间 (NOPOINT is 1, and %1 from 0 to 0; nothing was changed)")
               .arg(amongTables);
    // init applies the rule to the values it is about to store, before the room is added: 3
    // no-point tables do not fit among 2.
    QTest::newRow("init of more no-point tables than tables")
        << QStringList{"init", "--port=2302", "--tables", "2", "--nopoint", "3"} << QByteArray() << 1
        << QStringLiteral("kpdb: NOPOINT is 3, and %1 from 0 to 2; the room was not added").arg(amongTables);
    QTest::newRow("set a switch to 2") << QStringList{"set", "autolock", "2"} << QByteArray() << 2
                                       << QStringLiteral("kpdb: autolock must be a whole number from 0 to 1, not \"2\"");
    // Parameters go by the tool's own names. The database column SYS2 is not one of them, even
    // though autostart is kept there.
    QTest::newRow("set an unknown parameter") << QStringList{"set", "SYS2", "1"} << QByteArray() << 2
                                              << QStringLiteral("kpdb: there is no room parameter \"SYS2\"; there are "
                                                                "tables, nopoint, counts, bonus, boot, autostart, autohide, "
                                                                "autolock");
    QTest::newRow("set on a port without a room") << QStringList{"set", "bonus", "7", "--port", "2399"} << QByteArray() << 1
                                                  << QStringLiteral("kpdb: the database holds no room of port 2399 (kpdb "
                                                                    "init --port 2399 adds one)");
    QTest::newRow("admins") << QStringList{"admins"} << QByteArray() << 0 << QStringLiteral("administrator");

    // No port is given, so this is the default 2301, which commandLines() has already added. The
    // %1 is filled in there with the path of the database.
    QTest::newRow("init of a room that is there") << QStringList{"init", "--room=别处"} << QByteArray() << 1
                                                  << QStringLiteral("kpdb: the SQLite file %1 holds the room of port 2301"
                                                                    " already; kpdb never overwrites a room");
    QTest::newRow("init of a second room") << QStringList{"init", "--port=2302"} << QByteArray() << 0
                                           << QStringLiteral("added the room of port 2302 (from --port) to the SQLite"
                                                             " file %1");
    QTest::newRow("no such account") << QStringList{"credit", "nobody", "5"} << QByteArray() << 1
                                     << QStringLiteral("kpdb: 用户名不存在 (there is no such account)");
    QTest::newRow("account in another case") << QStringList{"add-user", "ALICE"} << QByteArray("pw\n") << 1
                                             << QStringLiteral("kpdb: the account ALICE exists already (names are "
                                                               "compared without regard to case)");
    // An empty line and, in the next row, an input that ends at once are treated alike: both count
    // as no password.
    QTest::newRow("empty password") << QStringList{"admin", "001"} << QByteArray("\n") << 1
                                    << QStringLiteral("kpdb: no password given; an empty password is refused");
    QTest::newRow("no input at all") << QStringList{"add-user", "dave"} << QByteArray() << 1
                                     << QStringLiteral("kpdb: no password given; an empty password is refused");
    QTest::newRow("password a client cannot send") << QStringList{"add-user", "dave"} << QByteArray("a;b\n") << 1
                                                   << QStringLiteral("kpdb: the password holds \";\", which a client "
                                                                     "cannot send; nothing was changed");
    // Eleven Chinese characters are fewer than 20 characters but take 22 bytes in GBK, so the
    // limit has to be counted in bytes.
    QTest::newRow("administrator password beyond 20 bytes")
        << QStringList{"admin", "001"} << QByteArray("密码密码密码密码密码密\n") << 1
        << QStringLiteral("kpdb: the password is longer than the console's 20 bytes; nothing was changed");
    QTest::newRow("room directory missing") << QStringList{"show", "--room-dir", "nowhere"} << QByteArray() << 1
                                            << QStringLiteral("kpdb: the room directory nowhere does not exist");
}

// Each row starts from the same room: port 2301 with its defaults, alice with 10 points, bob with
// none and no cards. The expected texts and the final checks rely on exactly that state.
void KpdbTest::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"add-user", "alice", "--counts", "10"}, "pw\n").exitCode, 0);
    QCOMPARE(tool.run({"add-user", "bob"}, "pw\n").exitCode, 0);
    const QString accountsBefore = tool.scalar("SELECT COUNT(*) FROM USERDATA");

    const Run run = tool.run(arguments, input);
    QCOMPARE(run.exitCode, exitCode);
    // Results go to standard output and refusals to standard error, so the exit status decides
    // which of the two holds the line to compare.
    const QString shown = exitCode == 0 ? run.out : run.err;
    QCOMPARE(shown.section(QLatin1Char('\n'), 0, 0), firstLine.replace("%1", tool.dir.filePath("kpdb.dat")));
    // After a wrong command line the only further text is the pointer to the help, compared in
    // full so that nothing else slips in behind the error.
    if (exitCode == 2)
        QCOMPARE(run.err.section(QLatin1Char('\n'), 1), QStringLiteral("\"kpdb --help\" lists the commands, "
                                                                       "\"kpdb help COMMAND\" tells one\n"));
    // A refused command gives exactly one line of error and nothing on standard output, so that a
    // script reading the output does not mistake a part of it for a result.
    if (exitCode == 1) {
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QCOMPARE(run.out, QString());
    }
    // A refusal or a help text may not have changed anything: the same accounts, balances of 10
    // and 0, no cards, and the one room with TABLES 5, NOPOINT 1 and BONUS 5. Rows that succeed
    // are left out, since many of them are meant to change one of these.
    if (exitCode != 0 || run.out.startsWith("Usage:")) {
        QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERDATA"), accountsBefore);
        QCOMPARE(tool.scalar("SELECT group_concat(Counts, ' ') FROM USERDATA"), QStringLiteral("10 0"));
        QCOMPARE(tool.scalar("SELECT COUNT(*) FROM APPEND"), QStringLiteral("0"));
        QCOMPARE(tool.scalar("SELECT group_concat(PORT || ' ' || TABLES || ' ' || NOPOINT || ' ' || BONUS, ',') FROM SYSINI"),
                 QStringLiteral("2301 5 1 5"));
    }
}

void KpdbTest::initTakesThePortOfInfoIni()
{
    Tool tool;
    QFile ini(tool.dir.filePath("info.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[SYS]\nPORT=2345\n");
    ini.close();
    QTemporaryDir elsewhere;
    // kpdb is started in an unrelated directory, so both info.ini and kpdb.dat can only have been
    // found through --room-dir.
    const Run created = tool.runIn(elsewhere.path(), {"--room-dir", tool.dir.path(), "init"});
    QCOMPARE(created.exitCode, 0);
    QCOMPARE(created.out, QStringLiteral("added the room of port 2345 (from info.ini) to the SQLite file %1\n")
                              .arg(tool.dir.filePath("kpdb.dat")));
    QCOMPARE(tool.scalar("SELECT PORT FROM SYSINI"), QStringLiteral("2345"));

    // The file is opened a second time and emptied first, or the end of the old text could remain
    // behind the new.
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[SYS]\nPORT=70000\n");
    ini.close();
    // 70000 is above 65535, the highest port. Another database name is used so that the last check
    // can show that the port is tested before a file is made.
    const Run refused = tool.run({"init", "--database", "other.dat"});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, QStringLiteral("kpdb: info.ini names the port 70000, on which no room can listen; give --port\n"));
    QVERIFY(!QFile::exists(tool.dir.filePath("other.dat")));
}

void KpdbTest::initTurnsTheAuditOnAndChangesAreLogged()
{
    // A missing file gives "(none)" and not empty bytes, so that it cannot pass for an empty
    // info.ini.
    const auto iniOf = [](Tool &tool) {
        QFile ini(tool.dir.filePath("info.ini"));
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray("(none)");
    };
    const auto writeIni = [](Tool &tool, const QByteArray &contents) {
        QFile ini(tool.dir.filePath("info.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(contents);
    };
    // A room without info.ini gets one with its port; one written on
    // Windows keeps its line ends; an operator's own choice stands.
    Tool fresh;
    QCOMPARE(fresh.run({"init", "--port", "2302"}).exitCode, 0);
    QCOMPARE(iniOf(fresh), QByteArray("[SYS]\nPORT=2302\n\n[LOG]\nOperations=1\n"));
    Tool windows;
    // The last line has no line end. init has to finish it first and then add its section, and
    // since the file uses CR LF, the added lines have to use it too.
    writeIni(windows, "[SYS]\r\nPORT=2345");
    QCOMPARE(windows.run({"init"}).exitCode, 0);
    QCOMPARE(iniOf(windows), QByteArray("[SYS]\r\nPORT=2345\r\n\r\n[LOG]\r\nOperations=1\r\n"));
    Tool chosen;
    // Section and key are in lower case and are still recognised as the setting. The 0 stays, and
    // no second [LOG] section is added.
    writeIni(chosen, "[log]\noperations=0\n");
    QCOMPARE(chosen.run({"init"}).exitCode, 0);
    QCOMPARE(iniOf(chosen), QByteArray("[log]\noperations=0\n"));

    // A change is one row of the log, as the log tab shows it, by kpdb and
    // the user who ran it; without the setting, none.
    QCOMPARE(fresh.run({"add-user", "alice"}, "pw\n").exitCode, 0);
    QCOMPARE(fresh.run({"credit", "alice", "7"}).exitCode, 0);
    const QStringList lines = fresh.run({"log"}).out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The three lines are the heading, the new account and the credit. init leaves no entry of its
    // own.
    QCOMPARE(lines.size(), 3);
    const QStringList credited = lines.last().split(QLatin1Char('\t'));
    QCOMPARE(credited.size(), 3);
    // "kpdb:" is five characters long, so a longer text means that a user name follows it.
    QVERIFY2(credited[1].startsWith(QLatin1String("kpdb:")) && credited[1].size() > 5, qPrintable(credited[1]));
    QCOMPARE(credited[2], QStringLiteral("用户 alice 加 7 点，余额 7"));
    // The file is written anew without the [LOG] section. The second credit still succeeds but
    // leaves no entry, so the count stays at the two rows from before.
    writeIni(fresh, "[SYS]\nPORT=2302\n");
    QCOMPARE(fresh.run({"credit", "alice", "7"}).exitCode, 0);
    QCOMPARE(fresh.scalar("SELECT COUNT(*) FROM SYSLOG"), QStringLiteral("2"));
}

namespace {
// The screen is kept as the raw bytes of the terminal, whose line ends are CR LF; the expected
// screens are written the same way.
struct TerminalRun
{
    int exitCode = -1;
    QByteArray screen;
};

// Runs kpdb on a terminal of its own and types the next answer whenever it
// shows a prompt (text ending in ": "); everything it showed there.
TerminalRun onTerminal(const QString &workingDirectory, const QStringList &arguments, const QByteArrayList &answers)
{
    const QByteArray program = (qEnvironmentVariable("KP_TOOLS_DIR") + QStringLiteral("/kpdb")).toLocal8Bit();
    // All arguments are made ready before the fork, so that the child has only chdir, execv and
    // _exit to call.
    QByteArrayList argv{program};
    for (const QString &argument : arguments)
        argv << argument.toLocal8Bit();
    // The pointers lead into the byte arrays of argv, which therefore must not be changed or go
    // away before execv. The null at the end is how execv finds the end of the list.
    std::vector<char *> pointers;
    for (QByteArray &argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const QByteArray directory = workingDirectory.toLocal8Bit();

    int terminal = -1;
    // forkpty makes the new terminal the child's controlling one and its standard input, output
    // and error. kpdb then takes the path with prompts, which a pipe would not give.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return {};
    if (child == 0) {
        if (chdir(directory.constData()) == 0)
            execv(program.constData(), pointers.data());
        // Reached only when chdir or execv failed. _exit leaves without running the exit handlers
        // copied from the test program, and 127 is none of the statuses a test expects.
        _exit(127);
    }
    TerminalRun run;
    qsizetype answered = 0;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        // Half a minute without output, or an error, ends the loop.
        if (poll(&ready, 1, 30000) <= 0)
            break;
        char buffer[512];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        // On Linux, reading from the master side fails once the child has closed the terminal, so
        // an error here is the normal end of a run.
        if (got <= 0)
            break;
        run.screen.append(buffer, got);
        // The text is tested as collected so far and not per read, so a prompt that arrives in two
        // pieces is still noticed. Answers wait for their prompt; typed too early, a password
        // could be echoed before kpdb has turned the echo off. Once the answers are used up, a
        // further prompt gets none.
        if (answered < answers.size() && run.screen.endsWith(": ")) {
            const QByteArray line = answers.at(answered++) + '\n';
            if (write(terminal, line.constData(), size_t(line.size())) != line.size())
                break;
        }
    }
    int status = 0;
    // The child is collected here so that its status is known and no zombie stays behind. An end
    // by a signal has no exit status and is given as -1.
    waitpid(child, &status, 0);
    close(terminal);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
} // namespace

void KpdbTest::passwordOnATerminal_data()
{
    QTest::addColumn<QByteArrayList>("answers");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("screen");
    // The password expected in the database afterwards: the new one only after two equal entries,
    // otherwise the "pw" that the account was made with.
    QTest::addColumn<QString>("stored");

    // Only the line ends appear after the prompts. An echoed password would show up between a
    // prompt and its CR LF and fail the comparison.
    QTest::newRow("asked twice, never echoed")
        << QByteArrayList{"s3cret", "s3cret"} << 0
        << QByteArray("New password for alice: \r\nAgain: \r\nalice has a new password\r\n") << QStringLiteral("s3cret");
    // The entries differ only in the case of the last letter, so the comparison has to be exact,
    // unlike that of account names.
    QTest::newRow("two entries that differ")
        << QByteArrayList{"s3cret", "s3creT"} << 1
        << QByteArray("New password for alice: \r\nAgain: \r\nkpdb: 两次密码不符 (the two passwords differ); "
                      "nothing was changed\r\n")
        << QStringLiteral("pw");
    // An empty first entry ends the command at once; the screen shows no "Again: ".
    QTest::newRow("empty") << QByteArrayList{""} << 1
                           << QByteArray("New password for alice: \r\nkpdb: no password given; an empty password is "
                                         "refused\r\n")
                           << QStringLiteral("pw");
}

void KpdbTest::passwordOnATerminal()
{
    QFETCH(QByteArrayList, answers);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, screen);
    QFETCH(QString, stored);
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"add-user", "alice"}, "pw\n").exitCode, 0);

    const TerminalRun run = onTerminal(tool.dir.path(), {"passwd", "alice"}, answers);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.screen, screen);
    QCOMPARE(tool.scalar("SELECT Pswd FROM USERDATA"), stored);
}

void KpdbTest::pointOperations_data()
{
    backendRows();
}

void KpdbTest::pointOperations()
{
    QFETCH(bool, postgres);
    Tool tool;
    SKIP_WITHOUT_BACKEND(tool, postgres);
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"add-user", "alice", "--counts", "500"}, "pw\n").exitCode, 0);
    QCOMPARE(tool.run({"add-user", "bob"}, "pw\n").exitCode, 0);

    // The steps build on each other: each starts from the balances the one before has left, so
    // they cannot be reordered or taken out singly.
    struct Step
    {
        QStringList arguments;
        int exitCode;
        QString line;
        QString balances; // alice's and bob's afterwards
    };
    // alice goes from 500 to 600, then 607, then 0, so a debit may empty the account exactly.
    // "007" is read as decimal 7. Later she holds 30: crediting 2147483647 would pass the 32-bit
    // limit and is refused, while 2147483617 brings her exactly to 2147483647. From then on any
    // credit to her has to fail.
    const Step steps[] = {
        {{"credit", "alice", "100"}, 0, "credited 100 points to alice: balance 600", "600 0"},
        {{"credit", "ALICE", "007"}, 0, "credited 7 points to ALICE: balance 607", "607 0"},
        {{"debit", "alice", "607"}, 0, "debited 607 points from alice: balance 0", "0 0"},
        {{"debit", "alice", "1"}, 1, "kpdb: 该用户点数不足，不能进行此操作 (the account holds fewer points)", "0 0"},
        {{"transfer", "bob", "alice", "1"}, 1,
         "kpdb: 源用户点数不足，不能进行此操作 (the source account holds fewer points)", "0 0"},
        {{"credit", "bob", "50"}, 0, "credited 50 points to bob: balance 50", "0 50"},
        {{"transfer", "bob", "alice", "30"}, 0, "moved 30 points from bob to alice: balances 20 and 30", "30 20"},
        {{"transfer", "nobody", "alice", "1"}, 1, "kpdb: 源用户名不存在 (there is no such source account)", "30 20"},
        {{"transfer", "bob", "nobody", "1"}, 1, "kpdb: 目标用户名不存在 (there is no such target account)", "30 20"},
        {{"transfer", "bob", "bob", "1"}, 1, "kpdb: 源用户名不能和目标用户名相同 (the source and the target are one account)",
         "30 20"},
        {{"credit", "alice", "2147483647"}, 1,
         "kpdb: 加上后该用户点数将超过 2147483647，不能进行此操作 (the balance would exceed 2147483647)", "30 20"},
        {{"credit", "alice", "2147483617"}, 0, "credited 2147483617 points to alice: balance 2147483647",
         "2147483647 20"},
        // The debit of bob is undone with the refused credit.
        {{"transfer", "bob", "alice", "5"}, 1,
         "kpdb: 转移后目标用户点数将超过 2147483647，不能进行此操作 (the target's balance would exceed 2147483647)",
         "2147483647 20"},
        {{"debit", "bob", "2147483647"}, 1, "kpdb: 该用户点数不足，不能进行此操作 (the account holds fewer points)",
         "2147483647 20"},
    };
    for (const Step &step : steps) {
        const Run run = tool.run(step.arguments);
        const QString what = step.arguments.join(' ');
        // The command goes into the failure message, because all steps share one test row and the
        // status alone would not tell which one failed.
        QVERIFY2(run.exitCode == step.exitCode, qPrintable(what + ": " + run.err));
        QCOMPARE((step.exitCode == 0 ? run.out : run.err), step.line + '\n');
        // The balances are read after refused steps too, which is where a change left half done
        // would appear. Sorting by name puts alice's first.
        QCOMPARE(tool.column("SELECT Counts FROM USERDATA ORDER BY Name").join(' '), step.balances);
    }
}

void KpdbTest::accountOperations_data()
{
    backendRows();
}

void KpdbTest::accountOperations()
{
    QFETCH(bool, postgres);
    Tool tool;
    SKIP_WITHOUT_BACKEND(tool, postgres);
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    // The semicolon is refused and no account may stay behind, since the next line adds the same
    // name and has to succeed.
    QCOMPARE(tool.run({"add-user", "O'Neil", "--counts", "12"}, "it's;\n").exitCode, 1);
    QCOMPARE(tool.run({"add-user", "O'Neil", "--counts", "12"}, "it's\n").exitCode, 0);
    QCOMPARE(tool.run({"add-user", "bob"}, "pw\n").exitCode, 0);
    QCOMPARE(tool.run({"add-user", "张三"}, "pw\n").exitCode, 0);

    const Run listed = tool.run({"users"});
    QCOMPARE(listed.exitCode, 0);
    // The listing has to show names, points and bonus but no password; "it's" is the password of
    // O'Neil.
    QVERIFY2(listed.out.startsWith("name\tpoints\tbonus\n") && listed.out.contains("O'Neil\t12\t0\n")
                 && listed.out.contains("张三\t0\t0\n") && !listed.out.contains("it's"),
             qPrintable(listed.out));
    // The pattern takes * for any text and ignores case, so "o*" finds O'Neil and leaves out the
    // others.
    QCOMPARE(tool.run({"users", "o*"}).out, QStringLiteral("name\tpoints\tbonus\nO'Neil\t12\t0\n"));

    // The account is found under another spelling and the answer repeats what was typed, while the
    // stored name stays O'Neil, as the query after it shows.
    const Run changed = tool.run({"passwd", "o'neil"}, "new one\n");
    QCOMPARE(changed.out, QStringLiteral("o'neil has a new password\n"));
    QCOMPARE(tool.scalar("SELECT Pswd FROM USERDATA WHERE Name = 'O''Neil'"), QStringLiteral("new one"));
    QCOMPARE(tool.run({"passwd", "nobody"}, "x\n").err, QStringLiteral("kpdb: 用户名不存在 (there is no such account)\n"));

    QCOMPARE(tool.run({"remove-user", "O'NEIL"}).err,
             QStringLiteral("kpdb: O'NEIL holds 12 points: give --yes to go on; nothing was changed\n"));
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERDATA"), QStringLiteral("3"));
    const Run removed = tool.run({"remove-user", "O'NEIL", "--yes"});
    QCOMPARE(removed.out, QStringLiteral("removed O'NEIL, whose balance was 12\n"));
    QCOMPARE(tool.column("SELECT Name FROM USERDATA ORDER BY Name").join(' '), QStringLiteral("bob 张三"));
    // The account is gone, so removing it again is refused and not quietly accepted.
    QCOMPARE(tool.run({"remove-user", "O'Neil"}).exitCode, 1);
}

void KpdbTest::listings()
{
    Tool tool;
    QCOMPARE(tool.run({"init", "--port", "2302", "--room", "东厅"}).exitCode, 0);
    // Card 2 is inserted before card 1 but listed after it, so the order comes from the listing.
    // The passwords are there to show that no column gives them away.
    tool.execute("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER, TIMEIN) VALUES"
                 " ('2', 'secret2', 100, 1, '2026-01-02 03:04:05'), ('1', 'secret1', 50, 0, NULL)");
    tool.execute("INSERT INTO SYSLOG (DATETIME, SA, LOG) VALUES ('2026-01-02 03:04:05', '001', '加点 alice')");

    // Three rows of which one is listed: 3000 is administrator 003, 1000 has an empty password,
    // and 6000 lies outside the numbers 1 to 5.
    tool.execute("INSERT INTO USERREG (ID, CD) VALUES (3000, 'adm'), (1000, ''), (6000, 'other')");
    // A null NOPOINT gives an empty field between two tabs in the text listing, so the columns
    // after it stay in place.
    tool.execute("UPDATE SYSINI SET SYS2 = 1, NOPOINT = NULL");

    QCOMPARE(tool.run({"cards"}).out, QStringLiteral("card\tpoints\tstate\tused at\n1\t50\tnew\t\n"
                                                      "2\t100\tused\t2026-01-02 03:04:05\n"));
    QCOMPARE(tool.run({"cards", "--unused"}).out, QStringLiteral("card\tpoints\tstate\tused at\n1\t50\tnew\t\n"));
    QCOMPARE(tool.run({"log"}).out, QStringLiteral("time\tadministrator\tentry\n2026-01-02 03:04:05\t001\t加点 alice\n"));
    QCOMPARE(tool.run({"rooms"}).out,
             QStringLiteral("port\tname\ttables\tnopoint\tcounts\tbonus\tboot\tautostart\tautohide\tautolock\n"
                            "2302\t东厅\t5\t\t10\t5\t0\t1\t0\t0\n"));
    // An empty password is none; a row that is no administrator's is not listed.
    const Run admins = tool.run({"admins"});
    QCOMPARE(admins.out, QStringLiteral("administrator\n003\n"));
    // The password "adm" would follow the administrator's number if the listing printed it.
    QVERIFY(!admins.out.contains("adm\n"));

    // The same rows for scripts, numbers as numbers and an empty one as null.
    const auto json = [&](const QStringList &arguments) {
        // The output is parsed as a JSON array, so the checks below do not depend on spacing or on
        // the order of the keys.
        return QJsonDocument::fromJson(tool.run(arguments + QStringList{"--json"}).out.toUtf8()).array();
    };
    // The points are a number, but the card number stays a text: card numbers may hold letters and
    // leading zeros.
    QCOMPARE(json({"cards"}).at(1).toObject(),
             (QJsonObject{{"card", "2"}, {"points", 100}, {"state", "used"}, {"used at", "2026-01-02 03:04:05"}}));
    QCOMPARE(json({"rooms"}).at(0).toObject().value("nopoint"), QJsonValue(QJsonValue::Null));
    QCOMPARE(json({"rooms"}).at(0).toObject().value("name"), QJsonValue("东厅"));
    QCOMPARE(json({"admins"}), (QJsonArray{QJsonObject{{"administrator", "003"}}}));
    QCOMPARE(json({"log"}).at(0).toObject().value("entry"), QJsonValue("加点 alice"));
    QCOMPARE(json({"users"}), QJsonArray());
}

namespace {
// A room with a bit of everything the dump must carry: text in Chinese and
// with an apostrophe, empty profile fields, a used and a new card, a log
// entry and an administrator.
void fillRoom(Tool &tool, const QStringList &database)
{
    // The database options go at the end of each command, so the same room can be built in a file
    // other than the one info.ini or the default names.
    QCOMPARE(tool.run(QStringList{"init", "--room", "东厅"} + database).exitCode, 0);
    QCOMPARE(tool.run(QStringList{"add-user", "张三", "--counts", "1500"} + database, "密码\n").exitCode, 0);
    QCOMPARE(tool.run(QStringList{"add-user", "O'Neil"} + database, "it's\n").exitCode, 0);
    QCOMPARE(tool.run(QStringList{"admin", "003"} + database, "adm'in\n").exitCode, 0);
    QCOMPARE(tool.run(QStringList{"issue-cards", "2", "100"} + database).exitCode, 0);
}
} // namespace

void KpdbTest::dumpAndLoadGiveTheSameBytes_data()
{
    backendRows();
}

void KpdbTest::dumpAndLoadGiveTheSameBytes()
{
    QFETCH(bool, postgres);
    Tool tool;
    SKIP_WITHOUT_BACKEND(tool, postgres);
    // The source is an SQLite file for both backends. The flag only decides where the first load
    // goes: from source.dat into kpdb.dat or PostgreSQL, then into third.dat, with a dump taken at
    // each of the three.
    const QStringList source{"--database", "source.dat"};
    fillRoom(tool, source);
    // A log entry on Jet's day zero and a card used in the last second of 9999 go in by SQL. They
    // are the moments most likely to be changed by a backend's own date type.
    tool.executeOn("source.dat", "INSERT INTO SYSLOG (DATETIME, SA, LOG) VALUES ('1899-12-30 00:00:00', '001', '加点')");
    tool.executeOn("source.dat", "UPDATE APPEND SET MARKER = 1, TIMEIN = '9999-12-31 23:59:59'"
                                 " WHERE CARDID = (SELECT MIN(CARDID) FROM APPEND)");
    // add-user stores an empty Email, so the null has to be set here. The dump must keep null and
    // empty text apart.
    tool.executeOn("source.dat", "UPDATE USERDATA SET Email = NULL WHERE Name = 'O''Neil'");
    QCOMPARE(tool.run(QStringList{"dump", "first.json"} + source).exitCode, 0);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // The dump holds passwords in plain text, so neither the group nor others may read or write
    // it.
    QCOMPARE(QFile::permissions(tool.dir.filePath("first.json")) & others, QFile::Permissions());

    // Into the backend of info.ini, and from there into a new SQLite file.
    const Run loaded = tool.run({"load", "first.json"});
    // kpdb has not run init on the target before this load; load itself makes the tables it needs.
    QCOMPARE(loaded.exitCode, 0);
    // The log entry, and one for each of kpdb's four changes: init turned the audit on.
    QCOMPARE(loaded.out, QStringLiteral("USERDATA: 2 rows\nSYSINI: 1 rows\nUSERREG: 1 rows\nSYSLOG: 5 rows\nAPPEND: 2 rows\n"));
    QCOMPARE(tool.run({"dump", "second.json"}).exitCode, 0);
    QCOMPARE(tool.run({"load", "second.json", "--database", "third.dat"}).exitCode, 0);
    // Without a file name the dump goes to standard output and has to be the same bytes as the
    // file.
    const Run third = tool.run({"dump", "--database", "third.dat"});
    QCOMPARE(third.exitCode, 0);

    const QByteArray first = tool.contents("first.json");
    // The content is checked before the comparison, because contents() gives empty bytes for a
    // missing file and two missing files would be equal.
    QVERIFY(first.contains("\"LOG\": \"加点\"") && first.contains("\"TIMEIN\": \"9999-12-31T23:59:59\"")
            && first.contains("\"DATETIME\": \"1899-12-30T00:00:00\"") && first.contains("\"Email\": null"));
    // Equal bytes also show that load adds no entry of its own to the log it has just filled, even
    // though the audit is on in this room directory.
    QCOMPARE(tool.contents("second.json"), first);
    QCOMPARE(third.out.toUtf8(), first);
    QCOMPARE(tool.scalar("SELECT Pswd FROM USERDATA WHERE Name = 'O''Neil'"), QStringLiteral("it's"));
}

void KpdbTest::loadChecksEveryRowFirst_data()
{
    QTest::addColumn<QByteArray>("tables");
    QTest::addColumn<QString>("fault");

    // The row leaves out the profile columns. Since only one fault is expected where it is used, a
    // missing column of that kind is not a fault.
    const QByteArray alice = R"({"Name": "alice", "Pswd": "pw", "Counts": 1, "Bonus": 0})";
    QTest::newRow("names one under the caseless rule")
        << QByteArray(R"({"USERDATA": [)" + alice + R"(, {"Name": "ALICE", "Pswd": "x", "Counts": 2, "Bonus": 0}]})")
        << QStringLiteral("USERDATA: Name \"alice\" and \"ALICE\" are one under the caseless rule");
    QTest::newRow("card numbers one under the caseless rule")
        << QByteArray(R"({"APPEND": [{"CARDID": "ab", "MARKER": 0}, {"CARDID": "AB", "MARKER": 1}]})")
        << QStringLiteral("APPEND: CARDID \"ab\" and \"AB\" are one under the caseless rule");
    // PORT is a number, so the two values are simply one key; the caseless rule of names and cards
    // does not come into it.
    QTest::newRow("two rows of one port")
        << QByteArray(R"({"SYSINI": [{"PORT": 2301}, {"PORT": 2301}]})")
        << QStringLiteral("SYSINI: PORT \"2301\" and \"2301\" are one key");
    // 2147483648 is one more than a signed 32-bit integer can hold, although JSON can carry it
    // without trouble.
    QTest::newRow("balance beyond 32 bits")
        << QByteArray(R"({"USERDATA": [{"Name": "bob", "Pswd": "pw", "Counts": 2147483648, "Bonus": 0}]})")
        << QStringLiteral("USERDATA row 1: Counts is not a whole number in 32 bits");
    QTest::newRow("balance as text")
        << QByteArray(R"({"USERDATA": [{"Name": "bob", "Pswd": "pw", "Counts": "7", "Bonus": 0}]})")
        << QStringLiteral("USERDATA row 1: Counts is not a whole number in 32 bits");
    // A key that is missing altogether is reported in the same way as an empty one.
    QTest::newRow("no name") << QByteArray(R"({"USERDATA": [{"Pswd": "pw", "Counts": 7, "Bonus": 0}]})")
                             << QStringLiteral("USERDATA row 1: Name is empty");
    QTest::newRow("text GBK cannot hold")
        << QByteArray(R"({"USERDATA": [{"Name": "bob😀", "Pswd": "pw", "Counts": 7, "Bonus": 0}]})")
        << QStringLiteral("USERDATA row 1: Name holds a character that GBK cannot hold");
    QTest::newRow("time that is no time")
        << QByteArray(R"({"SYSLOG": [{"DATETIME": "yesterday", "SA": "001", "LOG": "x"}]})")
        << QStringLiteral("SYSLOG row 1: DATETIME is not an ISO 8601 date and time");
    QTest::newRow("unknown column") << QByteArray(R"({"USERREG": [{"ID": 1000, "CD": "x", "Extra": 1}]})")
                                    << QStringLiteral("USERREG row 1: there is no column Extra");
}

void KpdbTest::loadChecksEveryRowFirst()
{
    QFETCH(QByteArray, tables);
    QFETCH(QString, fault);
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"add-user", "carol"}, "pw\n").exitCode, 0);
    // The rows supply only the tables. Format and version around them are valid, so the refusal
    // can come from nothing but the faulty row.
    tool.write("faulty.json", R"({"format": "kestravon-room", "version": 1, "tables": )" + tables + "}");

    // No --yes is given, yet the answer is about the fault and not about the confirmation: the
    // rows are checked before kpdb asks whether it may replace the room.
    const Run refused = tool.run({"load", "faulty.json", "--replace"});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err.section('\n', 0, 0),
             QStringLiteral("kpdb: faulty.json has 1 faulty rows or values; nothing was written:"));
    QCOMPARE(refused.err.section('\n', 1), QStringLiteral("  ") + fault + '\n');
    // carol is still there, so the old rows were not cleared before the new ones had been checked.
    QCOMPARE(tool.column("SELECT Name FROM USERDATA"), QStringList{"carol"});
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM SYSINI"), QStringLiteral("1"));
}

void KpdbTest::loadRefusesWhatIsNoDumpOrAFilledRoom_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");
    // A dump without a single row is still a valid one, so the first two refusals come from the
    // accounts already in the room and not from the file.
    const QByteArray valid = R"({"format": "kestravon-room", "version": 1, "tables": {}})";
    QTest::newRow("a room with accounts") << valid << QStringList{}
                                          << QStringLiteral("kpdb: the database already holds accounts, cards or log "
                                                            "entries; nothing was written (--replace replaces them)\n");
    // --replace says what to do and --yes that it may be done; over a pipe both are needed.
    QTest::newRow("a replacement not confirmed") << valid << QStringList{"--replace"}
                                                 << QStringLiteral("kpdb: the database holds accounts, cards or log entries: "
                                                                   "give --yes to go on; nothing was changed\n");
    QTest::newRow("not JSON") << QByteArray("SQLite format 3") << QStringList{"--replace"}
                              << QStringLiteral("kpdb: dump.json is not a room's dump: illegal value at byte 1\n");
    // Format and tables are right and only the version is not, so a later format is turned away as
    // a whole and not read as far as it goes.
    QTest::newRow("another version") << QByteArray(R"({"format": "kestravon-room", "version": 2, "tables": {}})")
                                     << QStringList{"--replace"}
                                     << QStringLiteral("kpdb: dump.json is not a room's dump: format version 2; "
                                                       "this kpdb reads version 1\n");
    QTest::newRow("an unknown table")
        << QByteArray(R"({"format": "kestravon-room", "version": 1, "tables": {"users": []}})")
        << QStringList{"--replace"} << QStringLiteral("kpdb: dump.json is not a room's dump: there is no table users\n");
}

void KpdbTest::loadRefusesWhatIsNoDumpOrAFilledRoom()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"add-user", "carol"}, "pw\n").exitCode, 0);
    tool.write("dump.json", contents);
    const Run refused = tool.run(QStringList{"load", "dump.json"} + options);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, error);
    QCOMPARE(tool.column("SELECT Name FROM USERDATA"), QStringList{"carol"});
}

void KpdbTest::confirmationOnATerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("screen");
    QTest::addColumn<QString>("accounts");
    // The question ends in ": ", which is what onTerminal() waits for before it types.
    const QByteArray question("alice holds 500 points. Remove the account and its points? (yes/no): ");
    // The answer is echoed, unlike a password.
    QTest::newRow("yes") << QStringList{"remove-user", "alice"} << QByteArray("yes") << 0
                         << question + "yes\r\nremoved alice, whose balance was 500\r\n" << "bob";
    QTest::newRow("no") << QStringList{"remove-user", "alice"} << QByteArray("no") << 1
                        << question + "no\r\nkpdb: not confirmed; nothing was changed\r\n" << "alice bob";
    // Anything but a yes counts as no, and that includes pressing only the return key.
    QTest::newRow("an empty line") << QStringList{"remove-user", "alice"} << QByteArray("") << 1
                                   << question + "\r\nkpdb: not confirmed; nothing was changed\r\n" << "alice bob";
    // No prompt appears, so the answer in this row is not typed; the same goes for the next one.
    QTest::newRow("--yes asks nothing") << QStringList{"remove-user", "alice", "--yes"} << QByteArray() << 0
                                        << QByteArray("removed alice, whose balance was 500\r\n") << "bob";
    // bob has no points, so nothing of value is lost with the account and kpdb does not ask.
    QTest::newRow("no points, no question") << QStringList{"remove-user", "bob"} << QByteArray() << 0
                                            << QByteArray("removed bob, whose balance was 0\r\n") << "alice";
}

void KpdbTest::confirmationOnATerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, screen);
    QFETCH(QString, accounts);
    Tool tool;
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"add-user", "alice", "--counts", "500"}, "pw\n").exitCode, 0);
    QCOMPARE(tool.run({"add-user", "bob"}, "pw\n").exitCode, 0);

    const TerminalRun run = onTerminal(tool.dir.path(), arguments, {answer});
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.screen, screen);
    QCOMPARE(tool.column("SELECT Name FROM USERDATA ORDER BY Name").join(' '), accounts);
}

void KpdbTest::setChangesOneParameterAndKeepsTheRest_data()
{
    backendRows();
}

void KpdbTest::setChangesOneParameterAndKeepsTheRest()
{
    QFETCH(bool, postgres);
    Tool tool;
    SKIP_WITHOUT_BACKEND(tool, postgres);
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    // The second room shows at the end that a change reaches only the row of the port it was meant
    // for.
    QCOMPARE(tool.run({"init", "--port", "2302"}).exitCode, 0);
    // Values the console's ranges would not let an operator enter, and a
    // switch that is neither on nor off: written back as they are.
    tool.execute("UPDATE SYSINI SET BONUS = 50, NOPOINT = NULL, SYS3 = 2 WHERE PORT = 2301");
    // One text holds the whole row: tables, no-point tables, counts, bonus and the four switches
    // run together, so "0020" means SYS3 is 2. COALESCE is needed because joining a null makes the
    // whole text null, and the cast because PostgreSQL will not mix a number and a text there.
    const QString row = "SELECT TABLES || ' ' || COALESCE(CAST(NOPOINT AS TEXT), 'null') || ' ' || COUNTS || ' ' || BONUS"
                        " || ' ' || SYS1 || SYS2 || SYS3 || SYS4 FROM SYSINI WHERE PORT = %1";
    struct Step
    {
        QStringList arguments;
        int exitCode;
        QString row; // of port 2301 afterwards
    };
    // A bonus of 50 is accepted because it is the value already stored, while 12 is just as far
    // out of range and is refused with status 2. The odd SYS3 of 2 survives until autohide itself
    // is set. NOPOINT stays null when the tables drop to 3, and 2 then fits among them.
    const Step steps[] = {
        {{"set", "counts", "20"}, 0, "5 null 20 50 0020"},
        {{"set", "bonus", "50"}, 0, "5 null 20 50 0020"},
        {{"set", "bonus", "12"}, 2, "5 null 20 50 0020"},
        {{"set", "autostart", "1"}, 0, "5 null 20 50 0120"},
        {{"set", "autohide", "0"}, 0, "5 null 20 50 0100"},
        {{"set", "tables", "3"}, 0, "3 null 20 50 0100"},
        {{"set", "nopoint", "2"}, 0, "3 2 20 50 0100"},
        {{"set", "bonus", "0"}, 0, "3 2 20 0 0100"},
    };
    for (const Step &step : steps) {
        const Run run = tool.run(step.arguments);
        QVERIFY2(run.exitCode == step.exitCode, qPrintable(step.arguments.join(' ') + ": " + run.err));
        QCOMPARE(tool.scalar(row.arg(2301)), step.row);
    }
    // Without --port the steps above worked on 2301. Here the option stands before the parameter
    // name, and only the room of port 2302 may change.
    QCOMPARE(tool.run({"set", "--port", "2302", "counts", "30"}).exitCode, 0);
    QCOMPARE(tool.scalar(row.arg(2302)), QStringLiteral("5 1 30 5 0000"));
    QCOMPARE(tool.scalar(row.arg(2301)), QStringLiteral("3 2 20 0 0100"));
}

void KpdbTest::voidCardsAreUsedAndCreditNobody_data()
{
    backendRows();
}

void KpdbTest::voidCardsAreUsedAndCreditNobody()
{
    QFETCH(bool, postgres);
    Tool tool;
    SKIP_WITHOUT_BACKEND(tool, postgres);
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"add-user", "alice", "--counts", "7"}, "pw\n").exitCode, 0);
    // Four new cards, and u1 that is used from the start.
    tool.execute("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES ('c1', 'p', 100, 0), ('c2', 'p', 100, 0),"
                 " ('c3', 'p', 100, 0), ('c4', 'p', 100, 0), ('u1', 'p', 100, 1)");
    // The two backends join texts with different functions. For SQLite the rows are sorted in an
    // inner query first, and COALESCE turns the null of an empty result into an empty text.
    const QString unused = "SELECT COALESCE(string_agg(CARDID, ' ' ORDER BY CARDID), '') FROM APPEND WHERE MARKER = 0";
    const QString sqliteUnused = "SELECT COALESCE(group_concat(CARDID, ' '), '') FROM"
                                 " (SELECT CARDID FROM APPEND WHERE MARKER = 0 ORDER BY CARDID)";
    const auto newCards = [&] { return tool.scalar(postgres ? unused : sqliteUnused); };

    // C1 finds the card c1, and the answer repeats the number as it was typed.
    const Run one = tool.run({"void-cards", "C1", "c2"});
    QCOMPARE(one.out, QStringLiteral("voided 2 cards: C1 c2\n"));
    QCOMPARE(newCards(), QStringLiteral("c3 c4"));
    // Voided cards also get a time of use, so they look like used cards and not like new ones that
    // happen to be marked.
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM APPEND WHERE CARDID IN ('c1', 'c2') AND TIMEIN IS NOT NULL"),
             QStringLiteral("2"));
    // One card that is no longer new refuses them all.
    const Run used = tool.run({"void-cards", "c3", "u1"});
    QCOMPARE(used.exitCode, 1);
    QCOMPARE(used.err, QStringLiteral("kpdb: there is no new card u1; nothing was changed\n"));
    QCOMPARE(newCards(), QStringLiteral("c3 c4"));

    // Two new cards are left, which is enough for --all to ask; naming the cards above needed no
    // --yes.
    QCOMPARE(tool.run({"void-cards", "--all"}).err,
             QStringLiteral("kpdb: 2 cards are still new: give --yes to go on; nothing was changed\n"));
    QCOMPARE(newCards(), QStringLiteral("c3 c4"));
    QCOMPARE(tool.run({"void-cards", "--all", "--yes"}).out, QStringLiteral("voided 2 cards\n"));
    QCOMPARE(newCards(), QString());
    // alice still has her 7 points: voiding uses up a card without paying it out to anybody.
    QCOMPARE(tool.scalar("SELECT Counts FROM USERDATA"), QStringLiteral("7"));
}

void KpdbTest::listingsOfAMissingDatabasePrintOnlyTheError()
{
    Tool tool;
    const QString missing = tool.dir.filePath("missing.dat");
    for (const char *listing : {"users", "cards", "admins", "log", "rooms", "show"}) {
        for (const QStringList &format : {QStringList{}, QStringList{"--json"}}) {
            // show is run only in its plain form here, so that makes eleven runs in all.
            if (!format.isEmpty() && qstrcmp(listing, "show") == 0)
                continue;
            const Run run = tool.run(QStringList{listing, "--database", "missing.dat"} + format);
            QCOMPARE(run.exitCode, 1);
            // Neither a heading nor an empty JSON array may appear, or a script could take the
            // missing database for an empty one.
            QCOMPARE(run.out, QString());
            QCOMPARE(run.err, QStringLiteral("kpdb: The database file %1 does not exist (create one with kpdb init)\n")
                                  .arg(missing));
        }
    }
    // SQLite normally creates a file that it is told to open, so the listings have to find out
    // first whether it is there.
    QVERIFY(!QFile::exists(missing));
}

void KpdbTest::postgresWithoutPasswordNamesTheVariable()
{
    Tool tool;
    REQUIRE_SERVICE(tool.usePostgres());
    tool.withoutPassword = true;
    // The info.ini is complete and the server is running, so the password is the only thing
    // wanting.
    const Run run = tool.run({"users"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err.count('\n'), 1);
    // The reason comes from PostgreSQL's client library, with server and user in it, so only its
    // known words and kpdb's own ending are compared. The count of line ends above makes sure that
    // it was brought onto one line.
    QVERIFY2(run.err.contains("no password supplied")
                 && run.err.endsWith("; set KP_DB_PASSWORD to the database password (kpdb never reads it from "
                                     "info.ini)\n"),
             qPrintable(run.err));
}

namespace {
// All zero stands for a file that could not be looked at; its mode of 0 differs from the 0600 and
// 0640 expected below, so a missing file fails the test.
struct FileState
{
    unsigned mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

FileState stateOf(const QString &path)
{
    // The word struct is needed because the function of the same name would otherwise hide the
    // type.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    // The mask keeps the permission bits and the set-id and sticky bits and drops the file type,
    // so the result can be compared with 0600 directly.
    return {unsigned(status.st_mode & 07777), status.st_uid, status.st_gid};
}
} // namespace

void KpdbTest::newFilesAreForTheRoomsOwnerAlone()
{
    Tool tool;
    // As root, the files go to the owner of the room directory (here a
    // user of its own); as anyone else they stay the caller's.
    const bool root = geteuid() == 0;
    // chown takes bare numbers, so no account with these ids has to exist on the machine. They
    // differ from each other so that owner and group cannot be mixed up unnoticed.
    const uid_t owner = root ? 4242 : geteuid();
    const gid_t group = root ? 4243 : getegid();
    // The directory has to change hands before the first run, since the files made in it are
    // expected to take its owner and group.
    if (root)
        QCOMPARE(::chown(QFile::encodeName(tool.dir.path()).constData(), owner, group), 0);
    const QString dump = tool.dir.filePath("room.json");
    QCOMPARE(tool.run({"init"}).exitCode, 0);
    QCOMPARE(tool.run({"dump", dump}).exitCode, 0);
    QCOMPARE(tool.run({"load", dump, "--database", "copy.dat"}).exitCode, 0);
    // The three files come from three commands: the database from init, the dump from dump and the
    // copy from load. The mode is printed in octal if it is wrong.
    for (const char *file : {"kpdb.dat", "room.json", "copy.dat"}) {
        const FileState state = stateOf(tool.dir.filePath(file));
        QVERIFY2(state.mode == 0600, qPrintable(QStringLiteral("%1: %2").arg(file).arg(state.mode, 0, 8)));
        QCOMPARE(state.owner, owner);
        QCOMPARE(state.group, group);
    }
    // A file that was there keeps its mode and owner.
    tool.write("given.dat", "");
    // Read access for the group makes it 0640, which differs from the 0600 of new files, so a
    // reset of the mode would be seen.
    QFile::setPermissions(tool.dir.filePath("given.dat"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QCOMPARE(tool.run({"init", "--database", "given.dat"}).exitCode, 0);
    QCOMPARE(stateOf(tool.dir.filePath("given.dat")).mode, 0640u);
    // The test itself wrote this file, so it belongs to the caller. When run as root this differs
    // from the directory's owner, and init may not hand the file over.
    QCOMPARE(stateOf(tool.dir.filePath("given.dat")).owner, geteuid());
}

void KpdbTest::caseVariantNamesAreRefusedAndListed_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("integrityLine");
    QTest::addColumn<QString>("balances");
    // How many of the checks find something, not how many rows they find.
    QTest::addColumn<int>("problems");

    // alice and ALICE collide while bob does not. Of the cards only K1 is a problem, with a time
    // of use but MARKER 0. K2 is marked used and may have its time, and the empty text of K3 does
    // not count as a time.
    const QStringList rows{
        QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, Bonus) VALUES ('alice', 'one', 10, 0),"
                       " ('ALICE', 'two', 20, 0), ('bob', 'pw', 30, 0)"),
        QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER, TIMEIN) VALUES"
                       " ('K1', 'p', 5, 0, '2024-01-02 03:04:05'), ('K2', 'p', 5, 1, '2024-01-02 03:04:05'),"
                       " ('K3', 'p', 5, 0, '')")};
    // A file made by another program: no version, nothing unique, a balance
    // that no room could have written.
    QTest::newRow("SQLite file made elsewhere")
        << false
        << QStringList{QStringLiteral("CREATE TABLE USERDATA (Name TEXT, Pswd TEXT, Counts INTEGER, Bonus INTEGER,"
                                      " Sex TEXT, Age TEXT, Email TEXT, Oicq TEXT, Tel TEXT, Handset TEXT)"),
                       QStringLiteral("CREATE TABLE APPEND (CARDID TEXT, PASSWD TEXT, NUMBER INTEGER, MARKER INTEGER,"
                                      " TIMEIN TEXT)")}
               + rows + QStringList{QStringLiteral("UPDATE USERDATA SET Counts = 3000000000 WHERE Name = 'bob'")}
        << QStringLiteral("SQLite integrity_check problems: none\n") << QStringLiteral("1\n  bob\t3000000000\t0")
        << 3;
    // Version 2 with its indexes dropped by someone: the step to version 3
    // makes them again.
    QTest::newRow("PostgreSQL without its indexes")
        << true
        << QStringList{QStringLiteral("DROP INDEX USERDATA_NAME_CASELESS"), QStringLiteral("DROP INDEX APPEND_CARDID_CASELESS"),
                       QStringLiteral("UPDATE KPSCHEMA SET VERSION = 2")}
               + rows << QString() << QStringLiteral("none") << 2;
}

void KpdbTest::caseVariantNamesAreRefusedAndListed()
{
    QFETCH(bool, postgres);
    QFETCH(QStringList, setup);
    QFETCH(QString, integrityLine);
    QFETCH(QString, balances);
    QFETCH(int, problems);
    Tool tool;
    SKIP_WITHOUT_BACKEND(tool, postgres);
    // PostgreSQL starts from a complete schema that the setup then damages. The SQLite file starts
    // empty, and the setup makes its tables by hand, so kpdb must not have touched it before.
    if (postgres)
        QCOMPARE(tool.run({"init"}).exitCode, 0);
    else
        tool.write(QStringLiteral("kpdb.dat"), QByteArray());
    for (const QString &statement : setup)
        tool.execute(statement);
    // The number of indexes or of schema objects is taken before kpdb opens the database. An
    // upgrade that had begun before the refusal would change it.
    const QString tablesBefore = tool.scalar(postgres ? "SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'userdata'"
                                                      : "SELECT COUNT(*) FROM sqlite_master");

    // Opened for any other command, the database is refused and left as it is.
    const Run refused = tool.run({"show"});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, QStringLiteral(
        "kpdb: The database holds texts that differ only in letter case, which this program takes for one account"
        " or card: account names (USERDATA): ALICE, alice. It is left untouched. Rename or remove all but one of each"
        " with an SQL tool, comparing the texts exactly (in SQLite: WHERE Name = 'ALICE' COLLATE BINARY), then open"
        " it again; \"kpdb check\" lists them.\n"));
    QCOMPARE(tool.scalar(postgres ? "SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'userdata'"
                                  : "SELECT COUNT(*) FROM sqlite_master"),
             tablesBefore);
    QCOMPARE(tool.scalar("SELECT COUNT(*) FROM USERDATA"), QStringLiteral("3"));

    // check has to open what the other commands refuse, or nobody could find out what is wrong. It
    // prints its findings as output and still ends with status 1.
    const Run checked = tool.run({"check"});
    QCOMPARE(checked.exitCode, 1);
    // The integrity line is there for SQLite only and empty for PostgreSQL. The %1 is "none", or a
    // count followed by bob's row, whose 3000000000 lies above 2147483647.
    QCOMPARE(checked.out, integrityLine + QStringLiteral(
        "Account names that differ only in letter case: 1\n"
        "  ALICE, alice\n"
        "Card numbers that differ only in letter case: none\n"
        "Accounts whose Counts or Bonus lies outside 32 bits (Name, Counts, Bonus): %1\n"
        "Cards with a time of use that are not marked used (CARDID, MARKER, TIMEIN): 1\n"
        "  K1\t0\t2024-01-02 03:04:05\n").arg(balances));
    // For SQLite the names, the balance and the card make 3. The PostgreSQL row leaves bob's
    // balance alone, so there it is 2.
    QCOMPARE(checked.err, QStringLiteral("kpdb: %1 of the checks found problems\n").arg(problems));

    // Mended as the message says, the database opens and is upgraded.
    tool.execute(postgres ? QStringLiteral("DELETE FROM USERDATA WHERE Name = 'ALICE'")
                          : QStringLiteral("DELETE FROM USERDATA WHERE Name = 'ALICE' COLLATE BINARY"));
    // The first command that writes also brings the schema up to date. Only the colliding names
    // stood in its way: bob's balance and the card K1 are as before and do not stop it.
    QCOMPARE(tool.run({"add-user", "carol"}, "pw\n").exitCode, 0);
    QCOMPARE(tool.scalar("SELECT VERSION FROM KPSCHEMA"), QString::number(Schema::CurrentVersion));
    // After the upgrade the caseless rule holds for new names, so Alice is refused beside alice
    // and the last list has just three accounts.
    QCOMPARE(tool.run({"add-user", "Alice"}, "pw\n").exitCode, 1);
    QCOMPARE(tool.column("SELECT Name FROM USERDATA ORDER BY Name"), (QStringList{"alice", "bob", "carol"}));
}

QTEST_MAIN(KpdbTest)
#include "tst_kpdb.moc"
