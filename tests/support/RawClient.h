#pragma once
// A plain TCP client for end-to-end tests: raw bytes out, raw bytes in.
// Every wait spins the event loop, so a server in the same process keeps
// running while the client waits for it.
//
//   RawClient c(port);
//   c.send("000903000");
//   QByteArray got = c.read(8);      // up to 8 bytes, fewer on timeout
//   bool closed = c.waitClosed();

#include "support/Wait.h"

#include <QByteArray>
#include <QTcpSocket>
#include <functional>

class RawClient
{
public:
    // Connects to 127.0.0.1:port. A receiveBuffer above 0 sets the socket's
    // receive buffer before the connection is made and caps what the client
    // takes from its socket unasked, so a client that never reads fills up.
    // A source address (another of 127.0.0.0/8) makes the client a peer of
    // its own for the server.
    explicit RawClient(quint16 port, int receiveBuffer = 0, const QHostAddress &source = {});

    bool isConnected() const;
    void send(const QByteArray &bytes);
    // Waits until n bytes have arrived (or the timeout passed, or the
    // connection closed) and returns the first n of them, or all there are.
    QByteArray read(qsizetype n, int timeoutMs = Wait::PatienceMs);
    // The bytes that have arrived so far and were not read yet, without waiting.
    QByteArray available();
    // Waits until the server has closed the connection; false on timeout.
    // Bytes that arrive meanwhile stay readable.
    bool waitClosed(int timeoutMs = Wait::PatienceMs);
    void close();

    QTcpSocket &socket() { return socket_; }

private:
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    void drain();

    QTcpSocket socket_;
    QByteArray received_;
};
