/*
 * Asks the database on a timer whether it can be written to, keeps the last answer, and derives
 * the room's health from that and from the host's listening state. check hands a job to the
 * worker; its callback ends the flight and passes the error text to answered, which stores it and
 * emits checked. An empty databaseError_ stands for a database that answered. Failures told by the
 * host only fill the last_failure entry of the JSON and do not change the verdict.
 */
#include "metrics/RoomHealth.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/DatabaseWorker.h"
#include "data/QueryObject.h"
#include "room/RoomHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <exception>
#include <memory>

RoomHealth::RoomHealth(RoomHost &host, int intervalMs, QObject *parent)
    : QObject(parent)
    , host_(host)
{
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &RoomHealth::check);
    timer_.start();
    host_.addObserver(*this);
    check();
}

RoomHealth::~RoomHealth()
{
    host_.removeObserver(*this);
}

void RoomHealth::failure(const QString &, ErrorSource source, ErrorLevel)
{
    lastFailureSource_ = source;
    sinceFailure_.start();
}

void RoomHealth::check()
{
    // With an interval of 5000, a check still out after 5000 ms is recorded as failed. It stays in
    // flight, so no second one is sent, and its late answer still replaces this text through the
    // callback.
    if (checking()) {
        // A database already failing keeps the reason its last answer gave.
        if (databaseAnswered() && inFlight_.elapsed() >= timer_.interval())
            answered(QStringLiteral("no answer to the check within %1 ms").arg(timer_.interval()));
        return;
    }
    inFlight_.start();
    // Shared by the job, which writes it, and the callback, which reads it, so neither needs this
    // object alive. It stays empty when checkWritable returns normally.
    auto error = std::make_shared<QString>();
    host_.worker().submitHousekeeping(
        [error](QueryObject &query) {
            Database &database = query.database();
            try {
                database.checkWritable();
            } catch (const std::exception &failure) {
                const auto *dataError = dynamic_cast<const DatabaseError *>(&failure);
                *error = dataError ? dataError->text() : QString::fromLocal8Bit(failure.what());
                // The next check opens a fresh connection, as a statement
                // would after a lost one.
                if (!database.inTransaction())
                    database.drop();
            }
        },
        [self = QPointer<RoomHealth>(this), error] {
            if (!self)
                return;
            // Cleared before answered emits its signal, so that a slot sees no check in flight.
            self->inFlight_.invalidate();
            self->answered(*error);
        });
}

void RoomHealth::answered(const QString &error)
{
    databaseError_ = error;
    Q_EMIT checked(databaseAnswered());
}

QString RoomHealth::reason() const
{
    // A room that does not listen hides a database error, as one reason is given at a time.
    if (!host_.isListening())
        return QStringLiteral("the room does not listen on its game port");
    // Only the first line of the error text is shown.
    if (!databaseError_.isEmpty())
        return QStringLiteral("the database did not answer: ") + databaseError_.section(QLatin1Char('\n'), 0, 0);
    return {};
}

QByteArray RoomHealth::json() const
{
    QJsonObject body{{QStringLiteral("status"), healthy() ? QStringLiteral("ok") : QStringLiteral("unavailable")},
                     {QStringLiteral("listening"), host_.isListening()},
                     {QStringLiteral("database"), databaseAnswered()}};
    if (!healthy())
        body.insert(QStringLiteral("reason"), reason());
    if (sinceFailure_.isValid()) {
        // Indexed by the value of ErrorSource, so the names must keep that enum's order and cover
        // its values.
        static const char *const sources[] = {"room", "network", "database"};
        body.insert(QStringLiteral("last_failure"),
                    QJsonObject{{QStringLiteral("source"), QLatin1String(sources[int(lastFailureSource_)])},
                                {QStringLiteral("seconds_ago"), sinceFailure_.elapsed() / 1000}});
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n';
}
