#include "data/WriteOnce.h"

#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/TransactionGuard.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QUuid>
#include <optional>

namespace {

constexpr int PruneBatch = 5000;

bool keepsIdentities(Database &database)
{
    return database.dialect() != Database::Dialect::Other;
}

std::optional<QByteArray> stored(QueryObject &query, const QString &identity)
{
    const auto closer = qScopeGuard([&] { query.close(); });
    if (!query.run(QStringLiteral("SELECT OUTCOME FROM KPWRITES WHERE ID = ?"), {identity}))
        return std::nullopt;
    return query.gbk(QStringLiteral("OUTCOME"));
}

} // namespace

namespace WriteOnce {

QString newIdentity()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

Written write(QueryObject &query, const QString &identity, bool askFirst, const std::function<QByteArray()> &write)
{
    Database &database = query.database();
    if (!keepsIdentities(database))
        return {write(), false};
    if (askFirst)
        if (const std::optional<QByteArray> outcome = stored(query, identity))
            return {*outcome, true};
    return inTransaction(database, [&](TransactionGuard &transaction) -> Written {
        const QByteArray outcome = write();
        // A run of the same write whose commit stood meanwhile (or is still
        // committing: the key waits for it) makes this one note nothing.
        if (query.execute(QStringLiteral("INSERT INTO KPWRITES (ID, WRITTEN, OUTCOME) VALUES (?, ?, ?)"
                                         " ON CONFLICT (ID) DO NOTHING"),
                          {identity, QDateTime::currentSecsSinceEpoch(), outcome})
            == 1)
            return {outcome, false};
        transaction.rollback();
        return {stored(query, identity).value_or(outcome), true};
    });
}

int prune(QueryObject &query)
{
    if (!keepsIdentities(query.database()))
        return 0;
    const qint64 before = QDateTime::currentSecsSinceEpoch() - KeptSeconds;
    int removed = 0;
    for (;;) {
        const int batch = query.execute(QStringLiteral("DELETE FROM KPWRITES WHERE ID IN"
                                                       " (SELECT ID FROM KPWRITES WHERE WRITTEN < ? LIMIT %1)")
                                            .arg(PruneBatch),
                                        {before});
        removed += batch;
        if (batch < PruneBatch)
            return removed;
    }
}

} // namespace WriteOnce
