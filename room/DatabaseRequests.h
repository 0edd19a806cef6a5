#pragma once
// A handler's trip to the database. The handler decides on the room's
// thread, hands the worker a job with the values it bound, and continues on
// the room's thread with the answer. Meanwhile the sender's connection
// waits: its later frames are handled only once the continuation has run, so
// that a client's replies keep the order of its requests and a frame behind
// a write sees that write committed or failed. Every other connection goes
// on.
//
// The continuation gets the sender's context, or null when the connection
// has gone meanwhile; it checks again whatever room state it relies on (the
// seat may have been freed, the room stopped and rebuilt). What the job
// threw is thrown again by Answer::value() (common/Answer.h), inside the
// continuation, and is reported like any handler's failure.

#include "common/Answer.h"
#include "data/DatabaseWorker.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/ProtocolServer.h"

#include <QPointer>
#include <memory>
#include <type_traits>

class QueryObject;

class DatabaseRequests
{
public:
    DatabaseRequests(DatabaseWorker &worker, ProtocolServer &server) : worker_(worker), server_(server) {}

    // job(QueryObject &) -> Result runs on a lane of the worker; it must
    // touch nothing of the room. then(ClientContext *, const Answer<Result> &)
    // runs on the room's thread.
    template <typename Job, typename Then>
    void ask(ClientContext &sender, Job job, Then then)
    {
        using Result = std::invoke_result_t<Job &, QueryObject &>;
        auto answer = std::make_shared<Answer<Result>>();
        sender.waiting = true;
        worker_.submit([job = std::move(job), answer](QueryObject &query) mutable { answer->take(job, query); },
                       [this, link = QPointer<ClientLink>(sender.link), command = sender.command,
                        then = std::move(then), answer] {
                           server_.finishHeld(link, command, [&](ClientContext *context) { then(context, *answer); });
                       });
    }

private:
    DatabaseWorker &worker_;
    ProtocolServer &server_;
};
