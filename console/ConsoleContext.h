#pragma once
// What the console's tabs and the unlock dialog share with the main window:
// the operator's desk (their one door to the room's records), the
// operator's message boxes, the live room parameters, the listening port,
// the one wrapper that runs a handler and hands any failure to the general
// error display, and who the operator is for the audit (the administrator
// who unlocked the window last).

#include "operations/OperatorAudit.h"

#include <functional>

#include <QtGlobal>

class OperatorPrompt;
class OperatorDesk;
struct ServerSettings;

struct ConsoleContext
{
    OperatorDesk &desk;
    OperatorPrompt &prompt;
    ServerSettings &settings;
    const qint64 &port;
    // Runs the step; a failure ends it and is shown.
    std::function<void(const std::function<void()> &)> guarded;
    OperatorAudit::Actor actor;
};
