#pragma once
// Stands between a RoomHost and a view that cannot keep up with every event
// (the window): what the host tells it reaches the view at most ten times a
// second. Traffic lines come as one count of lines added to the host's
// traffic list; the tree and the count come as their latest state (the last
// name of each seat, the last rebuild, the last count of each kind of seat
// change, in the order of their last occurrence, so that a view which acts
// on "sat down" and "left" ends where it would have ended). Settings,
// listening and errors go through at once, after whatever was pending.
// Every call is cheap: an event stores what it changes and arms a timer.

#include "room/RoomObserver.h"

#include <QTimer>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class CoalescingObserver : public RoomObserver
{
public:
    static constexpr int PeriodMs = 100;

    explicit CoalescingObserver(RoomObserver &view);

    // Hands the view whatever is pending now (tests, and before the view
    // must be current).
    void flush();

    void settingsLoaded() override;
    void roomRebuilt(int tableCount, int noPointTables) override;
    void seatRenamed(int table, int seat, const QByteArray &name) override;
    void onlineCountChanged(int connections, SeatChange change) override;
    void connectionsChanged(int connections) override;
    void listeningStarted(const QHostAddress &address, quint16 port) override;
    void listeningStopped() override;
    void trafficLine(const QByteArray &line) override;
    void errorText(const QString &text, ErrorSource source) override;

private:
    void pending();

    RoomObserver &view_;
    QTimer timer_;
    std::optional<std::pair<int, int>> rebuilt_;
    std::map<std::pair<int, int>, QByteArray> names_;
    // The last count of each kind of change, oldest first.
    std::vector<std::pair<SeatChange, int>> counts_;
    std::optional<int> connections_;
    int trafficLines_ = 0;
};
