/*
 * Decides what a save of a room parameter may write and words the refusal when it may not.
 * savedValue() judges one field's text against a range, while refusal() tries a change on a loaded
 * copy of the port's row and lets a ServerSettings check judge the result. saveTables() asks
 * refusal() first and writes through OperatorAudit::record only when nothing was refused.
 */
#include "operations/ParameterRules.h"

#include "data/RoomStore.h"

#include <QHash>

namespace SettingsOperations {

std::optional<ServerSettings::Parameter> savedValue(const QString &given, const ServerSettings::Parameter &stored,
                                                    Range range)
{
    // Compared as text before any parsing: with a range of 0 to 10, a stored 15 whose text comes
    // back unchanged is kept, while 15 typed over a stored 5 gives nullopt.
    if (given == ServerSettings::text(stored))
        return stored;
    bool ok = false;
    const qint64 value = given.toLongLong(&ok);
    if (!ok || !range.contains(value))
        return std::nullopt;
    return ServerSettings::Parameter(qint32(value));
}

QString rangeRefusal(const QString &label, Range range)
{
    return QStringLiteral("%1须在 %2 到 %3 之间").arg(label).arg(range.minimum).arg(range.maximum);
}

std::optional<ParameterSave> refusal(QueryObject &query, qint64 port, const std::function<void(ServerSettings &)> &change,
                                     std::optional<ServerSettings::Fault> (ServerSettings::*check)() const)
{
    // A local copy: change alters this and never the stored row.
    ServerSettings row;
    if (!RoomStore(query).load(port, row))
        return std::nullopt;
    change(row);
    const std::optional<ServerSettings::Fault> fault = (row.*check)();
    if (!fault)
        return std::nullopt;
    const QHash<QString, const char *> labels{{QStringLiteral("NOPOINT"), NoPointLabel},
                                              {QStringLiteral("COUNTS"), CountsLabel},
                                              {QStringLiteral("BONUS"), BonusLabel}};
    // Null for a column without a label here; the refusal then names the column itself.
    const char *label = labels.value(fault->column);
    return ParameterSave{rangeRefusal(label ? QString::fromUtf8(label) : fault->column + QLatin1Char(':'), fault->range),
                         false, fault};
}

ParameterSave saveTables(QueryObject &query, const Actor &actor, qint64 port, qint32 tables)
{
    if (auto refused = refusal(query, port, [tables](ServerSettings &row) { row.TABLES = tables; },
                               &ServerSettings::tablesFault))
        return *refused;
    const int saved = OperatorAudit::record(
        query, actor, [&] { return RoomStore(query).saveTables(port, tables); },
        [&](int rows) -> std::optional<OperatorAudit::Entry> {
            // No row changed means no audit entry, and the caller gets the error text below.
            if (rows != 1)
                return std::nullopt;
            return OperatorAudit::tablesSaved(port, tables);
        });
    if (saved != 1)
        return {QStringLiteral("参数修改错误")};
    return {QStringLiteral("参数修改成功,重起后生效"), true};
}

} // namespace SettingsOperations
