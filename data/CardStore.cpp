/*
 * Looks up, spends, issues and counts cards, one SQL statement per method. The condition on the
 * card number is built once in the constructor and spliced into the lookup and the spending
 * update, which each bind one value for it.
 */
#include "data/CardStore.h"

#include "data/QueryObject.h"
#include "data/Schema.h"

#include <QScopeGuard>

CardStore::CardStore(QueryObject &query)
    : query_(query)
    , byCard_(Schema::caselessEquals(query.database(), "CARDID"))
{
}

std::optional<CardStore::Card> CardStore::find(const QVariant &cardId)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    if (!query_.run(QStringLiteral("SELECT PASSWD, NUMBER, MARKER FROM APPEND WHERE ") + byCard_, {cardId}))
        return std::nullopt;
    // The three texts are fetched while the query is still open; the guard closes it only after
    // the result is built.
    return Card{query_.gbk(QStringLiteral("PASSWD")), query_.gbk(QStringLiteral("NUMBER")),
                query_.gbk(QStringLiteral("MARKER"))};
}

int CardStore::markUsed(const QVariant &cardId)
{
    const QString sql = QStringLiteral("UPDATE APPEND SET MARKER = 1, TIMEIN = %1 WHERE %2 AND MARKER = 0")
                            .arg(Schema::localTime(query_.database()), byCard_);
    return query_.execute(sql, {cardId});
}

int CardStore::add(const QVariant &cardId, const QVariant &password, qint64 points)
{
    return query_.execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES (?, ?, ?, 0)"),
                          {cardId, password, points});
}

QList<QSqlRecord> CardStore::list(bool unusedOnly)
{
    return query_.snapshot(QStringLiteral("SELECT CARDID, NUMBER, MARKER, TIMEIN FROM APPEND%1 ORDER BY CARDID")
                               .arg(unusedOnly ? QStringLiteral(" WHERE MARKER = 0") : QString()));
}

CardStore::Totals CardStore::totals()
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    // SUM over an empty table is NULL, so COALESCE makes the unused count 0, as COUNT already is.
    query_.run(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN MARKER = 0 THEN 1 ELSE 0 END), 0) FROM APPEND"));
    return {query_.text(0), query_.text(1)};
}
