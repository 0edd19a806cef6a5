#pragma once
// A player who does nothing but settle, on a thread of its own: at its seat
// of a counted table it sends a settlement (22) and a note to its own seat
// (99) behind it, and the note's echo is the acknowledgement: the room
// answers it only once the settlement's write has committed or failed.
// Each settlement reports one less than the one before. When the server
// closes the connection the player logs in again, sits down at its seat and
// goes on; the settlement in flight then stays unacknowledged.

#include "failover/Settlements.h"
#include "process/Faults.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <memory>

class WireSession;

struct SeatAt
{
    int table = 0;
    int seat = 0;
};

class SettlingClient
{
public:
    SettlingClient(quint16 port, QByteArray name, QByteArray password, SeatAt seat, qint64 startingBalance,
                   const std::atomic<Phase> &phase, Faults &faults);

    // Settles until `stop` is set (finishing the settlement in flight) or
    // the room fails it: a fault then says how.
    void run(const std::atomic<bool> &stop);

    const QByteArray &name() const { return name_; }
    int acknowledged() const { return acknowledged_; }
    int acknowledgedAfterPromote() const { return acknowledgedAfterPromote_; }
    int rejoins() const { return rejoins_; }
    bool ended() const { return ended_; }
    // Read once the thread has ended.
    const QList<Settlement> &settlements() const { return settlements_; }

private:
    // Logged in and seated, or nullptr: told to stop meanwhile, or (with a
    // fault) the room would not take the player back in time.
    std::unique_ptr<WireSession> join(const std::atomic<bool> &stop);
    std::unique_ptr<WireSession> tryJoin();
    // false when the room neither answered nor closed the connection.
    bool settle(WireSession &wire);

    const quint16 port_;
    const QByteArray name_;
    const QByteArray password_;
    const SeatAt seat_;
    qint64 balance_;
    const std::atomic<Phase> &phase_;
    Faults &faults_;
    QList<Settlement> settlements_;
    std::atomic<int> acknowledged_{0};
    std::atomic<int> acknowledgedAfterPromote_{0};
    std::atomic<int> rejoins_{0};
    std::atomic<bool> ended_{false};
};
