/*
 * Checks and carries out credits, debits and transfers of points for an operator. lookUp() gives
 * the Seen that the check functions judge without touching the database; after the front end's
 * confirmation the same Seen and amount go to credit(), debit() or transfer(). Those run the
 * AccountStore statement inside OperatorAudit::record, together with the audit entry. The store's
 * result is then translated into this namespace's enums and, where the operator needs telling, a
 * message.
 */
#include "operations/PointsOperations.h"

#include "common/WholeNumber.h"
#include "data/AccountStore.h"
#include "operations/AuditedChange.h"
#include "operations/OperatorDesk.h"

namespace PointsOperations {

// Keeps the limit offered to front ends equal to the one the store uses; changing one alone stops
// the build.
static_assert(MaxBalance == AccountStore::MaxCounts);

namespace {
const QString NoAccount = QStringLiteral("用户名不存在");
const QString NoAmount = QStringLiteral("请填写点数");
const QString UserShort = QStringLiteral("该用户点数不足，不能进行此操作");
const QString SourceShort = QStringLiteral("源用户点数不足，不能进行此操作");
const QString UserOverflow = QStringLiteral("加上后该用户点数将超过 2147483647，不能进行此操作");
const QString TargetOverflow = QStringLiteral("转移后目标用户点数将超过 2147483647，不能进行此操作");

// An amount is given and the balance shown covers it.
Refusal affordable(const Seen &from, const QString &amount, const QString &shortText)
{
    if (amount.isEmpty())
        return NoAmount;
    // The whole balance may be taken: with 100 shown, an amount of 100 passes and 101 is refused.
    if (WholeNumber::toInt32(from.counts) < WholeNumber::toInt32(amount))
        return shortText;
    return std::nullopt;
}

// The switch has no default, so a compiler that checks enum switches can point out a store result
// added later. Until it is handled, such a value would come out as NoAccount.
Change ownChange(AccountStore::Change change)
{
    switch (change) {
    case AccountStore::Change::Done:
        return Change::Done;
    case AccountStore::Change::Short:
        return Change::Short;
    case AccountStore::Change::OutOfRange:
        return Change::OutOfRange;
    case AccountStore::Change::NoAccount:
        break;
    }
    return Change::NoAccount;
}

Transfer ownTransfer(AccountStore::Transfer transfer)
{
    switch (transfer) {
    case AccountStore::Transfer::Done:
        return Transfer::Done;
    case AccountStore::Transfer::SourceShort:
        return Transfer::SourceShort;
    case AccountStore::Transfer::TargetOutOfRange:
        return Transfer::TargetOutOfRange;
    case AccountStore::Transfer::NotChanged:
        break;
    }
    return Transfer::NotChanged;
}

// Done and NoAccount both carry no message, so a caller has to tell success by done(), not by a
// missing text.
Outcome told(Change change)
{
    switch (change) {
    case Change::Short:
        // The balance shown was stale: the row holds less by now.
        return {change, UserShort};
    case Change::OutOfRange:
        return {change, UserOverflow};
    case Change::Done:
    case Change::NoAccount:
        // Gone since the lookup: nothing to tell.
        break;
    }
    return {change, std::nullopt};
}

// The balance as the change left it, read inside its transaction.
QString balanceOf(QueryObject &query, const Seen &account)
{
    return AccountStore(query).counts(account.name).value_or(QString());
}

// A credit or debit of one account, with the entry of the change when it was done.
Outcome audited(OperatorDesk &desk, const Actor &actor, const Seen &account, qint64 points,
                AccountStore::Change (AccountStore::*change)(const QVariant &, qint64),
                OperatorAudit::Entry (*entry)(const QString &, qint64, const QString &))
{
    // Has to be a lane's desk or one with its own query object, since query() ends the process on
    // a room's desk. The statement and the balance read below share this query object.
    QueryObject &query = desk.query();
    // Reads from the inside out: record() returns the store's result, ownChange() translates it
    // and told() adds the message. The second callable builds the entry from that same result, and
    // its nullopt for a refused change means there is nothing to audit.
    return told(ownChange(OperatorAudit::record(
        desk, actor, [&] { return (AccountStore(query).*change)(account.name, points); },
        [&](AccountStore::Change done) -> std::optional<OperatorAudit::Entry> {
            if (done != AccountStore::Change::Done)
                return std::nullopt;
            return entry(account.name, points, balanceOf(query, account));
        })));
}
} // namespace

// found is kept apart from counts, because an empty balance text alone would not say whether the
// account exists.
Seen lookUp(OperatorDesk &desk, const QString &name)
{
    const std::optional<QString> counts = AccountStore(desk.query()).counts(name);
    return {name, counts.has_value(), counts.value_or(QString())};
}

Refusal checkFound(const Seen &account)
{
    if (!account.found)
        return NoAccount;
    return std::nullopt;
}

// Neither parses the amount nor looks at the balance shown; a sum that grows too large comes back
// from credit() as Change::OutOfRange.
Refusal checkCredit(const Seen &account, const QString &amount)
{
    if (const Refusal refusal = checkFound(account))
        return refusal;
    if (amount.isEmpty())
        return NoAmount;
    return std::nullopt;
}

Refusal checkDebit(const Seen &account, const QString &amount)
{
    // Has to come first: an account that was not found carries an empty balance text, which
    // affordable() would otherwise try to convert.
    if (const Refusal refusal = checkFound(account))
        return refusal;
    return affordable(account, amount, UserShort);
}

Refusal checkTransfer(const Seen &source, const Seen &target, const QString &amount)
{
    // With both names missing, the operator hears of the source alone.
    if (!source.found)
        return QStringLiteral("源用户名不存在");
    if (!target.found)
        return QStringLiteral("目标用户名不存在");
    // The server's own comparison is exact: names differing in case pass.
    if (source.name == target.name)
        return QStringLiteral("源用户名不能和目标用户名相同");
    return affordable(source, amount, SourceShort);
}

QString creditQuestion() { return QStringLiteral("确实要加上吗？"); }
QString debitQuestion() { return QStringLiteral("确实要减去吗？"); }
QString transferQuestion() { return QStringLiteral("确实要转移吗？"); }

Outcome credit(OperatorDesk &desk, const Actor &actor, const Seen &account, const QString &amount)
{
    // In 64 bits an amount such as 3000000000 still converts and reaches the statement, which can
    // answer OutOfRange; a 32-bit conversion would throw instead.
    return audited(desk, actor, account, WholeNumber::toInt64(amount), &AccountStore::credit, OperatorAudit::credited);
}

Outcome debit(OperatorDesk &desk, const Actor &actor, const Seen &account, const QString &amount)
{
    // The same 32-bit conversion as in checkDebit(), so an amount that passed the check does not
    // throw here.
    return audited(desk, actor, account, WholeNumber::toInt32(amount), &AccountStore::debit, OperatorAudit::debited);
}

TransferOutcome transfer(OperatorDesk &desk, const Actor &actor, const Seen &source, const Seen &target,
                         const QString &amount)
{
    QueryObject &query = desk.query();
    // Converted before record() is called, so an amount that is no number throws before a
    // statement has run.
    const qint32 points = WholeNumber::toInt32(amount);
    const Transfer result = ownTransfer(OperatorAudit::record(
        desk, actor, [&] { return AccountStore(query).transfer(source.name, target.name, points); },
        [&](AccountStore::Transfer transfer) -> std::optional<OperatorAudit::Entry> {
            if (transfer != AccountStore::Transfer::Done)
                return std::nullopt;
            // Both balances are read after the transfer: moving 30 from an account with 100 to one
            // with 20 enters 70 and 50.
            return OperatorAudit::transferred(source.name, target.name, points, balanceOf(query, source),
                                              balanceOf(query, target));
        }));
    // NotChanged gets no message, just like Done; the caller tells them apart by done() or the
    // transfer value.
    switch (result) {
    case Transfer::SourceShort:
        return {result, SourceShort};
    case Transfer::TargetOutOfRange:
        return {result, TargetOverflow};
    case Transfer::Done:
    case Transfer::NotChanged:
        break;
    }
    return {result, std::nullopt};
}

} // namespace PointsOperations
