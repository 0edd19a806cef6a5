/*
 * Both functions return a text for the operator and a flag that stays false on every early return,
 * so callers tell success by the flag and not by the text.
 */
#include "operations/SettingsOperations.h"

#include "data/AdminStore.h"
#include "data/RoomStore.h"

namespace SettingsOperations {

PasswordChange changePassword(QueryObject &query, const QString &administrator, const QString &current,
                              const QString &newPassword, const QString &confirmation)
{
    // An empty current password gets the same mismatch text, before the store is asked.
    if (current.isEmpty() || newPassword != confirmation)
        return {QStringLiteral("两次密码不符")};
    AdminStore administrators(query);
    if (administrators.password(administrator) != current)
        return {QStringLiteral("密码错误")};
    administrators.setPassword(administrator, newPassword);
    return {QStringLiteral("密码修改成功"), true};
}

ParameterSave saveParameters(QueryObject &query, qint64 port, const ServerSettings &parameters,
                             ServerSettings &settings)
{
    if (RoomStore(query).save(port, parameters) != 1)
        return {QStringLiteral("参数修改错误")};
    // Reached only when exactly one row was written, so the running switches never get ahead of
    // the stored ones.
    settings.SYS1 = parameters.SYS1;
    settings.SYS2 = parameters.SYS2;
    settings.SYS3 = parameters.SYS3;
    settings.SYS4 = parameters.SYS4;
    return {QStringLiteral("参数修改成功,重起后生效"), true};
}

} // namespace SettingsOperations
