#pragma once
// The console's statements on USERDATA.Counts: the account read, and the
// credit and debit by Name. Every change keeps Counts inside the signed
// 32-bit range the room reads it in, and a debit never takes more than the
// row holds at that moment (the balance on screen may be stale).

#include <QString>
#include <optional>

class QueryObject;

namespace PointsStore {

// Lowest and highest balance that Counts may hold.
constexpr qint64 MinCounts = -2147483648LL;
constexpr qint64 MaxCounts = 2147483647LL;

// Counts of the account, as text; nullopt when no row has the name.
std::optional<QString> counts(QueryObject &query, const QString &name);

enum class Change {
    Done,       // at least one row changed
    Short,      // the stored balance is below the debit
    OutOfRange, // the new balance would not fit Counts
    NoAccount,  // no row has the name
};

Change credit(QueryObject &query, const QString &name, qint64 amount);
Change debit(QueryObject &query, const QString &name, qint64 amount);

enum class Transfer {
    Done,
    SourceShort,      // the source's stored balance is below the amount
    TargetOutOfRange, // the target's new balance would not fit Counts
    NotChanged,       // a statement did not change exactly one row
};

// Debit of the source and credit of the target as one transaction: unless
// each changes exactly one row, neither stays.
Transfer transfer(QueryObject &query, const QString &source, const QString &target, qint64 amount);

} // namespace PointsStore
