/*
 * Cuts the byte stream of one client connection into whole server frames and builds the waits for
 * answers on nextFrame(). awaitFrame() drops frames until one passes its test; awaitExactly(),
 * awaitCommand() and logIn() narrow that test. Dropped frames are gone, so answers must be awaited
 * in the order the server sends them.
 */
#include "process/WireSession.h"

#include "support/Wire.h"

#include <QDeadlineTimer>

#include <sys/socket.h>

namespace {
constexpr int LengthDigits = 4;
constexpr int ServerHeader = 6;
// Table count, "4", no-point count in front of a table list's names.
constexpr int TableListHead = 5;
} // namespace

WireSession::WireSession(quint16 port)
    : client_(port)
{
}

std::optional<QByteArray> WireSession::nextFrame(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray frame = client_.read(LengthDigits, int(deadline.remainingTime()));
    bool ok = false;
    const int length = frame.toInt(&ok);
    // The length counts the whole frame, its own four digits included: for "0008" four more bytes
    // follow, two of command and two of payload. Anything below 6 cannot hold the header.
    if (frame.size() < LengthDigits || !ok || length < ServerHeader)
        return std::nullopt;
    frame += client_.read(length - LengthDigits, int(deadline.remainingTime()));
    if (frame.size() < length)
        return std::nullopt;
    return frame;
}

std::optional<QByteArray> WireSession::awaitFrame(const std::function<bool(const QByteArray &)> &accept,
                                                   int timeoutMs)
{
    // One deadline for all frames together, so steady table traffic cannot prolong the wait.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const std::optional<QByteArray> frame = nextFrame(int(deadline.remainingTime()));
        if (!frame)
            return std::nullopt;
        if (accept(*frame))
            return frame;
    }
    return std::nullopt;
}

std::optional<QByteArray> WireSession::awaitExactly(const QByteArray &wanted, int timeoutMs)
{
    return awaitFrame([&](const QByteArray &frame) { return frame == wanted; }, timeoutMs);
}

std::optional<QByteArray> WireSession::awaitCommand(const char *command, int timeoutMs)
{
    return awaitFrame([&](const QByteArray &frame) { return frame.mid(LengthDigits, 2) == command; }, timeoutMs);
}

std::optional<QByteArray> WireSession::logIn(const QByteArray &name, const QByteArray &password)
{
    send(Wire::clientFrame(16, 0, 0, name + ';' + password + ';'));
    const std::optional<QByteArray> reply = awaitCommand("16", AnswerMs);
    if (!reply)
        return std::nullopt;
    return payloadOf(*reply);
}

bool WireSession::awaitClosed(int timeoutMs)
{
    // What the server sends before it closes is of no interest here; it is
    // read away so that the close shows.
    const QDeadlineTimer deadline(timeoutMs);
    while (client_.isConnected() && !deadline.hasExpired())
        client_.read(1 << 20, int(deadline.remainingTime()));
    return !client_.isConnected();
}

void WireSession::closeWithFin()
{
    client_.socket().disconnectFromHost();
}

void WireSession::closeWithReset()
{
    // Has to be set before close(), while the descriptor is still valid.
    const linger immediately{1, 0};
    ::setsockopt(int(client_.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    client_.close();
}

QByteArray payloadOf(const QByteArray &frame)
{
    return frame.mid(ServerHeader);
}

QByteArrayList seatNamesOf(const QByteArray &tableListFrame)
{
    QByteArrayList names = payloadOf(tableListFrame).mid(TableListHead).split(';');
    // Each name ends with ";", so "a;b;" splits into "a", "b" and an empty piece, which goes here.
    names.removeLast();
    return names;
}

bool seatListHolds(const QByteArray &frame, int seat, const QByteArray &name)
{
    // Four entries of name ";" points ";".
    return frame.mid(LengthDigits, 2) == "01" && payloadOf(frame).split(';').value((seat - 1) * 2) == name;
}
