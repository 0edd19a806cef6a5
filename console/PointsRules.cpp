/*
 * Decides whether a points change may be offered to the operator, and supplies the question and
 * the messages around it. A check looks at accounts as displayed and gives back a refusal or a
 * pass; once the store has run its statement, its result is turned into a message or into nothing.
 * No state is kept and no database is touched here, so a pass is provisional: the store tests the
 * stored row again.
 */
#include "console/PointsRules.h"

#include "console/WholeNumber.h"

namespace PointsRules {

namespace {
const QString NoAmount = QStringLiteral("请填写点数");
const QString UserShort = QStringLiteral("该用户点数不足，不能进行此操作");
const QString SourceShort = QStringLiteral("源用户点数不足，不能进行此操作");

Check refuse(const QString &text)
{
    return Check{text};
}

// The amount when one is entered and the balance shown covers it.
Check affordable(const QString &amount, const Account &from, const QString &shortText)
{
    // This test comes before the conversion because toInt32 throws on empty text, which would
    // replace the refusal with a ConversionError.
    if (amount.isEmpty())
        return refuse(NoAmount);
    const qint32 value = WholeNumber::toInt32(amount);
    // An equal balance passes: with "500" shown, 500 is allowed and 501 refused.
    if (WholeNumber::toInt32(from.shown) < value)
        return refuse(shortText);
    return Check{QString(), value};
}
} // namespace

Check checkAdd(const Account &user, const QString &amount)
{
    if (!user.found)
        return refuse(QStringLiteral("用户名不存在"));
    if (amount.isEmpty())
        return refuse(NoAmount);
    // Passes with amount 0, since the text is not converted yet; malformed text surfaces in
    // amountToAdd.
    return Check{};
}

qint64 amountToAdd(const QString &amount)
{
    return WholeNumber::toInt64(amount);
}

Check checkSubtract(const Account &user, const QString &amount)
{
    if (!user.found)
        return refuse(QStringLiteral("用户名不存在"));
    return affordable(amount, user, UserShort);
}

Check checkTransfer(const Account &source, const Account &target, const QString &amount)
{
    if (!source.found)
        return refuse(QStringLiteral("源用户名不存在"));
    if (!target.found)
        return refuse(QStringLiteral("目标用户名不存在"));
    // The server's own comparison is exact: names differing in case pass.
    if (source.name == target.name)
        return refuse(QStringLiteral("源用户名不能和目标用户名相同"));
    return affordable(amount, source, SourceShort);
}

QString askAdd()
{
    return QStringLiteral("确实要加上吗？");
}

QString askSubtract()
{
    return QStringLiteral("确实要减去吗？");
}

QString askTransfer()
{
    return QStringLiteral("确实要转移吗？");
}

std::optional<QString> changeMessage(PointsStore::Change change)
{
    switch (change) {
    case PointsStore::Change::Short:
        // The shown balance was stale: the row holds less by now.
        return UserShort;
    case PointsStore::Change::OutOfRange:
        return QStringLiteral("加上后该用户点数将超过 2147483647，不能进行此操作");
    // Naming these cases instead of using a default lets a compiler warn when Change gains a
    // value.
    case PointsStore::Change::Done:
    case PointsStore::Change::NoAccount:
        break;
    }
    return std::nullopt;
}

std::optional<QString> transferMessage(PointsStore::Transfer transfer)
{
    switch (transfer) {
    case PointsStore::Transfer::SourceShort:
        return SourceShort;
    case PointsStore::Transfer::TargetOutOfRange:
        return QStringLiteral("转移后目标用户点数将超过 2147483647，不能进行此操作");
    case PointsStore::Transfer::Done:
    case PointsStore::Transfer::NotChanged:
        break;
    }
    return std::nullopt;
}

} // namespace PointsRules
