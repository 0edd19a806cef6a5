/*
 * Counts faults under one mutex, which also guards the kept texts, and turns the total into an
 * exit status.
 */
#include "process/Faults.h"

#include <cstdio>

void Faults::add(const QByteArray &what)
{
    const QMutexLocker lock(&mutex_);
    if (++count_ <= Shown)
        first_ << what;
}

int Faults::count() const
{
    const QMutexLocker lock(&mutex_);
    return count_;
}

int Faults::report(const char *program) const
{
    const QMutexLocker lock(&mutex_);
    for (const QByteArray &what : first_)
        std::printf("FAULT: %s\n", what.constData());
    // With 23 faults, 20 were printed above and this line reports 3.
    if (count_ > Shown)
        std::printf("... and %d more faults\n", count_ - Shown);
    std::printf("%s: %s\n", program, count_ == 0 ? "passed" : "FAILED");
    return count_ == 0 ? 0 : 1;
}
