// Start-up: info.ini, the room's parameters, the creation and first
// activation of the main window.

#include "common/RoomConfig.h"
#include "data/Database.h"
#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "server/TextTrayIcon.h"
#include "support/ScratchPostgres.h"
#include "support/TestRoom.h"
#include "support/Wait.h"

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

// Checks what the server window does with its ini file and its room's database row when it is
// created and first activated. Most tests make a TestRoom, spoil or change its database, and only
// then ask for the form, because the form reads the room as it is made: a change after that would
// come too late. form() gives the window before activation, activatedForm() the one that may
// already have started listening. Results are read from the title, tray, status panels, buttons,
// error texts and the listening socket. A _data slot fills the table that the slot of the same
// name fetches by column name and type.
class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void portFromIni_data();
    void portFromIni();
    void titleAndHintFromRoomName();
    void automaticStartListensAtOnce();
    void withoutAutomaticStartWaitsForStart();
    void missingRoomRowIsShownAndGivesEmptyRoom();
    void readOnlyPostgresIsShownAndNotStarted();
    void missingDatabaseStillOpensWindow();
    void jetFileIsNamed();
    void roomValueBeyond32BitsIsAnError_data();
    void roomValueBeyond32BitsIsAnError();
    void failedReadKeepsWhatWasReadBefore_data();
    void failedReadKeepsWhatWasReadBefore();
    void rowNoClientCanBeServedIsRefused_data();
    void rowNoClientCanBeServedIsRefused();
};

// The port is read as a 32-bit integer with 2301 as the fallback, and section and key match in
// either case. Whether the number can be a TCP port is not decided by the load.
void StartupTest::portFromIni_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<qint64>("port");
    QTest::newRow("no file") << QByteArray() << qint64(2301);
    QTest::newRow("no section") << QByteArray("[OTHER]\nPORT=8000\n") << qint64(2301);
    QTest::newRow("no key") << QByteArray("[SYS]\nHOST=x\n") << qint64(2301);
    QTest::newRow("decimal") << QByteArray("[SYS]\nPORT=8000\n") << qint64(8000);
    // 0x1F40 is 4096 + 3840 + 64 = 8000.
    QTest::newRow("hexadecimal") << QByteArray("[SYS]\nPORT=0x1F40\n") << qint64(8000);
    // These three letters are also hexadecimal digits, but without the 0x prefix they do not count
    // as a number.
    QTest::newRow("not a number") << QByteArray("[SYS]\nPORT=abc\n") << qint64(2301);
    QTest::newRow("lower case names") << QByteArray("[sys]\nport=8000\n") << qint64(8000);
    // Above 65535 but within 32 bits, so the load hands it on unchanged; the next row does not fit
    // in 32 bits and falls back.
    QTest::newRow("out of port range") << QByteArray("[SYS]\nPORT=70000\n") << qint64(70000);
    QTest::newRow("beyond 32 bits") << QByteArray("[SYS]\nPORT=99999999999\n") << qint64(2301);
}

void StartupTest::portFromIni()
{
    QFETCH(QByteArray, ini);
    QFETCH(qint64, port);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("info.ini"));
    // An empty text leaves the file uncreated, so the "no file" row tests a missing path and not
    // an empty file.
    if (!ini.isEmpty()) {
        // The file lives in this block so that its destructor flushes and closes it before the
        // load reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    QCOMPARE(RoomConfig::load(path).port, port);
}

// Looks at the window after creation and before activation: the room's name has been read into the
// hint and the prefix, but the title is still the bare one, the start button is disabled and both
// panels are empty.
void StartupTest::titleAndHintFromRoomName()
{
    TestRoom room;
    TMainForm &form = room.form();
    QCOMPARE(form.windowTitle(), QStringLiteral("梭哈服务器"));
    QCOMPARE(form.trayIcon().hint(), QStringLiteral("测试房间"));
    // The prefix ends open at the colon; once the room runs, the title adds the count and the
    // closing bracket.
    QCOMPARE(form.titlePrefix(), QStringLiteral("梭哈服务器（测试房间 在线人数："));
    QCOMPARE(form.trayIcon().text(), QStringLiteral("Kv"));
    QCOMPARE(form.size(), QSize(468, 500));
    QVERIFY(!form.findChild<QPushButton *>(QStringLiteral("BtnStart"))->isEnabled());
    QVERIFY(form.statusPanel(0).isEmpty());
    QVERIFY(form.statusPanel(1).isEmpty());
}

void StartupTest::automaticStartListensAtOnce()
{
    ServerSettings settings = TestRoom::defaultSettings();
    // SYS2 is the automatic start, the one setting that differs here from
    // withoutAutomaticStartWaitsForStart().
    settings.SYS2 = 1;
    TestRoom room(settings);
    TMainForm &form = room.activatedForm();
    QVERIFY(form.host().protocolServer().isListening());
    QCOMPARE(form.runningFlag(), 1);
    QCOMPARE(form.windowTitle(), QStringLiteral("梭哈服务器（测试房间 在线人数：0）"));
    // On the button the word is the action now on offer, to stop; on the panel below it is the
    // state. The panel still says stopped although the room runs, because the running text is
    // written by a tick of the status timer and none has come yet.
    QCOMPARE(form.findChild<QPushButton *>(QStringLiteral("BtnStart"))->text(), QStringLiteral("停止"));
    QCOMPARE(form.statusPanel(1), QStringLiteral("停止"));
    // The flag and the title are only the window's own account, so a real connection proves that
    // the port is open.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, room.serverPort());
    QVERIFY(client.waitForConnected(Wait::PatienceMs));
}

void StartupTest::withoutAutomaticStartWaitsForStart()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    QVERIFY(!form.host().protocolServer().isListening());
    auto *start = form.findChild<QPushButton *>(QStringLiteral("BtnStart"));
    // Activation enables the button; after creation alone it is disabled, as
    // titleAndHintFromRoomName() checks.
    QVERIFY(start->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("启动"));
    QCOMPARE(form.statusPanel(1), QStringLiteral("停止"));
    QVERIFY(form.findChild<QAction *>(QStringLiteral("N2"))->isEnabled());
    QVERIFY(!form.findChild<QAction *>(QStringLiteral("N3"))->isEnabled());
}

// The window stays up with an empty room, and says how to make the room.
void StartupTest::missingRoomRowIsShownAndGivesEmptyRoom()
{
    TestRoom room;
    room.execute(QStringLiteral("DELETE FROM SYSINI"));
    TMainForm &form = room.activatedForm();
    QCOMPARE(form.settings().TABLES, 0);
    // With no row the name is an empty text and not an unread one: the hint is empty, and the
    // prefix keeps the room's wording with nothing before the space. A database that cannot be
    // read gives the other wording, see missingDatabaseStillOpensWindow().
    QCOMPARE(form.trayIcon().hint(), QString());
    QCOMPARE(form.titlePrefix(), QStringLiteral("梭哈服务器（ 在线人数："));
    // Comparing the whole list also proves that this is the only message. The port fills both
    // places of %1.
    QCOMPARE(form.errorDisplay().texts(),
             QStringList{QStringLiteral("The database has no room of port %1: add it with kpdb --room-dir %2 init --port %1")
                             .arg(room.port())
                             .arg(QDir::current().absolutePath())});
}

// A PostgreSQL database that takes no write (a standby answers the same):
// the window says so and does not start the room by itself.
void StartupTest::readOnlyPostgresIsShownAndNotStarted()
{
    if (!ScratchPostgres::available()) {
        // On the build machine a missing server fails the test, since a skip there would let the
        // PostgreSQL case go unrun unnoticed.
        if (qEnvironmentVariableIsSet("KP_CI"))
            QFAIL("no PostgreSQL server for the tests (tests/start-postgres.sh)");
        QSKIP("no PostgreSQL server for the tests (tests/start-postgres.sh)");
    }
    // The second switch is SYS2: the room is asked to start by itself, so that the closed port at
    // the end is due to the read-only database.
    TestRoom room(TestRoom::withSwitches(0, 1, 0, 0), {}, TestRoom::Backend::Postgres);
    {
        // The setting applies to sessions opened after it. This connection is closed with the
        // block, and the window's own, opened later, starts out read-only.
        Database owner(room.databaseConfig());
        QSqlQuery alter(owner.connection());
        QVERIFY2(alter.exec(QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                                .arg(room.databaseConfig().database)),
                 qPrintable(alter.lastError().text()));
    }
    TMainForm &form = room.activatedForm();
    QCOMPARE(form.errorDisplay().texts().size(), 1);
    const QString said = form.errorDisplay().texts().first();
    // The message is checked in pieces: its start, the cause and the advice are fixed, the words
    // between them are not.
    QVERIFY2(said.startsWith(QStringLiteral("The room cannot keep its data: the database %1 does not let %2 write")
                                 .arg(room.databaseConfig().database, room.databaseConfig().user)),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("read-only transaction")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("name the primary server in [DB]")), qPrintable(said));
    QVERIFY(form.findChild<QPushButton *>(QStringLiteral("BtnStart"))->isEnabled());
    QVERIFY(!form.host().protocolServer().isListening());
}

void StartupTest::missingDatabaseStillOpensWindow()
{
    TestRoom room;
    QVERIFY(QFile::remove(room.path(QStringLiteral("kpdb.dat"))));
    TMainForm &form = room.activatedForm();
    QVERIFY(form.findChild<QPushButton *>(QStringLiteral("BtnStart"))->isEnabled());
    // No name could be read, so the hint falls back to the program's title and the prefix to a
    // wording without a room.
    QCOMPARE(form.trayIcon().hint(), QStringLiteral("梭哈服务器"));
    QCOMPARE(form.titlePrefix(), QStringLiteral("梭哈服务器（在线游戏人数："));
    QVERIFY(!form.errorDisplay().texts().isEmpty());
    QVERIFY(form.errorDisplay().texts().first().contains(QStringLiteral("kpdb.dat")));
}

void StartupTest::jetFileIsNamed()
{
    TestRoom room;
    QFile file(room.path(QStringLiteral("kpdb.dat")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The length is given because the bytes contain zeros, and a constructor without it would stop
    // at the first one. It is 4 + 15 + 1 = 20: the leading bytes, the text and the closing zero.
    file.write(QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2000, '\0'));
    // Closed before the form is made, so that the server finds all the bytes on disk.
    file.close();
    TMainForm &form = room.form();
    // value(0) gives an empty text when there is no message, so the check fails in the ordinary
    // way instead of reading past the list.
    QVERIFY(form.errorDisplay().texts().value(0).contains(
        QStringLiteral("kpdb.dat is a Jet database, which the server does not open itself: rename it (for example to "
                       "kpdb.mdb) and convert it into a new kpdb.dat with \"kpdb import-jet kpdb.mdb\"")));
}

// TABLES and the switches are 32-bit integers: a stored value beyond that
// range is a failed read, never a value cut down to its low bits (which
// would turn 2^32 + 1 into a switch that is on).
void StartupTest::roomValueBeyond32BitsIsAnError_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<qint64>("value");
    // 4294967298, whose low 32 bits are 2, a believable number of tables.
    QTest::newRow("TABLES of 2^32 + 2") << QStringLiteral("TABLES") << (qint64(1) << 32) + 2;
    QTest::newRow("SYS2 of 2^32 + 1") << QStringLiteral("SYS2") << (qint64(1) << 32) + 1;
    // -4294967295, whose low 32 bits are 1: a negative value would also turn the switch on if it
    // were cut.
    QTest::newRow("SYS2 of -(2^32) + 1") << QStringLiteral("SYS2") << -(qint64(1) << 32) + 1;
    // 2147483648, one above the largest 32-bit integer; the next row is one below the smallest.
    // The brackets keep the shift apart from the streaming operator.
    QTest::newRow("BONUS of 2^31") << QStringLiteral("BONUS") << (qint64(1) << 31);
    QTest::newRow("COUNTS of -(2^31) - 1") << QStringLiteral("COUNTS") << -(qint64(1) << 31) - 1;
}

void StartupTest::roomValueBeyond32BitsIsAnError()
{
    QFETCH(QString, column);
    QFETCH(qint64, value);
    TestRoom room;
    // A column name cannot be a bound parameter, so it is put into the text, while the value is
    // bound as a full 64-bit number.
    room.execute(QStringLiteral("UPDATE SYSINI SET %1 = ?").arg(column), {value});
    TMainForm &form = room.activatedForm();
    QVERIFY(!form.host().protocolServer().isListening());
    QCOMPARE(form.settings().SYS2, 0);
    // Only the cut value is excluded, because what stands depends on the row: 0 when TABLES itself
    // fails, the stored number when a later column does.
    QVERIFY(form.settings().TABLES != 2);
    QCOMPARE(form.errorDisplay().texts().size(), 1);
    QVERIFY2(form.errorDisplay().texts().first().contains(column), qPrintable(form.errorDisplay().texts().first()));
}

// The row is read field by field; a read that fails ends the load there, and
// what came before it stands: TABLES, then the parameters, the room's name,
// the switches; SYS2 before SYS3.
void StartupTest::failedReadKeepsWhatWasReadBefore_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("tables");
    QTest::addColumn<bool>("listening");
    const QString roomName = QStringLiteral("测试房间");
    QTest::newRow("TABLES") << QStringLiteral("TABLES") << QStringLiteral("梭哈服务器") << 0 << false;
    // TABLES was read before the failure, so its 4 stands, but the name comes later and the hint
    // falls back.
    QTest::newRow("NOPOINT") << QStringLiteral("NOPOINT") << QStringLiteral("梭哈服务器") << 4 << false;
    // The name is in, but SYS1 comes before SYS2, so the automatic start is not reached and stays
    // off.
    QTest::newRow("SYS1") << QStringLiteral("SYS1") << roomName << 4 << false;
    // SYS2 was already read as 1, so the room starts although an error is shown.
    QTest::newRow("SYS3") << QStringLiteral("SYS3") << roomName << 4 << true;
}

void StartupTest::failedReadKeepsWhatWasReadBefore()
{
    QFETCH(QString, column);
    QFETCH(QString, hint);
    QFETCH(int, tables);
    QFETCH(bool, listening);
    ServerSettings settings = TestRoom::defaultSettings();
    // Both switches are stored as on, so one that reads as off afterwards can only come from the
    // failed read.
    settings.SYS2 = 1;
    settings.SYS3 = 1;
    TestRoom room(settings);
    // SQLite stores a text it cannot convert even in a numeric column, which makes a value that
    // fails when it is read as a number.
    room.execute(QStringLiteral("UPDATE SYSINI SET %1 = 'abc'").arg(column));
    TMainForm &form = room.activatedForm();
    QCOMPARE(form.errorDisplay().texts().size(), 1);
    QVERIFY2(form.errorDisplay().texts().first().contains(column), qPrintable(form.errorDisplay().texts().first()));
    QCOMPARE(form.trayIcon().hint(), hint);
    QCOMPARE(form.titlePrefix(), hint == QStringLiteral("测试房间") ? QStringLiteral("梭哈服务器（测试房间 在线人数：")
                                              : QStringLiteral("梭哈服务器（在线游戏人数："));
    // Counts the tables of the room actually built, not the number in the settings.
    QCOMPARE(form.host().room().tableCount(), tables);
    QCOMPARE(form.host().protocolServer().isListening(), listening);
    // The switch that failed, and those after it, stay off.
    QCOMPARE(form.settings().SYS3, 0);
}

// The table list gives TABLES and NOPOINT in two digits, the greeting gives
// COUNTS, a no-point seat shows COUNTS * 500 as its balance, and the
// settlement keeps BONUS percent of a gain: a row outside what they carry is
// refused, named with its range, and the room does not listen. The values at
// the ends of each range start the room.
void StartupTest::rowNoClientCanBeServedIsRefused_data()
{
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<QString>("refusal"); // empty: the room starts
    // The assignment is also the row's name, so a failure shows the SQL that caused it.
    const auto refused = [](const char *assignment, const char *fault) {
        QTest::newRow(assignment) << QString::fromLatin1(assignment) << QString::fromLatin1(fault);
    };
    const auto started = [](const char *assignment) {
        QTest::newRow(assignment) << QString::fromLatin1(assignment) << QString();
    };
    refused("TABLES = -1", "TABLES is -1, and the room has five tables: it must be a whole number from 0 to 5");
    refused("TABLES = 6", "TABLES is 6, and the room has five tables: it must be a whole number from 0 to 5");
    refused("NOPOINT = -1", "NOPOINT is -1, and the no-point tables are among the TABLES: it must be a whole number "
                            "from 0 to 4");
    // The upper end is the TABLES of the same row, here the default 4. The same 5 is accepted
    // further down, where TABLES is 5 as well.
    refused("NOPOINT = 5", "NOPOINT is 5, and the no-point tables are among the TABLES: it must be a whole number "
                           "from 0 to 4");
    refused("NOPOINT = 100", "NOPOINT is 100, and the no-point tables are among the TABLES: it must be a whole number "
                             "from 0 to 4");
    // With no tables the range shrinks to 0 alone, and the refusal names NOPOINT, not TABLES.
    refused("TABLES = 0, NOPOINT = 1", "NOPOINT is 1, and the no-point tables are among the TABLES: it must be a whole "
                                       "number from 0 to 0");
    refused("COUNTS = -1", "COUNTS is -1, and the greeting gives it as the point level and COUNTS * 500 is a 32-bit "
                           "balance: it must be a whole number from 0 to 4294967");
    // 4294967 * 500 = 2147483500 still fits below 2147483647; one more gives 2147484000, which
    // does not.
    refused("COUNTS = 4294968", "COUNTS is 4294968, and the greeting gives it as the point level and COUNTS * 500 is a "
                                "32-bit balance: it must be a whole number from 0 to 4294967");
    refused("COUNTS = NULL", "COUNTS is empty, and the greeting gives it as the point level and COUNTS * 500 is a "
                             "32-bit balance: it must be a whole number from 0 to 4294967");
    refused("BONUS = -1", "BONUS is -1, and the house takes this percentage of a winner's gain: it must be a whole "
                          "number from 0 to 100");
    refused("BONUS = 101", "BONUS is 101, and the house takes this percentage of a winner's gain: it must be a whole "
                           "number from 0 to 100");
    refused("BONUS = NULL", "BONUS is empty, and the house takes this percentage of a winner's gain: it must be a "
                            "whole number from 0 to 100");
    started("TABLES = 5, NOPOINT = 5");
    started("TABLES = 0, NOPOINT = 0");
    // An empty NOPOINT is accepted, unlike an empty COUNTS or BONUS.
    started("NOPOINT = NULL");
    started("COUNTS = 4294967, BONUS = 100");
    started("COUNTS = 0, BONUS = 0");
}

void StartupTest::rowNoClientCanBeServedIsRefused()
{
    QFETCH(QString, assignment);
    QFETCH(QString, refusal);
    // The automatic start is on, so listening or not tells an accepted row from a refused one.
    TestRoom room(TestRoom::withSwitches(0, 1, 0, 0));
    // Joined as text because the assignment is a piece of SQL that may set two columns.
    room.execute(QStringLiteral("UPDATE SYSINI SET ") + assignment);
    TMainForm &form = room.activatedForm();
    if (refusal.isEmpty()) {
        QCOMPARE(form.errorDisplay().texts(), QStringList());
        QVERIFY(form.host().protocolServer().isListening());
        return;
    }
    // The command at the end names the column to mend, taken from the first word of the refusal:
    // "NOPOINT is 1, ..." gives "set nopoint", even where the row also changed TABLES. The three
    // texts go in with one arg() call, so a percent sign inside one of them is not taken for a
    // place marker.
    QCOMPARE(form.errorDisplay().texts(),
             QStringList{QStringLiteral("The room of port %1 cannot run with its SYSINI row: %2; mend it with kpdb "
                                        "--room-dir %3 set %4")
                             .arg(room.port())
                             .arg(refusal, QDir::current().absolutePath(), refusal.section(QLatin1Char(' '), 0, 0).toLower())});
    QVERIFY(!form.host().protocolServer().isListening());
}

// The tests create widgets, so they need the QApplication that this main sets up.
QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
