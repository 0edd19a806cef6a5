#pragma once
// The operator's changes of point balances with the points tab's rules: the
// checks in their order, each ending the action with its message, then the
// statements of the accounts and what their outcome tells the operator. The
// console's tab, kpdb and the web console all go through here; each front
// end asks for its own confirmation between the checks and the change.
//
// The checks compare the amount with the balance the operator was shown (the
// last lookup), not a fresh read; the statements themselves never take more
// than the stored balance holds.

#include "operations/OperatorAudit.h"

#include <QString>
#include <limits>
#include <optional>

class OperatorDesk;

namespace PointsOperations {

// The highest balance an account may hold: Counts is a signed 32-bit number.
constexpr qint64 MaxBalance = std::numeric_limits<qint32>::max();

// An account as the operator looked it up: the name exactly as given, whether
// an account was found for it, and the balance shown (empty when not found).
struct Seen
{
    QString name;
    bool found = false;
    QString counts;
};

Seen lookUp(OperatorDesk &desk, const QString &name);

// The refusal the operator is shown when a check fails. A debit or transfer
// amount, or a shown balance, that is no whole number in 32 bits throws
// ConversionError: those checks compare the two.
using Refusal = std::optional<QString>;

// The first check of every action on one account: that it was found.
Refusal checkFound(const Seen &account);
Refusal checkCredit(const Seen &account, const QString &amount);
Refusal checkDebit(const Seen &account, const QString &amount);
Refusal checkTransfer(const Seen &source, const Seen &target, const QString &amount);

// The questions the console asks before each change.
QString creditQuestion();
QString debitQuestion();
QString transferQuestion();

// What a change did and, when the operator is to be told something, the
// text.
enum class Change {
    Done,       // the balance changed
    Short,      // a debit: the stored balance is below the amount
    OutOfRange, // the balance would leave 32 bits
    NoAccount,  // the account is gone since the lookup
};
struct Outcome
{
    Change change = Change::Done;
    std::optional<QString> message;
    bool done() const { return change == Change::Done; }
};

enum class Transfer {
    Done,
    SourceShort,      // the source's stored balance is below the amount
    TargetOutOfRange, // the target's new balance would leave 32 bits
    NotChanged,       // an account is gone since the lookup; neither changed
};
struct TransferOutcome
{
    Transfer transfer = Transfer::Done;
    std::optional<QString> message;
    bool done() const { return transfer == Transfer::Done; }
};

// The changes, after their checks passed. A credit takes its amount as a
// 64-bit number, so that the statement refuses a sum beyond Counts instead of
// letting it overflow; an amount that is no whole number throws
// ConversionError only here, after the confirmation, as the console does.
// A change that was done is audited as the actor's (OperatorAudit).
using Actor = OperatorAudit::Actor;
Outcome credit(OperatorDesk &desk, const Actor &actor, const Seen &account, const QString &amount);
Outcome debit(OperatorDesk &desk, const Actor &actor, const Seen &account, const QString &amount);
// The debit of the source and the credit of the target in one transaction.
TransferOutcome transfer(OperatorDesk &desk, const Actor &actor, const Seen &source, const Seen &target,
                         const QString &amount);

} // namespace PointsOperations
