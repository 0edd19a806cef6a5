// The players' accounts: the listing, new accounts and passwords, removal,
// and the points tab's credit, debit and transfer with its rules.

#include "tools/Commands.h"

#include "operations/AccountOperations.h"
#include "operations/Listings.h"
#include "operations/PointsOperations.h"
#include "tools/Secret.h"

#include <QRegularExpression>

namespace {

using PointsOperations::Seen;

// The amount at index by kpdb's rule for points, as the operations take it.
QString amountOf(const Invocation &invocation, int index)
{
    // The text goes through a number and back, so the operations get one plain spelling: "007"
    // becomes "7". Zero, a sign or a value above PointsOperations::MaxBalance ends here as a
    // UsageError.
    return QString::number(amount(invocation.argument(index), QStringLiteral("the amount")));
}

// Turns a refusal into a Failure, which ends the command with exit status 1. An empty refusal lets
// the caller go on, so this has to stand before the change it guards.
void refuseIf(const PointsOperations::Refusal &refusal)
{
    if (refusal)
        throw Failure{Texts::glossed(*refusal)};
}

// Nothing changed and the operations have nothing to tell: the account went
// away between the lookup and the statement.
[[noreturn]] void unchanged(const std::optional<QString> &message)
{
    if (message)
        throw Failure{Texts::glossed(*message)};
    throw Failure{QStringLiteral("nothing was changed: the account is no longer there")};
}

// Looks up the account for passwd and remove-user and throws when checkFound refuses it. The
// callers then work with the name in the returned account, not with the word that was typed.
Seen existing(OperatorDesk &desk, const QString &name)
{
    const Seen account = PointsOperations::lookUp(desk, name);
    refuseIf(PointsOperations::checkFound(account));
    return account;
}

// The filter runs here, over what Listings::accounts returns. The converted wildcard is anchored
// at both ends, so "al" finds just an account named al, while "al*" finds alice too. A missing
// PATTERN arrives as an empty string and becomes "*".
void users(Invocation &invocation)
{
    const QString pattern = invocation.argument(0);
    // Latin letters match without regard to case, as the room compares names.
    const QRegularExpression match(
        QRegularExpression::wildcardToRegularExpression(pattern.isEmpty() ? QStringLiteral("*") : pattern),
        QRegularExpression::CaseInsensitiveOption);
    OperatorDesk &desk = invocation.desk();
    // The true marks a numeric column, which --json prints as a number instead of a string. The
    // rows below must keep this order, because print pairs values with columns by position.
    Listing listing{{{QStringLiteral("name")}, {QStringLiteral("points"), true}, {QStringLiteral("bonus"), true}}, {}};
    for (const Listings::Account &account : Listings::accounts(desk))
        if (match.match(account.name).hasMatch())
            listing.rows << QStringList{account.name, account.counts, account.bonus};
    print(invocation, listing);
}

// The name, the starting points and the existence check all come before the password prompt, so a
// call that fails on one of them never asks for a password. Without --counts the account starts
// with 0 points.
void addUser(Invocation &invocation)
{
    const QString name = invocation.argument(0);
    const QByteArray wireName = Texts::wireField(name, QStringLiteral("the account name"));
    const qint64 counts = invocation.number(QStringLiteral("counts"), 0, 0, PointsOperations::MaxBalance);
    OperatorDesk &desk = invocation.desk();
    if (AccountOperations::exists(desk, wireName))
        throw Failure{QStringLiteral("the account %1 exists already (names are compared without regard to case)").arg(name)};
    const QString password = Secret::read(QStringLiteral("Password for %1").arg(name));
    const QByteArray wirePassword = Texts::wireField(password, QStringLiteral("the password"));
    AccountOperations::add(desk, kpdbActor(invocation), wireName, wirePassword, counts);
    print(QStringLiteral("added %1 with %2 points").arg(name).arg(counts));
}

void passwd(Invocation &invocation)
{
    OperatorDesk &desk = invocation.desk();
    const Seen account = existing(desk, invocation.argument(0));
    const QString password = Secret::read(QStringLiteral("New password for %1").arg(account.name));
    const QByteArray wirePassword = Texts::wireField(password, QStringLiteral("the password"));
    // A result below 1 means that no account was changed although the lookup had found one. There
    // is no message to pass on, so unchanged falls back to its fixed text.
    if (AccountOperations::setPassword(desk, kpdbActor(invocation), Texts::gbk(account.name, QStringLiteral("the account name")),
                                       wirePassword)
        < 1)
        unchanged(std::nullopt);
    print(QStringLiteral("%1 has a new password").arg(account.name));
}

void removeUser(Invocation &invocation)
{
    OperatorDesk &desk = invocation.desk();
    const Seen account = existing(desk, invocation.argument(0));
    // An account with a balance of 0 or less goes without a question. Otherwise confirm throws
    // unless the operator agrees, and the removal below is not reached.
    if (account.counts.toLongLong() > 0)
        invocation.confirm(QStringLiteral("%1 holds %2 points").arg(account.name, account.counts),
                           QStringLiteral("Remove the account and its points?"));
    if (AccountOperations::remove(desk, kpdbActor(invocation), Texts::gbk(account.name, QStringLiteral("the account name"))) < 1)
        unchanged(std::nullopt);
    print(QStringLiteral("removed %1, whose balance was %2").arg(account.name, account.counts));
}

// The points tab's add or subtract: its checks, its change, and the line
// that says what was done ("credited %1 points to %2").
void changePoints(Invocation &invocation,
                  PointsOperations::Refusal (*check)(const Seen &, const QString &),
                  PointsOperations::Outcome (*change)(OperatorDesk &, const PointsOperations::Actor &, const Seen &,
                                                      const QString &),
                  const QString &done)
{
    // The amount is read before the desk is opened, so a bad one ends as a usage error before the
    // accounts are looked up.
    const QString amount = amountOf(invocation, 1);
    OperatorDesk &desk = invocation.desk();
    const Seen account = PointsOperations::lookUp(desk, invocation.argument(0));
    refuseIf(check(account, amount));
    // The change gets the same Seen that the check has passed, so both judge by one lookup of the
    // account.
    const PointsOperations::Outcome outcome = change(desk, kpdbActor(invocation), account, amount);
    if (!outcome.done())
        unchanged(outcome.message);
    // The balance comes from a second lookup, since the Seen above dates from before the change.
    // The number fills %1 first and the name %2 last, so a percent sign in a name is not taken for
    // a placeholder: "credited 50 points to alice: balance 1050".
    print(done.arg(amount.toLongLong()).arg(account.name) + QStringLiteral(": balance ")
          + PointsOperations::lookUp(desk, account.name).counts);
}

void credit(Invocation &invocation)
{
    changePoints(invocation, PointsOperations::checkCredit, PointsOperations::credit,
                 QStringLiteral("credited %1 points to %2"));
}

void debit(Invocation &invocation)
{
    changePoints(invocation, PointsOperations::checkDebit, PointsOperations::debit,
                 QStringLiteral("debited %1 points from %2"));
}

// Unlike changePoints this needs both accounts for its check, and the amount is the third word:
// "transfer alice bob 50" gives the indexes 0, 1 and 2.
void transfer(Invocation &invocation)
{
    const QString amount = amountOf(invocation, 2);
    OperatorDesk &desk = invocation.desk();
    const Seen source = PointsOperations::lookUp(desk, invocation.argument(0));
    const Seen target = PointsOperations::lookUp(desk, invocation.argument(1));
    refuseIf(PointsOperations::checkTransfer(source, target, amount));
    const PointsOperations::TransferOutcome outcome = PointsOperations::transfer(desk, kpdbActor(invocation), source, target, amount);
    if (!outcome.done())
        unchanged(outcome.message);
    // The amount fills %1; the names and the two fresh balances then fill %2 to %5 in a single
    // call, so that a name containing "%4" stays as it is.
    print(QStringLiteral("moved %1 points from %2 to %3: balances %4 and %5")
              .arg(amount.toLongLong())
              .arg(source.name, target.name, PointsOperations::lookUp(desk, source.name).counts,
                   PointsOperations::lookUp(desk, target.name).counts));
}

Command::Argument nameArgument(const char *name, const char *description)
{
    return {QLatin1String(name), QString::fromUtf8(description)};
}

} // namespace

// The help lists the commands in this order. A command reads its arguments by position, so the
// order in each argument list must match the indexes used in its function. Options must be
// declared here too, or the parser rejects them as unknown.
std::vector<Command> accountCommands()
{
    const Command::Argument name = nameArgument("NAME", "The account's name (put -- before a name that starts with -).");
    // The limit in this text is written by hand; the one enforced is PointsOperations::MaxBalance,
    // so the two have to change together.
    const Command::Argument amount = nameArgument("N", "Points: a whole number from 1 to 2147483647.");
    return {
        {QStringLiteral("users"),
         QStringLiteral("List the accounts: name, points, bonus (never passwords)."),
         {{QStringLiteral("PATTERN"), QStringLiteral("Only names that match, with * and ? as wildcards."), true}},
         {jsonOption()},
         users},
        {QStringLiteral("add-user"),
         QStringLiteral("Add a player account (password asked, or read from standard input)."),
         {name},
         {{QStringLiteral("counts"), QStringLiteral("Starting points (default 0)."), QStringLiteral("N")}},
         addUser},
        {QStringLiteral("passwd"),
         QStringLiteral("Set a player's password (asked, or read from standard input)."),
         {name},
         {},
         passwd},
        {QStringLiteral("credit"), QStringLiteral("Add points to an account, as the console's \"加\"."), {name, amount}, {}, credit},
        {QStringLiteral("debit"), QStringLiteral("Take points from an account, as the console's \"减\"."), {name, amount}, {}, debit},
        {QStringLiteral("transfer"),
         QStringLiteral("Move points from one account to another in one transaction, as the console's \"转移\"."),
         {nameArgument("FROM", "The source account."), nameArgument("TO", "The target account."), amount},
         {},
         transfer},
        {QStringLiteral("remove-user"),
         QStringLiteral("Remove a player account (asks first when it holds points)."),
         {name},
         {yesOption()},
         removeUser},
    };
}
