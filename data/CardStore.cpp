#include "data/CardStore.h"

#include "data/QueryObject.h"
#include "data/Schema.h"

#include <QScopeGuard>

std::optional<CardStore::Card> CardStore::find(const QByteArray &cardId)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    const QString sql = QStringLiteral("SELECT PASSWD, NUMBER, MARKER FROM APPEND WHERE %1")
                            .arg(Schema::caselessEquals("CARDID"));
    if (!query_.run(sql, {cardId}))
        return std::nullopt;
    return Card{query_.gbk(QStringLiteral("PASSWD")), query_.gbk(QStringLiteral("NUMBER")),
                query_.gbk(QStringLiteral("MARKER"))};
}

int CardStore::markUsed(const QByteArray &cardId)
{
    const QString sql = QStringLiteral("UPDATE APPEND SET MARKER = 1, TIMEIN = %1 WHERE %2 AND MARKER = 0")
                            .arg(QLatin1String(Schema::localTime(query_.database())),
                                 Schema::caselessEquals("CARDID"));
    return query_.execute(sql, {cardId});
}

int CardStore::add(const QByteArray &cardId, const QByteArray &password, qint64 number)
{
    return query_.execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES (?, ?, ?, 0)"),
                          {cardId, password, number});
}
