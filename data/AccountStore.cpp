#include "data/AccountStore.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Statements.h"
#include "data/TransactionGuard.h"
#include "data/WriteOnce.h"

#include <QScopeGuard>

namespace {

const QString ProfileColumns = QStringLiteral("Sex, Age, Email, Oicq, Tel, Handset");

QVariantList profileValues(const Profile &profile)
{
    // Values are bound by position, so this order has to match ProfileColumns and the SET list in
    // updateProfile. Swapping two here would store, say, Tel under Oicq without an error.
    return {profile.Sex, profile.Age, profile.Email, profile.Oicq, profile.Tel, profile.Handset};
}

} // namespace

DatabaseError AccountStore::outsideRange()
{
    return DatabaseError(QStringLiteral("USERDATA: the new Counts or Bonus would lie outside 32 bits; nothing was written"));
}

AccountStore::AccountStore(QueryObject &query)
    : query_(query)
{
}

QString AccountStore::sql(const char *name)
{
    return Statements::one(query_.database().dialect(), QLatin1String(name));
}

std::optional<QByteArray> AccountStore::loginBalance(const QVariant &name, const QVariant &password)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    if (!query_.run(sql("account-login"), {name, password}))
        return std::nullopt;
    return query_.gbk(QStringLiteral("Counts"));
}

bool AccountStore::exists(const QVariant &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    return query_.run(sql("account-exists"), {name});
}

bool AccountStore::exists(const QVariant &name, const QVariant &password)
{
    return loginBalance(name, password).has_value();
}

std::optional<AccountStore::ProfileRow> AccountStore::profile(const QVariant &name, const QVariant &asker)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    if (!query_.run(sql("account-profile"), {asker, name}))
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
    query_.run(sql("account-counts"), {name});
    return query_.gbk(QStringLiteral("Counts"));
}

std::optional<QString> AccountStore::counts(const QVariant &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    if (!query_.run(sql("account-counts"), {name}))
        return std::nullopt;
    return query_.text(QStringLiteral("Counts"));
}

AccountStore::Totals AccountStore::totals()
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    // The results have no column names, so they are read by position.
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

QList<QSqlRecord> AccountStore::balancesOutside32Bits()
{
    return query_.snapshot(QStringLiteral("SELECT Name, Counts, Bonus FROM USERDATA"
                                          " WHERE Counts NOT BETWEEN ? AND ? OR Bonus NOT BETWEEN ? AND ? ORDER BY Name"),
                           {MinCounts, MaxCounts, MinCounts, MaxCounts});
}

int AccountStore::create(const QVariant &name, const QVariant &password, const Profile &profile, qint64 counts)
{
    // Nine values: name, password and counts, then the six profile fields. Bonus is not given a
    // value.
    return query_.execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                              .arg(ProfileColumns),
                          QVariantList{name, password, counts} + profileValues(profile));
}

int AccountStore::updateProfile(const QVariant &name, const QVariant &current, const QVariant &password,
                                const Profile &profile)
{
    return query_.execute(sql("account-update-profile"),
                          QVariantList{password} + profileValues(profile) + QVariantList{name, current});
}

int AccountStore::setPassword(const QVariant &name, const QVariant &password)
{
    return query_.execute(sql("account-set-password"), {password, name});
}

int AccountStore::remove(const QVariant &name)
{
    return query_.execute(sql("account-remove"), {name});
}

AccountStore::Change AccountStore::setCounts(const QVariant &name, qint32 counts)
{
    // keep 0 discards the old balance, and percent 0 means no fee even when the balance rises.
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
    // The floor of 0 is what stops an overdraft: 30 stored minus 50 gives -20, so no row is
    // written.
    return change(name, {1, -amount, 0, 0});
}

AccountStore::Transfer AccountStore::transfer(const QVariant &source, const QVariant &target, qint64 amount)
{
    return inTransaction(query_.database(), [&](TransactionGuard &transaction) {
        const Move debit{1, -amount, 0, 0};
        // Anything other than one row counts as failure, so a name matching several rows is rolled
        // back too, whereas change() accepts that.
        if (move(source, debit) != 1) {
            transaction.rollback();
            return refusal(source, debit) == Change::Short ? Transfer::SourceShort : Transfer::NotChanged;
        }
        const Move credit{1, amount, 0, MinCounts};
        if (move(target, credit) != 1) {
            // The rollback also undoes the source's debit, and it precedes refusal so that the
            // reason is read from the balances as they were.
            transaction.rollback();
            return refusal(target, credit) == Change::OutOfRange ? Transfer::TargetOutOfRange : Transfer::NotChanged;
        }
        return Transfer::Done;
    });
}

int AccountStore::move(const QVariant &name, const Move &how)
{
    const QString statement = sql("account-move");
    const QVariantList values{how.keep, how.amount, how.percent, how.floor, name, name};
    // A held write that is this one statement stores its identity with it.
    if (const std::optional<int> rows = WriteOnce::executeNoted(query_, statement, values))
        return *rows;
    return query_.execute(statement, values);
}

AccountStore::Change AccountStore::change(const QVariant &name, const Move &how)
{
    return move(name, how) > 0 ? Change::Done : refusal(name, how);
}

AccountStore::Change AccountStore::refusal(const QVariant &name, const Move &how)
{
    // This is a second statement, so another writer may have changed the row since the update; the
    // answer explains the refusal and does not guard the balance.
    const std::optional<QString> stored = counts(name);
    if (!stored)
        return Change::NoAccount;
    // Only a debit has a floor of 0 or above, so other moves fall through to OutOfRange. With 30
    // stored and amount -50 the sum is -20, which is Short. Empty text from a NULL balance
    // converts to 0, in line with the COALESCE in the update.
    if (how.floor >= 0 && how.keep * stored->toLongLong() + how.amount < how.floor)
        return Change::Short;
    return Change::OutOfRange;
}
