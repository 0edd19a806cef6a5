// The monitoring endpoint end to end: a listening room, raw game clients,
// /metrics and /healthz over HTTP, read by parsing the exposition; Debian's
// promtool on the output and on the shipped alert rules; kpdb status against
// the running room.
#include "metrics/Monitoring.h"
#include "operations/PointsOperations.h"
#include "room/RoomHost.h"
#include "support/LiveRoom.h"
#include "support/MissingService.h"
#include "support/WebClient.h"
#include "support/Wire.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <map>

using Wire::clientFrame;

namespace {
constexpr int NoPointTable = 1;
constexpr int CountedTable = 2;
// Checks this often, so that a test's wait for a flip is short; a check
// unanswered for this long counts as the database not answering, so it
// leaves a busy machine room for an answer.
constexpr int HealthIntervalMs = 250;
// A send bound a client that stops reading soon passes; no reply of the
// other actions comes near it.
constexpr qint64 UnsentBound = 16 * 1024;
// The receive buffer of a client that stops reading, and what the room's
// end towards it holds: small, so that the room's own queue fills.
constexpr int StalledBuffer = 4096;
constexpr int RoomSendBuffer = 8192;
// Table chats that come back to a sender reading none of them: together
// far more than the bound and the buffers on both ends.
constexpr int ChatsPastTheBound = 64;

using Figures = std::map<QString, double>;

// Every sample of the exposition by its series, as written:
// name{label="value",...}.
Figures parse(const QByteArray &exposition)
{
    Figures figures;
    for (const QByteArray &line : exposition.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.lastIndexOf(' ');
        figures[QString::fromUtf8(line.left(space))] = line.mid(space + 1).toDouble();
    }
    return figures;
}

// A listening room with its monitoring endpoint on a loopback port.
struct MonitoredRoom : LiveRoom
{
    MonitoredRoom()
    {
        QString error;
        if (!monitoring.start({QHostAddress::LocalHost, 0}, &error))
            qFatal("the metrics endpoint does not listen: %s", qPrintable(error));
        // For the connections made from now on.
        host.protocolServer().setUnsentLimit(UnsentBound);
        room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 1000);
    }

    WebResponse get(const QString &path) { return WebClient(monitoring.serverPort()).get(path); }
    Figures scrape() { return parse(get(QStringLiteral("/metrics")).body); }
    // Makes the SQLite file unavailable (moved away) or puts it back.
    void moveDatabase(bool away)
    {
        const QString file = room.databaseConfig().database;
        QVERIFY(away ? QFile::rename(file, file + ".away") : QFile::rename(file + ".away", file));
    }
    bool healthIs(int status) { return get(QStringLiteral("/healthz")).status == status; }
    // Unhealthy for the reason the moved file gives (a check that has not
    // answered yet says so first).
    bool fileIsAway()
    {
        return get(QStringLiteral("/healthz"))
            .text(QStringLiteral("reason"))
            .startsWith(QStringLiteral("the database did not answer: The database file"));
    }

    Monitoring monitoring{host, HealthIntervalMs};
};

enum class Action { LoginRight, LoginWrong, LoginUnknown, SitDown, Settlement, MalformedHeader, ClientCloses, CutAtBound, Credit };

// The client an action runs on, greeted: one that will stop reading takes
// little from its socket.
std::unique_ptr<RawClient> clientFor(MonitoredRoom &live, Action action)
{
    return live.client(action == Action::CutAtBound ? StalledBuffer : 0);
}

// The action, on a client the room has greeted.
void perform(MonitoredRoom &live, Action action, RawClient &client)
{
    switch (action) {
    case Action::LoginRight:
        live.ask(client, clientFrame(16, 0, 0, "alice;pw;"));
        break;
    case Action::LoginWrong:
        live.ask(client, clientFrame(16, 0, 0, "alice;wrong;"));
        break;
    case Action::LoginUnknown:
        live.ask(client, clientFrame(16, 0, 0, "nobody;pw;"));
        break;
    case Action::SitDown:
        live.ask(client, clientFrame(1, NoPointTable, 1, "alice"));
        break;
    case Action::Settlement:
        live.ask(client, clientFrame(16, 0, 0, "alice;pw;"));
        live.ask(client, clientFrame(1, CountedTable, 1, "alice"));
        live.host.room().seat(CountedTable, 1).State = SeatState::Playing;
        client.send(clientFrame(22, CountedTable, 1, "1100"));
        Wire::frameAfterProbe(client);
        break;
    case Action::MalformedHeader:
        client.send("12x4");
        QVERIFY(client.waitClosed());
        break;
    case Action::ClientCloses:
        client.close();
        break;
    case Action::CutAtBound: {
        live.ask(client, clientFrame(1, NoPointTable, 1, "alice"));
        Pack &seat = live.host.room().seat(NoPointTable, 1);
        seat.Connection->socket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, RoomSendBuffer);
        QByteArray chats;
        for (int chat = 0; chat < ChatsPastTheBound; ++chat)
            chats += clientFrame(14, NoPointTable, 1, QByteArray(9000, 'c'));
        client.send(chats);
        // Waited for without reading: the client's own reads would make room.
        QVERIFY2(Wait::until([&seat] { return !seat.occupied(); }), "the client was never cut off");
        break;
    }
    case Action::Credit: {
        // Through the room's desk, as a view does: the change commits on a
        // database lane and its count reaches the figures on their thread.
        std::optional<bool> done;
        live.host.desk().ask(
            [](OperatorDesk &lane) {
                const auto administrator = OperatorAudit::Actor::administrator(QStringLiteral("001"), true);
                return PointsOperations::credit(lane, administrator, PointsOperations::lookUp(lane, QStringLiteral("alice")),
                                                QStringLiteral("5"))
                    .done();
            },
            &live.host, [&done](const Answer<bool> &answer) { done = answer.value(); });
        QVERIFY(Wait::until([&done] { return done.has_value(); }));
        QVERIFY(*done);
        break;
    }
    }
}
} // namespace

class MetricsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void actionsMoveTheirCounters_data();
    void actionsMoveTheirCounters();
    void statementHistogramGainsItsObservation();
    void healthFlipsWithTheDatabase();
    void promtoolAcceptsTheOutputAndTheRules();
    void kpdbStatusTellsHealthyFromNot();
};

void MetricsTest::actionsMoveTheirCounters_data()
{
    QTest::addColumn<Action>("action");
    // Series and how much each moves.
    QTest::addColumn<QStringList>("moves");
    QTest::newRow("login right") << Action::LoginRight
                                 << QStringList{R"(kestravon_logins_total{result="accepted"}=1)",
                                                R"(kestravon_frames_received_total{command="16"}=1)",
                                                R"(kestravon_frames_sent_total{command="16"}=1)",
                                                R"(kestravon_received_bytes_total=18)"};
    QTest::newRow("login wrong") << Action::LoginWrong
                                 << QStringList{R"(kestravon_logins_total{result="wrong_password"}=1)",
                                                R"(kestravon_logins_total{result="accepted"}=0)"};
    QTest::newRow("login unknown") << Action::LoginUnknown
                                   << QStringList{R"(kestravon_logins_total{result="unknown_name"}=1)"};
    QTest::newRow("sit-down") << Action::SitDown
                              << QStringList{R"(kestravon_seats_taken{table_kind="no_points"}=1)",
                                             R"(kestravon_seats_taken{table_kind="points"}=0)",
                                             R"(kestravon_frames_received_total{command="01"}=1)"};
    QTest::newRow("settlement") << Action::Settlement
                                << QStringList{R"(kestravon_settlements_total{result="written"}=1)",
                                               R"(kestravon_settlements_total{result="failed"}=0)",
                                               R"(kestravon_settlements_last_minute=1)",
                                               R"(kestravon_seats_taken{table_kind="points"}=1)"};
    QTest::newRow("malformed header") << Action::MalformedHeader
                                      << QStringList{R"(kestravon_connections_closed_total{cause="malformed_header"}=1)",
                                                     R"(kestravon_frames_received_total{command="12"}=0)"};
    QTest::newRow("client closes") << Action::ClientCloses
                                   << QStringList{R"(kestravon_connections_closed_total{cause="client_closed"}=1)",
                                                  R"(kestravon_connections_open=-1)"};
    QTest::newRow("client cut at its bound")
        << Action::CutAtBound
        << QStringList{R"(kestravon_connections_closed_total{cause="unsent_bound"}=1)",
                       R"(kestravon_connections_closed_total{cause="reset"}=0)",
                       R"(kestravon_seats_taken{table_kind="no_points"}=0)"};
    QTest::newRow("credit with the audit on") << Action::Credit
                                              << QStringList{R"(kestravon_operator_changes_total{kind="credit"}=1)",
                                                             R"(kestravon_operator_changes_total{kind="debit"}=0)"};
}

void MetricsTest::actionsMoveTheirCounters()
{
    QFETCH(Action, action);
    QFETCH(QStringList, moves);
    MonitoredRoom live;
    const std::unique_ptr<RawClient> client = clientFor(live, action);
    const Figures before = live.scrape();
    perform(live, action, *client);

    std::map<QString, double> expected;
    for (const QString &move : moves) {
        const qsizetype equals = move.lastIndexOf(QLatin1Char('='));
        const QString series = move.left(equals);
        QVERIFY2(before.count(series), qPrintable(series));
        expected[series] = before.at(series) + move.mid(equals + 1).toDouble();
    }
    // A close is handled after the client's own step: wait for the figures.
    Figures after;
    const auto reached = [&] {
        after = live.scrape();
        for (const auto &[series, value] : expected)
            if (after[series] != value)
                return false;
        return true;
    };
    Wait::until(reached);
    for (const auto &[series, value] : expected)
        QCOMPARE(after[series], value);
}

void MetricsTest::statementHistogramGainsItsObservation()
{
    MonitoredRoom live;
    const QString count = QStringLiteral(R"(kestravon_database_statement_duration_seconds_count{statement="account-login"})");
    const QString infinite =
        QStringLiteral(R"(kestravon_database_statement_duration_seconds_bucket{statement="account-login",le="+Inf"})");
    const QString sum = QStringLiteral(R"(kestravon_database_statement_duration_seconds_sum{statement="account-login"})");
    const std::unique_ptr<RawClient> client = live.client();
    perform(live, Action::LoginRight, *client);
    const Figures first = live.scrape();
    QCOMPARE(first.at(count), 1.0);
    QCOMPARE(first.at(infinite), 1.0);
    perform(live, Action::LoginWrong, *client);
    const Figures second = live.scrape();
    QCOMPARE(second.at(count), 2.0);
    QVERIFY(second.at(sum) > first.at(sum));
}

void MetricsTest::healthFlipsWithTheDatabase()
{
    MonitoredRoom live;
    const WebResponse healthy = live.get(QStringLiteral("/healthz"));
    QCOMPARE(healthy.status, 200);
    QCOMPARE(healthy.body, QByteArray(R"({"database":true,"listening":true,"status":"ok"})" "\n"));

    live.moveDatabase(true);
    QVERIFY(Wait::until([&] { return live.fileIsAway(); }));
    const WebResponse down = live.get(QStringLiteral("/healthz"));
    QCOMPARE(down.body.count('\n'), 1);
    QCOMPARE(down.text(QStringLiteral("status")), QStringLiteral("unavailable"));
    QVERIFY2(down.text(QStringLiteral("reason")).startsWith(QStringLiteral("the database did not answer: The database file")),
             down.body.constData());
    QCOMPARE(live.scrape().at(QStringLiteral("kestravon_database_up")), 0.0);

    live.moveDatabase(false);
    QVERIFY(Wait::until([&] { return live.healthIs(200); }));
    QCOMPARE(live.scrape().at(QStringLiteral("kestravon_database_up")), 1.0);
    QVERIFY(live.scrape().at(QStringLiteral("kestravon_database_reconnects_total")) >= 1);

    // A room that stopped listening is not healthy either, whatever its database.
    live.host.stopListening();
    QCOMPARE(live.get(QStringLiteral("/healthz")).text(QStringLiteral("reason")),
             QStringLiteral("the room does not listen on its game port"));
}

void MetricsTest::promtoolAcceptsTheOutputAndTheRules()
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    REQUIRE_SERVICE(promtool.isEmpty() ? QStringLiteral("promtool is missing (Debian package prometheus)") : QString());
    MonitoredRoom live;
    for (Action action : {Action::LoginRight, Action::Settlement, Action::MalformedHeader})
        perform(live, action, *live.client());

    QProcess metrics;
    metrics.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    metrics.write(live.get(QStringLiteral("/metrics")).body);
    metrics.closeWriteChannel();
    QVERIFY(metrics.waitForFinished());
    QVERIFY2(metrics.exitCode() == 0, metrics.readAllStandardError().constData());
    // Lint findings come on standard error with exit status 0 as well.
    QCOMPARE(metrics.readAllStandardError(), QByteArray());

    QProcess rules;
    rules.start(promtool, {QStringLiteral("check"), QStringLiteral("rules"), QStringLiteral(KP_MONITORING_DIR "/alerts.yml")});
    QVERIFY(rules.waitForFinished());
    QVERIFY2(rules.exitCode() == 0, rules.readAll().constData());
}

void MetricsTest::kpdbStatusTellsHealthyFromNot()
{
    MonitoredRoom live;
    QFile ini(live.room.path(QStringLiteral("info.ini")));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write(QStringLiteral("\n[METRICS]\nListen=127.0.0.1:%1\n").arg(live.monitoring.serverPort()).toLatin1());
    ini.close();
    // kpdb is another process: the room answers it while the test waits.
    const auto status = [&live](QByteArray *firstLine) {
        QProcess kpdb;
        kpdb.start(qEnvironmentVariable("KP_TOOLS_DIR") + QStringLiteral("/kpdb"),
                   {QStringLiteral("--room-dir"), live.room.path(QString()), QStringLiteral("status")});
        Wait::until([&kpdb] { return kpdb.state() == QProcess::NotRunning; });
        *firstLine = kpdb.readAllStandardOutput().split('\n').first();
        return kpdb.exitCode();
    };
    QByteArray line;
    QCOMPARE(status(&line), 0);
    QCOMPARE(line, QByteArray("healthy: the room listens and its database answers"));

    live.moveDatabase(true);
    QVERIFY(Wait::until([&] { return live.fileIsAway(); }));
    QCOMPARE(status(&line), 1);
    QVERIFY2(line.startsWith("unhealthy: the database did not answer: The database file"), line.constData());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MetricsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_metrics.moc"
