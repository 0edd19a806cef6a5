#pragma once

#include <QString>
// The room's tables, created afresh for a new database. Names of tables and
// columns are the ones every room's database carries; text columns are
// unsized, names and card numbers unique without regard to Latin case.

class Database;
class QueryObject;
struct ServerSettings;

namespace Schema {

void create(Database &database);

// Whether the database already holds any of the room's tables.
bool exists(Database &database);

// The SYSINI row of one port.
void insertRoom(QueryObject &query, qint64 port, const ServerSettings &settings);

// SQL for the database's local time as text "YYYY-MM-DD HH:MM:SS".
const char *localTime(const Database &database);

// Appended to a SELECT that must hold its row until the transaction ends.
const char *forUpdate(const Database &database);

// "column equals the bound value", ignoring the case of Latin letters the way
// the room's names, passwords and card numbers have always been compared,
// whatever collation the column itself carries (a converted file may have
// none).
QString caselessEquals(const char *column);

} // namespace Schema
