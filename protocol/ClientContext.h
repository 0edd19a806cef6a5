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
};
