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
// A write that is one statement (a seat's balance: AccountStore's move)
// says so before it runs (inOneStatement()): on PostgreSQL its statement then
// stores the identity itself and runs alone, atomic without a transaction,
// one exchange with the server instead of BEGIN, the write, the identity and
// COMMIT. Its answer cut off is a commit cut off.
//
// A source of another kind behind ODBC (an Access file) has no KPWRITES:
// there the write runs as it is, and a commit cut off stays unknown.

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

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

// Said by the job of the write running on `query`, before its statement:
// the write is that one statement, and `outcome` is what it returns. Nothing
// when no write runs on `query`.
void inOneStatement(QueryObject &query, const QByteArray &outcome);
// Runs the UPDATE `sql` with `values` as that one statement, storing the
// identity with the outcome where it changes a row; the rows changed.
// nullopt where the statement cannot store it (no write said so, another
// statement began its transaction, a backend other than PostgreSQL): the
// caller runs it plainly.
std::optional<int> executeNoted(QueryObject &query, const QString &sql, const QVariantList &values);

// The state of a write while its job runs (QueryObject::heldWrite()).
struct Held;

// How long an identity is kept.
constexpr qint64 KeptSeconds = 24 * 60 * 60;
// Removes the identities older than KeptSeconds, a batch per statement so
// that none runs past the statement bound; the identities removed.
int prune(QueryObject &query);

} // namespace WriteOnce
