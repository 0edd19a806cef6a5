#pragma once
// Players of a running room for end-to-end tests, each a RawClient that has
// read its greeting. They sit down through the stand-in sit (StandIn::Sit:
// the frame's payload is the name; the seat is taken and the online count
// updated, with no reply), so that relay tests do not depend on the seat
// lists the sit-down sends; the room's own sit-down (01) stays as it is for
// the clients of the same test.
//
// heard(player) tells what reached a seated player: it asks for a note to
// the player's own seat and returns the frames that arrived before it.
// Call it first for the player that sent the frame under test: its note
// comes back only after that frame was handled, and every relay of it was
// on its way to the other seats before anyone else asks for a note.

#include "room/Room.h"
#include "support/LiveRoom.h"
#include "support/RawClient.h"

#include <QByteArrayList>
#include <deque>
#include <memory>

class RecordingObserver;
class RoomHost;

class SeatedPlayers
{
public:
    struct Player
    {
        RawClient client;
        int table = 0;
        int seat = 0;

        explicit Player(quint16 port) : client(port) {}
        // A client frame from this player's seat: length, command, table,
        // seat, payload.
        void send(int command, const QByteArray &payload = {});
        void sendAs(int command, int table, int seat, const QByteArray &payload = {});
    };

    // The host must be listening; the observer must be one of its own.
    SeatedPlayers(RoomHost &host, const RecordingObserver &observer);

    // A new connection that has read its greeting, without a seat.
    Player &connect();
    // Connects (unless given a player) and takes the seat; null when the
    // seat was not taken.
    Player *sit(int table, int seat, const QByteArray &name);
    Player *sit(Player &player, int table, int seat, const QByteArray &name);

    QByteArrayList heard(Player &player);
    // Sends a frame of plain ASCII and waits until the server has handled
    // it (its traffic line shows it whole): for senders without a seat,
    // which cannot ask for a note.
    bool sendHandled(Player &player, const QByteArray &frame);

private:
    RoomHost &host_;
    const RecordingObserver &observer_;
    std::deque<std::unique_ptr<Player>> players_;
};

// A listening test room (four tables, table 1 without points) with players
// to seat in it.
struct ListeningRoom : LiveRoom
{
    explicit ListeningRoom(View view = View::None) : LiveRoom(TestRoom::defaultSettings(), view) {}

    SeatedPlayers players{host, observer()};

    SeatState state(int table, int seat) const;
};
