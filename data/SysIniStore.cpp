/*
 * Loads the SYSINI row of a port into ServerSettings and updates it from Parameters, through a
 * QueryObject that the caller owns and that both functions close before they return.
 */
#include "data/SysIniStore.h"

#include "data/QueryObject.h"

#include <QScopeGuard>

namespace SysIniStore {

void load(QueryObject &query, qint64 port, ServerSettings &settings, const std::function<void()> &textsLoaded)
{
    // Closes the query also when a field read or textsLoaded throws.
    const auto closer = qScopeGuard([&query] { query.close(); });
    query.run(QStringLiteral("SELECT * FROM SYSINI WHERE PORT = ?"), {port});
    // TABLES and the switches are held as 32-bit integers: 2^32 + 1 cut to
    // its low bits would be a switch that is on.
    settings.TABLES = query.integer32(QStringLiteral("TABLES"));
    settings.BONUS = query.text(QStringLiteral("BONUS"));
    settings.COUNTS = query.text(QStringLiteral("COUNTS"));
    settings.NOPOINT = query.text(QStringLiteral("NOPOINT"));
    settings.PLAYROOM = query.text(QStringLiteral("PLAYROOM"));
    // The row is still being read here, so the callback must leave this query alone until the
    // switches are in.
    textsLoaded();
    settings.SYS1 = query.integer32(QStringLiteral("SYS1"));
    settings.SYS2 = query.integer32(QStringLiteral("SYS2"));
    settings.SYS3 = query.integer32(QStringLiteral("SYS3"));
    settings.SYS4 = query.integer32(QStringLiteral("SYS4"));
}

int save(QueryObject &query, qint64 port, const Parameters &parameters)
{
    // Values bind by position, with the port last for the WHERE. A port without a row changes
    // nothing, and no row is added for it.
    const int rows = query.execute(QStringLiteral("UPDATE SYSINI SET BONUS = ?, COUNTS = ?, NOPOINT = ?,"
                                                  " SYS1 = ?, SYS2 = ?, SYS3 = ?, SYS4 = ? WHERE PORT = ?"),
                                   {parameters.BONUS, parameters.COUNTS, parameters.NOPOINT, parameters.SYS1,
                                    parameters.SYS2, parameters.SYS3, parameters.SYS4, port});
    query.close();
    return rows;
}

} // namespace SysIniStore
