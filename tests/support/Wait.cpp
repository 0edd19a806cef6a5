/*
 * Waits by letting Qt Test turn the event loop while it polls.
 */
#include "support/Wait.h"

#include <QTest>

namespace Wait {

bool until(const std::function<bool()> &done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace Wait
