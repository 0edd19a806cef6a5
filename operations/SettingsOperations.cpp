#include "operations/SettingsOperations.h"

#include "common/SameSecret.h"
#include "common/WholeNumber.h"
#include "data/AdminStore.h"
#include "data/RoomStore.h"
#include "operations/AuditedChange.h"
#include "operations/OperatorDesk.h"

namespace SettingsOperations {

QStringList administrators()
{
    return AdminStore::numbers();
}

bool isPassword(OperatorDesk &desk, const QString &administrator, const QString &password)
{
    if (!AdminStore::numbers().contains(administrator))
        return false;
    return sameSecret(AdminStore(desk.query()).password(administrator).toUtf8(), password.toUtf8());
}

PasswordChange changePassword(OperatorDesk &desk, const Actor &actor, const QString &administrator,
                              const QString &current, const QString &newPassword, const QString &confirmation)
{
    if (current.isEmpty() || newPassword != confirmation)
        return {QStringLiteral("两次密码不符")};
    if (!isPassword(desk, administrator, current))
        return {QStringLiteral("密码错误")};
    setPassword(desk, actor, administrator, newPassword);
    return {QStringLiteral("密码修改成功"), true};
}

void setPassword(OperatorDesk &desk, const Actor &actor, const QString &administrator, const QString &password)
{
    OperatorAudit::record(
        desk.query(), actor, [&] { return AdminStore(desk.query()).setPassword(administrator, password); },
        [&](int) { return std::optional(OperatorAudit::administratorPassword(administrator)); });
}

ServerSettings stored(OperatorDesk &desk, qint64 port)
{
    ServerSettings row;
    RoomStore(desk.query()).load(port, row);
    return row;
}

QString savedValue(const ParameterEdit &edit, const char *label, Range range)
{
    if (edit.given == edit.shown)
        return edit.shown.isEmpty() ? QString() : QString::number(WholeNumber::toInt64(edit.shown));
    bool ok = false;
    const qint64 value = edit.given.toLongLong(&ok);
    if (!ok || !range.contains(value))
        throw ConversionError(QStringLiteral("%1须在 %2 到 %3 之间")
                                  .arg(QString::fromUtf8(label))
                                  .arg(range.minimum)
                                  .arg(range.maximum));
    return QString::number(value);
}

ParameterSave saveParameters(OperatorDesk &desk, const Actor &actor, qint64 port, const ParameterEdits &edits,
                             ServerSettings &settings)
{
    ServerSettings parameters = settings;
    parameters.BONUS = savedValue(edits.bonus, BonusLabel, BonusRange);
    parameters.COUNTS = savedValue(edits.counts, CountsLabel, CountsRange);
    parameters.NOPOINT = savedValue(edits.noPoint, NoPointLabel, NoPointRange);
    qint32 *switches[] = {&parameters.SYS1, &parameters.SYS2, &parameters.SYS3, &parameters.SYS4};
    for (int i = 0; i < 4; ++i)
        *switches[i] = edits.switches[i] ? 1 : 0;
    const int saved = OperatorAudit::record(
        desk.query(), actor, [&] { return RoomStore(desk.query()).save(port, parameters); },
        [&](int rows) -> std::optional<OperatorAudit::Entry> {
            if (rows != 1)
                return std::nullopt;
            return OperatorAudit::parametersSaved(port, parameters.BONUS, parameters.COUNTS, parameters.NOPOINT,
                                                  {parameters.SYS1, parameters.SYS2, parameters.SYS3, parameters.SYS4});
        });
    if (saved != 1)
        return {QStringLiteral("参数修改错误")};
    settings.SYS1 = parameters.SYS1;
    settings.SYS2 = parameters.SYS2;
    settings.SYS3 = parameters.SYS3;
    settings.SYS4 = parameters.SYS4;
    return {QStringLiteral("参数修改成功,重起后生效"), true};
}

} // namespace SettingsOperations
