#pragma once
// The rules of the points administration, shared by the window's tab and
// the web console: the checks of add, subtract and transfer in their order,
// their confirmations, and what the operator is told after the statements.
// The checks work on what the operator sees: an account's found flag and the
// balance shown for it; the statements themselves never take more than the
// stored balance holds.

#include "data/PointsStore.h"

#include <QString>
#include <optional>

namespace PointsRules {

// An account field as the operator sees it: its text, whether the last
// lookup found it, and the balance that lookup (or the last action) showed.
struct Account
{
    QString name;
    bool found = false;
    QString shown;
};

// The outcome of the checks: the first refusal, or the amount to confirm
// (for add, taken after the confirmation).
struct Check
{
    QString refusal;
    qint64 amount = 0;
    bool passed() const { return refusal.isEmpty(); }
};

// An amount field holds at most this many bytes, digits only.
constexpr int AmountBytes = 10;
// A name field holds at most this many GBK bytes.
constexpr int NameBytes = 12;

// The amount and a shown balance are whole numbers, or a ConversionError
// ends the action (text that is none reaches a field only by pasting). Add
// takes its amount only for its statement, after the confirmation: a 64-bit
// number, so that the sum is checked against Counts' range by the statement
// rather than left to overflow.
Check checkAdd(const Account &user, const QString &amount);
qint64 amountToAdd(const QString &amount);
Check checkSubtract(const Account &user, const QString &amount);
Check checkTransfer(const Account &source, const Account &target, const QString &amount);

QString askAdd();
QString askSubtract();
QString askTransfer();

// What the operator is told after an add or subtract, or a transfer; nothing
// when it was done or when there is nothing to show.
std::optional<QString> changeMessage(PointsStore::Change change);
std::optional<QString> transferMessage(PointsStore::Transfer transfer);

} // namespace PointsRules
