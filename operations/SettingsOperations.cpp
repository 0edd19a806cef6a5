#include "operations/SettingsOperations.h"

#include "data/AdminStore.h"
#include "data/RoomStore.h"
#include "operations/ParameterRules.h"

namespace SettingsOperations {

PasswordChange changePassword(QueryObject &query, const Actor &actor, const QString &administrator,
                              const QString &current, const QString &newPassword, const QString &confirmation)
{
    if (current.isEmpty() || newPassword != confirmation)
        return {QStringLiteral("两次密码不符")};
    if (AdminStore(query).password(administrator) != current)
        return {QStringLiteral("密码错误")};
    setPassword(query, actor, administrator, newPassword);
    return {QStringLiteral("密码修改成功"), true};
}

void setPassword(QueryObject &query, const Actor &actor, const QString &administrator, const QString &password)
{
    OperatorAudit::record(
        query, actor, [&] { return AdminStore(query).setPassword(administrator, password); },
        [&](int) { return std::optional(OperatorAudit::administratorPassword(administrator)); });
}

ParameterSave saveParameters(QueryObject &query, const Actor &actor, qint64 port, const ServerSettings &parameters,
                             ServerSettings &settings)
{
    const auto written = [&parameters](ServerSettings &row) {
        row.BONUS = parameters.BONUS;
        row.COUNTS = parameters.COUNTS;
        row.NOPOINT = parameters.NOPOINT;
    };
    if (auto refused = refusal(query, port, written, &ServerSettings::parameterFault))
        return *refused;
    const int saved = OperatorAudit::record(
        query, actor, [&] { return RoomStore(query).save(port, parameters); },
        [&](int rows) -> std::optional<OperatorAudit::Entry> {
            if (rows != 1)
                return std::nullopt;
            return OperatorAudit::parametersSaved(port, ServerSettings::text(parameters.BONUS),
                                                  ServerSettings::text(parameters.COUNTS),
                                                  ServerSettings::text(parameters.NOPOINT),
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
