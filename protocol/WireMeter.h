#pragma once
// What the wire tells a meter, on the per-frame path: the bytes each chunk
// brought, every frame handled (and whether its handler failed) and every
// frame handed to a connection to send. A meter counts and returns: no
// allocation, no lock, no event loop. With none set the wire pays nothing.

#include <QByteArray>

class WireMeter
{
public:
    virtual ~WireMeter() = default;
    virtual void chunkReceived(qsizetype bytes) = 0;
    // A whole frame of the command went through its handler; `failed` when
    // the handler threw; `wentToDatabase` when it waited for a database
    // request (told once the request's answer was taken in).
    virtual void frameHandled(int command, bool failed, bool wentToDatabase) = 0;
    // Bytes given to ClientLink::send: one server frame.
    virtual void frameSent(const QByteArray &frame) = 0;
};
