/*
 * Opens the configured database, asks the schema helpers and the stores for suspicious rows, and
 * turns each answer into a Finding of text lines. A check that found nothing still gives its
 * Finding, with an empty list of problems, so that a caller can show what was looked for.
 */
#include "operations/DatabaseCheck.h"

#include "data/AccountStore.h"
#include "data/CardStore.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/Schema.h"

#include <QSqlRecord>

namespace DatabaseCheck {

namespace {
QStringList joined(const QList<QStringList> &groups)
{
    // One line for each clash: a group of Bob and bob becomes "Bob, bob".
    QStringList lines;
    for (const QStringList &group : groups)
        lines << group.join(QStringLiteral(", "));
    return lines;
}

// Each row's fields, tab-separated; NULL as empty text.
QStringList fields(const QList<QSqlRecord> &rows)
{
    QStringList lines;
    for (const QSqlRecord &row : rows) {
        QStringList values;
        for (int i = 0; i < row.count(); ++i)
            values << row.value(i).toString();
        // An empty field keeps its tab, so later columns stay in place.
        lines << values.join(QLatin1Char('\t'));
    }
    return lines;
}
} // namespace

QList<Finding> run(const DatabaseConfig &config)
{
    Database database(config);
    QueryObject query(database, QStringLiteral("kpdb check"));
    const Schema::CaseClashes clashes = Schema::caseClashes(database);
    QList<Finding> findings;
    // integrity_check is SQLite's own, so another backend gives four findings instead of five.
    if (database.isSqlite())
        findings << Finding{QStringLiteral("SQLite integrity_check problems"), Schema::integrityProblems(database)};
    findings << Finding{QStringLiteral("Account names that differ only in letter case"), joined(clashes.names)}
             << Finding{QStringLiteral("Card numbers that differ only in letter case"), joined(clashes.cards)}
             << Finding{QStringLiteral("Accounts whose Counts or Bonus lies outside 32 bits (Name, Counts, Bonus)"),
                        fields(AccountStore(query).balancesOutside32Bits())}
             << Finding{QStringLiteral("Cards with a time of use that are not marked used (CARDID, MARKER, TIMEIN)"),
                        fields(CardStore(query).usedButNotMarked())};
    return findings;
}

} // namespace DatabaseCheck
