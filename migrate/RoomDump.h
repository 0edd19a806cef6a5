#pragma once
// A room's five tables as one backend-neutral JSON document, to back a room
// up and to move it between SQLite and PostgreSQL:
//
//   {"format": "kestravon-room", "version": 1,
//    "tables": {"USERDATA": [{"Name": "alice", "Counts": 500, ...}, ...],
//               "SYSINI": [...], "USERREG": [...], "SYSLOG": [...], "APPEND": [...]}}
//
// Text is UTF-8, integers are JSON numbers, empty columns null, and the
// timestamps (SYSLOG.DATETIME, APPEND.TIMEIN) ISO 8601 local times
// ("2026-01-02T03:04:05"). Rows are sorted by their values, key column
// first, so that the same rows give the same bytes whatever the backend.
//
// A document is checked whole before anything is written: column kinds,
// 32-bit integers, text that GBK can hold, and keys that are unique the way
// the room compares them (names and card numbers without regard to Latin
// case). The rows are then written in one transaction.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

class Database;

namespace RoomDump {

constexpr int FormatVersion = 1;

enum class Kind { Text, Integer, Timestamp };
// How the values of a key column must differ: exactly, or without regard to
// the case of Latin letters (names and card numbers).
enum class Key { None, Exact, Caseless };

struct Column
{
    const char *name;
    Kind kind;
    bool required = false;
    Key key = Key::None;
};

struct Table
{
    const char *name;
    std::vector<Column> columns; // the key column first
};

// The five tables and every column the room uses, in the order they are
// written.
const std::vector<Table> &layout();

// Rows by table name, each row an object of column values.
using Tables = QMap<QString, QList<QJsonObject>>;

QStringList tableNames();

// Every table's rows in the order a dump gives them.
void sort(Tables &tables);

Tables read(Database &database);
QByteArray toJson(const Tables &tables);
// Throws DatabaseError when the bytes are not such a document.
Tables fromJson(const QByteArray &json);

// Every fault of the rows, one line each; empty when they can be written.
QStringList check(const Tables &tables);

// Rows per table as the database holds them.
QMap<QString, qint64> rowCounts(Database &database);

// Whether the database holds accounts, cards or log entries: what a load
// would replace. The SYSINI and USERREG rows of a new database do not count.
bool holdsRoomData(Database &database);

// Creates the tables when the database has none yet, then replaces every
// row of the five tables with the document's, in one transaction. The rows
// must have passed check().
void write(Database &database, const Tables &tables);

// The stored form of a timestamp ("2026-01-02 03:04:05") and the document's
// (ISO 8601).
QString storedTime(const QString &iso);
QString isoTime(const QString &stored);

} // namespace RoomDump
