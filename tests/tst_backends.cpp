// A running room on each backend (a fresh SQLite file, and PostgreSQL when
// tests/start-postgres.sh gave a server, which CI must) while its database misbehaves: a
// lock held by another process, the connection cut, the database away, the
// SQLite file replaced under it. Real sockets, bytes compared exactly.

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "operations/OperatorDesk.h"
#include "operations/PointsOperations.h"
#include "server/TMainForm.h"
#include "support/LiveRoom.h"
#include "support/LockHolder.h"
#include "support/MissingService.h"
#include "support/ScratchPostgres.h"
#include "support/SeatedPlayers.h"
#include "support/Wait.h"
#include "support/Wire.h"

#include <QApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <optional>
#include <vector>

namespace {

using Wire::clientFrame;

bool onPostgres = false;

TestRoom::Backend backend()
{
    return onPostgres ? TestRoom::Backend::Postgres : TestRoom::Backend::Sqlite;
}

constexpr int NoPointTable = 1;
constexpr int CountedTable = 2;

// A statement run as the operator would run it in psql, on a connection of
// the test's own; unprepared when nothing is bound (ALTER DATABASE cannot be
// a prepared statement). The first column of its first row, or nothing when
// the server refused it.
std::optional<QString> onServer(DatabaseConfig config, const QString &sql, const QVariantList &values = {})
{
    config.statementWait = std::chrono::seconds(30);
    Database admin(config);
    QSqlQuery query(admin.connection());
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(sql);
    } else if (query.prepare(sql)) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    if (!done) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return std::nullopt;
    }
    return query.next() ? query.value(0).toString() : QString();
}

DatabaseConfig maintenance()
{
    return ScratchPostgres::config(QStringLiteral("postgres"));
}

// Every connection of the room to its database is cut, as a restart of the
// server cuts them. The test's own connection is spared, so that what was
// ended is the room's: the number of connections ended, -1 when the server
// refused.
int cutConnections(TestRoom &room)
{
    const QString ownPid = room.scalar(QStringLiteral("SELECT pg_backend_pid()"));
    const std::optional<QString> ended = onServer(
        maintenance(),
        QStringLiteral("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) AS ended FROM pg_stat_activity"
                       " WHERE datname = ? AND pid <> ?) AS cut WHERE ended"),
        {room.databaseConfig().database, ownPid.toInt()});
    return ended ? ended->toInt() : -1;
}

QByteArray login(RawClient &client, const QByteArray &name)
{
    client.send(clientFrame(16, 0, 0, name + ";pw;"));
    return Wire::frameAfterProbe(client);
}

const QByteArray TableList = "03";

// A room whose database is about to fail: the account alice with 700
// points, two players at a no-point table, and a client that logs in.
struct RoomInTrouble
{
    RoomInTrouble()
    {
        live.room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 700);
        first = players.sit(NoPointTable, 1, "p1");
        second = players.sit(NoPointTable, 2, "p2");
    }

    // Logins get no reply while the no-point table plays on.
    void loginsFailWhileTablePlays()
    {
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(login(*client, "alice").mid(4, 2), TableList);
            first->send(4);
            QCOMPARE(players.heard(*first), QByteArrayList{"0007041"});
            QCOMPARE(players.heard(*second), QByteArrayList{"0007041"});
        }
    }

    QByteArray loginAnswer() { return live.ask(*client, clientFrame(16, 0, 0, "alice;pw;")); }

    LiveRoom live{TestRoom::defaultSettings(), LiveRoom::View::None, backend()};
    SeatedPlayers players{live.host, live.observer()};
    SeatedPlayers::Player *first = nullptr;
    SeatedPlayers::Player *second = nullptr;
    std::unique_ptr<RawClient> client = live.client();
};

// A room on PostgreSQL whose settlers each sit alone at a counted table
// (2, 3, ...) with 700 points, beside two players at the no-point table,
// and whose database is made to refuse every connection; with a hold
// bound of its own when given.
struct RoomAway
{
    explicit RoomAway(std::optional<int> holdSeconds = {}, int settlers = 2)
    {
        // The [DB] section is the last; the operator's changes are audited.
        QByteArray added = holdSeconds ? "HoldSeconds=" + QByteArray::number(*holdSeconds) + "\n" : QByteArray();
        added += "[LOG]\nOperations=1\n";
        QFile ini(room.path(QStringLiteral("info.ini")));
        if (!ini.open(QIODevice::Append) || ini.write(added) != added.size())
            qFatal("cannot write info.ini");
        host = &room.activatedHost();
        players.emplace(*host, room.observer);
        first = players->sit(NoPointTable, 1, "p1");
        second = players->sit(NoPointTable, 2, "p2");
        for (int i = 0; i < settlers; ++i) {
            const QByteArray name = "settler" + QByteArray::number(i + 1);
            room.addAccount(QString::fromLatin1(name), QStringLiteral("pw"), 700);
            auto client = Wire::greetedClient(room.serverPort());
            client->send(clientFrame(16, 0, 0, name + ";pw;"));
            client->send(clientFrame(1, CountedTable + i, 1, name));
            const QByteArray login = Wire::readFrame(*client);
            logins << login + '|' + Wire::readFrame(*client).mid(4, 2);
            settlers_.push_back(std::move(client));
        }
    }
    ~RoomAway() { letConnectionsIn(true); }

    void letConnectionsIn(bool allowed)
    {
        if (!onServer(maintenance(), QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2")
                                         .arg(room.databaseConfig().database, allowed ? "true" : "false")))
            qFatal("the server refused ALTER DATABASE");
    }
    void goAway()
    {
        letConnectionsIn(false);
        if (cutConnections(room) <= 0)
            qFatal("no connection of the room was cut");
    }
    // Each settler settles at 1030 points and asks for a note to its own
    // seat behind it.
    void settle()
    {
        for (int i = 0; i < int(settlers_.size()); ++i) {
            settlers_[i]->send(clientFrame(22, CountedTable + i, 1, "1030"));
            settlers_[i]->send(clientFrame(99, CountedTable + i, 1));
        }
    }
    QString account(int i)
    {
        return room.scalar(QStringLiteral("SELECT Counts || '|' || Bonus FROM USERDATA WHERE Name = ?"),
                           {QStringLiteral("settler%1").arg(i + 1)});
    }
    // The operator credits settler1 50 points through the room's desk, as
    // the points tab does; the outcome, or the failure's text, once answered.
    void credit(bool held)
    {
        const auto job = [](OperatorDesk &lane) {
            return PointsOperations::credit(lane, OperatorAudit::Actor::window(true),
                                            {QStringLiteral("settler1"), true, QStringLiteral("700")}, QStringLiteral("50"));
        };
        const auto then = [this](const Answer<PointsOperations::Outcome> &answer) {
            try {
                credited = answer.value().done() ? QStringLiteral("done") : QStringLiteral("not done");
            } catch (const DatabaseError &error) {
                credited = error.text();
            }
        };
        credited.reset();
        if (held)
            host->desk().change(job, &view, then);
        else
            host->desk().ask(job, &view, then);
    }
    // settler1's balance and the audit rows of the operator's credits.
    QString credits()
    {
        return room.scalar(QStringLiteral("SELECT Counts || '|' || (SELECT count(*) FROM SYSLOG WHERE LOG LIKE ?)"
                                          " FROM USERDATA WHERE Name = 'settler1'"),
                           {QStringLiteral("%加 50 点%")});
    }
    void tablePlays()
    {
        first->send(4);
        QCOMPARE(players->heard(*first), QByteArrayList{"0007041"});
        QCOMPARE(players->heard(*second), QByteArrayList{"0007041"});
    }

    TestRoom room{TestRoom::withSwitches(0, 1, 0, 0), std::nullopt, TestRoom::Backend::Postgres};
    RoomHost *host = nullptr;
    std::optional<SeatedPlayers> players;
    SeatedPlayers::Player *first = nullptr;
    SeatedPlayers::Player *second = nullptr;
    std::vector<std::unique_ptr<RawClient>> settlers_;
    // Each settler's login reply and the command of the frame after it.
    QByteArrayList logins;
    QObject view;
    std::optional<QString> credited;
};

const QByteArray NoteToOwnSeat = "000799*";

} // namespace

class BackendsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesCompareAsciiCaselessOnly();
    void lockHeldElsewhereStopsNoTable();
    void connectionCutIsRetried();
    void databaseAwayAndBack();
    void settlementsWaitForTheDatabase();
    void settlementsPastTheHoldFailAsBefore();
    void operatorsCreditWaitsForTheDatabase();
    void operatorsCreditPastTheHoldFailsAsBefore();
    void sqliteFileReplaced_data();
    void sqliteFileReplaced();
};

void BackendsTest::namesCompareAsciiCaselessOnly()
{
    LiveRoom live(TestRoom::defaultSettings(), LiveRoom::View::None, backend());
    auto client = live.client();
    const auto registration = [&](const char16_t *name) {
        return live.ask(*client, clientFrame(17, 0, 0, Wire::gbk(name) + ";pw;;;;;;;"));
    };
    QCOMPARE(registration(u"abc"), QByteArray("0007171"));
    QCOMPARE(registration(u"ABC"), QByteArray("0007170"));
    QCOMPARE(registration(u"ＡＢＣ"), QByteArray("0007171"));
    QCOMPARE(registration(u"σ"), QByteArray("0007171"));
    QCOMPARE(registration(u"Σ"), QByteArray("0007171"));
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "aBc;PW;")), QByteArray("0008161") + "0");
}

// While another process holds the database, every statement gives up after
// a bounded wait: the requests fail and are told once, a no-point table
// plays on, and the room works again as soon as the lock is gone.
void BackendsTest::lockHeldElsewhereStopsNoTable()
{
    RoomInTrouble room;
    QVERIFY(room.first && room.second);
    LockHolder holder(room.live.room.databaseConfig());
    room.loginsFailWhileTablePlays();
    QCOMPARE(room.live.errors().size(), 1);
    holder.release();

    QCOMPARE(room.loginAnswer(), QByteArray("0010161700"));
    QVERIFY(Wait::until([&] { return room.live.errors().size() == 2; }));
    QVERIFY2(room.live.errors().last().contains(QLatin1String("2 more times")), qPrintable(room.live.errors().last()));
}

void BackendsTest::connectionCutIsRetried()
{
    if (!onPostgres)
        QSKIP("a cut connection is a server's; the SQLite cases are sqliteFileReplaced");
    LiveRoom live(TestRoom::defaultSettings(), LiveRoom::View::None, backend());
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 1000);
    auto client = live.client();
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "alice;pw;")), QByteArray("00111611000"));

    QVERIFY(cutConnections(live.room) > 0);
    // The first request after the cut is answered: it runs again on a
    // fresh connection.
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "alice;pw;")), QByteArray("00111611000"));
    // A change the server refused with its answer runs again as well.
    client->send(clientFrame(1, CountedTable, 1, "alice"));
    Wire::readFrame(*client);
    QVERIFY(cutConnections(live.room) > 0);
    client->send(clientFrame(22, CountedTable, 1, "1030"));
    QCOMPARE(Wire::frameAfterProbe(*client).mid(4, 2), TableList);
    QCOMPARE(live.errors(), QStringList());
    QCOMPARE(live.room.scalar(QStringLiteral("SELECT Counts || '|' || Bonus FROM USERDATA")), QStringLiteral("1028|2"));
}

// The database refuses every connection for a while (as a stopped server
// does): requests fail and are told once, no-point tables play on, and the
// next request after it is back works without a restart.
void BackendsTest::databaseAwayAndBack()
{
    if (!onPostgres)
        QSKIP("a database away is a server's; the SQLite cases are sqliteFileReplaced");
    RoomInTrouble room;
    QVERIFY(room.first && room.second);
    const DatabaseConfig config = room.live.room.databaseConfig();
    QVERIFY(onServer(maintenance(), QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(config.database)));
    QVERIFY(cutConnections(room.live.room) > 0);
    room.loginsFailWhileTablePlays();
    QCOMPARE(room.live.errors().size(), 1);

    QVERIFY(onServer(maintenance(), QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(config.database)));
    QCOMPARE(room.loginAnswer(), QByteArray("0010161700"));
}

// Settlements sent while the database refuses connections wait for it,
// each connection's later frames behind its settlement, and are all written
// once it is back; each note behind a settlement comes after its write.
// The no-point table plays on meanwhile.
void BackendsTest::settlementsWaitForTheDatabase()
{
    if (!onPostgres)
        QSKIP("connections refused are a server's");
    RoomAway away;
    QCOMPARE(away.logins, (QByteArrayList{"0010161700|01", "0010161700|01"}));
    away.goAway();
    away.settle();
    QVERIFY(Wait::until([&] { return away.host->databaseRequestsWaiting() == 2; }));
    for (int i = 0; i < 3; ++i)
        away.tablePlays();
    for (const auto &settler : away.settlers_)
        QCOMPARE(settler->available(), QByteArray());
    QCOMPARE(away.account(0), QStringLiteral("700|0"));

    away.letConnectionsIn(true);
    for (int i = 0; i < int(away.settlers_.size()); ++i) {
        QCOMPARE(Wire::readFrame(*away.settlers_[i]), NoteToOwnSeat);
        QCOMPARE(away.account(i), QStringLiteral("1014|16"));
    }
    // Told once, when a write ran and met the outage (one that waited for
    // a connection without running is not); never as a failure.
    QStringList told = away.room.observer.errors;
    told.removeDuplicates();
    QVERIFY2(told.isEmpty()
                 || told == QStringList{QStringLiteral("A write met no writable database, waited and was written once one"
                                                       " answered")},
             qPrintable(told.join(QLatin1Char('\n'))));
}

// Past [DB] HoldSeconds a settlement fails as it did without the hold: the
// failure names account and balance, and the note behind it comes back.
void BackendsTest::settlementsPastTheHoldFailAsBefore()
{
    if (!onPostgres)
        QSKIP("connections refused are a server's");
    RoomAway away(1, 1);
    away.goAway();
    away.settle();
    QCOMPARE(Wire::readFrame(*away.settlers_[0]), NoteToOwnSeat);
    QCOMPARE(away.room.observer.errors.size(), 1);
    const QString failure = away.room.observer.errors.first();
    QVERIFY2(failure.startsWith(QStringLiteral("The balance reported from table 2, seat 1 (account settler1, balance"
                                               " 1030) was not written: Cannot open the database ")),
             qPrintable(failure));
    away.tablePlays();
    away.letConnectionsIn(true);
    QCOMPARE(away.account(0), QStringLiteral("700|0"));
}

// An operator's credit made while the database refuses connections waits
// for it, the tables playing on, and is written once it is back: the
// balance and one audit row.
void BackendsTest::operatorsCreditWaitsForTheDatabase()
{
    if (!onPostgres)
        QSKIP("connections refused are a server's");
    RoomAway away({}, 1);
    away.goAway();
    away.credit(true);
    QVERIFY(Wait::until([&] { return away.host->databaseRequestsWaiting() == 1; }));
    away.tablePlays();
    QCOMPARE(away.credited, std::nullopt);
    QCOMPARE(away.credits(), QStringLiteral("700|0"));

    away.letConnectionsIn(true);
    QVERIFY(Wait::until([&] { return away.credited.has_value(); }));
    QCOMPARE(*away.credited, QStringLiteral("done"));
    QCOMPARE(away.credits(), QStringLiteral("750|1"));
}

// Past [DB] HoldSeconds the operator's credit fails with the text a credit
// not held shows, and nothing is written.
void BackendsTest::operatorsCreditPastTheHoldFailsAsBefore()
{
    if (!onPostgres)
        QSKIP("connections refused are a server's");
    RoomAway away(1, 1);
    away.goAway();
    away.credit(false);
    QVERIFY(Wait::until([&] { return away.credited.has_value(); }));
    const QString notHeld = *away.credited;
    QVERIFY2(notHeld.startsWith(QStringLiteral("Cannot open the database ")), qPrintable(notHeld));
    away.credit(true);
    QVERIFY(Wait::until([&] { return away.credited.has_value(); }));
    QCOMPARE(*away.credited, notHeld);
    away.tablePlays();
    away.letConnectionsIn(true);
    QCOMPARE(away.credits(), QStringLiteral("700|0"));
}

void BackendsTest::sqliteFileReplaced_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("deleted and put back") << false;
    QTest::newRow("truncated and written again in place") << true;
}

// A backup copied over the live file: the room notices and opens the file
// anew, so a settlement is written without a restart.
void BackendsTest::sqliteFileReplaced()
{
    if (onPostgres)
        QSKIP("a file is SQLite's");
    QFETCH(bool, inPlace);
    LiveRoom live(TestRoom::defaultSettings(), LiveRoom::View::None, backend());
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 1000);
    auto client = live.client();
    QCOMPARE(live.ask(*client, clientFrame(16, 0, 0, "alice;pw;")), QByteArray("00111611000"));
    client->send(clientFrame(1, CountedTable, 1, "alice"));
    Wire::readFrame(*client);

    const QString path = live.room.databaseConfig().database;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray backup = file.readAll();
    file.close();
    if (inPlace) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else {
        QVERIFY(QFile::remove(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    file.write(backup);
    file.close();

    client->send(clientFrame(22, CountedTable, 1, "1030"));
    QCOMPARE(Wire::frameAfterProbe(*client).mid(4, 2), TableList);
    QCOMPARE(live.room.scalar(QStringLiteral("SELECT Counts || '|' || Bonus FROM USERDATA")), QStringLiteral("1028|2"));
    QCOMPARE(live.errors(), QStringList());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BackendsTest test;
    return MissingService::runOnEachBackend(test, argc, argv, onPostgres);
}
#include "tst_backends.moc"
