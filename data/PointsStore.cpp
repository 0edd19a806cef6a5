#include "data/PointsStore.h"

#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"

namespace PointsStore {

namespace {
// Adds delta to Counts, only where the sum fits and, for a debit, where
// the row holds at least the amount taken. The sum is tested in 64 bits:
// PostgreSQL would fail the whole statement on a 32-bit overflow instead of
// leaving the row alone.
int change(QueryObject &query, const QString &name, qint64 delta, bool debit)
{
    QString sql = QStringLiteral("UPDATE USERDATA SET Counts = Counts + ? WHERE %1"
                                 " AND CAST(Counts AS BIGINT) + ? BETWEEN ? AND ?")
                      .arg(Schema::caselessEquals("Name"));
    QVariantList values{delta, name, delta, MinCounts, MaxCounts};
    if (debit) {
        sql += QStringLiteral(" AND Counts >= ?");
        values << -delta;
    }
    const int rows = query.execute(sql, values);
    query.close();
    return rows;
}

// Why a change of the account did not happen, read after the fact.
Change refusal(QueryObject &query, const QString &name, qint64 delta, bool debit)
{
    const std::optional<QString> stored = counts(query, name);
    if (!stored)
        return Change::NoAccount;
    const qint64 balance = stored->toLongLong();
    if (debit && balance < -delta)
        return Change::Short;
    return Change::OutOfRange;
}

Change apply(QueryObject &query, const QString &name, qint64 delta, bool debit)
{
    if (change(query, name, delta, debit) > 0)
        return Change::Done;
    return refusal(query, name, delta, debit);
}
} // namespace

std::optional<QString> counts(QueryObject &query, const QString &name)
{
    const bool found = query.run(QStringLiteral("SELECT * FROM USERDATA WHERE ") + Schema::caselessEquals("Name"), {name});
    const QString text = query.text(QStringLiteral("Counts"));
    query.close();
    if (!found)
        return std::nullopt;
    return text;
}

Change credit(QueryObject &query, const QString &name, qint64 amount)
{
    return apply(query, name, amount, false);
}

Change debit(QueryObject &query, const QString &name, qint64 amount)
{
    return apply(query, name, -amount, true);
}

Transfer transfer(QueryObject &query, const QString &source, const QString &target, qint64 amount)
{
    TransactionGuard transaction(query.database());
    if (change(query, source, -amount, true) != 1) {
        transaction.rollback();
        return refusal(query, source, -amount, true) == Change::Short ? Transfer::SourceShort : Transfer::NotChanged;
    }
    if (change(query, target, amount, false) != 1) {
        transaction.rollback();
        return refusal(query, target, amount, false) == Change::OutOfRange ? Transfer::TargetOutOfRange
                                                                            : Transfer::NotChanged;
    }
    transaction.commit();
    return Transfer::Done;
}

} // namespace PointsStore
