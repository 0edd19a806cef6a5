#include "data/AccountStore.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Schema.h"

#include <QScopeGuard>
#include <limits>

namespace {
constexpr qint64 Int32Min = std::numeric_limits<qint32>::min();
constexpr qint64 Int32Max = std::numeric_limits<qint32>::max();

// A range test the database makes on the value it is about to write, so that
// an increment never leaves 32 bits on a backend with wider integers.
QString within32Bits(const QString &expression)
{
    return QStringLiteral("(%1) BETWEEN %2 AND %3").arg(expression).arg(Int32Min).arg(Int32Max);
}

DatabaseError outside32Bits(const char *column)
{
    return DatabaseError(QStringLiteral("USERDATA: the new %1 would lie outside 32 bits; nothing was written")
                             .arg(QLatin1String(column)));
}

void requireInt32(qint64 value, const char *column)
{
    if (value < Int32Min || value > Int32Max)
        throw outside32Bits(column);
}

const QString ProfileColumns = QStringLiteral("Sex, Age, Email, Oicq, Tel, Handset");

QVariantList profileValues(const Profile &profile)
{
    return {profile.Sex, profile.Age, profile.Email, profile.Oicq, profile.Tel, profile.Handset};
}
} // namespace

QString AccountStore::byName() const
{
    return Schema::caselessEquals("Name");
}

std::optional<QByteArray> AccountStore::loginBalance(const QByteArray &name, const QByteArray &password)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    const QString sql = QStringLiteral("SELECT Counts FROM USERDATA WHERE %1 AND %2")
                            .arg(byName(), Schema::caselessEquals("Pswd"));
    if (!query_.run(sql, {name, password}))
        return std::nullopt;
    return query_.gbk(QStringLiteral("Counts"));
}

bool AccountStore::exists(const QByteArray &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    return query_.run(QStringLiteral("SELECT Name FROM USERDATA WHERE %1").arg(byName()), {name});
}

bool AccountStore::exists(const QByteArray &name, const QByteArray &password)
{
    return loginBalance(name, password).has_value();
}

int AccountStore::create(const QByteArray &name, const QByteArray &password, const Profile &profile)
{
    return query_.execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, %1) VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?)")
                              .arg(ProfileColumns),
                          QVariantList{name, password} + profileValues(profile));
}

int AccountStore::updateProfile(const QByteArray &name, const QByteArray &password, const Profile &profile)
{
    const QString sql = QStringLiteral("UPDATE USERDATA SET Pswd = ?, Sex = ?, Age = ?, Email = ?, Oicq = ?, Tel = ?,"
                                       " Handset = ? WHERE %1")
                            .arg(byName());
    return query_.execute(sql, QVariantList{password} + profileValues(profile) + QVariantList{name});
}

std::optional<AccountStore::ProfileRow> AccountStore::profile(const QByteArray &name, const QByteArray &asker)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    const QString sql = QStringLiteral("SELECT %1, CASE WHEN %2 THEN 1 ELSE 0 END AS Own FROM USERDATA WHERE %2")
                            .arg(ProfileColumns, byName());
    if (!query_.run(sql, {asker, name}))
        return std::nullopt;
    ProfileRow row;
    row.profile = {query_.gbk(QStringLiteral("Sex")),   query_.gbk(QStringLiteral("Age")),
                   query_.gbk(QStringLiteral("Email")), query_.gbk(QStringLiteral("Oicq")),
                   query_.gbk(QStringLiteral("Tel")),   query_.gbk(QStringLiteral("Handset"))};
    row.askedByOwner = query_.integer(QStringLiteral("Own")) == 1;
    return row;
}

QByteArray AccountStore::balanceText(const QByteArray &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    query_.run(QStringLiteral("SELECT Counts FROM USERDATA WHERE %1").arg(byName()), {name});
    return query_.gbk(QStringLiteral("Counts"));
}

qint32 AccountStore::balanceForUpdate(const QByteArray &name)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    query_.run(QStringLiteral("SELECT Counts FROM USERDATA WHERE %1%2")
                   .arg(byName(), QLatin1String(Schema::forUpdate(query_.database()))),
               {name});
    return query_.integer32(QStringLiteral("Counts"));
}

int AccountStore::setCounts(const QByteArray &name, qint64 counts)
{
    requireInt32(counts, "Counts");
    return query_.execute(QStringLiteral("UPDATE USERDATA SET Counts = ? WHERE %1").arg(byName()), {counts, name});
}

int AccountStore::settle(const QByteArray &name, qint64 counts, qint64 fee)
{
    requireInt32(counts, "Counts");
    const QString sql = QStringLiteral("UPDATE USERDATA SET Counts = ?, Bonus = COALESCE(Bonus, 0) + ? WHERE %1 AND %2")
                            .arg(byName(), within32Bits(QStringLiteral("COALESCE(Bonus, 0) + ?")));
    return executeGuarded(sql, {counts, fee, name, fee}, name, "Bonus");
}

int AccountStore::raiseCounts(const QByteArray &name, qint64 amount)
{
    const QString sql = QStringLiteral("UPDATE USERDATA SET Counts = COALESCE(Counts, 0) + ? WHERE %1 AND %2")
                            .arg(byName(), within32Bits(QStringLiteral("COALESCE(Counts, 0) + ?")));
    return executeGuarded(sql, {amount, name, amount}, name, "Counts");
}

int AccountStore::setPassword(const QByteArray &name, const QByteArray &password)
{
    return query_.execute(QStringLiteral("UPDATE USERDATA SET Pswd = ? WHERE %1").arg(byName()), {password, name});
}

int AccountStore::remove(const QByteArray &name)
{
    return query_.execute(QStringLiteral("DELETE FROM USERDATA WHERE %1").arg(byName()), {name});
}

int AccountStore::executeGuarded(const QString &sql, const QVariantList &values, const QByteArray &name,
                                 const char *column)
{
    const int rows = query_.execute(sql, values);
    // No row changed although the account is there: the range test refused.
    if (rows == 0 && exists(name))
        throw outside32Bits(column);
    return rows;
}
