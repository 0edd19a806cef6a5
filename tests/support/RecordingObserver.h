#pragma once
// A room observer that keeps what the room told it about seats, connections,
// traffic and errors, for tests that run the room without a window.

#include "room/RoomObserver.h"

#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QStringList>
#include <utility>

class RecordingObserver : public RoomObserver
{
public:
    struct Rename
    {
        int table;
        int seat;
        QByteArray name;
        bool operator==(const Rename &) const = default;
    };
    struct Count
    {
        int connections;
        SeatChange change;
        bool operator==(const Count &) const = default;
    };

    void roomRebuilt(int tableCount, int noPointTables) override;
    void seatRenamed(int table, int seat, const QByteArray &name) override;
    void onlineCountChanged(int connections, SeatChange change) override;
    void trafficLine(const QByteArray &line) override;
    void errorText(const QString &text, ErrorSource source) override;

    // The name a view shows for the seat now: the last rename since the
    // room was last rebuilt, else "<空位>".
    QByteArray shownName(int table, int seat) const;

    QList<Rename> renames;
    QList<Count> counts;
    QByteArrayList trafficLines;
    QStringList errors;

private:
    QMap<std::pair<int, int>, QByteArray> shown_;
};
