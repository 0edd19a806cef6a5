/*
 * Serves the settings tab and the room's start: administrator passwords, reading and adding a
 * room's row, and saving its parameters. A parameter save goes through savedValue() for each
 * edited number, then refusal() for the row as a whole, and then the audited write. Saves report
 * by a ParameterSave, but a number outside its range leaves saveParameters() as a ConversionError.
 * After a successful save the switches alone are carried into the caller's settings. Functions
 * that use desk.query() or desk.database() need a lane's desk or one with its own query object.
 */
#include "operations/SettingsOperations.h"

#include "common/SameSecret.h"
#include "common/WholeNumber.h"
#include "data/AdminStore.h"
#include "data/Database.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
#include "operations/AuditedChange.h"
#include "operations/OperatorDesk.h"

#include <QHash>

namespace SettingsOperations {

QStringList administrators()
{
    return AdminStore::numbers();
}

bool isPassword(OperatorDesk &desk, const QString &administrator, const QString &password)
{
    // A name outside the fixed list is turned down without a query.
    if (!AdminStore::numbers().contains(administrator))
        return false;
    return sameSecret(AdminStore(desk.query()).password(administrator).toUtf8(), password.toUtf8());
}

PasswordChange changePassword(OperatorDesk &desk, const Actor &actor, const QString &administrator,
                              const QString &current, const QString &newPassword, const QString &confirmation)
{
    // An empty current password gets the same answer as two new ones that differ, before the
    // stored password is read.
    if (current.isEmpty() || newPassword != confirmation)
        return {QStringLiteral("两次密码不符")};
    if (!isPassword(desk, administrator, current))
        return {QStringLiteral("密码错误")};
    setPassword(desk, actor, administrator, newPassword);
    return {QStringLiteral("密码修改成功"), true};
}

// Does not ask for the current password; changePassword() checks it before calling here. The audit
// entry is built from the administrator alone, so the password does not get into it.
void setPassword(OperatorDesk &desk, const Actor &actor, const QString &administrator, const QString &password)
{
    OperatorAudit::record(
        desk, actor, [&] { return AdminStore(desk.query()).setPassword(administrator, password); },
        [&](int) { return std::optional(OperatorAudit::administratorPassword(administrator)); });
}

QStringList administratorsWithPassword(OperatorDesk &desk)
{
    return AdminStore(desk.query()).withPassword();
}

// Failures are returned as exception pointers instead of thrown, so the caller learns which step
// failed and still gets what was read. settings comes by value: the lane fills its own copy and
// leaves the caller's object alone.
StartRead readAtStart(OperatorDesk &lane, qint64 port, ServerSettings settings)
{
    StartRead read;
    try {
        // The callback copies the settings as they stand at the moment load() calls it, so texts
        // keeps them even if load() throws afterwards.
        read.found = RoomStore(lane.query()).load(port, settings, [&] { read.texts = settings; });
    } catch (...) {
        read.loadFailure = std::current_exception();
    }
    read.settings = settings;
    // A room that cannot work is refused before the write check: it would
    // not write anyway.
    if (read.loadFailure || !read.found || settings.fault())
        return read;
    // Caught apart from the load: a database that can be read but not written still yields the
    // settings, with writeFailure set beside them.
    try {
        lane.database().checkWritable();
    } catch (...) {
        read.writeFailure = std::current_exception();
    }
    return read;
}

std::optional<ServerSettings> stored(OperatorDesk &desk, qint64 port)
{
    ServerSettings row;
    if (!RoomStore(desk.query()).load(port, row))
        return std::nullopt;
    return row;
}

bool addRoom(OperatorDesk &desk, qint64 port, const ServerSettings &settings, const std::function<void()> &alongside)
{
    Database &database = desk.database();
    // Comes before the transaction because exists() and insert() below rely on the schema being
    // there.
    Schema::createMissing(database);
    RoomStore rooms(desk.query());
    return inTransaction(database, [&](TransactionGuard &) {
        // Checked in the same transaction as the insert. A port that already has a row is left as
        // it is, and alongside() is not called.
        if (rooms.exists(port))
            return false;
        rooms.insert(port, settings);
        // Runs before the transaction ends, so what it writes on this database belongs to the same
        // unit as the room's row. It must hold a callable: an empty std::function throws here,
        // after the insert.
        alongside();
        return true;
    });
}

QString rangeRefusal(const QString &label, Range range)
{
    return QStringLiteral("%1须在 %2 到 %3 之间").arg(label).arg(range.minimum).arg(range.maximum);
}

// With a range of 0 to 10, a shown 15 left alone comes back as 15, a typed 7 gives 7 and a typed
// 11 gives nullopt. Text that is no number, or too long for 64 bits, gives nullopt as well.
std::optional<ServerSettings::Parameter> savedValue(const ParameterEdit &edit, Range range)
{
    if (edit.given == ServerSettings::text(edit.shown))
        return edit.shown;
    bool ok = false;
    // Read in 64 bits so that a number beyond 32 bits is held against the range at its true size;
    // the cast below relies on the range itself lying within 32 bits.
    const qint64 value = edit.given.toLongLong(&ok);
    if (!ok || !range.contains(value))
        return std::nullopt;
    return ServerSettings::Parameter(qint32(value));
}

namespace {
// Turns savedValue()'s nullopt into an exception, which ends saveParameters() before it has read
// or written a row.
ServerSettings::Parameter checkedValue(const ParameterEdit &edit, const char *label, Range range)
{
    const std::optional<ServerSettings::Parameter> value = savedValue(edit, range);
    if (!value)
        throw ConversionError(rangeRefusal(QString::fromUtf8(label), range));
    return *value;
}

// The port's row is expected to change exactly once; a count of 0, as for a port without a row,
// becomes the error text.
ParameterSave saved(int rows)
{
    if (rows != 1)
        return {QStringLiteral("参数修改错误")};
    return {QStringLiteral("参数修改成功,重起后生效"), true};
}

// The refusal of a save that would leave the port's row with a value no
// room could run with: change applied to the stored row, then check
// (ServerSettings::tablesFault or parameterFault). Nothing for a port
// without a row, whose save changes nothing.
std::optional<ParameterSave> refusal(OperatorDesk &desk, qint64 port, const std::function<void(ServerSettings &)> &change,
                                     std::optional<ServerSettings::Fault> (ServerSettings::*check)() const)
{
    std::optional<ServerSettings> row = stored(desk, port);
    if (!row)
        return std::nullopt;
    // Applied to the copy that stored() returned, so a refused change leaves no trace in the
    // database.
    change(*row);
    const std::optional<ServerSettings::Fault> fault = (*row.*check)();
    if (!fault)
        return std::nullopt;
    const QHash<QString, const char *> labels{{QStringLiteral("NOPOINT"), NoPointLabel},
                                              {QStringLiteral("COUNTS"), CountsLabel},
                                              {QStringLiteral("BONUS"), BonusLabel}};
    // Null for a column without a label of its own; the message then uses the column's name.
    const char *label = labels.value(fault->column);
    return ParameterSave{rangeRefusal(label ? QString::fromUtf8(label) : fault->column + QLatin1Char(':'), fault->range),
                         false, fault};
}

// The entry of a save that changed exactly the port's row.
auto whenOneRow(const std::function<OperatorAudit::Entry()> &entry)
{
    // Calls entry only once the row count is known to be 1; otherwise nullopt leaves the save
    // without an audit entry.
    return [entry](int rows) { return rows == 1 ? std::optional(entry()) : std::nullopt; };
}
} // namespace

ParameterSave saveParameters(OperatorDesk &desk, const Actor &actor, qint64 port, const ParameterEdits &edits,
                             ServerSettings &settings)
{
    // Starts as a copy, so the caller's settings stay untouched if a check throws, the save is
    // refused or no row changes.
    ServerSettings parameters = settings;
    // Checked in this order, so with several bad fields the exception names the first one.
    parameters.BONUS = checkedValue(edits.bonus, BonusLabel, BonusRange);
    parameters.COUNTS = checkedValue(edits.counts, CountsLabel, CountsRange);
    parameters.NOPOINT = checkedValue(edits.noPoint, NoPointLabel, NoPointRange);
    parameters.SYS1 = edits.switches[0];
    parameters.SYS2 = edits.switches[1];
    parameters.SYS3 = edits.switches[2];
    parameters.SYS4 = edits.switches[3];
    // Puts just the three numbers on the stored row, so the check judges them beside the row's
    // other stored values, such as TABLES.
    const auto written = [&parameters](ServerSettings &row) {
        row.BONUS = parameters.BONUS;
        row.COUNTS = parameters.COUNTS;
        row.NOPOINT = parameters.NOPOINT;
    };
    if (auto refused = refusal(desk, port, written, &ServerSettings::parameterFault))
        return *refused;
    const ParameterSave save = saved(OperatorAudit::record(
        desk, actor, [&] { return RoomStore(desk.query()).save(port, parameters); }, whenOneRow([&] {
            return OperatorAudit::parametersSaved(port, ServerSettings::text(parameters.BONUS),
                                                  ServerSettings::text(parameters.COUNTS),
                                                  ServerSettings::text(parameters.NOPOINT),
                                                  {parameters.SYS1, parameters.SYS2, parameters.SYS3, parameters.SYS4});
        })));
    // BONUS, COUNTS and NOPOINT are not copied back: as the success text says, they take effect at
    // the next start, so settings keeps the old numbers for them.
    if (save.saved)
        takeSwitches(settings, parameters);
    return save;
}

// Works on its own copy of the settings and returns it with the result, so the lane never touches
// the room's object. The switches can then be carried over with takeSwitches() once the answer is
// back.
LaneSave saveOnLane(OperatorDesk &lane, const Actor &actor, qint64 port, const ParameterEdits &edits,
                    ServerSettings settings)
{
    const ParameterSave save = saveParameters(lane, actor, port, edits, settings);
    return {save, settings};
}

void takeSwitches(ServerSettings &running, const ServerSettings &saved)
{
    running.SYS1 = saved.SYS1;
    running.SYS2 = saved.SYS2;
    running.SYS3 = saved.SYS3;
    running.SYS4 = saved.SYS4;
}

ParameterSave saveTables(OperatorDesk &desk, const Actor &actor, qint64 port, qint32 tables)
{
    // Only TABLES is replaced on the copy, so the new number is judged against the other values
    // already stored for the port.
    if (auto refused = refusal(desk, port, [tables](ServerSettings &row) { row.TABLES = tables; },
                               &ServerSettings::tablesFault))
        return *refused;
    return saved(OperatorAudit::record(
        desk, actor, [&] { return RoomStore(desk.query()).saveTables(port, tables); },
        whenOneRow([&] { return OperatorAudit::tablesSaved(port, tables); })));
}

} // namespace SettingsOperations
