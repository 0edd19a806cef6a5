#pragma once
// What one settling client sent and was answered, and the check of it
// against the writes the database recorded for its account.
//
// Every settlement of an account reports a balance below the one before, so
// the room writes each as it is (no house share on a loss) and each written
// balance names the one settlement that wrote it.

#include "process/Faults.h"

#include <QByteArray>
#include <QList>

// Where the pair stood when a settlement was sent.
enum class Phase { BeforeKill, PrimaryDown, AfterPromote };

struct Settlement
{
    qint64 balance = 0;
    Phase phase = Phase::BeforeKill;
    // The note behind it came back: the room has handled it.
    bool acknowledged = false;
};

// Checks one account: every acknowledged settlement written exactly once,
// every other one at most once, nothing written that was not sent, the
// writes in the order sent, and something written after the promote (when
// there was one). Adds a fault for each rule broken and returns the
// account's summary line.
QByteArray checkAccount(const QByteArray &name, const QList<Settlement> &sent, const QList<qint64> &written,
                        bool promoted, Faults &faults);
