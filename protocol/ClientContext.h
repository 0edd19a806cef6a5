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
    // Set by a handler (02, 15): the connection closes once it has returned.
    bool closeRequested = false;
    // It has logged in or sat once: it is never closed for its silence.
    bool joined = false;
    // When its last complete frame arrived (or it connected), on the
    // server's clock, in milliseconds.
    qint64 lastFrameMs = 0;
};
