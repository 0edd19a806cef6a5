#pragma once
// What an operator wants to know of a room's database before a backup, read
// as it is: it is opened without the schema upgrade, which refuses a
// database whose names clash by case, so that the clashes can be listed.

#include "common/RoomConfig.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace DatabaseCheck {

// One check: what it looked for and the problems it found, one a line.
struct Finding
{
    QString what;
    QStringList problems;
};

// Every check that applies to the database's backend, in a fixed order.
QList<Finding> run(const DatabaseConfig &config);

} // namespace DatabaseCheck
