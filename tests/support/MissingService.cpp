/*
 * Runs one test object once or twice and adds up the failures, with the environment deciding
 * whether a missing server counts.
 */
#include "support/MissingService.h"

#include "support/ScratchPostgres.h"

#include <cstdio>

bool MissingService::inCi()
{
    return qEnvironmentVariableIsSet("KP_CI");
}

int MissingService::runOnEachBackend(QObject &test, int argc, char **argv, bool &onPostgres)
{
    onPostgres = false;
    int failures = QTest::qExec(&test, argc, argv);
    if (!ScratchPostgres::available()) {
        std::printf("--- PostgreSQL left out: no server given (eval \"$(tests/start-postgres.sh)\")%s\n",
                    inCi() ? ", a failure in CI (KP_CI)" : "");
        // Two SQLite failures without a server return 3 in CI and 2 elsewhere.
        return failures + (inCi() ? 1 : 0);
    }
    std::printf("--- the same on PostgreSQL\n");
    onPostgres = true;
    return failures + QTest::qExec(&test, argc, argv);
}
