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

void read(QueryObject &query, qint64 port, ServerSettings &settings, const std::function<void()> &textsLoaded)
{
    query.run(QStringLiteral("SELECT * FROM SYSINI WHERE PORT = ?"), {port});
    settings.TABLES = integer32(query, QStringLiteral("TABLES"));
    settings.BONUS = query.text(QStringLiteral("BONUS"));
    settings.COUNTS = query.text(QStringLiteral("COUNTS"));
    settings.NOPOINT = query.text(QStringLiteral("NOPOINT"));
    settings.PLAYROOM = query.text(QStringLiteral("PLAYROOM"));
    textsLoaded();
    settings.SYS1 = integer32(query, QStringLiteral("SYS1"));
    settings.SYS2 = integer32(query, QStringLiteral("SYS2"));
    settings.SYS3 = integer32(query, QStringLiteral("SYS3"));
    settings.SYS4 = integer32(query, QStringLiteral("SYS4"));
}
} // namespace

void load(QueryObject &query, qint64 port, ServerSettings &settings, const std::function<void()> &textsLoaded)
{
    try {
        read(query, port, settings, textsLoaded);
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
