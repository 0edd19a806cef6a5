/*
 * Serves the room's figures and its health over HTTP and feeds the one from the other. fromIni
 * builds a Monitoring over the host and makes it listen, but the constructor alone already starts
 * the health checks and the lag timer. Each check's result passes by signal from RoomHealth to
 * RoomMetrics, and MonitorHttp reads both objects when a request comes in. A periodic tick
 * compares the time really gone by with the timer's period to tell how late the event loop runs.
 */
#include "metrics/Monitoring.h"

#include "common/IniFile.h"
#include "web/WebServer.h"

#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtHttpServer/QHttpServerResponse>

#include <QLoggingCategory>
#include <QTcpServer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcMetrics, "kestravon.metrics")

// The two routes, answered on the room's thread from what is kept: a scrape
// never waits for the database.
class MonitorHttp : public QAbstractHttpServer
{
public:
    // Keeps references, not copies. Monitoring declares http_ after metrics_ and health_, so the
    // server is destroyed before the two objects it reads.
    MonitorHttp(RoomMetrics &metrics, RoomHealth &health) : metrics_(metrics), health_(health) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        using Status = QHttpServerResponder::StatusCode;
        // The path leaves out the query, so /metrics?x=1 is still /metrics, while /metrics/ is
        // unknown.
        const QString path = request.url().path();
        const bool known = path == QLatin1String("/metrics") || path == QLatin1String("/healthz");
        // The path is tested before the method: a POST to /other gives 404, a POST to /metrics
        // 405. HEAD gets 405 too, since Get alone passes.
        if (!known)
            reply(request, socket, Status::NotFound, "text/plain", "not found\n");
        else if (request.method() != QHttpServerRequest::Method::Get)
            reply(request, socket, Status::MethodNotAllowed, "text/plain", "GET only\n");
        else if (path == QLatin1String("/metrics"))
            reply(request, socket, Status::Ok, "text/plain; version=0.0.4; charset=utf-8",
                  QByteArray::fromStdString(metrics_.exposition()));
        else
            reply(request, socket, health_.healthy() ? Status::Ok : Status::ServiceUnavailable, "application/json",
                  health_.json());
        // True tells the base class that the request has been answered; false would send it on to
        // missingHandler and a second reply.
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        reply(request, socket, QHttpServerResponder::StatusCode::NotFound, "text/plain", "not found\n");
    }

private:
    void reply(const QHttpServerRequest &request, QTcpSocket *socket, QHttpServerResponder::StatusCode status,
               const QByteArray &mimeType, const QByteArray &body)
    {
        QHttpServerResponse response(mimeType, body, status);
        // A cached answer would show a probe an old state of the room.
        response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
        response.addHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
        response.write(makeResponder(request, socket));
    }

    RoomMetrics &metrics_;
    RoomHealth &health_;
};

std::unique_ptr<Monitoring> Monitoring::fromIni(RoomHost &host, const QString &iniPath, QString *error)
{
    const std::optional<ListenAddress> address =
        ListenSetting::read(IniFile::read(iniPath), QStringLiteral("METRICS"), QStringLiteral("the metrics endpoint"), error);
    if (!address)
        return nullptr;
    auto monitoring = std::make_unique<Monitoring>(host);
    QString listenError;
    // A failure here drops the whole Monitoring, and the destructors of its members take their
    // registrations off the host again.
    if (!monitoring->start(*address, &listenError)) {
        *error = QStringLiteral("The metrics endpoint cannot listen on %1 port %2: %3")
                     .arg(address->host.toString())
                     .arg(address->port)
                     .arg(listenError);
        return nullptr;
    }
    // The port is asked from the server instead of the setting, because with port 0 the system
    // picks one.
    qCInfo(lcMetrics, "metrics at http://%s:%d/metrics", qPrintable(address->host.toString()), monitoring->serverPort());
    return monitoring;
}

Monitoring::Monitoring(RoomHost &host, int healthIntervalMs, QObject *parent)
    : QObject(parent)
    , metrics_(host)
    , health_(host, healthIntervalMs)
    , http_(std::make_unique<MonitorHttp>(metrics_, health_))
{
    // health_ made its first check before this connection existed, so its state is copied once by
    // hand. Otherwise the gauge would stand at 0 until a check is answered.
    metrics_.databaseChecked(health_.databaseAnswered());
    connect(&health_, &RoomHealth::checked, &metrics_, &RoomMetrics::databaseChecked);
    // A coarse timer may be off by 5 percent, here 50 ms, which would be counted as lag.
    loopTick_.setTimerType(Qt::PreciseTimer);
    loopTick_.setInterval(LoopTickMs);
    connect(&loopTick_, &QTimer::timeout, this, &Monitoring::tick);
    loopTick_.start();
    sinceTick_.start();
}

// Defined here because unique_ptr needs the complete MonitorHttp to delete it, and the header only
// declares that class.
Monitoring::~Monitoring() = default;

bool Monitoring::start(const ListenAddress &address, QString *error)
{
    auto *server = new QTcpServer(http_.get());
    if (!server->listen(address.host, address.port)) {
        *error = server->errorString();
        // The server is already a child of http_ and would otherwise stay there until http_ goes.
        delete server;
        return false;
    }
    http_->bind(server);
    return true;
}

quint16 Monitoring::serverPort() const
{
    const QList<QTcpServer *> listening = http_->servers();
    return listening.isEmpty() ? 0 : listening.first()->serverPort();
}

void Monitoring::watch(WebServer &web)
{
    connect(&web, &WebServer::answered, &metrics_, &RoomMetrics::webAnswered);
    connect(&web, &WebServer::loginRefused, &metrics_, &RoomMetrics::webLoginRefused);
}

void Monitoring::tick()
{
    // The timer was due LoopTickMs after the last tick: what is beyond that
    // the loop spent on other events.
    const qint64 elapsedNs = sinceTick_.nsecsElapsed();
    sinceTick_.restart();
    // A tick after 1012 ms gives 1,012,000,000 - 1,000,000,000 ns, so 0.012 s of lag. One that
    // comes early, after 998 ms, is cut to 0.
    metrics_.loopLag(std::max<qint64>(0, elapsedNs - qint64(LoopTickMs) * 1000000) / 1e9);
}
