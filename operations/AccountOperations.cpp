/*
 * Runs account and card changes through the stores, wrapped in OperatorAudit::record. Each
 * changing operation hands record two callables: one makes the change and returns its result, the
 * other turns that result into the audit entry, or into nothing when the result says that nothing
 * changed. Without an entry record rolls the transaction back; for an actor without the audit the
 * second callable is not called at all.
 */
#include "operations/AccountOperations.h"

#include "common/Gbk.h"
#include "data/AccountStore.h"
#include "data/CardStore.h"
#include "operations/AuditedChange.h"
#include "operations/OperatorDesk.h"

namespace AccountOperations {

namespace {
QString shownName(const QVariant &name)
{
    // GBK bytes are decoded because an entry holds QString; a name that came as text is used as it
    // is.
    return name.typeId() == QMetaType::QByteArray ? Gbk::toDisplay(name.toByteArray()) : name.toString();
}

// The entry of a statement that changed a row; none when it changed none.
auto whenChanged(const std::function<OperatorAudit::Entry()> &entry)
{
    return [entry](int rows) { return rows > 0 ? std::optional(entry()) : std::nullopt; };
}
} // namespace

bool exists(OperatorDesk &desk, const QVariant &name)
{
    return AccountStore(desk.query()).exists(name);
}

int add(OperatorDesk &desk, const Actor &actor, const QVariant &name, const QVariant &password, qint64 counts)
{
    QueryObject &query = desk.query();
    return OperatorAudit::record(
        desk, actor, [&] { return AccountStore(query).create(name, password, Profile(), counts); },
        whenChanged([&] { return OperatorAudit::accountAdded(shownName(name), counts); }));
}

int setPassword(OperatorDesk &desk, const Actor &actor, const QVariant &name, const QVariant &password)
{
    QueryObject &query = desk.query();
    return OperatorAudit::record(
        desk, actor, [&] { return AccountStore(query).setPassword(name, password); },
        whenChanged([&] { return OperatorAudit::playerPassword(shownName(name)); }));
}

int remove(OperatorDesk &desk, const Actor &actor, const QVariant &name)
{
    QueryObject &query = desk.query();
    // Filled by the change and read by the entry: the balance has to be fetched before the row is
    // deleted, and record runs the change first.
    QString balance;
    return OperatorAudit::record(
        desk, actor,
        [&] {
            AccountStore accounts(query);
            balance = accounts.counts(name).value_or(QString());
            return accounts.remove(name);
        },
        whenChanged([&] { return OperatorAudit::accountRemoved(shownName(name), balance); }));
}

QList<NewCard> issueCards(OperatorDesk &desk, const Actor &actor, qint64 count, qint64 points,
                          const std::function<NewCard()> &newCard)
{
    QueryObject &query = desk.query();
    const auto issue = [&] {
        // record opens a transaction only for an audited actor, so the batch has its own to stay
        // all or nothing without the audit.
        return inTransaction(query.database(), [&](TransactionGuard &) {
            CardStore cards(query);
            QList<NewCard> made;
            for (qint64 i = 0; i < count; ++i) {
                made << newCard();
                cards.add(made.last().cardId, made.last().password, points);
            }
            return made;
        });
    };
    // The entry gives only the number of cards and their points, never the numbers or passwords in
    // the list.
    return OperatorAudit::record(desk, actor, issue, [&](const QList<NewCard> &) {
        return std::optional(OperatorAudit::cardsIssued(count, points));
    });
}

VoidedCards voidCards(OperatorDesk &desk, const Actor &actor, const QStringList &cards)
{
    QueryObject &query = desk.query();
    const auto voidEach = [&] {
        return inTransaction(query.database(), [&](TransactionGuard &transaction) {
            CardStore store(query);
            for (const QString &card : cards)
                if (store.voidUnused(card) != 1) {
                    // The first refusal undoes the cards marked before it. With A, B and C where B
                    // is already used, A is marked and rolled back, C is not tried, and the
                    // outcome is {0, B}.
                    transaction.rollback();
                    return VoidedCards{0, card};
                }
            return VoidedCards{int(cards.size()), {}};
        });
    };
    return OperatorAudit::record(desk, actor, voidEach, [&](const VoidedCards &voided) {
        return voided.refused.isEmpty() ? std::optional(OperatorAudit::cardsVoided(voided.count, cards)) : std::nullopt;
    });
}

int voidAllCards(OperatorDesk &desk, const Actor &actor)
{
    QueryObject &query = desk.query();
    // The empty list makes cardsVoided word the entry as all new cards.
    return OperatorAudit::record(
        desk, actor, [&] { return CardStore(query).voidAllUnused(); },
        [](int voided) { return voided > 0 ? std::optional(OperatorAudit::cardsVoided(voided, {})) : std::nullopt; });
}

} // namespace AccountOperations
