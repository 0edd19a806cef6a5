#include "metrics/RoomHealth.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "room/RoomHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <exception>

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
    Database &database = host_.database();
    try {
        database.checkWritable();
        databaseError_.clear();
    } catch (const std::exception &error) {
        const auto *dataError = dynamic_cast<const DatabaseError *>(&error);
        databaseError_ = dataError ? dataError->text() : QString::fromLocal8Bit(error.what());
        // The next check opens a fresh connection, as a statement would
        // after a lost one; a transaction in progress keeps its own.
        if (!database.inTransaction())
            database.drop();
    }
    Q_EMIT checked(databaseAnswered());
}

QString RoomHealth::reason() const
{
    if (!host_.isListening())
        return QStringLiteral("the room does not listen on its game port");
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
        static const char *const sources[] = {"room", "network", "database"};
        body.insert(QStringLiteral("last_failure"),
                    QJsonObject{{QStringLiteral("source"), QLatin1String(sources[int(lastFailureSource_)])},
                                {QStringLiteral("seconds_ago"), sinceFailure_.elapsed() / 1000}});
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n';
}
