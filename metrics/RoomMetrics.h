#pragma once
// The room's figures for Prometheus: one registry of prometheus-cpp's core,
// fed by the events the host tells its observers, by the wire (frames and
// bytes by command), by the data layer (statement times and failures) and
// by the operator's audit (the changes committed, by kind).
// Gauges of the room's state now (connections, seats, listening) are read
// from the host when the figures are asked for. Everything runs on the
// room's thread. On the per-frame path an update is an atomic add on a
// child made at construction: no allocation, no lock.
//
// Metric names follow Prometheus' conventions: kestravon_..._total
// counters, _seconds histograms, base units. Nothing secret is in them: no
// name, no address, no password.

#include "data/StatementMeter.h"
#include "metrics/ProcessCollector.h"
#include "operations/OperatorAudit.h"
#include "protocol/WireMeter.h"
#include "room/RoomObserver.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <array>
#include <memory>
#include <string>

class RoomHost;

class RoomMetrics : public QObject, public RoomObserver, public WireMeter, public StatementMeter
{
    Q_OBJECT

public:
    // Registers itself with the host, its wire, its database and the
    // process's operator audit; the host must outlive it.
    explicit RoomMetrics(RoomHost &host, QObject *parent = nullptr);
    ~RoomMetrics() override;

    // The figures in Prometheus' text format, the process's own included.
    std::string exposition();

    // The database answered the health check, or did not.
    void databaseChecked(bool answered);
    // How late the event loop ran a timer due now.
    void loopLag(double seconds);
    // The web console answered a request with this status / refused a login.
    void webAnswered(int status);
    void webLoginRefused();

    // RoomObserver
    void connectionOpened(const QString &peer, int connections) override;
    void connectionClosed(const QString &peer, const QString &cause, int connections) override;
    void connectionsChanged(int connections) override;
    void listeningStopped() override;
    void trafficLine(const QByteArray &line) override;
    void loginAttempted(const QByteArray &name, const QByteArray &peerAddress, LoginResult result) override;

    // WireMeter
    void chunkReceived(qsizetype bytes) override;
    void frameHandled(int command, bool failed, bool wentToDatabase) override;
    void frameSent(const QByteArray &frame) override;

    // StatementMeter
    void statementRan(const QString &sql, double seconds) override;
    void statementFailed(const QString &sql, Failure failure) override;
    void reconnected() override;

    // The label of a connection's close cause.
    static std::string closeCauseLabel(const QString &cause);
    // The bounds of the statement histogram, in seconds.
    static const prometheus::Histogram::BucketBoundaries &statementBuckets();

private:
    static constexpr int Commands = 100;
    using Counters = std::array<prometheus::Counter *, Commands>;

    void refreshGauges();
    // Moves the window of the last minute on to the current second.
    void advanceSettlementWindow();
    // The statement's histogram, by the name of its file in data/sql.
    prometheus::Histogram &statementHistogram(const QString &sql);

    RoomHost &host_;
    std::shared_ptr<prometheus::Registry> registry_;
    ProcessCollector process_;

    prometheus::Gauge *connectionsOpen_;
    prometheus::Counter *accepted_;
    prometheus::Counter *refused_;
    prometheus::Family<prometheus::Counter> *closed_;
    prometheus::Gauge *seatsPoints_;
    prometheus::Gauge *seatsNoPoints_;
    prometheus::Gauge *listening_;
    std::array<prometheus::Counter *, 4> logins_{};
    // By the reply's first payload byte, '0' to '2'.
    std::array<prometheus::Counter *, 3> registrations_{};
    std::array<prometheus::Counter *, 3> cardLoads_{};
    prometheus::Counter *settlementsWritten_;
    prometheus::Counter *settlementsFailed_;
    prometheus::Gauge *settlementsLastMinute_;
    // Settlements written in each of the last 60 seconds, by second.
    std::array<int, 60> settlementsBySecond_{};
    qint64 settlementSecond_ = 0;
    QElapsedTimer clock_;
    Counters framesReceived_{};
    Counters handlerFailures_{};
    Counters framesSent_{};
    prometheus::Counter *bytesReceived_;
    prometheus::Counter *bytesSent_;
    prometheus::Family<prometheus::Histogram> *statements_;
    QHash<QString, prometheus::Histogram *> statementBySql_;
    prometheus::Family<prometheus::Counter> *databaseFailures_;
    prometheus::Counter *reconnects_;
    prometheus::Gauge *requestsWaiting_;
    prometheus::Gauge *databaseUp_;
    prometheus::Histogram *loopLag_;
    prometheus::Counter *trafficLines_;
    prometheus::Counter *trafficBytes_;
    prometheus::Family<prometheus::Counter> *webRequests_;
    prometheus::Counter *webLoginRefusals_;
    // By OperatorAudit::Kind.
    std::array<prometheus::Counter *, OperatorAudit::Kinds> operatorChanges_{};
    // The open connections last told: closed by stop(), they are counted
    // when the room stops listening.
    int lastConnections_ = 0;
};
