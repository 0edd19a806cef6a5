// kpdb status: how a running room is doing, from its monitoring endpoint
// (info.ini [METRICS] Listen): /healthz, then the figures of /metrics. The
// first line says healthy or not and why; exit status 0 healthy, 1 not, so
// that a cron job or a shell can check a room.

#include "common/IniFile.h"
#include "protocol/ListenSetting.h"
#include "tools/Commands.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <map>

namespace {
// A room that does not answer within this long counts as down.
constexpr int AnswerTimeoutMs = 5000;

// A status of 0 means that no HTTP answer came; a 404 or 503 is still an answer and leaves error
// empty.
struct Answer
{
    int status = 0;
    QByteArray body;
    // The transport's failure; empty when an HTTP answer came.
    QString error;
};

// Makes the asynchronous request synchronous: a local event loop runs until the reply finishes, be
// it with an answer, an error or the timeout. Without the timeout, a peer that accepts the
// connection and stays silent would keep the loop running.
Answer fetch(QNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(AnswerTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // Without an HTTP answer the attribute is an invalid QVariant, which converts to 0. The status
    // decides, not the reply's own error, since Qt reports an error for a 503 as well.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    if (answer.status == 0)
        answer.error = reply->errorString();
    reply->deleteLater();
    return answer;
}

// Every sample of the exposition by its series ("name{labels}"); the
// figures of one name summed over its labels under the bare name as well.
std::map<QString, double> samples(const QByteArray &exposition)
{
    std::map<QString, double> figures;
    for (const QByteArray &line : exposition.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The value follows the last blank, so blanks inside label values stay in the series:
        // seats{kind="a b"} 3 splits into seats{kind="a b"} and 3.
        const qsizetype space = line.lastIndexOf(' ');
        const QString series = QString::fromUtf8(line.left(space));
        const double value = line.mid(space + 1).toDouble();
        figures[series] = value;
        // The lines x{k="a"} 2 and x{k="b"} 3 leave those two keys and also x with 5. A series
        // without labels has no brace and is stored once, by the assignment above.
        const qsizetype brace = series.indexOf(QLatin1Char('{'));
        if (brace > 0)
            figures[series.left(brace)] += value;
    }
    return figures;
}

// Drops the fraction and avoids the exponent form that QString::number gives a large double:
// 1234567 would show as 1.23457e+06.
QString whole(double value)
{
    return QString::number(qint64(value));
}

// Prints its findings before it throws: a room that answers but is unhealthy still gets the whole
// summary, and the Failure comes last. A room that does not answer is given up after the first
// request.
void status(Invocation &invocation)
{
    QString error;
    const QString iniPath = QDir(invocation.roomDirectory()).filePath(QStringLiteral("info.ini"));
    const std::optional<ListenAddress> address =
        ListenSetting::read(IniFile::read(iniPath), QStringLiteral("METRICS"), QStringLiteral("the metrics endpoint"), &error);
    if (!address)
        throw Failure{error.isEmpty() ? QStringLiteral("info.ini has no [METRICS] Listen: the room serves no /healthz to ask")
                                      : error};
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(address->host.toString());
    base.setPort(address->port);
    QNetworkAccessManager manager;
    base.setPath(QStringLiteral("/healthz"));
    const Answer health = fetch(manager, base);
    if (!health.error.isEmpty()) {
        print(QStringLiteral("down: nothing answers at %1 (%2)").arg(base.toString(), health.error));
        throw Failure{QStringLiteral("the room is down")};
    }
    // A body that is not a JSON object gives an empty object, whose missing members read as an
    // empty string or false, so the lines below need no checks of their own.
    const QJsonObject healthz = QJsonDocument::fromJson(health.body).object();
    const bool healthy = health.status == 200;
    print(healthy ? QStringLiteral("healthy: the room listens and its database answers")
                  : QStringLiteral("unhealthy: ") + healthz.value(QStringLiteral("reason")).toString());

    base.setPath(QStringLiteral("/metrics"));
    const Answer metrics = fetch(manager, base);
    // Not const, because operator[] inserts 0 for a series that the answer lacks; such a figure
    // prints as 0.
    std::map<QString, double> figures = samples(metrics.body);
    print(QStringLiteral("listening:           %1").arg(healthz.value(QStringLiteral("listening")).toBool() ? "yes" : "no"));
    print(QStringLiteral("connections open:    %1").arg(whole(figures["kestravon_connections_open"])));
    print(QStringLiteral("seats taken:         %1 (%2 at tables with points)")
              .arg(whole(figures["kestravon_seats_taken"]), whole(figures[R"(kestravon_seats_taken{table_kind="points"})"])));
    print(QStringLiteral("settlements, 1 min:  %1").arg(whole(figures["kestravon_settlements_last_minute"])));
    print(QStringLiteral("database:            %1, %2 failed statements, %3 reconnects")
              .arg(healthz.value(QStringLiteral("database")).toBool() ? QStringLiteral("answers") : QStringLiteral("does not answer"),
                   whole(figures["kestravon_database_failures_total"]), whole(figures["kestravon_database_reconnects_total"])));
    const QJsonObject last = healthz.value(QStringLiteral("last_failure")).toObject();
    print(last.isEmpty() ? QStringLiteral("last failure:        none")
                         : QStringLiteral("last failure:        %1, %2 s ago")
                               .arg(last.value(QStringLiteral("source")).toString())
                               .arg(last.value(QStringLiteral("seconds_ago")).toInteger()));
    if (!healthy)
        throw Failure{QStringLiteral("the room is not healthy")};
}
} // namespace

// Returns a list although it holds one command, because main runs the command functions in one
// loop and gathers their results.
std::vector<Command> statusCommands()
{
    return {{QStringLiteral("status"),
             QStringLiteral("Ask the running room's /healthz and /metrics ([METRICS] Listen) and print a summary; "
                            "exit status 0 when it is healthy, 1 when not."),
             {},
             {},
             status}};
}
