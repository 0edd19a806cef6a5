#pragma once
// The conversion of an existing room's Jet file into the room's tables:
// each of the five tables and each column found without regard to case
// (the Jet engine names them so), Jet 3 text decoded from GBK, Jet 4 text
// taken as stored, date-times to the second, and the empty balances and
// flags that the room reads as 0 written as 0. The result is a dump's rows,
// which RoomDump checks and writes.

#include "migrate/RoomDump.h"

#include <QMap>
#include <QStringList>

class JetSource;

namespace JetImport {

struct Result
{
    RoomDump::Tables tables;
    // Rows per room table as the Jet file's table definition counts them.
    QMap<QString, qint64> declaredRows;
    // Values that could not be converted; nothing is to be written then.
    QStringList faults;
};

Result convert(JetSource &source);

} // namespace JetImport
