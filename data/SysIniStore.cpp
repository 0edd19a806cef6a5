#include "data/SysIniStore.h"

#include "data/DatabaseError.h"
#include "data/QueryObject.h"

#include <limits>

namespace SysIniStore {

namespace {
// TABLES and the switches are held as 32-bit integers. A stored value beyond
// that range cannot be held: cutting it to its low bits would make 2^32 + 1
// a switch that is on.
qint32 integer32(const QueryObject &query, const QString &column)
{
    const qint64 value = query.integer(column);
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw DatabaseError(QStringLiteral("SYSINI: the value %1 of %2 does not fit a 32-bit integer").arg(value).arg(column));
    return static_cast<qint32>(value);
}

void read(QueryObject &query, qint64 port, ServerSettings &settings)
{
    query.run(QStringLiteral("SELECT * FROM SYSINI WHERE PORT = ?"), {port});
    ServerSettings loaded;
    loaded.TABLES = integer32(query, QStringLiteral("TABLES"));
    loaded.BONUS = query.text(QStringLiteral("BONUS"));
    loaded.COUNTS = query.text(QStringLiteral("COUNTS"));
    loaded.NOPOINT = query.text(QStringLiteral("NOPOINT"));
    loaded.PLAYROOM = query.text(QStringLiteral("PLAYROOM"));
    loaded.SYS1 = integer32(query, QStringLiteral("SYS1"));
    loaded.SYS2 = integer32(query, QStringLiteral("SYS2"));
    loaded.SYS3 = integer32(query, QStringLiteral("SYS3"));
    loaded.SYS4 = integer32(query, QStringLiteral("SYS4"));
    settings = loaded;
}
} // namespace

void load(QueryObject &query, qint64 port, ServerSettings &settings)
{
    try {
        read(query, port, settings);
    } catch (...) {
        query.close();
        throw;
    }
    query.close();
}

int save(QueryObject &query, qint64 port, const Parameters &parameters)
{
    const int rows = query.execute(QStringLiteral("UPDATE SYSINI SET BONUS = ?, COUNTS = ?, NOPOINT = ?,"
                                                  " SYS1 = ?, SYS2 = ?, SYS3 = ?, SYS4 = ? WHERE PORT = ?"),
                                   {parameters.BONUS, parameters.COUNTS, parameters.NOPOINT, parameters.SYS1,
                                    parameters.SYS2, parameters.SYS3, parameters.SYS4, port});
    query.close();
    return rows;
}

} // namespace SysIniStore
