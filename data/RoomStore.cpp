/*
 * Moves rows of SYSINI between the database and ServerSettings. Both load() and all() fill the
 * settings through read(), which takes its values from whatever row the query currently holds, so
 * a row must be made current first. The writing methods pass on the row count of execute(), so an
 * update that returns 0 found no row for the port.
 */
#include "data/RoomStore.h"

#include "data/QueryObject.h"

#include <QScopeGuard>

namespace {
// insert() binds its ten values by position in this order, so a column added or moved here must
// change there too. The reads go by column name and do not depend on the order.
const QString Columns = QStringLiteral("PORT, TABLES, BONUS, COUNTS, NOPOINT, PLAYROOM, SYS1, SYS2, SYS3, SYS4");

// A parameter bound as its column: none is NULL.
QVariant numberOrNull(const ServerSettings::Parameter &parameter)
{
    // The test asks whether a value is present, so a parameter of 0 is bound as 0 and not as NULL.
    return parameter ? QVariant(*parameter) : QVariant();
}
} // namespace

bool RoomStore::load(qint64 port, ServerSettings &settings, const std::function<void()> &textsLoaded)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    const bool found = query_.run(QStringLiteral("SELECT %1 FROM SYSINI WHERE PORT = ?").arg(Columns), {port});
    // Runs even when no row was found, so that values left in settings from an earlier load are
    // overwritten.
    read(settings, textsLoaded);
    return found;
}

void RoomStore::read(ServerSettings &settings, const std::function<void()> &textsLoaded)
{
    // TABLES, the parameters and the switches are held as 32-bit integers:
    // 2^32 + 1 cut to its low bits would be a switch that is on.
    settings.TABLES = query_.integer32(QStringLiteral("TABLES"));
    settings.BONUS = parameter(QStringLiteral("BONUS"));
    settings.COUNTS = parameter(QStringLiteral("COUNTS"));
    settings.NOPOINT = parameter(QStringLiteral("NOPOINT"));
    settings.PLAYROOM = query_.text(QStringLiteral("PLAYROOM"));
    textsLoaded();
    settings.SYS1 = query_.integer32(QStringLiteral("SYS1"));
    settings.SYS2 = query_.integer32(QStringLiteral("SYS2"));
    settings.SYS3 = query_.integer32(QStringLiteral("SYS3"));
    settings.SYS4 = query_.integer32(QStringLiteral("SYS4"));
}

ServerSettings::Parameter RoomStore::parameter(const QString &column) const
{
    // The text is looked at first because the number alone cannot tell an empty column from a
    // stored 0, and save() would then write 0 where NULL stood.
    if (query_.text(column).isEmpty())
        return std::nullopt;
    return query_.integer32(column);
}

bool RoomStore::exists(qint64 port)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    return query_.run(QStringLiteral("SELECT PORT FROM SYSINI WHERE PORT = ?"), {port});
}

QList<RoomStore::Room> RoomStore::all()
{
    QList<Room> rooms;
    const auto closer = qScopeGuard([this] { query_.close(); });
    for (const QSqlRecord &row : query_.snapshot(QStringLiteral("SELECT %1 FROM SYSINI ORDER BY PORT").arg(Columns))) {
        // Makes this row the current one, from which integer() and read() below take their
        // columns.
        query_.take(row);
        Room room;
        room.port = query_.integer(QStringLiteral("PORT"));
        read(room.settings, [] {});
        rooms << room;
    }
    return rooms;
}

int RoomStore::insert(qint64 port, const ServerSettings &settings)
{
    return query_.execute(QStringLiteral("INSERT INTO SYSINI (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(Columns),
                          {port, settings.TABLES, numberOrNull(settings.BONUS),
                           numberOrNull(settings.COUNTS), numberOrNull(settings.NOPOINT),
                           settings.PLAYROOM, settings.SYS1, settings.SYS2, settings.SYS3, settings.SYS4});
}

int RoomStore::save(qint64 port, const ServerSettings &settings)
{
    // Bound by position, with port last for the WHERE. TABLES and PLAYROOM are not in the
    // statement, so changes to them in settings are not written here.
    const QVariantList values{numberOrNull(settings.BONUS), numberOrNull(settings.COUNTS),
                              numberOrNull(settings.NOPOINT), settings.SYS1, settings.SYS2, settings.SYS3,
                              settings.SYS4, port};
    const int rows = query_.execute(QStringLiteral("UPDATE SYSINI SET BONUS = ?, COUNTS = ?, NOPOINT = ?,"
                                                   " SYS1 = ?, SYS2 = ?, SYS3 = ?, SYS4 = ? WHERE PORT = ?"),
                                    values);
    query_.close();
    return rows;
}

int RoomStore::saveTables(qint64 port, qint32 tables)
{
    const int rows = query_.execute(QStringLiteral("UPDATE SYSINI SET TABLES = ? WHERE PORT = ?"), {tables, port});
    query_.close();
    return rows;
}
