#include "data/ListingStore.h"

#include "data/AccountStore.h"
#include "data/LogStore.h"
#include "data/QueryObject.h"

namespace ListingStore {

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

} // namespace ListingStore
