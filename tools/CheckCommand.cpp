// kpdb check: what an operator wants to know before a backup, read from the
// database as it is (it is opened without the schema upgrade, which refuses
// a database with names that clash by case, so that it can list them).

#include "tools/Commands.h"

#include "data/AccountStore.h"
#include "data/CardStore.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/Schema.h"

#include <QSqlRecord>

namespace {

// One line with what was checked and how many problems it found, then the
// problems one to a line; whether there were any.
bool report(const QString &what, const QStringList &problems)
{
    print(QStringLiteral("%1: %2").arg(what, problems.isEmpty() ? QStringLiteral("none")
                                                                  : QString::number(problems.size())));
    for (const QString &problem : problems)
        print(QStringLiteral("  ") + problem);
    return !problems.isEmpty();
}

QStringList joined(const QList<QStringList> &groups)
{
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
        lines << values.join(QLatin1Char('\t'));
    }
    return lines;
}

void check(Invocation &invocation)
{
    Database database(invocation.room().database);
    QueryObject query(database, QStringLiteral("kpdb check"));
    const Schema::CaseClashes clashes = Schema::caseClashes(database);
    int failed = 0;
    if (database.isSqlite())
        failed += report(QStringLiteral("SQLite integrity_check problems"), Schema::integrityProblems(database));
    failed += report(QStringLiteral("Account names that differ only in letter case"), joined(clashes.names));
    failed += report(QStringLiteral("Card numbers that differ only in letter case"), joined(clashes.cards));
    failed += report(QStringLiteral("Accounts whose Counts or Bonus lies outside 32 bits (Name, Counts, Bonus)"),
                     fields(AccountStore(query).balancesOutside32Bits()));
    failed += report(QStringLiteral("Cards with a time of use that are not marked used (CARDID, MARKER, TIMEIN)"),
                     fields(CardStore(query).usedButNotMarked()));
    if (failed > 0)
        throw Failure{QStringLiteral("%1 of the checks found problems").arg(failed)};
}

} // namespace

std::vector<Command> checkCommands()
{
    return {{QStringLiteral("check"),
             QStringLiteral("Check the database before a backup: the file whole (SQLite), names and card numbers"
                            " unique without regard to letter case, balances within 32 bits, used cards marked."),
             {},
             {},
             check}};
}
