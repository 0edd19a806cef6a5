#pragma once
// What the console's tabs and the unlock dialog share with the main window:
// the operator's desk (their one door to the room's records), the
// operator's message boxes, the live room parameters, the listening port,
// the one wrapper that runs a handler and hands any failure to the general
// error display, and who the operator is for the audit (the administrator
// who unlocked the window last).

#include "operations/OperatorAudit.h"
#include "operations/OperatorDesk.h"

#include <functional>

#include <QtGlobal>

class OperatorPrompt;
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

    // A view's trip to the records: job(OperatorDesk &) runs on the desk's
    // lane; then(value) runs in guarded() on the view's thread while the
    // view lives, and after() once then() ran or failed.
    template <typename Job, typename Then>
    void ask(const QObject *view, Job job, Then then, std::function<void()> after = {})
    {
        desk.ask(std::move(job), view, continuation(std::move(then), std::move(after)));
    }
    // The same for a job that changes records: held over an outage
    // (OperatorDesk::change).
    template <typename Job, typename Then>
    void change(const QObject *view, Job job, Then then, std::function<void()> after = {})
    {
        desk.change(std::move(job), view, continuation(std::move(then), std::move(after)));
    }
    // Runs the step in guarded() once the answers asked before it came.
    void inTurn(const QObject *view, std::function<void()> step)
    {
        desk.inTurn(view, [guarded = guarded, step = std::move(step)] { guarded(step); });
    }

private:
    template <typename Then>
    auto continuation(Then then, std::function<void()> after)
    {
        return [guarded = guarded, then = std::move(then), after = std::move(after)](const auto &answer) {
            guarded([&] { then(answer.value()); });
            if (after)
                after();
        };
    }
};
