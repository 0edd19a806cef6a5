#pragma once
// The room's tables on both backends, and the version of them that a
// database records. Names of tables and columns are the ones every room's
// database carries; text columns are unsized.
//
// Names, passwords and card numbers compare without regard to the case of
// the ASCII letters A to Z and of nothing else, on both backends alike:
// SQLite's NOCASE, and on PostgreSQL the same folding spelt out over the
// column, with unique indexes on that expression. No collation of the server
// (ICU, locale) takes part.
//
// Versions: 1 is a database made before versions were recorded (on
// PostgreSQL its names compared through an ICU collation); 2 records its
// version and compares as above; 3 has the unique indexes of that rule on
// SQLite too, also in a file whose columns were not unique; 4 keeps the
// identities of recent writes (KPWRITES, WriteOnce). A database whose
// names or card numbers clash under the rule (several rows for one, in a
// database not made by this system) is refused before any step, with the
// clashing texts, and left untouched.

#include <QList>
#include <QString>
#include <QStringList>

class Database;

namespace Schema {

constexpr int CurrentVersion = 4;

// Creates the tables, indexes and version record that the database lacks,
// in one transaction; tables that exist keep their rows.
void createMissing(Database &database);

// Run when a connection opens: a database of an older version is brought up
// to date in numbered steps, each in a transaction of its own; one of a newer
// version is refused with a DatabaseError. A database without the room's
// tables is left alone.
void upgrade(Database &database);

// Whether the database holds any of the room's tables.
bool exists(Database &database);

// The version the database records; 1 when it has the room's tables but no
// record, 0 when it has no room tables.
int version(Database &database);

// The texts that clash under the caseless rule, in groups of two or more
// (byte-for-byte equal ones included), of the tables that the database has.
struct CaseClashes
{
    QList<QStringList> names; // USERDATA Name
    QList<QStringList> cards; // APPEND CARDID
    bool isEmpty() const { return names.isEmpty() && cards.isEmpty(); }
};
CaseClashes caseClashes(Database &database);

// SQLite's integrity check of the whole file: its problems, none when the
// file is whole; nothing to check on other backends.
QStringList integrityProblems(Database &database);

// "column equals the bound value" under the caseless rule above.
QString caselessEquals(Database &database, const char *column);

// SQL for the database's local time as text "YYYY-MM-DD HH:MM:SS".
QString localTime(Database &database);

} // namespace Schema
