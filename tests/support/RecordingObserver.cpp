/*
 * Appends reports to public lists in order of arrival, while a separate map holds just the newest
 * name of a seat.
 */
#include "support/RecordingObserver.h"

void RecordingObserver::roomRebuilt(int, int)
{
    // The lists keep their history across a rebuild; a seat without a newer rename falls back to
    // the empty name.
    shown_.clear();
}

void RecordingObserver::seatRenamed(int table, int seat, const QByteArray &name)
{
    renames.append({table, seat, name});
    shown_.insert({table, seat}, name);
}

void RecordingObserver::onlineCountChanged(int connections, SeatChange change)
{
    counts.append({connections, change});
}

void RecordingObserver::trafficLine(const QByteArray &line)
{
    trafficLines.append(line);
}

void RecordingObserver::errorText(const QString &text, ErrorSource)
{
    errors.append(text);
}

QByteArray RecordingObserver::shownName(int table, int seat) const
{
    return shown_.value({table, seat}, Room::emptySeatName());
}
