#pragma once
// The state kept for one open client connection.

#include <QByteArray>

class ClientLink;

struct ClientContext
{
    explicit ClientContext(ClientLink *link) : link(link) {}

    ClientLink *link;
    QByteArray RecvBuffer;
    // The account name of the last successful login on this connection.
    QByteArray LoginName;
    // Set by a handler (02, 15): the connection closes once it has returned
    // (once its held frame is finished, when it waits).
    bool closeRequested = false;
    // Set while a frame of the connection waits for the database: its later
    // frames stay unread until ProtocolServer::finishHeld.
    bool waiting = false;
    // The command of the frame being handled or waiting, until the wire
    // meter has been told of it (0 from then on).
    int command = 0;
    // Set while the server cuts and handles this connection's frames.
    bool handling = false;
    // It has logged in or sat once: it is never closed for its silence.
    bool joined = false;
    // When its last complete frame arrived (or it connected), on the
    // server's clock, in milliseconds.
    qint64 lastFrameMs = 0;
};
