/*
 * Prepares each distinct SQL text once and hands out the kept statement afterwards. The cache owns
 * the statements, so a returned pointer must not be used after clear().
 */
#include "data/StatementCache.h"

#include "data/DriverWarnings.h"

#include <QSqlError>
#include <QSqlQuery>

QSqlQuery *StatementCache::prepared(const QSqlDatabase &connection, const QString &sql, QSqlError &error)
{
    if (const auto kept = kept_.constFind(sql); kept != kept_.constEnd())
        return kept->get();
    auto query = std::make_shared<QSqlQuery>(connection);
    query->setForwardOnly(true);
    if (!query->prepare(sql)) {
        error = query->lastError();
        return nullptr;
    }
    // Reached only after a successful prepare, so a refused text is tried afresh next time.
    kept_.insert(sql, query);
    return query.get();
}

void StatementCache::clear()
{
    const DriverWarnings::QuietStatementRelease quiet;
    kept_.clear();
}
