#include "room/SeatingHandlers.h"

#include "common/DecimalInteger.h"
#include "common/Gbk.h"
#include "data/AccountStore.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/WriteOnce.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "room/DatabaseRequests.h"
#include "room/SeatLists.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {
enum Command { SitDown = 1, Leave = 2, TableList = 3, Quit = 15, Settlement = 22 };
// Server frames of the same numbers: the seat list, a seat left during a
// hand, the table list, quit acknowledged.
enum Notice { SeatListNotice = 1, LeftDuringHand = 2, TableListNotice = 3, QuitAcknowledged = 15 };

constexpr qsizetype SeatNameBytes = 15;

// The first 15 bytes of the payload without leading and trailing blanks and
// control bytes; the cut may end in half a double-byte character.
QByteArray seatName(const QByteArray &payload)
{
    // The cut comes before the trimming, so leading blanks use up part of the 15 bytes: three
    // spaces and 14 letters leave 12 letters.
    QByteArrayView name = QByteArrayView(payload).first(std::min(payload.size(), SeatNameBytes));
    // The cast matters where char is signed: GBK's double-byte characters start at 0x81 or above,
    // which would otherwise be negative and count as blank.
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!name.isEmpty() && isBlank(name.front()))
        name = name.sliced(1);
    while (!name.isEmpty() && isBlank(name.back()))
        name.chop(1);
    return name.toByteArray();
}

QByteArray seatFrame(Notice notice, int seat)
{
    return ServerFrame::seatSignal(notice, seat);
}

// What the rest of a table hears of a seat whose holder went away without
// leaving: "000702" and the seat during a hand, else the seat list with
// COUNTS x 500.
void tellVacancy(Room &room, int table, int seat, SeatState before)
{
    if (before == SeatState::Playing)
        room.SendToTable(table, seatFrame(LeftDuringHand, seat));
    else
        room.SendToTable(table, ServerFrame::build(SeatListNotice, SeatLists::notionalSeatList(room, table)));
}

QString reportedBalance(int table, int seat)
{
    return QStringLiteral("The balance reported from table %1, seat %2").arg(table).arg(seat);
}
// A reported balance as the log names it: a failure so that the operator
// can write it by hand.
QString balanceWrite(int table, int seat, const QByteArray &name, qint32 balance)
{
    return QStringLiteral("%1 (account %2, balance %3)").arg(reportedBalance(table, seat), Gbk::toDisplay(name)).arg(balance);
}
// A write that found no account (removed while its player sat) failed like
// any other.
AccountStore::Change requireWritten(AccountStore::Change change)
{
    if (change == AccountStore::Change::NoAccount)
        throw DatabaseError(QStringLiteral("USERDATA: no account has this name any more"));
    return change;
}
} // namespace

SeatingHandlers::SeatingHandlers(Room &room, DatabaseRequests &requests) : room_(room), requests_(requests) {}

void SeatingHandlers::install(Dispatcher &dispatcher, Room &room, DatabaseRequests &requests)
{
    const auto handlers = std::make_shared<SeatingHandlers>(room, requests);
    dispatcher.add(SitDown, std::bind_front(&SeatingHandlers::sitDown, handlers));
    dispatcher.add(Leave, std::bind_front(&SeatingHandlers::leave, handlers));
    dispatcher.add(TableList, std::bind_front(&SeatingHandlers::tableList, handlers));
    dispatcher.add(Quit, std::bind_front(&SeatingHandlers::quit, handlers));
    dispatcher.add(Settlement, std::bind_front(&SeatingHandlers::settle, handlers));
}

Room::Vacated SeatingHandlers::vacancyNotice(Room &room)
{
    return [&room](int table, int seat, SeatState before) { tellVacancy(room, table, seat, before); };
}

void SeatingHandlers::sitDown(ClientContext &sender, const ClientFrame &frame)
{
    const int table = frame.table;
    const int seat = frame.seat;
    if (!room_.isInRoom(table, seat) || room_.seat(table, seat).occupied())
        return;
    const QByteArray name = seatName(frame.payload);
    if (!isSeatNameAccepted(sender, table, name))
        return;
    room_.takeSeat(table, seat, &sender, name);
    room_.UpdateOnlineCount(SeatChange::SatDown);
    if (room_.isNoPointTable(table))
        room_.SendToTable(table, ServerFrame::build(SeatListNotice, SeatLists::notionalSeatList(room_, table)));
    else
        announceSeatList(sender, table, seat);
}

void SeatingHandlers::announceSeatList(ClientContext &sitter, int table, int seat)
{
    QList<QByteArray> names;
    for (int s = 1; s <= Room::SeatsPerTable; ++s)
        if (room_.seat(table, s).occupied())
            names << room_.seat(table, s).PlayerName;
    const auto read = [names](QueryObject &query) {
        AccountStore accounts(query);
        QHash<QByteArray, QByteArray> balances;
        for (const QByteArray &name : names)
            balances.insert(name, accounts.balanceText(name));
        return balances;
    };
    const QByteArray name = room_.seat(table, seat).PlayerName;
    requests_.ask(sitter, read, [this, table, seat, name](ClientContext *context, const auto &answer) {
        // Left, cut off, or the room stopped meanwhile: the table was told.
        const bool seated = context && room_.isOwnSeat(*context, table, seat) && room_.seat(table, seat).PlayerName == name;
        const QHash<QByteArray, QByteArray> *read = nullptr;
        try {
            read = &answer.value();
        } catch (const std::exception &error) {
            if (!seated)
                throw;
            throw refuseSeat(*context, table, seat, error);
        }
        if (!seated)
            return;
        const QHash<QByteArray, QByteArray> &balances = *read;
        for (int s = 1; s <= Room::SeatsPerTable; ++s) {
            const Pack &pack = room_.seat(table, s);
            if (pack.occupied() && !balances.contains(pack.PlayerName)) {
                announceSeatList(*context, table, seat);
                return;
            }
        }
        const auto balanceOf = [&balances](const Pack &pack) { return balances.value(pack.PlayerName); };
        room_.SendToTable(table, ServerFrame::build(SeatListNotice, SeatLists::seatList(room_, table, balanceOf)));
    });
}

DatabaseError SeatingHandlers::refuseSeat(ClientContext &sitter, int table, int seat, const std::exception &why)
{
    const Pack &pack = room_.seat(table, seat);
    const DatabaseError refusal(QStringLiteral("The sit-down at table %1, seat %2 (account %3) was refused,"
                                               " as its balances could not be read: %4")
                                    .arg(table)
                                    .arg(seat)
                                    .arg(Gbk::toDisplay(pack.PlayerName), QString::fromStdString(why.what())));
    // A table that heard a list with the sitter meanwhile (someone left
    // between hands) hears the seat free again, the sitter too; otherwise
    // nobody learnt of the seat and the refusal is silent, like any other.
    const bool shown = !pack.ShownPoints.isEmpty();
    room_.freeSeat(table, seat);
    room_.UpdateOnlineCount(SeatChange::Left);
    if (shown) {
        const QByteArray list = ServerFrame::build(SeatListNotice, SeatLists::notionalSeatList(room_, table));
        room_.SendToTable(table, list);
        sitter.link->send(list);
    }
    return refusal;
}

bool SeatingHandlers::isSeatNameAccepted(const ClientContext &sender, int table, const QByteArray &name) const
{
    // A seat under the free seat's name would look free in every list.
    if (name == Room::emptySeatName())
        return false;
    // A counted table takes only the account logged in on this connection.
    return room_.isNoPointTable(table) || (!name.isEmpty() && name == sender.LoginName);
}

void SeatingHandlers::leave(ClientContext &sender, const ClientFrame &frame)
{
    const int table = frame.table;
    const int seat = frame.seat;
    // Also turns away numbers outside the room, so the seat() call below cannot throw.
    if (!room_.isOwnSeat(sender, table, seat))
        return;
    if (room_.seat(table, seat).State == SeatState::Playing) {
        leaveDuringHand(sender, table, seat, frame.payload);
        return;
    }
    // Freed first, so the list sent next shows the seat as empty and goes only to the players who
    // remain.
    vacate(sender, table, seat);
    room_.SendToTable(table, ServerFrame::build(SeatListNotice, SeatLists::notionalSeatList(room_, table)));
}

void SeatingHandlers::leaveDuringHand(ClientContext &sender, int table, int seat, const QByteArray &payload)
{
    const bool counted = !room_.isNoPointTable(table);
    // Read before the table is told, so that a bad balance never announces
    // a departure while the seat is still held.
    const qint32 balance = counted ? DecimalInteger::require(payload, reportedBalance(table, seat)) : 0;
    room_.SendToTable(table, seatFrame(LeftDuringHand, seat));
    const QByteArray name = room_.seat(table, seat).PlayerName;
    // The table has been told: the seat is free for the next hand at once,
    // while the connection stays open until the balance is written.
    vacate(sender, table, seat);
    if (counted)
        writeBalance(sender, table, seat, name, balance,
                     [name, balance](AccountStore &accounts) { return accounts.setCounts(name, balance); });
}

template <typename Write>
void SeatingHandlers::writeBalance(ClientContext &sender, int table, int seat, const QByteArray &name, qint32 balance,
                                   Write write)
{
    const QString what = balanceWrite(table, seat, name, balance);
    requests_.hold(
        sender, what,
        [write](QueryObject &query) {
            // One statement, which stores the write's identity itself.
            const QByteArray written("1");
            WriteOnce::inOneStatement(query, written);
            AccountStore accounts(query);
            requireWritten(write(accounts));
            return written;
        },
        [what](ClientContext *, const auto &answer) { DatabaseRequests::written(answer, what); });
}

void SeatingHandlers::tableList(ClientContext &sender, const ClientFrame &)
{
    // Asks for no seat, so a client can fetch the list before it chooses one.
    sender.link->send(ServerFrame::build(TableListNotice, SeatLists::tableList(room_)));
}

void SeatingHandlers::quit(ClientContext &sender, const ClientFrame &frame)
{
    const int table = frame.table;
    const int seat = frame.seat;
    if (!room_.isOwnSeat(sender, table, seat))
        return;
    const SeatState before = room_.seat(table, seat).State;
    room_.SendToSeat(table, seat, seatFrame(QuitAcknowledged, seat));
    vacate(sender, table, seat);
    // Between hands nobody waits for the seat; during one the rest would
    // wait for a player who has gone, so they hear it as of a vanished one.
    if (before == SeatState::Playing)
        tellVacancy(room_, table, seat, before);
}

void SeatingHandlers::settle(ClientContext &sender, const ClientFrame &frame)
{
    const int table = frame.table;
    const int seat = frame.seat;
    if (!room_.isOwnSeat(sender, table, seat))
        return;
    Pack &pack = room_.seat(table, seat);
    pack.State = SeatState::Ready;
    if (room_.isNoPointTable(table))
        return;
    const qint32 balance = DecimalInteger::require(frame.payload, reportedBalance(table, seat));
    const ServerSettings::Parameter percent = room_.settings().BONUS;
    if (!percent)
        throw std::invalid_argument("The room's BONUS is not a decimal integer");
    // One statement: the fee is computed from the balance of the row it
    // locks, so another room or the console cannot slip a change in between.
    writeBalance(sender, table, seat, pack.PlayerName, balance,
                 [name = pack.PlayerName, balance, percent = *percent](AccountStore &accounts) {
                     return accounts.settle(name, balance, percent);
                 });
}

void SeatingHandlers::vacate(ClientContext &sender, int table, int seat)
{
    // Freed here rather than when the link closes, so the later releaseConnection() no longer
    // finds this seat and the table gets no second notice. The close request must be set before
    // UpdateOnlineCount(), which makes the host count the open connections.
    room_.freeSeat(table, seat);
    sender.closeRequested = true;
    room_.UpdateOnlineCount(SeatChange::Left);
}
