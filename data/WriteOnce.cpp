#include "data/WriteOnce.h"

#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/TransactionGuard.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QUuid>
#include <optional>

namespace WriteOnce {

struct Held
{
    QString identity;
    qint64 written = 0;
    TransactionGuard *transaction = nullptr;
    // Said by inOneStatement().
    std::optional<QByteArray> outcome;
    // Its statement ran alone, and stored the identity where it changed a row.
    bool alone = false;
    bool stored = false;
};

} // namespace WriteOnce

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

// Runs the job. Where its statement ran alone, an answer cut off is a
// commit cut off, and a refusal may be that of a run after an earlier one
// stood: then the earlier run's outcome.
WriteOnce::Written run(QueryObject &query, const WriteOnce::Held &held, const std::function<QByteArray()> &write)
{
    try {
        return {write(), false};
    } catch (const ConnectionLost &error) {
        if (held.alone)
            throw CommitUnknown(error.text());
        throw;
    } catch (const Unreachable &) {
        // The statement never ran.
        throw;
    } catch (const DatabaseError &) {
        if (held.alone)
            if (const std::optional<QByteArray> earlier = stored(query, held.identity))
                return {*earlier, true};
        throw;
    }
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
    // On PostgreSQL the transaction waits for the job's first statement,
    // which may be one that needs none. SQLite's takes the write lock first.
    const TransactionGuard::Begin begin = database.dialect() == Database::Dialect::Postgres
                                              ? TransactionGuard::Begin::WithFirstStatement
                                              : TransactionGuard::Begin::Now;
    Held held;
    held.identity = identity;
    held.written = QDateTime::currentSecsSinceEpoch();
    query.setHeldWrite(&held);
    const auto forget = qScopeGuard([&] { query.setHeldWrite(nullptr); });
    return inTransaction(database, begin, [&](TransactionGuard &transaction) -> Written {
        held.transaction = &transaction;
        held.alone = held.stored = false;
        const Written ran = run(query, held, write);
        if (ran.earlier || held.stored)
            return ran;
        const QByteArray &outcome = ran.outcome;
        // A run of the same write whose commit stood meanwhile (or is still
        // committing: the key waits for it) makes this one note nothing.
        if (query.execute(QStringLiteral("INSERT INTO KPWRITES (ID, WRITTEN, OUTCOME) VALUES (?, ?, ?)"
                                         " ON CONFLICT (ID) DO NOTHING"),
                          {identity, held.written, outcome})
            == 1)
            return ran;
        // Nothing to undo where the statement ran alone and changed no row.
        if (transaction.isOpen())
            transaction.rollback();
        return {stored(query, identity).value_or(outcome), true};
    });
}

void inOneStatement(QueryObject &query, const QByteArray &outcome)
{
    if (Held *held = query.heldWrite())
        held->outcome = outcome;
}

std::optional<int> executeNoted(QueryObject &query, const QString &sql, const QVariantList &values)
{
    Held *held = query.heldWrite();
    if (!held || !held->outcome || held->alone || !held->transaction || !held->transaction->isPutOff())
        return std::nullopt;
    held->transaction->forgo();
    held->alone = true;
    // The identity is inserted only with the changed row, and without ON
    // CONFLICT: a run whose identity stands already fails as a whole.
    const int rows = query.execute(QStringLiteral("WITH changed AS (%1 RETURNING 1)"
                                                  " INSERT INTO KPWRITES (ID, WRITTEN, OUTCOME)"
                                                  " SELECT ?, ?, ? FROM changed")
                                       .arg(sql),
                                   QVariantList(values) << held->identity << held->written << *held->outcome);
    held->stored = rows > 0;
    return rows;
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
