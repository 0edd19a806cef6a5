#pragma once
// What the room tells the operator's window. The protocol core knows nothing
// of widgets; the main window implements this, tests record it.

#include <QByteArray>
#include <QString>

enum class SeatChange { SatDown, Left };

class RoomObserver
{
public:
    virtual ~RoomObserver() = default;

    // The tree is rebuilt: tables 1 to tableCount, the first noPointTables of
    // them not counting points, every seat "<空位>".
    virtual void roomRebuilt(int tableCount, int noPointTables) = 0;
    // A seat's node shows a new name (GBK bytes).
    virtual void seatRenamed(int table, int seat, const QByteArray &name) = 0;
    // After a sit-down or a departure: the count of open connections.
    virtual void onlineCountChanged(int connections, SeatChange change) = 0;
    // One line of the traffic list, GBK bytes, passwords already masked.
    virtual void trafficLine(const QByteArray &line) = 0;
    // A failure for the general error display.
    virtual void errorText(const QString &text) = 0;
};
