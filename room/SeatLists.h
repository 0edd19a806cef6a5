#pragma once
// The payloads that describe the room to its clients: the seat list of one
// table (server command 01) and the table list of the room (03).

#include <QByteArray>
#include <functional>

class Room;
struct Pack;

namespace SeatLists {

// For seats 1 to 4: name ";" points ";". A seat named "<空位>" shows
// "<空位>;0;"; any other shows the points that pointsOf gives. Every list
// built goes to the table: each seat keeps the points it showed there.
QByteArray seatList(Room &room, int table, const std::function<QByteArray(const Pack &)> &pointsOf);

// The seat list in which every player shows COUNTS x 500: a no-point table,
// and any table after someone left between hands. Reads no database.
QByteArray notionalSeatList(Room &room, int table);

// TABLES and NOPOINT as two digits each around a "4", then every seat's name
// and ";", tables 1 to TABLES, seats 1 to 4.
QByteArray tableList(const Room &room);

} // namespace SeatLists
