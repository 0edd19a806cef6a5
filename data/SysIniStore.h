#pragma once
// The SYSINI row of this room's port.

#include "common/ServerSettings.h"

#include <QVariant>
#include <functional>

class QueryObject;

namespace SysIniStore {

// Loads the row of the port into settings, field by field in the order the
// room reads them; a missing row reads as 0 and empty texts. textsLoaded runs
// once TABLES and the texts are in, before the switches are read. A read that
// fails ends the load there, and the fields read before it stand. The query
// is closed also when a read fails, before the failure travels on.
void load(QueryObject &query, qint64 port, ServerSettings &settings, const std::function<void()> &textsLoaded);

// What the console saves of the row. A null parameter writes NULL back, for
// a column that was empty when it was loaded.
struct Parameters
{
    QVariant BONUS;
    QVariant COUNTS;
    QVariant NOPOINT;
    qint32 SYS1 = 0;
    qint32 SYS2 = 0;
    qint32 SYS3 = 0;
    qint32 SYS4 = 0;
};

// Writes the parameters on the row of the port; the number of rows changed.
int save(QueryObject &query, qint64 port, const Parameters &parameters);

} // namespace SysIniStore
