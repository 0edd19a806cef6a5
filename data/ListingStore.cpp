#include "data/ListingStore.h"

#include "data/QueryObject.h"

namespace ListingStore {

namespace {
QString selectAll(const QStringList &columns, const char *table)
{
    return QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QStringLiteral(", ")), QLatin1String(table));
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
    return query.snapshot(selectAll(playerColumns(), "USERDATA"));
}

QList<QSqlRecord> log(QueryObject &query)
{
    return query.snapshot(selectAll(logColumns(), "SYSLOG"));
}

PlayerTotals playerTotals(QueryObject &query)
{
    query.run(QStringLiteral("SELECT COUNT(*), SUM(Counts), SUM(Bonus) FROM USERDATA"));
    PlayerTotals totals{query.text(0), query.text(1), query.text(2)};
    query.close();
    return totals;
}

} // namespace ListingStore
