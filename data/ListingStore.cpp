#include "data/ListingStore.h"

#include "data/AccountStore.h"
#include "data/CardStore.h"
#include "data/LogStore.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"

namespace ListingStore {

namespace {
// A null value and a column the row does not have both read as empty text, since QSqlRecord gives
// an invalid variant for an unknown name.
QString text(const QSqlRecord &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    return value.isNull() ? QStringLiteral("") : value.toString();
}

// A sum over no rows is empty; a listing shows 0.
QString orZero(const QString &sum)
{
    return sum.isEmpty() ? QStringLiteral("0") : sum;
}
} // namespace

QStringList playerColumns()
{
    return {QStringLiteral("Name"),  QStringLiteral("Counts"), QStringLiteral("Bonus"),
            QStringLiteral("Sex"),   QStringLiteral("Age"),    QStringLiteral("Email"),
            QStringLiteral("Oicq"),  QStringLiteral("Tel"),    QStringLiteral("Handset")};
}

QStringList logColumns()
{
    return {QStringLiteral("DATETIME"), QStringLiteral("SA"), QStringLiteral("LOG")};
}

QList<QSqlRecord> players(QueryObject &query)
{
    return AccountStore(query).all();
}

QList<QSqlRecord> log(QueryObject &query)
{
    return LogStore(query).all();
}

PlayerTotals playerTotals(QueryObject &query)
{
    const AccountStore::Totals totals = AccountStore(query).totals();
    return {totals.accounts, totals.counts, totals.bonus};
}

QList<Account> accounts(QueryObject &query)
{
    QList<Account> list;
    for (const QSqlRecord &row : AccountStore(query).balances())
        list.append({text(row, "Name"), text(row, "Counts"), text(row, "Bonus")});
    return list;
}

QList<Card> cards(QueryObject &query, bool unusedOnly)
{
    QList<Card> list;
    for (const QSqlRecord &row : CardStore(query).list(unusedOnly))
        list.append({text(row, "CARDID"), text(row, "NUMBER"), text(row, "MARKER"), text(row, "TIMEIN")});
    return list;
}

Totals totals(QueryObject &query)
{
    const PlayerTotals players = playerTotals(query);
    const CardStore::Totals cards = CardStore(query).totals();
    // The two counts are passed on as they are; only the sums can be empty.
    return {players.accounts, orZero(players.counts), orZero(players.bonus), cards.cards, cards.unused};
}

} // namespace ListingStore
