#include "data/SysIniStore.h"

#include "data/QueryObject.h"

namespace SysIniStore {

namespace {
void read(QueryObject &query, qint64 port, ServerSettings &settings)
{
    query.run(QStringLiteral("SELECT * FROM SYSINI WHERE PORT = ?"), {port});
    ServerSettings loaded;
    loaded.TABLES = static_cast<qint32>(query.integer(QStringLiteral("TABLES")));
    loaded.BONUS = query.text(QStringLiteral("BONUS"));
    loaded.COUNTS = query.text(QStringLiteral("COUNTS"));
    loaded.NOPOINT = query.text(QStringLiteral("NOPOINT"));
    loaded.PLAYROOM = query.text(QStringLiteral("PLAYROOM"));
    loaded.SYS1 = static_cast<qint32>(query.integer(QStringLiteral("SYS1")));
    loaded.SYS2 = static_cast<qint32>(query.integer(QStringLiteral("SYS2")));
    loaded.SYS3 = static_cast<qint32>(query.integer(QStringLiteral("SYS3")));
    loaded.SYS4 = static_cast<qint32>(query.integer(QStringLiteral("SYS4")));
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
