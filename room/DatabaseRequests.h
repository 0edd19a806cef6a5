#pragma once
// A handler's trip to the database. The handler decides on the room's
// thread, hands the worker a job with the values it bound, and continues on
// the room's thread with the answer. Meanwhile the sender's connection
// waits: its later frames are handled only once the continuation has run, so
// that a client's replies keep the order of its requests and a frame behind
// a write sees that write committed or failed. Every other connection goes
// on.
//
// A write goes as held (hold()): one that meets an outage (no writable
// database reachable, the connection lost, a commit's answer lost) waits
// and runs again until [DB] HoldSeconds, with the connection's later frames
// still behind it, so that a reply behind a settlement still means that it
// is written. It carries an identity (WriteOnce), so that it counts once
// however often it ran; the log says how a write that met an outage ended.
//
// The continuation gets the sender's context, or null when the connection
// has gone meanwhile; it checks again whatever room state it relies on (the
// seat may have been freed, the room stopped and rebuilt). What the job
// threw is thrown again by Answer::value() (common/Answer.h), inside the
// continuation, and is reported like any handler's failure.

#include "common/Answer.h"
#include "data/DatabaseError.h"
#include "data/DatabaseWorker.h"
#include "data/HeldAnswer.h"
#include "data/WriteOnce.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/ProtocolServer.h"
#include "room/FailureBurst.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <type_traits>

class QueryObject;

class DatabaseRequests
{
public:
    // Told how each held write that met an outage ended, at warning level.
    using Tell = std::function<void(const QString &)>;
    DatabaseRequests(DatabaseWorker &worker, ProtocolServer &server, Tell tell = {});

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
                       continuation(sender, std::move(then), answer));
    }

    // A held write: job(QueryObject &) -> QByteArray, its outcome (kept with
    // its identity, and what a run after a lost commit's answer returns);
    // then(ClientContext *, const HeldAnswer &). `what`
    // names the write in the log.
    template <typename Job, typename Then>
    void hold(ClientContext &sender, const QString &what, Job job, Then then)
    {
        auto answer = std::make_shared<HeldAnswer>();
        sender.waiting = true;
        auto once = [job = std::move(job), identity = WriteOnce::newIdentity(), answer](QueryObject &query) mutable {
            return WriteOnce::write(query, identity, answer->commitCutOff(), [&] { return job(query); });
        };
        worker_.submitHeld([once, answer](QueryObject &query) mutable { return answer->run(once, query); },
                           continuation(sender,
                                        [this, what, then = std::move(then)](ClientContext *context, const auto &held) {
                                            tellHeld(what, held);
                                            then(context, held);
                                        },
                                        answer));
    }

    // What a held write came to; its failure as a DatabaseError that names
    // the write and says "was not written" only where that is known (a
    // commit cut off during the hold may stand).
    static const WriteOnce::Written &written(const HeldAnswer &answer, const QString &what);

private:
    template <typename Then, typename Held>
    DatabaseWorker::Done continuation(ClientContext &sender, Then then, const std::shared_ptr<Held> &answer)
    {
        return [this, link = QPointer<ClientLink>(sender.link), command = sender.command, then = std::move(then),
                answer] { server_.finishHeld(link, command, [&](ClientContext *context) { then(context, *answer); }); };
    }
    void tellHeld(const QString &what, const HeldAnswer &held);

    DatabaseWorker &worker_;
    ProtocolServer &server_;
    Tell tell_;
    // The writes that waited and were then written plainly, told once a
    // burst.
    FailureBurst waited_;
};
