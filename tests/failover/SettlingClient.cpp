#include "failover/SettlingClient.h"

#include "process/WireSession.h"
#include "support/Wire.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

using Wire::clientFrame;
using Wire::serverFrame;

// The room holds a write that meets an outage for up to 30 s (unless
// configured otherwise) before it fails it and answers the note behind it;
// this leaves that and a loaded machine's answer time to spare.
constexpr int AcknowledgementMs = 60000;
// How long the room may refuse a player it closed before taking it back.
constexpr int RejoinMs = 60000;
constexpr int RejoinPauseMs = 200;

} // namespace

SettlingClient::SettlingClient(quint16 port, QByteArray name, QByteArray password, SeatAt seat,
                               qint64 startingBalance, const std::atomic<Phase> &phase, Faults &faults)
    : port_(port)
    , name_(std::move(name))
    , password_(std::move(password))
    , seat_(seat)
    , balance_(startingBalance)
    , phase_(phase)
    , faults_(faults)
{
}

void SettlingClient::run(const std::atomic<bool> &stop)
{
    std::unique_ptr<WireSession> wire = join(stop);
    while (wire && !stop) {
        if (!settle(*wire))
            break;
        if (!wire->isConnected()) {
            ++rejoins_;
            wire = join(stop);
        }
    }
    ended_ = true;
}

std::unique_ptr<WireSession> SettlingClient::join(const std::atomic<bool> &stop)
{
    for (const QDeadlineTimer deadline(RejoinMs); !deadline.hasExpired(); QThread::msleep(RejoinPauseMs)) {
        if (stop)
            return nullptr;
        if (std::unique_ptr<WireSession> wire = tryJoin())
            return wire;
    }
    faults_.add(name_ + ": could not log in and sit down at table " + QByteArray::number(seat_.table) + ", seat "
                + QByteArray::number(seat_.seat) + " within " + QByteArray::number(RejoinMs / 1000) + " s");
    return nullptr;
}

std::unique_ptr<WireSession> SettlingClient::tryJoin()
{
    auto wire = std::make_unique<WireSession>(port_);
    if (!wire->isConnected())
        return nullptr;
    // "2" while the closed connection still holds the seat, "0" while the
    // room cannot read the account: both pass.
    const std::optional<QByteArray> login = wire->logIn(name_, password_);
    if (!login || !login->startsWith('1'))
        return nullptr;
    wire->send(clientFrame(1, seat_.table, seat_.seat, name_));
    if (!wire->awaitFrame([this](const QByteArray &frame) { return seatListHolds(frame, seat_.seat, name_); },
                          AnswerMs))
        return nullptr;
    return wire;
}

bool SettlingClient::settle(WireSession &wire)
{
    settlements_.append({--balance_, phase_.load(), false});
    wire.send(clientFrame(22, seat_.table, seat_.seat, QByteArray::number(balance_))
              + clientFrame(99, seat_.table, seat_.seat));
    if (wire.awaitExactly(serverFrame("99", "*"), AcknowledgementMs)) {
        settlements_.last().acknowledged = true;
        ++acknowledged_;
        if (settlements_.last().phase == Phase::AfterPromote)
            ++acknowledgedAfterPromote_;
        return true;
    }
    if (!wire.isConnected())
        return true;
    faults_.add(name_ + ": the note behind settlement " + QByteArray::number(balance_) + " got no answer within "
                + QByteArray::number(AcknowledgementMs / 1000) + " s on an open connection: the room stalled");
    return false;
}
