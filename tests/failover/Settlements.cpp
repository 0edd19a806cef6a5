/*
 * Compares what one client sent with the balances recorded for its account, and turns each
 * mismatch into a fault. A balance serves as the key between the two lists, so the writes are
 * first counted per balance and each settlement is then looked up in that count. A second pass
 * over the writes finds balances with no settlement and breaks in the order. The helpers above
 * only format lists and phase counts for the fault texts and the summary line.
 */
#include "failover/Settlements.h"

#include <QHash>

#include <array>

namespace {

constexpr int ListedBalances = 10;
// Indexed by the value of Phase, so the entries must stay in the order of that enum.
const std::array<const char *, 3> PhaseNames = {"before the kill", "between the kill and the promote", "after the promote"};

QByteArray listed(const QList<qint64> &balances)
{
    QByteArrayList shown;
    for (qsizetype i = 0; i < balances.size() && i < ListedBalances; ++i)
        shown << QByteArray::number(balances.at(i));
    QByteArray text = shown.join(' ');
    // With 12 balances the first 10 are shown, followed by " and 2 more".
    if (balances.size() > ListedBalances)
        text += " and " + QByteArray::number(balances.size() - ListedBalances) + " more";
    return text;
}

// "21 before the kill, 6 between the kill and the promote": the phases that
// hold any.
QByteArray byPhase(const QList<Settlement> &settlements)
{
    std::array<int, PhaseNames.size()> counts{};
    for (const Settlement &settlement : settlements)
        ++counts.at(size_t(settlement.phase));
    QByteArrayList parts;
    // Phases with a count of zero are skipped, so an empty list gives an empty text.
    for (size_t phase = 0; phase < counts.size(); ++phase)
        if (counts.at(phase) > 0)
            parts << QByteArray::number(counts.at(phase)) + ' ' + PhaseNames.at(phase);
    return parts.join(", ");
}

QList<qint64> balancesOf(const QList<Settlement> &settlements)
{
    QList<qint64> balances;
    for (const Settlement &settlement : settlements)
        balances << settlement.balance;
    return balances;
}

} // namespace

QByteArray checkAccount(const QByteArray &name, const QList<Settlement> &sent, const QList<qint64> &written,
                        bool promoted, Faults &faults)
{
    QHash<qint64, int> writes;
    for (const qint64 balance : written)
        ++writes[balance];

    QList<Settlement> lost;
    QList<Settlement> twice;
    QList<Settlement> acknowledged;
    int writtenAfterPromote = 0;
    QHash<qint64, bool> wasSent;
    for (const Settlement &settlement : sent) {
        wasSent.insert(settlement.balance, true);
        // value() gives 0 for a balance that was never written, without adding it to the hash.
        const int times = writes.value(settlement.balance);
        if (settlement.acknowledged)
            acknowledged << settlement;
        // An unacknowledged settlement with no write is no fault: the client never learned its
        // outcome.
        if (settlement.acknowledged && times == 0)
            lost << settlement;
        if (times > 1)
            twice << settlement;
        // Goes by the phase at sending and counts settlements, so one written twice adds 1.
        if (times > 0 && settlement.phase == Phase::AfterPromote)
            ++writtenAfterPromote;
    }

    const QByteArray account = name + ": ";
    if (!lost.isEmpty())
        faults.add(account + QByteArray::number(lost.size()) + " acknowledged settlements not written (lost): "
                   + listed(balancesOf(lost)) + " (" + byPhase(lost) + ")");
    for (const Settlement &settlement : twice)
        faults.add(account + QByteArray::number(settlement.balance) + " written "
                   + QByteArray::number(writes.value(settlement.balance)) + " times ("
                   + (settlement.acknowledged ? "acknowledged" : "not acknowledged") + ", sent "
                   + PhaseNames.at(size_t(settlement.phase)) + ")");
    QList<qint64> foreign;
    // A balance never sent is caught only here, and is listed once for each time it was written.
    for (const qint64 balance : written)
        if (!wasSent.contains(balance))
            foreign << balance;
    if (!foreign.isEmpty())
        faults.add(account + "written but never sent: " + listed(foreign));
    // Balances fall as they are sent, so a rise means a swap: 998 then 999 is a fault. Equal
    // neighbours pass here, since the count above already reports repeats.
    for (qsizetype i = 1; i < written.size(); ++i)
        if (written.at(i) > written.at(i - 1))
            faults.add(account + "written out of the order sent: " + QByteArray::number(written.at(i)) + " after "
                       + QByteArray::number(written.at(i - 1)));
    if (promoted && writtenAfterPromote == 0)
        faults.add(account + "nothing written on the new primary after the promote");

    return account + "sent " + QByteArray::number(sent.size()) + " (" + byPhase(sent) + "), "
           + QByteArray::number(acknowledged.size()) + " acknowledged (" + byPhase(acknowledged) + "); "
           + QByteArray::number(written.size()) + " writes, " + QByteArray::number(writtenAfterPromote)
           + " of them after the promote; " + QByteArray::number(lost.size()) + " acknowledged not written, "
           + QByteArray::number(twice.size()) + " written twice";
}
