#pragma once
// Whether the room is fit to serve: it listens, and its database answered
// the last check. The check is the write that changes nothing that the
// start-up asks (Database::checkWritable), run every few seconds as
// housekeeping on the database worker, so that a database that does not
// answer (a cut link waits for TCP to give up) holds a lane, never the
// room's thread. One check is in flight at a time; one that has not
// answered within the interval counts as the database not answering. The
// answer is kept for /healthz and the metrics; until the first one, the
// start-up's check stands.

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

    // Hands a check to the worker, unless one is in flight: then, once it
    // has been out for the interval, the database counts as not answering.
    void check();
    // Whether a check is with the worker.
    bool checking() const { return inFlight_.isValid(); }

    // RoomObserver
    void failure(const QString &text, ErrorSource source, ErrorLevel level) override;

Q_SIGNALS:
    void checked(bool databaseAnswered);

private:
    void answered(const QString &error);

    RoomHost &host_;
    QTimer timer_;
    QString databaseError_;
    // Since when the check in flight was handed over; invalid when none is.
    QElapsedTimer inFlight_;
    ErrorSource lastFailureSource_ = ErrorSource::Room;
    // Invalid until the first failure.
    QElapsedTimer sinceFailure_;
};
