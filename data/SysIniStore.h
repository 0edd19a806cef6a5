#pragma once
// The SYSINI row of this room's port.

#include "common/ServerSettings.h"

class QueryObject;

namespace SysIniStore {

// Loads the row of the port into settings, field by field in the order the
// room reads them; a missing row reads as 0 and empty texts. The query is
// closed also when a read fails, before the failure travels on.
void load(QueryObject &query, qint64 port, ServerSettings &settings);

} // namespace SysIniStore
