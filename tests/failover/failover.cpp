// The built server on a PostgreSQL primary and its synchronous standby
// (tests/start-postgres-pair.sh), named in info.ini as a cluster: Host= both,
// Options=target_session_attrs=read-write. A player settles; the primary
// stops as in a crash and the standby is promoted; the room must write the
// player's settlements again, now on the new primary, without a restart.
// Settlements sent while no primary answered may be lost: only that the room
// writes again is checked here.

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "process/Faults.h"
#include "process/RoomProcess.h"
#include "process/WireSession.h"
#include "support/Wire.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSqlQuery>
#include <cstdio>

namespace {

using Wire::clientFrame;
using Wire::serverFrame;

constexpr int CountedTable = 2;
constexpr qint64 StartingBalance = 100000;
// Long enough for a loaded machine to promote a standby; the room is
// expected to write as soon as the new primary takes writes.
constexpr int WritingAgainMs = 60000;

QString pairValue(const char *name)
{
    return qEnvironmentVariable(name);
}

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

// The player's balance on the given server, with whether that server is the
// primary; nullopt while it cannot be read there.
struct Balance
{
    qint64 counts = 0;
    bool onPrimary = false;
};

std::optional<Balance> balanceOn(const QString &host, const QByteArray &name)
{
    DatabaseConfig config = pair();
    config.host = host;
    try {
        Database database(config);
        QSqlQuery query(database.connection());
        query.prepare(QStringLiteral("SELECT Counts, NOT pg_is_in_recovery() FROM USERDATA WHERE Name = ?"));
        query.addBindValue(QString::fromLatin1(name));
        if (query.exec() && query.next())
            return Balance{query.value(0).toLongLong(), query.value(1).toBool()};
    } catch (const DatabaseError &) {
    }
    return std::nullopt;
}

// Sends one settlement with a note to its own seat behind it, and waits for
// the note: the room has handled the settlement (written or not).
bool settle(WireSession &wire, qint64 reported)
{
    wire.send(clientFrame(22, CountedTable, 1, QByteArray::number(reported)) + clientFrame(99, CountedTable, 1));
    return wire.awaitExactly(serverFrame("99", "*"), AnswerMs).has_value();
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
    parser.process(app);
    if (!qEnvironmentVariableIsSet("KP_TEST_PAIR_DIR")) {
        std::fprintf(stderr, "kp-failover: no PostgreSQL pair (eval \"$(tests/start-postgres-pair.sh)\")\n");
        return qEnvironmentVariableIsSet("KP_CI") ? 1 : 77;
    }
    ProcessOptions options = ProcessOptions::parse(parser);
    options.database = pair();
    options.databaseOptions = QStringLiteral("target_session_attrs=read-write");

    Faults faults;
    ThrowAwayRoom room(options, RoomShape{2, 0, 10, 5});
    const QByteArray name = "alice";
    room.addAccounts({QString::fromLatin1(name)}, QStringLiteral("pw"), StartingBalance);
    ServerProcess server(options.server, room);
    if (!server.start())
        fatal(QStringLiteral("the server did not start: ") + server.error());

    WireSession wire(room.port());
    if (wire.logIn(name, "pw") != "1" + QByteArray::number(StartingBalance))
        fatal(QStringLiteral("alice could not log in"));
    wire.send(clientFrame(1, CountedTable, 1, name));
    if (!wire.awaitCommand("01", AnswerMs))
        fatal(QStringLiteral("alice got no seat"));
    qint64 reported = StartingBalance + 100;
    if (!settle(wire, reported))
        fatal(QStringLiteral("the first settlement was not handled"));
    const QString standby = pairValue("KP_TEST_PAIR_STANDBY");
    const std::optional<Balance> before = balanceOn(standby, name);
    if (!before || before->counts == StartingBalance || before->onPrimary)
        fatal(QStringLiteral("the first settlement did not reach the synchronous standby"));

    onPair("kill-primary");
    onPair("promote");
    std::printf("primary stopped, standby promoted; alice has %lld\n", static_cast<long long>(before->counts));

    // Settlements until one is written on the new primary.
    int sent = 0;
    std::optional<Balance> after;
    for (const QDeadlineTimer deadline(WritingAgainMs); !deadline.hasExpired();) {
        reported += 100;
        ++sent;
        if (!settle(wire, reported)) {
            faults.add("a settlement after the promote was not handled: the connection closed or the room stalled");
            break;
        }
        after = balanceOn(standby, name);
        if (after && after->onPrimary && after->counts != before->counts)
            break;
    }
    if (!after || !after->onPrimary || after->counts == before->counts)
        faults.add("no settlement was written on the new primary after " + QByteArray::number(sent) + " sent");
    else
        std::printf("written again on the new primary after %d settlements: alice has %lld\n", sent,
                    static_cast<long long>(after->counts));
    std::printf("server: %s\n", qPrintable(server.stop(faults)));
    return faults.report("kp-failover");
}
