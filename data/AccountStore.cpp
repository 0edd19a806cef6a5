#include "data/AccountStore.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"

#include <QScopeGuard>

namespace {

const QString ProfileColumns = QStringLiteral("Sex, Age, Email, Oicq, Tel, Handset");

QVariantList profileValues(const Profile &profile)
{
    return {profile.Sex, profile.Age, profile.Email, profile.Oicq, profile.Tel, profile.Handset};
}

QString within32Bits(const QString &expression)
{
    return QStringLiteral("%1 BETWEEN %2 AND %3").arg(expression).arg(AccountStore::MinCounts).arg(AccountStore::MaxCounts);
}

// The values of a move bound one by one.
const QString BoundMove = QStringLiteral("SELECT CAST(? AS BIGINT) AS keep, CAST(? AS BIGINT) AS amount,"
                                         " CAST(? AS BIGINT) AS pct, CAST(? AS BIGINT) AS lowest");

// The one update of Counts and Bonus. The values of the move come first (the
// derived table v, from the query `moves`), then the name. Everything is computed from the row the
// update locks, so no other writer can come between the read of the old
// balance and the write:
//   target = keep * Counts + amount, gain = target - Counts,
//   fee    = percent * gain / 100, halves to the even neighbour, 0 unless gain > 0,
//   Counts = target - fee, Bonus = Bonus + fee.
QString moveStatement(const QString &byName, const QString &moves)
{
    const QString old = QStringLiteral("COALESCE(Counts, 0)");
    const QString target = QStringLiteral("(v.keep * %1 + v.amount)").arg(old);
    const QString gain = QStringLiteral("(%1 - %2)").arg(target, old);
    const QString product = QStringLiteral("(v.pct * %1)").arg(gain);
    const QString quotient = QStringLiteral("(ABS(%1) / 100)").arg(product);
    const QString remainder = QStringLiteral("(ABS(%1) % 100)").arg(product);
    const QString magnitude = QStringLiteral("(%1 + CASE WHEN %2 > 50 OR (%2 = 50 AND %1 % 2 = 1) THEN 1 ELSE 0 END)")
                                  .arg(quotient, remainder);
    const QString fee = QStringLiteral("(CASE WHEN %1 <= 0 THEN 0 WHEN %2 < 0 THEN -%3 ELSE %3 END)")
                            .arg(gain, product, magnitude);
    const QString counts = QStringLiteral("(%1 - %2)").arg(target, fee);
    const QString bonus = QStringLiteral("(COALESCE(Bonus, 0) + %1)").arg(fee);
    return QStringLiteral("UPDATE USERDATA SET Counts = %1, Bonus = %2"
                          " FROM (%3) AS v WHERE %4 AND %5 AND %6 AND %7 AND %1 >= v.lowest")
        .arg(counts, bonus, moves, byName, within32Bits(old), within32Bits(counts), within32Bits(bonus));
}

} // namespace

DatabaseError AccountStore::outsideRange()
{
    return DatabaseError(QStringLiteral("USERDATA: the new Counts or Bonus would lie outside 32 bits; nothing was written"));
}

AccountStore::AccountStore(QueryObject &query)
    : query_(query)
    , byName_(Schema::caselessEquals(query.database(), "Name"))
    , moveSql_(moveStatement(byName_, BoundMove))
{
}

QString AccountStore::creditStatement(const QString &amounts) const
{
    const QString moves = QStringLiteral("SELECT CAST(1 AS BIGINT) AS keep, CAST(amount AS BIGINT) AS amount,"
                                         " CAST(0 AS BIGINT) AS pct, CAST(%1 AS BIGINT) AS lowest FROM (%2) AS a")
                              .arg(MinCounts)
                              .arg(amounts);
    return moveStatement(byName_, moves);
}

std::optional<QByteArray> AccountStore::loginBalance(const QVariant &name, const QVariant &password)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    const QString sql = QStringLiteral("SELECT Counts FROM USERDATA WHERE %1 AND %2")
                            .arg(byName_, Schema::caselessEquals(query_.database(), "Pswd"));
    if (!query_.run(sql, {name, password}))
        return std::nullopt;
    return query_.gbk(QStringLiteral("Counts"));
}

bool AccountStore::exists(const QVariant &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    return query_.run(QStringLiteral("SELECT Name FROM USERDATA WHERE ") + byName_, {name});
}

bool AccountStore::exists(const QVariant &name, const QVariant &password)
{
    return loginBalance(name, password).has_value();
}

std::optional<AccountStore::ProfileRow> AccountStore::profile(const QVariant &name, const QVariant &asker)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    const QString sql = QStringLiteral("SELECT %1, CASE WHEN %2 THEN 1 ELSE 0 END AS Own FROM USERDATA WHERE %2")
                            .arg(ProfileColumns, byName_);
    if (!query_.run(sql, {asker, name}))
        return std::nullopt;
    ProfileRow row;
    row.profile = {query_.gbk(QStringLiteral("Sex")),   query_.gbk(QStringLiteral("Age")),
                   query_.gbk(QStringLiteral("Email")), query_.gbk(QStringLiteral("Oicq")),
                   query_.gbk(QStringLiteral("Tel")),   query_.gbk(QStringLiteral("Handset"))};
    row.askedByOwner = query_.integer(QStringLiteral("Own")) == 1;
    return row;
}

QByteArray AccountStore::balanceText(const QVariant &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    query_.run(QStringLiteral("SELECT Counts FROM USERDATA WHERE ") + byName_, {name});
    return query_.gbk(QStringLiteral("Counts"));
}

std::optional<QString> AccountStore::counts(const QVariant &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    if (!query_.run(QStringLiteral("SELECT Counts FROM USERDATA WHERE ") + byName_, {name}))
        return std::nullopt;
    return query_.text(QStringLiteral("Counts"));
}

AccountStore::Totals AccountStore::totals()
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    query_.run(QStringLiteral("SELECT COUNT(*), SUM(Counts), SUM(Bonus) FROM USERDATA"));
    return {query_.text(0), query_.text(1), query_.text(2)};
}

QList<QSqlRecord> AccountStore::all()
{
    return query_.snapshot(QStringLiteral("SELECT Name, Counts, Bonus, %1 FROM USERDATA").arg(ProfileColumns));
}

QList<QSqlRecord> AccountStore::balances()
{
    return query_.snapshot(QStringLiteral("SELECT Name, Counts, Bonus FROM USERDATA ORDER BY Name"));
}

int AccountStore::create(const QVariant &name, const QVariant &password, const Profile &profile, qint64 counts)
{
    return query_.execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                              .arg(ProfileColumns),
                          QVariantList{name, password, counts} + profileValues(profile));
}

int AccountStore::updateProfile(const QVariant &name, const QVariant &password, const Profile &profile)
{
    const QString sql = QStringLiteral("UPDATE USERDATA SET Pswd = ?, Sex = ?, Age = ?, Email = ?, Oicq = ?, Tel = ?,"
                                       " Handset = ? WHERE ")
                        + byName_;
    return query_.execute(sql, QVariantList{password} + profileValues(profile) + QVariantList{name});
}

int AccountStore::setPassword(const QVariant &name, const QVariant &password)
{
    return query_.execute(QStringLiteral("UPDATE USERDATA SET Pswd = ? WHERE ") + byName_, {password, name});
}

int AccountStore::remove(const QVariant &name)
{
    return query_.execute(QStringLiteral("DELETE FROM USERDATA WHERE ") + byName_, {name});
}

AccountStore::Change AccountStore::setCounts(const QVariant &name, qint32 counts)
{
    return change(name, {0, counts, 0, MinCounts});
}

AccountStore::Change AccountStore::settle(const QVariant &name, qint32 reported, qint32 percent)
{
    const Change result = change(name, {0, reported, percent, MinCounts});
    if (result == Change::OutOfRange)
        throw outsideRange();
    return result;
}

AccountStore::Change AccountStore::credit(const QVariant &name, qint64 amount)
{
    return change(name, {1, amount, 0, MinCounts});
}

AccountStore::Change AccountStore::debit(const QVariant &name, qint64 amount)
{
    return change(name, {1, -amount, 0, 0});
}

AccountStore::Transfer AccountStore::transfer(const QVariant &source, const QVariant &target, qint64 amount)
{
    return inTransaction(query_.database(), [&](TransactionGuard &transaction) {
        const Move debit{1, -amount, 0, 0};
        if (move(source, debit) != 1) {
            transaction.rollback();
            return refusal(source, debit) == Change::Short ? Transfer::SourceShort : Transfer::NotChanged;
        }
        const Move credit{1, amount, 0, MinCounts};
        if (move(target, credit) != 1) {
            transaction.rollback();
            return refusal(target, credit) == Change::OutOfRange ? Transfer::TargetOutOfRange : Transfer::NotChanged;
        }
        return Transfer::Done;
    });
}

int AccountStore::move(const QVariant &name, const Move &how)
{
    return query_.execute(moveSql_, {how.keep, how.amount, how.percent, how.floor, name});
}

AccountStore::Change AccountStore::change(const QVariant &name, const Move &how)
{
    return move(name, how) > 0 ? Change::Done : refusal(name, how);
}

AccountStore::Change AccountStore::refusal(const QVariant &name, const Move &how)
{
    const std::optional<QString> stored = counts(name);
    if (!stored)
        return Change::NoAccount;
    if (how.floor >= 0 && how.keep * stored->toLongLong() + how.amount < how.floor)
        return Change::Short;
    return Change::OutOfRange;
}
