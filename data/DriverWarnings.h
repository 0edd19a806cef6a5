#pragma once
// Warnings of Qt's SQL drivers that tell the operator nothing.
//
// Each kept statement is deallocated as it goes; on a connection that is
// gone that fails, as it must, and the driver's warning about it ("Unable
// to free statement") tells nothing that the failure which led there did
// not. One filter in front of the program's message handler, installed the
// first time it is needed and never swapped, drops that warning while a
// QuietStatementRelease is alive on the thread that emits it; every other
// message passes to the handler that was there before.

namespace DriverWarnings {

class QuietStatementRelease
{
public:
    QuietStatementRelease();
    ~QuietStatementRelease();
    QuietStatementRelease(const QuietStatementRelease &) = delete;
    QuietStatementRelease &operator=(const QuietStatementRelease &) = delete;
};

} // namespace DriverWarnings
