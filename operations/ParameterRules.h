#pragma once
// The settings tab's rule for a room parameter that a front end writes:
// a changed value must lie in the parameter's range, and a value left as
// stored is written back as it is, even outside the range: a save never
// clamps a value into its range. Whatever the range, no save stores a
// value that no room could run with (ServerSettings::fault), which the
// room would refuse at its next start. The web console's page and kpdb's "set"
// keep it; the window's spin edits keep it by themselves.

#include "operations/SettingsOperations.h"

#include <functional>
#include <optional>

class QueryObject;

namespace SettingsOperations {

// The tab's labels of the parameters it shows, which its refusals name.
constexpr const char *BonusLabel = "百分率:";
constexpr const char *CountsLabel = "几点游戏:";
constexpr const char *NoPointLabel = "不计点桌数:";

// TABLES, which the tab does not show, and a switch given as a number.
constexpr Range TablesRange{0, ServerSettings::MaxTables};
constexpr Range SwitchRange{0, 1};

// The value a save writes for a parameter given as text: the stored value
// (none stays NULL) when the text is the stored one as the console shows it
// (ServerSettings::text), else the text's number when it lies in the range;
// nullopt when it does not.
std::optional<ServerSettings::Parameter> savedValue(const QString &given, const ServerSettings::Parameter &stored,
                                                    Range range);

// The refusal of a value outside its range, under the tab's label
// ("百分率:须在 0 到 10 之间").
QString rangeRefusal(const QString &label, Range range);

// The refusal of a save that would leave the port's row with a value no
// room could run with: change applied to the stored row, then check
// (ServerSettings::tablesFault or parameterFault). The refusal names the
// field under the tab's label where it has one. Nothing for a port without
// a row, whose save changes nothing.
std::optional<ParameterSave> refusal(QueryObject &query, qint64 port, const std::function<void(ServerSettings &)> &change,
                                     std::optional<ServerSettings::Fault> (ServerSettings::*check)() const);

// TABLES of the port's row, which the tab never saves: takes effect when
// the room starts again. Refused when the row's NOPOINT would lie above the
// new number of tables.
ParameterSave saveTables(QueryObject &query, const Actor &actor, qint64 port, qint32 tables);

} // namespace SettingsOperations
