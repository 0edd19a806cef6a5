#pragma once
// One client connection to a server process, in the blocking style of a
// script: send a frame, wait for the frame that answers it (skipping the
// table's traffic that arrives in between), leave in one of the ways a
// client can leave. Every wait has a deadline, so a server that stops
// answering shows as a failed wait, never as a hang.

#include "support/RawClient.h"

#include <QByteArray>
#include <QByteArrayList>
#include <functional>
#include <optional>

// How long a server may take over one answer, even on a loaded two-core
// machine; a longer wait means it has stalled.
constexpr int AnswerMs = 15000;
constexpr int SeatsPerTable = 4;

class WireSession
{
public:
    explicit WireSession(quint16 port);

    bool isConnected() const { return client_.isConnected(); }
    void send(const QByteArray &bytes) { client_.send(bytes); }
    // The next whole server frame; nullopt when none came whole in time or
    // the connection closed.
    std::optional<QByteArray> nextFrame(int timeoutMs);
    // The first frame the test accepts; frames before it are skipped.
    std::optional<QByteArray> awaitFrame(const std::function<bool(const QByteArray &)> &accept, int timeoutMs);
    std::optional<QByteArray> awaitExactly(const QByteArray &frame, int timeoutMs);
    // The first frame of that two-digit command.
    std::optional<QByteArray> awaitCommand(const char *command, int timeoutMs);
    // Sends a login (16) and returns the answer's payload: "1" and the
    // balance, "0", or "2" while the name still sits at a seat.
    std::optional<QByteArray> logIn(const QByteArray &name, const QByteArray &password);
    // Waits until the server has closed the connection, skipping frames.
    bool awaitClosed(int timeoutMs);

    void closeWithFin();
    // SO_LINGER 0: the close sends a reset instead of a FIN.
    void closeWithReset();

private:
    RawClient client_;
};

// The payload of a server frame (behind its length and command).
QByteArray payloadOf(const QByteArray &frame);
// The names of a table list's seats, table by table, four a table.
QByteArrayList seatNamesOf(const QByteArray &tableListFrame);
// Whether the frame is a seat list (01) with that name at that seat.
bool seatListHolds(const QByteArray &frame, int seat, const QByteArray &name);
