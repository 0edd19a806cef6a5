#include "support/RecordingObserver.h"

void RecordingObserver::seatRenamed(int table, int seat, const QByteArray &name)
{
    renames.append({table, seat, name});
}

void RecordingObserver::onlineCountChanged(int connections, SeatChange change)
{
    counts.append({connections, change});
}

void RecordingObserver::trafficLine(const QByteArray &line)
{
    trafficLines.append(line);
}

void RecordingObserver::errorText(const QString &text)
{
    errors.append(text);
}
