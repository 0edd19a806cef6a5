#pragma once
// The rules of the settings tab, shared by the window and the web console:
// an administrator's password change with its checks in their order, and the
// save of the room parameters with what it changes in the running room.

#include "common/ServerSettings.h"
#include "operations/OperatorAudit.h"

#include <QString>

class QueryObject;

namespace SettingsOperations {

struct PasswordChange
{
    QString message;
    bool changed = false;
};

using Actor = OperatorAudit::Actor;

// Checks the current password of the administrator and, when every check
// passes, stores the new one.
PasswordChange changePassword(QueryObject &query, const Actor &actor, const QString &administrator,
                              const QString &current, const QString &newPassword, const QString &confirmation);
// Stores an administrator's password without the console's checks (kpdb's
// admin, whose caller checked the text).
void setPassword(QueryObject &query, const Actor &actor, const QString &administrator, const QString &password);

// The range of a parameter's spin edit.
using Range = ServerSettings::Range;
constexpr Range BonusRange{0, 10};
constexpr Range CountsRange{0, 100};
constexpr Range NoPointRange{1, 10};

struct ParameterSave
{
    QString message;
    bool saved = false;
    // Set when the save was refused, before anything was written, for a
    // value that no room could run with (ServerSettings::fault).
    std::optional<ServerSettings::Fault> fault = std::nullopt;
};

// Writes the parameters on the port's SYSINI row; when exactly that row
// changed, the switches of the running room take the saved values at once
// (the other parameters only at the next start).
// The parameters are those of RoomStore::save: BONUS, COUNTS, NOPOINT (none
// writes NULL back) and the four switches. A NOPOINT, COUNTS or BONUS that
// no room could run with is refused, also when it is the value stored:
// the refusal names the parameter under the tab's label with its range.
ParameterSave saveParameters(QueryObject &query, const Actor &actor, qint64 port, const ServerSettings &parameters,
                             ServerSettings &settings);

} // namespace SettingsOperations
