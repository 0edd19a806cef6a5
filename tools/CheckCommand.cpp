// kpdb check: what an operator wants to know before a backup, read from the
// database as it is (it is opened without the schema upgrade, which refuses
// a database with names that clash by case, so that it can list them).

#include "tools/Commands.h"

#include "operations/DatabaseCheck.h"

namespace {

// One line with what was checked and how many problems it found, then the
// problems one to a line.
void report(const DatabaseCheck::Finding &finding)
{
    print(QStringLiteral("%1: %2").arg(finding.what, finding.problems.isEmpty()
                                                          ? QStringLiteral("none")
                                                          : QString::number(finding.problems.size())));
    for (const QString &problem : finding.problems)
        print(QStringLiteral("  ") + problem);
}

void check(Invocation &invocation)
{
    int failed = 0;
    for (const DatabaseCheck::Finding &finding : DatabaseCheck::run(invocation.room().database)) {
        report(finding);
        failed += finding.problems.isEmpty() ? 0 : 1;
    }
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
