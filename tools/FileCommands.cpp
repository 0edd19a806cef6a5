// Whole databases: a backup as a JSON document and its load into any
// backend, and the conversion of an existing room's Jet file.

#include "tools/Commands.h"

#include "migrate/JetImport.h"
#include "migrate/MdbJetSource.h"
#include "migrate/RoomDump.h"
#include "operations/OperationError.h"
#include "operations/OperatorDesk.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <memory>

namespace {

// Throws on every path, so callers need no return after it. All faults go into one message, a line
// each below their count, so the source can be mended in one go.
[[noreturn]] void refuseFaults(const QString &source, const QStringList &faults)
{
    QString text = QStringLiteral("%1 has %2 faulty rows or values; nothing was written:").arg(source).arg(faults.size());
    for (const QString &fault : faults)
        text += QStringLiteral("\n  ") + fault;
    throw Failure{text};
}

// Checks every row, then writes them all in one transaction, and compares
// the rows the database then holds with the rows given, table by table; the
// rows written per table. Without replace a room that holds data is
// refused; replaceOption names the option that would replace it, if any.
QMap<QString, qint64> writeRoom(Invocation &invocation, const RoomDump::Tables &tables, const QString &source,
                                bool replace, const QString &replaceOption = {})
{
    // Checked before the file is made and the database opened, so faulty input leaves no new,
    // empty SQLite file behind.
    const QStringList faults = RoomDump::check(tables);
    if (!faults.isEmpty())
        refuseFaults(source, faults);
    // Must precede desk(), which opens the database at its first use.
    createMissingSqliteFile(invocation);
    Database &database = invocation.desk().database();
    if (RoomDump::holdsRoomData(database)) {
        if (!replace)
            throw Failure{QStringLiteral("the database already holds accounts, cards or log entries; nothing was written%1")
                              .arg(replaceOption.isEmpty() ? QString() : QStringLiteral(" (%1 replaces them)").arg(replaceOption))};
        invocation.confirm(QStringLiteral("the database holds accounts, cards or log entries"),
                           QStringLiteral("Replace them with those of %1?").arg(source));
    }
    RoomDump::write(database, tables);
    // Only the numbers of rows are compared, not their contents. This follows the write, so a
    // difference is reported with both counts and without the words "nothing was written".
    const QMap<QString, qint64> written = RoomDump::rowCounts(database);
    for (const QString &table : RoomDump::tableNames()) {
        const qint64 given = tables.value(table).size();
        if (written.value(table) != given)
            throw Failure{QStringLiteral("%1: %2 rows read but %3 in the database").arg(table).arg(given).arg(written.value(table))};
    }
    return written;
}

// The document is built in memory before the output is opened, so a database that cannot be read
// leaves an existing FILE as it was. Without FILE the raw JSON goes to standard output and the
// function returns before its closing message, which would otherwise land behind the document.
void dump(Invocation &invocation)
{
    const QByteArray json = RoomDump::toJson(RoomDump::read(invocation.desk().database()));
    const QString path = invocation.argument(0);
    if (path.isEmpty()) {
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        return;
    }
    // The dump holds the passwords as the database does: for the owner only.
    QSaveFile file(path);
    // The order matters: permissions are narrowed while the file is still empty, and commit()
    // comes last, since only then does QSaveFile put its temporary file in the place of FILE. A
    // step that fails skips the rest, and an earlier backup of that name stays intact.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(json) != json.size() || !file.commit())
        throw Failure{QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
    invocation.makePrivate(path);
    print(QStringLiteral("wrote the room's tables to %1").arg(path));
}

void load(Invocation &invocation)
{
    const QString path = invocation.argument(0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    RoomDump::Tables tables;
    try {
        // A parse error becomes a Failure, the type for exit status 1; its text has to read on
        // after "FILE is ".
        OperationError::raising([&] { tables = RoomDump::fromJson(file.readAll()); });
    } catch (const OperationError &error) {
        throw Failure{path + QStringLiteral(" is ") + error.text()};
    }
    const QMap<QString, qint64> written = writeRoom(invocation, tables, path, invocation.isSet(QStringLiteral("replace")),
                                                        QStringLiteral("--replace"));
    for (const QString &table : RoomDump::tableNames())
        print(QStringLiteral("%1: %2 rows").arg(table).arg(written.value(table)));
}

// The Jet file must not be the database it is converted into.
void requireOtherTarget(const QString &jetFile, const DatabaseConfig &target)
{
    // Links and relative parts are resolved, so two spellings of one file compare equal. A file
    // that does not exist gives an empty string: without the isEmpty() test a missing Jet file and
    // a missing database would count as the same file. Only SQLite's database setting is compared
    // as a file path.
    const QString jet = QFileInfo(jetFile).canonicalFilePath();
    if (target.driver == DatabaseConfig::Driver::Sqlite && !jet.isEmpty()
        && QFileInfo(target.database).canonicalFilePath() == jet)
        throw Failure{QStringLiteral("%1 is the database this room uses; move the Jet file aside (for example to "
                                     "kpdb.mdb) and convert that into a new kpdb.dat")
                          .arg(jetFile)};
}

void importJet(Invocation &invocation)
{
    const QString path = invocation.argument(0);
    requireOtherTarget(path, invocation.room().database);
    std::unique_ptr<MdbJetSource> source;
    try {
        OperationError::raising([&] { source = std::make_unique<MdbJetSource>(path); });
    } catch (const OperationError &error) {
        throw Failure{error.text()};
    }
    const JetImport::Result result = JetImport::convert(*source);
    if (result.tables.isEmpty())
        throw Failure{QStringLiteral("%1 holds none of the room's tables (%2): it is no room's database; nothing was "
                                     "written")
                          .arg(path, RoomDump::tableNames().join(QStringLiteral(", ")))};
    // Rows that did not convert are refused here; writeRoom() then runs its own check on those
    // that did.
    if (!result.faults.isEmpty())
        refuseFaults(path, result.faults);
    // No replace and no option to name: a database that holds room data is refused outright, and
    // this command asks no question.
    const QMap<QString, qint64> written = writeRoom(invocation, result.tables, path, false);
    for (const QString &table : RoomDump::tableNames()) {
        const qint64 declared = result.declaredRows.value(table);
        print(QStringLiteral("%1: %2 rows in the Jet file, %3 written").arg(table).arg(declared).arg(written.value(table)));
        // Comes after the print, so both numbers are on the output first. If the file counts 120
        // rows and 118 were written, the command fails at that table, with the rows already
        // written and the later tables not reported.
        if (declared != written.value(table))
            throw Failure{QStringLiteral("%1: the Jet file counts %2 rows but %3 were read; check the database before use")
                              .arg(table).arg(declared).arg(written.value(table))};
    }
}

} // namespace

// Rows are filled by position: name, summary, arguments, options, function. The true in dump's
// FILE makes it optional. Only load takes yesOption(), as only it can reach confirm(); its
// "replace" must match the name load() asks for.
std::vector<Command> fileCommands()
{
    return {
        {QStringLiteral("dump"),
         QStringLiteral("Write the room's five tables as a JSON document (a backup, or a move to another backend)."),
         {{QStringLiteral("FILE"), QStringLiteral("Where to write it (default: standard output)."), true}},
         {},
         dump},
        {QStringLiteral("load"),
         QStringLiteral("Fill the database from a dump: every row checked first, all written in one transaction."),
         {{QStringLiteral("FILE"), QStringLiteral("The dump.")}},
         {{QStringLiteral("replace"),
           QStringLiteral("Replace the accounts, cards and log the database holds (asked for).")},
          yesOption()},
         load},
        {QStringLiteral("import-jet"),
         QStringLiteral("Convert an existing room's Jet file (Jet 3 or 4) into a new database of the configured backend."),
         {{QStringLiteral("FILE"), QStringLiteral("The Jet file; it is only read.")}},
         {},
         importJet},
    };
}
