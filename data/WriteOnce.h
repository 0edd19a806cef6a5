#pragma once
// A write that may be run again after an outage and still counts once. Each
// carries an identity of its own (a fresh UUID, made where the write is
// asked for), stored in KPWRITES with the write's outcome in the write's own
// transaction. Run again after a commit whose answer was lost, it finds its
// identity when that commit stood: the write is not applied again and the
// stored outcome comes back; when it did not stand, the write is made now.
// Two runs never both stand: the identity is the table's key, and a run
// whose identity appears meanwhile rolls back.
//
// A source of another kind behind ODBC (an Access file) has no KPWRITES:
// there the write runs as it is, and a commit cut off stays unknown.

#include <QByteArray>
#include <QString>
#include <functional>

class QueryObject;

namespace WriteOnce {

struct Written
{
    // What the write returned: the reply it leads to, or a mark of its own.
    QByteArray outcome;
    // Stored by an earlier run whose commit's answer was lost.
    bool earlier = false;
};

QString newIdentity();

// Runs write() and notes the identity with its outcome, in one transaction.
// With `askFirst` (the last run's commit was cut off) the identity is looked
// up before anything is written.
Written write(QueryObject &query, const QString &identity, bool askFirst, const std::function<QByteArray()> &write);

// How long an identity is kept.
constexpr qint64 KeptSeconds = 24 * 60 * 60;
// Removes the identities older than KeptSeconds, a batch per statement so
// that none runs past the statement bound; the identities removed.
int prune(QueryObject &query);

} // namespace WriteOnce
