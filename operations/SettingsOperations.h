#pragma once
// The rules of the settings tab, shared by the window, the web console and
// kpdb: the administrator check, an administrator's password change with
// its checks in their order, and the save of the room parameters with what
// it changes in the running room.

#include "common/ServerSettings.h"
#include "operations/OperatorAudit.h"

#include <QString>
#include <QStringList>
#include <array>
#include <exception>
#include <functional>
#include <optional>

class OperatorDesk;

namespace SettingsOperations {

using Actor = OperatorAudit::Actor;

// The administrators "001" to "005", in order.
QStringList administrators();
// The password is the administrator's own: compared exactly, letter case
// included. False for a number that names no administrator.
bool isPassword(OperatorDesk &desk, const QString &administrator, const QString &password);
// The administrators whose password is not empty, in order; never the
// passwords.
QStringList administratorsWithPassword(OperatorDesk &desk);

struct PasswordChange
{
    QString message;
    bool changed = false;
};

// Checks the current password of the administrator and, when every check
// passes, stores the new one.
PasswordChange changePassword(OperatorDesk &desk, const Actor &actor, const QString &administrator,
                              const QString &current, const QString &newPassword, const QString &confirmation);
// Stores an administrator's password without the console's checks (kpdb's
// admin, whose caller checked the text).
void setPassword(OperatorDesk &desk, const Actor &actor, const QString &administrator, const QString &password);

// The range of a parameter's spin edit.
using Range = ServerSettings::Range;
constexpr Range BonusRange{0, 10};
constexpr Range CountsRange{0, 100};
constexpr Range NoPointRange{1, 10};
// TABLES, which the tab does not show, and a switch given as a number.
constexpr Range TablesRange{0, ServerSettings::MaxTables};
constexpr Range SwitchRange{0, 1};
// The tab's labels of the parameters it shows, which its refusals name.
constexpr const char *BonusLabel = "百分率:";
constexpr const char *CountsLabel = "几点游戏:";
constexpr const char *NoPointLabel = "不计点桌数:";

// The refusal of a value outside its range, under the tab's label
// ("百分率:须在 0 到 10 之间").
QString rangeRefusal(const QString &label, Range range);

// The port's SYSINI row as it is stored now; nullopt when the port has none.
std::optional<ServerSettings> stored(OperatorDesk &desk, qint64 port);

// A new room (kpdb's init): the tables the database lacks are made, then in
// one transaction the port's row is inserted and alongside() runs; a
// failure it throws leaves no row. False, and nothing inserted, when the
// port has a room already: a room is never overwritten.
bool addRoom(OperatorDesk &desk, qint64 port, const ServerSettings &settings, const std::function<void()> &alongside);

// A parameter as a save is asked for it: the value the operator was shown
// (as loaded, or as last saved; none for an empty column) and the text
// given now.
struct ParameterEdit
{
    ServerSettings::Parameter shown;
    QString given;
};

// What a save is asked to write: BONUS, COUNTS, NOPOINT and the switches
// SYS1 to SYS4 (0 or 1 from a check box; kpdb writes a stored value back as
// it is).
struct ParameterEdits
{
    ParameterEdit bonus, counts, noPoint;
    std::array<qint32, 4> switches{};
};

// The save rule, for every front end (the settings tab, the web console,
// kpdb's set): a parameter given as it was shown (ServerSettings::text) is
// written back as stored, even outside its range, and none stays NULL; a
// changed one must be a whole number in its range. The value a save writes;
// nullopt when a changed value is refused.
std::optional<ServerSettings::Parameter> savedValue(const ParameterEdit &edit, Range range);

struct ParameterSave
{
    QString message;
    bool saved = false;
    // Set when the save was refused, before anything was written, for a
    // value that no room could run with (ServerSettings::fault).
    std::optional<ServerSettings::Fault> fault = std::nullopt;
};

// Writes the parameters on the port's SYSINI row by the save rule (a
// refused value is a ConversionError with its rangeRefusal, and nothing is
// written); when exactly that row changed, the switches of the running room
// take the saved values at once (the other parameters only at the next
// start). Whatever the ranges, a save that would leave the row with a
// NOPOINT, COUNTS or BONUS no room could run with (ServerSettings::
// parameterFault, NOPOINT against the stored TABLES) is refused, also for a
// value written back as stored: its message is the field's rangeRefusal
// under the tab's label, with the fault.
ParameterSave saveParameters(OperatorDesk &desk, const Actor &actor, qint64 port, const ParameterEdits &edits,
                             ServerSettings &settings);

// saveParameters() on a desk's lane, which must not touch the running room:
// it starts from a copy of the room's settings and keeps the switches it
// saved there; the view applies them to the running room on its own thread
// (takeSwitches) once the save is answered as saved.
struct LaneSave
{
    ParameterSave save;
    ServerSettings settings;
};
LaneSave saveOnLane(OperatorDesk &lane, const Actor &actor, qint64 port, const ParameterEdits &edits,
                    ServerSettings settings);
// The switches SYS1 to SYS4 of saved, in the running room's settings.
void takeSwitches(ServerSettings &running, const ServerSettings &saved);

// What a room reads as it starts, on a desk's lane: the port's row, loaded
// field by field into a copy of the room's settings (the fields read before
// a read that failed stand), and, for a row that a room can run with,
// whether this program may write the database. The room's thread takes the
// fields in two steps, as the load reads them: the texts (TABLES, the
// parameters, the name), then the switches.
struct StartRead
{
    bool found = false;
    // The settings as they stood once the texts were in; none when a read
    // before them failed.
    std::optional<ServerSettings> texts;
    // The settings as the load left them.
    ServerSettings settings;
    // What the load threw, then what the write check threw; null when it
    // passed or did not run.
    std::exception_ptr loadFailure;
    std::exception_ptr writeFailure;
};
StartRead readAtStart(OperatorDesk &lane, qint64 port, ServerSettings settings);

// TABLES of the port's row, which the tab never saves: takes effect when
// the room starts again. Refused like a save of the parameters when the
// stored NOPOINT would lie above it.
ParameterSave saveTables(OperatorDesk &desk, const Actor &actor, qint64 port, qint32 tables);

} // namespace SettingsOperations
