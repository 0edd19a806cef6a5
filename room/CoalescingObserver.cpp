/*
 * Collects events into small pending slots and passes them to the view in one flush, run by a
 * single-shot timer. State events overwrite what they supersede, while traffic lines are merely
 * counted. Settings, listening and error events flush first, so the view never hears them ahead of
 * older news.
 */
#include "room/CoalescingObserver.h"


CoalescingObserver::CoalescingObserver(RoomObserver &view) : view_(view)
{
    timer_.setSingleShot(true);
    timer_.setInterval(PeriodMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
}

void CoalescingObserver::pending()
{
    // A running timer is not restarted; otherwise a steady stream of events would postpone the
    // flush for ever.
    if (!timer_.isActive())
        timer_.start();
}

void CoalescingObserver::flush()
{
    // Stopped before the view is told, so that an event the view causes can arm a fresh period.
    timer_.stop();
    // Taken out first: the view may cause new events while it is told.
    const auto rebuilt = std::exchange(rebuilt_, std::nullopt);
    const auto names = std::exchange(names_, {});
    const auto counts = std::exchange(counts_, {});
    const auto connections = std::exchange(connections_, std::nullopt);
    const int lines = std::exchange(trafficLines_, 0);
    if (rebuilt)
        view_.roomRebuilt(rebuilt->first, rebuilt->second);
    // Renames follow the rebuild because those still held came after it.
    for (const auto &[seat, name] : names)
        view_.seatRenamed(seat.first, seat.second, name);
    for (const auto &[change, count] : counts)
        view_.onlineCountChanged(count, change);
    if (connections)
        view_.connectionsChanged(*connections);
    if (lines > 0)
        view_.trafficLinesAdded(lines);
}

void CoalescingObserver::roomRebuilt(int tableCount, int noPointTables)
{
    // A rebuild names every seat "<空位>": earlier renames are gone with it.
    rebuilt_ = {tableCount, noPointTables};
    names_.clear();
    pending();
}

void CoalescingObserver::seatRenamed(int table, int seat, const QByteArray &name)
{
    names_[{table, seat}] = name;
    pending();
}

void CoalescingObserver::onlineCountChanged(int connections, SeatChange change)
{
    // Erasing and appending moves the kind to the end: sat down 5, left 4, sat down 6 becomes left
    // 4, sat down 6.
    std::erase_if(counts_, [change](const auto &entry) { return entry.first == change; });
    counts_.emplace_back(change, connections);
    pending();
}

void CoalescingObserver::connectionsChanged(int connections)
{
    connections_ = connections;
    pending();
}

void CoalescingObserver::trafficLine(const QByteArray &)
{
    ++trafficLines_;
    pending();
}

void CoalescingObserver::settingsLoaded()
{
    flush();
    view_.settingsLoaded();
}

void CoalescingObserver::listeningStarted(const QHostAddress &address, quint16 port)
{
    flush();
    view_.listeningStarted(address, port);
}

void CoalescingObserver::listeningStopped()
{
    flush();
    view_.listeningStopped();
}

void CoalescingObserver::errorText(const QString &text, ErrorSource source)
{
    flush();
    view_.errorText(text, source);
}
