#include "room/SeatLists.h"

#include "room/Room.h"

namespace SeatLists {

namespace {
QByteArray twoDigits(qint64 value)
{
    return QByteArray::number(value).rightJustified(2, '0');
}
} // namespace

QByteArray seatList(const Room &room, int table, const std::function<QByteArray(const Pack &)> &pointsOf)
{
    QByteArray list;
    for (int s = 1; s <= Room::SeatsPerTable; ++s) {
        const Pack &pack = room.seat(table, s);
        const bool empty = pack.PlayerName == Room::emptySeatName();
        list += pack.PlayerName + ';' + (empty ? QByteArray("0") : pointsOf(pack)) + ';';
    }
    return list;
}

QByteArray notionalSeatList(const Room &room, int table)
{
    const QByteArray points = room.settings().notionalPoints();
    return seatList(room, table, [&points](const Pack &) { return points; });
}

QByteArray tableList(const Room &room)
{
    QByteArray list = twoDigits(room.tableCount()) + '4' + twoDigits(room.settings().NOPOINT.value_or(0));
    for (int t = 1; t <= room.tableCount(); ++t)
        for (int s = 1; s <= Room::SeatsPerTable; ++s)
            list += room.seat(t, s).PlayerName + ';';
    return list;
}

} // namespace SeatLists
