#pragma once
// The audited run of an operator's change, for the operations of this
// folder: the change and its SYSLOG row in one transaction (OperatorAudit).

#include "data/QueryObject.h"
#include "data/TransactionGuard.h"
#include "operations/OperatorAudit.h"

#include <optional>

namespace OperatorAudit {

// Writes the entry's SYSLOG row (inside the caller's transaction).
void write(QueryObject &query, const Actor &actor, const Entry &entry);
// The audit line of a committed entry.
void announce(const Actor &actor, const Entry &entry);

// Runs change() and returns what it returns. With the audit on, it runs in
// one transaction with the entry that describe(result) gives, written as a
// SYSLOG row; describe gives nullopt when nothing changed, and then the
// transaction is rolled back and nothing is written. describe runs inside
// the transaction, so a balance it reads is the one the change left.
template <typename Change, typename Describe>
auto record(QueryObject &query, const Actor &actor, Change &&change, Describe &&describe)
{
    if (!actor.audited)
        return change();
    std::optional<Entry> entry;
    auto result = inTransaction(query.database(), [&](TransactionGuard &transaction) {
        auto changed = change();
        entry = describe(changed);
        if (entry)
            write(query, actor, *entry);
        else
            transaction.rollback();
        return changed;
    });
    if (entry)
        announce(actor, *entry);
    return result;
}

} // namespace OperatorAudit
