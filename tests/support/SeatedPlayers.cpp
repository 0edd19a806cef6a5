/*
 * Seats test clients in a running room and tells when the server has dealt with what they sent.
 * Server and clients share one event loop, so each step waits on something observable: the room's
 * seat state, a frame that comes back, or a new traffic line at the observer.
 */
#include "support/SeatedPlayers.h"

#include "room/RoomHost.h"
#include "support/RecordingObserver.h"
#include "support/StandInHandlers.h"
#include "support/Wait.h"
#include "support/Wire.h"


namespace {
constexpr int NoteToSeat = 99;
// Length 0007, command 99 and a one-character payload. heard() takes this exact frame as its end
// mark.
const QByteArray NoteFrame = QByteArrayLiteral("000799*");
} // namespace

void SeatedPlayers::Player::send(int command, const QByteArray &payload)
{
    sendAs(command, table, seat, payload);
}

void SeatedPlayers::Player::sendAs(int command, int table, int seat, const QByteArray &payload)
{
    client.send(Wire::clientFrame(command, table, seat, payload));
}

SeatedPlayers::SeatedPlayers(RoomHost &host, const RecordingObserver &observer) : host_(host), observer_(observer)
{
    StandIn::addSit(host.dispatcher(), host.room(), StandIn::Sit);
}

SeatedPlayers::Player &SeatedPlayers::connect()
{
    auto &player = *players_.emplace_back(std::make_unique<Player>(host_.serverPort()));
    // Takes the greeting off the stream, so that heard() does not return it later as a frame.
    Wire::readFrame(player.client);
    return player;
}

SeatedPlayers::Player *SeatedPlayers::sit(int table, int seat, const QByteArray &name)
{
    return sit(connect(), table, seat, name);
}

SeatedPlayers::Player *SeatedPlayers::sit(Player &player, int table, int seat, const QByteArray &name)
{
    player.sendAs(StandIn::Sit, table, seat, name);
    const Room &room = host_.room();
    const bool taken = Wait::until([&] {
        return room.isInRoom(table, seat) && room.seat(table, seat).occupied() && room.seat(table, seat).PlayerName == name;
    });
    if (!taken)
        return nullptr;
    // Set only after the seat is taken; after a failed attempt the player keeps its former table
    // and seat.
    player.table = table;
    player.seat = seat;
    return &player;
}

QByteArrayList SeatedPlayers::heard(Player &player)
{
    player.send(NoteToSeat);
    QByteArrayList frames;
    for (;;) {
        const QByteArray frame = Wire::readFrame(player.client);
        if (frame == NoteFrame)
            return frames;
        // Too short for a length and a command, so the read ended without a whole frame. The
        // marker makes a comparison with the expected frames fail instead of passing for silence.
        if (frame.size() < 6) {
            frames << QByteArrayLiteral("<no note came back>");
            return frames;
        }
        frames << frame;
    }
}

bool SeatedPlayers::sendHandled(Player &player, const QByteArray &frame)
{
    const QByteArrayList &traffic = observer_.trafficLines;
    // Counted before sending, so that an equal line from an earlier frame cannot satisfy the wait.
    const qsizetype linesBefore = traffic.size();
    player.client.send(frame);
    return Wait::until([&] { return traffic.size() > linesBefore && traffic.last().endsWith(frame); });
}

SeatState ListeningRoom::state(int table, int seat) const
{
    return host.room().seat(table, seat).State;
}
