#pragma once
// The room's monitoring endpoint, on a listen address of its own (info.ini
// [METRICS] Listen=ADDRESS:PORT; off without it): GET /metrics gives the
// room's figures in Prometheus' text format, GET /healthz 200 with a
// one-line JSON body when the room listens and its database answered its
// last check, 503 with the reason otherwise. No session is needed and
// nothing secret is shown, as monitoring systems expect: keep the address
// on loopback or a monitoring network.

#include "protocol/ListenSetting.h"
#include "metrics/RoomHealth.h"
#include "metrics/RoomMetrics.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>

class MonitorHttp;
class RoomHost;
class WebServer;

class Monitoring : public QObject
{
    Q_OBJECT

public:
    // The event loop's lag is measured with a timer of this period.
    static constexpr int LoopTickMs = 1000;

    // Listening where the ini file's [METRICS] Listen says; null when the
    // key is absent or, with the reason in *error, when it names no address
    // or the address cannot be listened on.
    static std::unique_ptr<Monitoring> fromIni(RoomHost &host, const QString &iniPath, QString *error);

    explicit Monitoring(RoomHost &host, int healthIntervalMs = RoomHealth::DefaultIntervalMs, QObject *parent = nullptr);
    ~Monitoring() override;

    // Starts listening; false with the socket layer's error text.
    bool start(const ListenAddress &address, QString *error);
    quint16 serverPort() const;

    // Counts the web console's answers and refused logins.
    void watch(WebServer &web);

    RoomMetrics &metrics() { return metrics_; }
    RoomHealth &health() { return health_; }

private:
    void tick();

    RoomMetrics metrics_;
    RoomHealth health_;
    QTimer loopTick_;
    QElapsedTimer sinceTick_;
    std::unique_ptr<MonitorHttp> http_;
};
