#pragma once
// Failures of the room's requests, told to the operator once per burst: the
// first failure of a text at once, its repeats counted and told as one line
// when the burst is over (no failure for QuietMs), never one line per frame.
// Failures of different texts (a settlement that names its seat and balance)
// are each told.

#include "room/RoomObserver.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class FailureBurst : public QObject
{
    Q_OBJECT

public:
    static constexpr int QuietMs = 2000;
    using Tell = std::function<void(const QString &, ErrorSource)>;

    // repeatsLine gives the line of the repeats: %1 their count, %2 the text.
    explicit FailureBurst(Tell tell, QString repeatsLine = QStringLiteral("The same failure happened %1 more times: %2"),
                          QObject *parent = nullptr);

    void report(const QString &text, ErrorSource source);

private:
    void close();

    struct Repeats
    {
        ErrorSource source;
        int count = 0;
    };

    Tell tell_;
    QString repeatsLine_;
    // The texts of the burst, each with the repeats not yet told.
    QHash<QString, Repeats> repeats_;
    QTimer quiet_;
};
