#pragma once
// The audited run of an operator's change, for the operations of this
// folder: the change and its SYSLOG row in one transaction (OperatorAudit),
// and, on a held change's lane (OperatorDesk::change), the change's identity
// in that same transaction (WriteOnce), so that the change, its row and its
// audit line count once however often the job ran.

#include "data/QueryObject.h"
#include "data/TransactionGuard.h"
#include "data/WriteOnce.h"
#include "operations/OperatorAudit.h"
#include "operations/OperatorDesk.h"

#include <QDataStream>
#include <QIODevice>
#include <optional>
#include <type_traits>

namespace OperatorAudit {

// Writes the entry's SYSLOG row (inside the caller's transaction).
void write(QueryObject &query, const Actor &actor, const Entry &entry);
// The audit line of a committed entry.
void announce(const Actor &actor, const Entry &entry);

// What a held change keeps beside its identity: the change's own result and
// the entry it wrote, so that a run after its commit stood returns the
// result and says the audit line once. The changes of a room's views give
// a number or a kind of outcome; a change of another result (kpdb's card
// issue, whose outcome holds the new cards' passwords) is never held.
template <typename Result>
constexpr bool keptAsOutcome = std::is_integral_v<Result> || std::is_enum_v<Result>;

template <typename Result>
QByteArray outcomeOf(Result result, const std::optional<Entry> &entry)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint64(result) << entry.has_value();
    if (entry)
        out << qint32(entry->kind) << entry->line;
    // Stored as text: Base64 keeps the bytes whatever the column's encoding.
    return bytes.toBase64();
}

template <typename Result>
Result fromOutcome(const QByteArray &stored, std::optional<Entry> &entry)
{
    QDataStream in(QByteArray::fromBase64(stored));
    qint64 result = 0;
    bool audited = false;
    in >> result >> audited;
    entry.reset();
    if (audited) {
        qint32 kind = 0;
        QString line;
        in >> kind >> line;
        entry = Entry{Kind(kind), {}, line};
    }
    return Result(result);
}

// Runs change() and returns what it returns. With the audit on, it runs in
// one transaction with the entry that describe(result) gives, written as a
// SYSLOG row; describe gives nullopt when nothing changed, and then the
// transaction is rolled back and nothing is written. describe runs inside
// the transaction, so a balance it reads is the one the change left.
template <typename Change, typename Describe>
auto record(OperatorDesk &desk, const Actor &actor, Change &&change, Describe &&describe)
{
    QueryObject &query = desk.query();
    std::optional<Entry> entry;
    const auto audited = [&] {
        if (!actor.audited)
            return change();
        return inTransaction(query.database(), [&](TransactionGuard &transaction) {
            auto changed = change();
            entry = describe(changed);
            if (entry)
                write(query, actor, *entry);
            else
                transaction.rollback();
            return changed;
        });
    };
    using Result = std::decay_t<decltype(change())>;
    std::optional<Result> result;
    OperatorDesk::ChangeIdentity *identity = desk.changeIdentity();
    if constexpr (keptAsOutcome<Result>) {
        if (identity) {
            const WriteOnce::Written written =
                WriteOnce::write(query, identity->next(), identity->askFirst, [&] {
                    entry.reset();
                    result = audited();
                    return outcomeOf(*result, entry);
                });
            if (written.earlier) {
                identity->earlier = true;
                result = fromOutcome<Result>(written.outcome, entry);
            }
        }
    }
    if (!result)
        result = audited();
    if (entry)
        announce(actor, *entry);
    return *result;
}

} // namespace OperatorAudit
