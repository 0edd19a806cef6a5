// The built server on a PostgreSQL primary and its synchronous standby
// (tests/start-postgres-pair.sh), named in info.ini as a cluster: Host= both,
// Options=target_session_attrs=read-write. Eight players settle at their
// own seats of two counted tables, each in a closed loop with a note to its
// own seat behind every settlement as the acknowledgement; a trigger the
// test adds records every write of an account's balance. While they settle,
// the primary stops as in a crash and the standby is promoted; the players
// go on on the new primary (logging in again should the room close them).
//
// Afterwards, per account, from the writes the new primary holds: every
// acknowledged settlement written exactly once, none lost and none twice;
// one never acknowledged written at most once; the writes in the order
// sent; something written after the promote. The server must stop on
// SIGTERM with status 0.
//
// --no-failover runs the same with the pair left alone: the check must
// then pass whatever the room does with an outage.

#include "failover/SettlingClient.h"
#include "process/Faults.h"
#include "process/RoomProcess.h"
#include "process/WireSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QThread>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int Tables = 2;
constexpr qint64 StartingBalance = 1000000;
const QByteArray Password = "pw";
// Settlements every player has acknowledged before the kill, and after the
// promote before the players stop.
constexpr int SettledBeforeKill = 20;
constexpr int SettledAfterPromote = 100;
// How long both together may take on a loaded machine, the room's own
// holding of writes included.
constexpr int SettlingMs = 180000;
constexpr int PollMs = 50;

QString pairValue(const char *name)
{
    return qEnvironmentVariable(name);
}

// The pair as the room names it; with both hosts libpq takes the writable one.
DatabaseConfig pair()
{
    DatabaseConfig config;
    config.driver = DatabaseConfig::Driver::Postgres;
    config.host = pairValue("KP_TEST_PAIR_PRIMARY") + QLatin1Char(',') + pairValue("KP_TEST_PAIR_STANDBY");
    config.port = pairValue("KP_TEST_PAIR_PORT").toInt();
    config.user = pairValue("KP_TEST_PAIR_USER");
    config.password = pairValue("KP_TEST_PAIR_PASSWORD");
    config.database = pairValue("KP_TEST_PAIR_DATABASE");
    return config;
}

// tests/start-postgres-pair.sh with a command on the pair.
void onPair(const char *command)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(KP_PAIR_SCRIPT), {QLatin1String(command), pairValue("KP_TEST_PAIR_DIR")});
    if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        fatal(QStringLiteral("start-postgres-pair.sh %1 failed").arg(QLatin1String(command)));
}

// Every write of an account's balance, recorded in the transaction that
// makes it (so the standby has it exactly when it has the write), in the
// order the writes took place.
void recordWrites()
{
    const QStringList statements = {
        QStringLiteral("CREATE TABLE failover_writes (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, counts BIGINT)"),
        QStringLiteral("CREATE FUNCTION failover_record() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                       "INSERT INTO failover_writes (name, counts) VALUES (NEW.Name, NEW.Counts); RETURN NULL; "
                       "END $$"),
        QStringLiteral("CREATE TRIGGER failover_record AFTER UPDATE OF Counts ON USERDATA FOR EACH ROW "
                       "EXECUTE FUNCTION failover_record()"),
    };
    for (const QString &statement : statements)
        eachRow(pair(), statement, [](const QSqlQuery &) {});
}

QHash<QByteArray, QList<qint64>> writtenBalances()
{
    QHash<QByteArray, QList<qint64>> written;
    eachRow(pair(), QStringLiteral("SELECT name, counts FROM failover_writes ORDER BY id"), [&](const QSqlQuery &row) {
        written[row.value(0).toString().toUtf8()] << row.value(1).toLongLong();
    });
    return written;
}

using Clients = std::vector<std::unique_ptr<SettlingClient>>;

// Waits until every player still settling has got that far; a fault naming
// the ones behind when the time runs out.
void awaitEvery(const Clients &clients, const std::function<int(const SettlingClient &)> &settled, int wanted,
                const QByteArray &what, const QDeadlineTimer &deadline, Faults &faults)
{
    const auto behind = [&] {
        QByteArrayList names;
        for (const auto &client : clients)
            if (!client->ended() && settled(*client) < wanted)
                names << client->name() + " " + QByteArray::number(settled(*client));
        return names;
    };
    while (!behind().isEmpty() && !deadline.hasExpired())
        QThread::msleep(PollMs);
    if (const QByteArrayList late = behind(); !late.isEmpty())
        faults.add("not every player had " + QByteArray::number(wanted) + ' ' + what + " within "
                   + QByteArray::number(SettlingMs / 1000) + " s of settling: " + late.join(", "));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kp-failover"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Promote the standby of a PostgreSQL pair under a settling room "
                                                    "(eval \"$(tests/start-postgres-pair.sh)\" first)."));
    parser.addHelpOption();
    ProcessOptions::addTo(parser);
    parser.addOption({QStringLiteral("no-failover"),
                      QStringLiteral("Leave the pair alone: the same settling and the same check, without the "
                                     "kill and the promote.")});
    parser.process(app);
    if (!qEnvironmentVariableIsSet("KP_TEST_PAIR_DIR")) {
        std::fprintf(stderr, "kp-failover: no PostgreSQL pair (eval \"$(tests/start-postgres-pair.sh)\")\n");
        return qEnvironmentVariableIsSet("KP_CI") ? 1 : 77;
    }
    const bool failover = !parser.isSet(QStringLiteral("no-failover"));
    ProcessOptions options = ProcessOptions::parse(parser);
    options.database = pair();
    options.databaseOptions = QStringLiteral("target_session_attrs=read-write");

    Faults faults;
    ThrowAwayRoom room(options, RoomShape{Tables, 0, 10, 5});
    QStringList names;
    for (int player = 1; player <= Tables * SeatsPerTable; ++player)
        names << QStringLiteral("player%1").arg(player);
    room.addAccounts(names, QString::fromLatin1(Password), StartingBalance);
    recordWrites();
    ServerProcess server(options.server, room);
    if (!server.start())
        fatal(QStringLiteral("the server did not start: ") + server.error());

    std::atomic<Phase> phase{Phase::BeforeKill};
    std::atomic<bool> stop{false};
    Clients clients;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int index = 0; index < names.size(); ++index) {
        const SeatAt seat{index / SeatsPerTable + 1, index % SeatsPerTable + 1};
        clients.push_back(std::make_unique<SettlingClient>(room.port(), names.at(index).toLatin1(), Password, seat,
                                                           StartingBalance, phase, faults));
        threads.emplace_back(QThread::create([&client = *clients.back(), &stop] { client.run(stop); }));
        threads.back()->start();
    }

    const QDeadlineTimer deadline(SettlingMs);
    awaitEvery(clients, &SettlingClient::acknowledged, SettledBeforeKill, "settlements acknowledged", deadline,
               faults);
    if (failover) {
        phase = Phase::PrimaryDown;
        QElapsedTimer outage;
        outage.start();
        onPair("kill-primary");
        onPair("promote");
        std::printf("primary stopped and standby promoted in %lld ms while %zu players settled\n",
                    static_cast<long long>(outage.elapsed()), clients.size());
    }
    phase = Phase::AfterPromote;
    awaitEvery(clients, &SettlingClient::acknowledgedAfterPromote, SettledAfterPromote,
               failover ? "settlements acknowledged after the promote" : "more settlements acknowledged", deadline,
               faults);
    stop = true;
    for (const auto &thread : threads)
        thread->wait();
    std::printf("server: %s\n", qPrintable(server.stop(faults)));

    const QHash<QByteArray, QList<qint64>> written = writtenBalances();
    int rejoins = 0;
    for (const auto &client : clients) {
        rejoins += client->rejoins();
        std::printf("%s\n", checkAccount(client->name(), client->settlements(), written.value(client->name()),
                                         failover, faults)
                                .constData());
    }
    std::printf("the players logged in again %d times after the room closed them\n", rejoins);
    return faults.report("kp-failover");
}
