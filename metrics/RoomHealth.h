#pragma once
// Whether the room is fit to serve: it listens, and its database answered
// the last check. The check is the write that changes nothing that the
// start-up asks (Database::checkWritable), run from a timer every few
// seconds on the room's thread, between events and never per frame; the
// answer is kept for /healthz and the metrics.

#include "room/RoomObserver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class RoomHost;

class RoomHealth : public QObject, public RoomObserver
{
    Q_OBJECT

public:
    static constexpr int DefaultIntervalMs = 5000;

    // Checks at once, then every intervalMs.
    explicit RoomHealth(RoomHost &host, int intervalMs = DefaultIntervalMs, QObject *parent = nullptr);
    ~RoomHealth() override;

    bool healthy() const { return reason().isEmpty(); }
    // Why the room is not healthy; empty when it is.
    QString reason() const;
    bool databaseAnswered() const { return databaseError_.isEmpty(); }
    // The one-line JSON body of /healthz: status, listening, database, the
    // reason when unhealthy, and where the room's last failure came from
    // and how long ago (never its text, which may name a player).
    QByteArray json() const;

    void check();

    // RoomObserver
    void failure(const QString &text, ErrorSource source, ErrorLevel level) override;

Q_SIGNALS:
    void checked(bool databaseAnswered);

private:
    RoomHost &host_;
    QTimer timer_;
    QString databaseError_;
    ErrorSource lastFailureSource_ = ErrorSource::Room;
    // Invalid until the first failure.
    QElapsedTimer sinceFailure_;
};
