#pragma once
// What a test does where this machine lacks a service it needs (the
// PostgreSQL server of tests/start-postgres.sh, a Qt SQL driver, an ODBC
// driver): it is skipped with the reason, except in CI (KP_CI), which
// provides every one, where it fails with the reason.

#include <QString>
#include <QTest>

class QObject;

namespace MissingService {

bool inCi();

// Runs a suite on SQLite, then again with onPostgres set when the tests were
// given a PostgreSQL server. Without one the PostgreSQL half is left out
// with a word on the output, or is a failure in CI. Returns the failures.
int runOnEachBackend(QObject &test, int argc, char **argv, bool &onPostgres);

} // namespace MissingService

// Ends the current test function where `missing` (why a service it needs is
// not there) is not empty: skipped with the reason, or failed in CI.
#define REQUIRE_SERVICE(missing)                                                                                       \
    do {                                                                                                               \
        const QString missingService_ = (missing);                                                                     \
        if (missingService_.isEmpty())                                                                                 \
            break;                                                                                                     \
        if (MissingService::inCi())                                                                                    \
            QFAIL(qPrintable(missingService_));                                                                        \
        QSKIP(qPrintable(missingService_));                                                                            \
    } while (false)
