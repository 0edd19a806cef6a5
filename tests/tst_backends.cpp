// A running room on each backend (a fresh SQLite file, and PostgreSQL when
// tests/start-postgres.sh gave a server, which CI must) while its database misbehaves: a
// lock held by another process, the connection cut, the database away, the
// SQLite file replaced under it. Real sockets, bytes compared exactly.

#include "data/Database.h"
#include "server/TMainForm.h"
#include "support/LiveRoom.h"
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

namespace {

using Wire::clientFrame;

bool onPostgres = false;

TestRoom::Backend backend()
{
    return onPostgres ? TestRoom::Backend::Postgres : TestRoom::Backend::Sqlite;
}

constexpr int NoPointTable = 1;
constexpr int CountedTable = 2;

// Another process's hold on the room's database: an exclusive SQLite
// transaction, or PostgreSQL's strongest lock on USERDATA, until released.
class LockHolder
{
public:
    explicit LockHolder(DatabaseConfig config)
        : database_([&] {
              config.statementWait = std::chrono::seconds(5);
              return config;
          }())
    {
        run(onPostgres ? "BEGIN" : "BEGIN EXCLUSIVE");
        if (onPostgres)
            run("LOCK TABLE USERDATA IN ACCESS EXCLUSIVE MODE");
    }
    void release() { run("COMMIT"); }

private:
    void run(const char *sql)
    {
        QSqlQuery query(database_.connection());
        if (!query.exec(QLatin1String(sql)))
            qWarning("%s: %s", sql, qPrintable(query.lastError().text()));
    }
    Database database_;
};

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

} // namespace

class BackendsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesCompareAsciiCaselessOnly();
    void lockHeldElsewhereStopsNoTable();
    void connectionCutIsRetried();
    void databaseAwayAndBack();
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
