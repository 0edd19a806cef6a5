#include "data/RoomStore.h"

#include "data/DatabaseError.h"
#include "data/QueryObject.h"

#include <QScopeGuard>

namespace {
const QString Columns = QStringLiteral("PORT, TABLES, BONUS, COUNTS, NOPOINT, PLAYROOM, SYS1, SYS2, SYS3, SYS4");

// A number column given as text: empty is NULL.
QVariant numberOrNull(const QString &text, const char *column)
{
    if (text.isEmpty())
        return QVariant();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw DatabaseError(QStringLiteral("SYSINI: %1 \"%2\" is not a whole number").arg(QLatin1String(column), text));
    return value;
}
} // namespace

bool RoomStore::load(qint64 port, ServerSettings &settings, const std::function<void()> &textsLoaded)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    const bool found = query_.run(QStringLiteral("SELECT %1 FROM SYSINI WHERE PORT = ?").arg(Columns), {port});
    read(settings, textsLoaded);
    return found;
}

void RoomStore::read(ServerSettings &settings, const std::function<void()> &textsLoaded)
{
    // TABLES and the switches are held as 32-bit integers: 2^32 + 1 cut to
    // its low bits would be a switch that is on.
    settings.TABLES = query_.integer32(QStringLiteral("TABLES"));
    settings.BONUS = query_.text(QStringLiteral("BONUS"));
    settings.COUNTS = query_.text(QStringLiteral("COUNTS"));
    settings.NOPOINT = query_.text(QStringLiteral("NOPOINT"));
    settings.PLAYROOM = query_.text(QStringLiteral("PLAYROOM"));
    textsLoaded();
    settings.SYS1 = query_.integer32(QStringLiteral("SYS1"));
    settings.SYS2 = query_.integer32(QStringLiteral("SYS2"));
    settings.SYS3 = query_.integer32(QStringLiteral("SYS3"));
    settings.SYS4 = query_.integer32(QStringLiteral("SYS4"));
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
                          {port, settings.TABLES, numberOrNull(settings.BONUS, "BONUS"),
                           numberOrNull(settings.COUNTS, "COUNTS"), numberOrNull(settings.NOPOINT, "NOPOINT"),
                           settings.PLAYROOM, settings.SYS1, settings.SYS2, settings.SYS3, settings.SYS4});
}

int RoomStore::save(qint64 port, const ServerSettings &settings)
{
    const QVariantList values{numberOrNull(settings.BONUS, "BONUS"), numberOrNull(settings.COUNTS, "COUNTS"),
                              numberOrNull(settings.NOPOINT, "NOPOINT"), settings.SYS1, settings.SYS2, settings.SYS3,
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
