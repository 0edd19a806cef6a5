#pragma once
// The seat registry: five tables of four seats, numbered from 1, of which the
// room uses tables 1 to TABLES. The one piece of global room state; it lives
// in memory only.

#include "common/ServerSettings.h"

#include <QByteArray>
#include <array>
#include <functional>

class ClientLink;
struct ClientContext;

enum class SeatState : qint32 { Free = 0, Seated = 1, Ready = 2, Playing = 3 };
enum class SeatChange { SatDown, Left };

struct Pack
{
    ClientLink *Connection = nullptr;
    // The holder's state (its login name), read only while Connection is
    // open: the server drops it as the connection closes.
    const ClientContext *Holder = nullptr;
    QByteArray PeerAddress;
    QByteArray PlayerName;
    SeatState State = SeatState::Free;
    // The points the table's last seat list showed for this seat (a balance
    // at a counted table, COUNTS x 500 otherwise); empty until one went out.
    QByteArray ShownPoints;

    bool occupied() const { return State != SeatState::Free; }
};

// What the room tells its host as seats change. The host passes it on to
// the views, adding what only it knows (the connection count).
class SeatEvents
{
public:
    virtual ~SeatEvents() = default;
    virtual void roomRebuilt(int tableCount, int noPointTables) = 0;
    virtual void seatRenamed(int table, int seat, const QByteArray &name) = 0;
    virtual void seatsChanged(SeatChange after) = 0;
};

class Room
{
public:
    static constexpr int MaxTables = ServerSettings::MaxTables;
    static constexpr int SeatsPerTable = 4;

    // What a seat's table hears when its holder went away without leaving:
    // (table, seat, the seat's state before it was freed).
    using Vacated = std::function<void(int, int, SeatState)>;

    Room(const ServerSettings &settings, SeatEvents &events);

    // "<空位>" in GBK: the name of a free seat.
    static const QByteArray &emptySeatName();
    // A table's title in the operator's views: "第1桌", or "第1桌（不计点数）".
    static QString tableTitle(int table, bool noPoint);

    // Frees every seat and tells the host of the new room; closes no
    // connection. A TABLES above five opens five tables (the start-up tells
    // the operator).
    void BuildRoom();

    int tableCount() const { return settings_.tablesInUse(); }
    bool isNoPointTable(int table) const { return settings_.isNoPointTable(table); }
    bool isInRoom(int table, int seat) const;
    bool isOwnSeat(const ClientContext &sender, int table, int seat) const;

    // Only for seats inside the room (isInRoom); throws std::out_of_range
    // for any other, so a slip fails loudly instead of touching memory.
    Pack &seat(int table, int seat);
    const Pack &seat(int table, int seat) const;

    // Sends to every occupied seat of the table with a live connection, seats
    // 1 to 4 in order; exceptSeat (1-4) is left out.
    void SendToTable(int table, const QByteArray &frame, int exceptSeat = 0);
    void SendToSeat(int table, int seat, const QByteArray &frame);

    // Both tell the host of the seat's new name: the player's, or "<空位>".
    void takeSeat(int table, int seat, const ClientContext *holder, const QByteArray &name);
    void freeSeat(int table, int seat);
    // Frees every seat the connection holds; calls vacated(t, s, stateBefore)
    // for each after it was freed.
    void releaseConnection(const ClientLink *connection, const Vacated &vacated);

    // Tells the host of a sit-down or a departure, which it passes on with
    // the count of open connections; a leaver has asked for its close first,
    // so the host does not count it.
    void UpdateOnlineCount(SeatChange after);

    // The seat is occupied and the connection holding it is logged in under
    // the seat's name, byte for byte (never the empty name).
    bool isHeldUnderItsLogin(int table, int seat) const;

    const ServerSettings &settings() const { return settings_; }

private:
    const ServerSettings &settings_;
    SeatEvents &events_;
    std::array<std::array<Pack, SeatsPerTable>, MaxTables> tables_{};
};
