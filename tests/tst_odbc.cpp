// A room whose database is reached through ODBC ([DB] Driver=odbc): Qt's
// ODBC driver with Debian's SQLite ODBC driver under unixODBC, from start-up
// through a login to the settlement of a hand, and the failures an operator
// meets first. Skipped with the reason where those drivers are missing, but
// failed in CI (KP_CI), which installs them.

#include "common/RoomConfig.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "room/Room.h"
#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "support/MissingService.h"
#include "support/TestRoom.h"
#include "support/Wire.h"

#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QTest>

using Wire::clientFrame;
using Wire::serverFrame;

namespace {

constexpr int CountedTable = 2;

// Why the ODBC path cannot be tested here; empty when it can.
QString missingDrivers()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
        return QStringLiteral("Qt's ODBC driver is not installed (Debian: libqt6sql6-odbc)");
    DatabaseConfig config;
    config.driver = DatabaseConfig::Driver::Odbc;
    config.connection = QStringLiteral("Driver=SQLite3;Database=:memory:;");
    try {
        Database(config).connection();
    } catch (const DatabaseError &error) {
        return QStringLiteral("the SQLite ODBC driver is not registered with unixODBC (Debian: unixodbc, "
                              "libsqliteodbc): ") + error.text();
    }
    return {};
}

#define REQUIRE_ODBC() REQUIRE_SERVICE(missingDrivers())

// The room's database under a name the room never opens by itself: only
// through the ODBC connection of info.ini.
const QString OdbcFile = QStringLiteral("through-odbc.sqlite");

// info.ini of a room that reaches its database file through ODBC.
QByteArray odbcIni(const TestRoom &room)
{
    return "[SYS]\nPORT=" + QByteArray::number(room.port()) + "\n[DB]\nDriver=odbc\nConnection=Driver=SQLite3;Database="
           + room.path(OdbcFile).toUtf8() + ";\n";
}

// Sends a frame and reads the server's answer.
QByteArray ask(RawClient &client, const QByteArray &frame)
{
    client.send(frame);
    return Wire::readFrame(client);
}

} // namespace

class OdbcTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roomLogsInAndSettles();
    void failedOpenHidesThePassword();
    void odbcWithoutConnectionIsAConfigurationError();
};

void OdbcTest::roomLogsInAndSettles()
{
    REQUIRE_ODBC();
    TestRoom room(TestRoom::withSwitches(0, 1, 0, 0));
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 1500);
    room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), 0);
    room.moveSqliteDatabase(OdbcFile);
    room.writeIni(odbcIni(room));
    // Added to the connection string as PWD; the SQLite driver takes no
    // password, and the braces keep ";" and "}" from breaking the string.
    qputenv("KP_DB_PASSWORD", "pa;ss}word");
    const auto unset = qScopeGuard([] { qunsetenv("KP_DB_PASSWORD"); });
    TMainForm &form = room.activatedForm();
    QVERIFY2(form.errorDisplay().texts().isEmpty(), qPrintable(form.errorDisplay().texts().join('\n')));
    QCOMPARE(form.host().database().connection().driverName(), QStringLiteral("QODBC"));

    auto alice = Wire::greetedClient(room.serverPort());
    auto bob = Wire::greetedClient(room.serverPort());
    QCOMPARE(ask(*alice, clientFrame(16, 0, 0, "ALICE;PW;")), serverFrame("16", "11500"));
    QCOMPARE(ask(*bob, clientFrame(16, 0, 0, "bob;pw;")), serverFrame("16", "10"));
    QCOMPARE(ask(*alice, clientFrame(1, CountedTable, 1, "ALICE")).mid(4, 2), QByteArray("01"));
    QCOMPARE(ask(*bob, clientFrame(1, CountedTable, 2, "bob")).mid(4, 2), QByteArray("01"));
    Wire::readFrame(*alice);
    for (int seat = 1; seat <= 2; ++seat)
        form.host().room().seat(CountedTable, seat).State = SeatState::Playing;

    // A gain of 100 with BONUS 5: 95 to the balance, 5 to the house.
    alice->send(clientFrame(22, CountedTable, 1, "1600"));
    QCOMPARE(Wire::frameAfterProbe(*alice).mid(4, 2), QByteArray("03"));
    QCOMPARE(room.scalar(QStringLiteral("SELECT Counts || ' ' || Bonus FROM USERDATA WHERE Name = 'alice'")),
             QStringLiteral("1595 5"));
    QVERIFY2(form.errorDisplay().texts().isEmpty(), qPrintable(form.errorDisplay().texts().join('\n')));
    QVERIFY(!QFile::exists(room.path(QStringLiteral("kpdb.dat"))));
}

void OdbcTest::failedOpenHidesThePassword()
{
    REQUIRE_ODBC();
    DatabaseConfig config;
    config.driver = DatabaseConfig::Driver::Odbc;
    config.connection = QStringLiteral("Driver=NoSuchDriver");
    config.password = QStringLiteral("s3;cr}et");
    try {
        Database(config).connection();
        QFAIL("a driver that is not there was opened");
    } catch (const DatabaseError &error) {
        QVERIFY2(error.text().startsWith(QStringLiteral("Cannot open the ODBC connection of info.ini")),
                 qPrintable(error.text()));
        QVERIFY2(!error.text().contains(QStringLiteral("s3;cr}et")), qPrintable(error.text()));
    }
}

void OdbcTest::odbcWithoutConnectionIsAConfigurationError()
{
    TestRoom room;
    room.writeIni("[DB]\nDriver=ODBC\n");
    QCOMPARE(RoomConfig::load(room.path(QStringLiteral("info.ini"))).configError,
             QStringLiteral("info.ini: [DB] Driver=odbc needs Connection, an ODBC connection string"));
}

QTEST_MAIN(OdbcTest)
#include "tst_odbc.moc"
