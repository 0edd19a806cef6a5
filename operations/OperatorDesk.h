#pragma once
// The one door through which the operator's views (the window's tabs and
// lock, the browser console, kpdb) reach a room's records: every operation
// of operations/ takes the desk, and no view holds a query object, a store
// or a statement. A desk works through one named query object of the data
// layer, whose name appears in the failure texts.
//
// A room's desk is asynchronous: ask() hands a job to the room's database
// worker, the job runs the operations on a lane's connection with a desk of
// the lane's own (same name, so the failure texts are the same), and the
// view continues with the answer on its own thread once it came back
// through the event loop. Meanwhile the room's tables play on. A desk's
// jobs run one after another in the order they were asked, so that a view
// that asks twice sees its answers in that order; inTurn() runs a step of
// the view's own in the same order (a button that relies on the lookup the
// focus change asked for). A continuation runs only while its context
// object lives: a tab closed meanwhile, a web request gone, is not called.
//
// A change goes through change() instead of ask(): a held write
// (DatabaseWorker::submitHeld). One that meets an outage (no writable
// database reachable, the connection lost, a standby, a commit cut off)
// runs again from its start until [DB] HoldSeconds; each change it makes
// through OperatorAudit::record carries an identity (WriteOnce), stored in
// the change's own transaction with its SYSLOG row, so that it counts once
// however often the job ran. Where an earlier run's commit stood, the
// change's stored outcome comes back instead of a second change, and
// whatever the job reads after it (the balances read again) is read as the
// change left it. The desk's tell hears how a change that met an outage
// ended.
//
// A desk over a query object (kpdb's, the tests') runs each job at once on
// the caller's thread and answers before ask() returns; nothing is held.

#include "common/Answer.h"
#include "data/DatabaseWorker.h"
#include "data/HeldAnswer.h"
#include "data/WriteOnce.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class Database;
class QueryObject;
struct DatabaseConfig;

class OperatorDesk
{
public:
    // A desk over a query object that outlives it.
    explicit OperatorDesk(QueryObject &query);
    // A desk over a query object of its own on the database, named for the
    // failure texts (a view's listing: "QueryTableUser").
    OperatorDesk(Database &database, const QString &name);
    // A desk of its own on the database the configuration names, opened by
    // the first statement (kpdb's), on the query object "Query".
    explicit OperatorDesk(const DatabaseConfig &config);
    // A room's desk: its jobs run on the worker's lanes, each on a query
    // object of this name. The worker must outlive the desk's jobs.
    OperatorDesk(DatabaseWorker &worker, const QString &name);
    // A desk of its own on the same database (or worker) as this one, with
    // an order of its own.
    std::unique_ptr<OperatorDesk> another(const QString &name);
    ~OperatorDesk();

    OperatorDesk(const OperatorDesk &) = delete;
    OperatorDesk &operator=(const OperatorDesk &) = delete;

    // job(OperatorDesk &lane) -> Result runs the operations; it must touch
    // nothing of the views or the room. then(const Answer<Result> &) runs on
    // this desk's thread while context lives.
    template <typename Job, typename Then>
    void ask(Job job, const QObject *context, Then then)
    {
        using Result = std::invoke_result_t<Job &, OperatorDesk &>;
        auto answer = std::make_shared<Answer<Result>>();
        enqueue(
            [job = std::move(job), answer](OperatorDesk &lane) mutable {
                answer->take(job, lane);
                return DatabaseWorker::Run::Finished;
            },
            [context = QPointer<const QObject>(context), then = std::move(then), answer] {
                if (context)
                    then(*answer);
            });
    }
    // A job that changes records, held over an outage (above); otherwise
    // as ask().
    template <typename Job, typename Then>
    void change(Job job, const QObject *context, Then then)
    {
        using Result = std::invoke_result_t<Job &, OperatorDesk &>;
        auto answer = std::make_shared<HeldAnswerOf<Result>>();
        auto identity = std::make_shared<ChangeIdentity>(WriteOnce::newIdentity());
        enqueue(
            [job = std::move(job), answer, identity](OperatorDesk &lane) mutable {
                identity->beginRun(answer->commitCutOff());
                lane.identity_ = identity.get();
                return answer->run(job, lane);
            },
            [context = QPointer<const QObject>(context), then = std::move(then), answer, identity,
             tell = toldBy()] {
                tellHeld(tell, *answer, identity->earlier);
                if (context)
                    then(*answer);
            },
            true);
    }
    // Runs step, while context lives, once every job asked before it has
    // been answered.
    void inTurn(const QObject *context, std::function<void()> step);

    // Told (on this desk's thread) how each change that met an outage
    // ended; the desks another() makes hear the same.
    using Tell = std::function<void(const QString &)>;
    void setTell(Tell tell);

    // A held change's identity, as the run in progress uses it: each change
    // the job makes (OperatorAudit::record) takes the next one, the same on
    // every run, so that a run again finds what an earlier run committed.
    struct ChangeIdentity
    {
        explicit ChangeIdentity(QString identity) : base(std::move(identity)) {}
        void beginRun(bool commitCutOff)
        {
            askFirst = commitCutOff;
            changes = 0;
        }
        QString next() { return base + QLatin1Char('/') + QString::number(++changes); }

        QString base;
        // The last run's commit was cut off: each identity is looked up
        // before its change is made.
        bool askFirst = false;
        int changes = 0;
        // A change of the job had stood from an earlier run.
        bool earlier = false;
    };
    // The identity of the held change this lane's desk runs; null outside
    // one (a plain ask(), kpdb's desk).
    ChangeIdentity *changeIdentity() const { return identity_; }

    // The query object, for the operations below the door only; a room's
    // desk has one only on its lanes.
    QueryObject &query();
    // The database, for kpdb's work on whole databases (dump, load, the Jet
    // conversion), which has no row of its own.
    Database &database();

private:
    using Job = std::function<DatabaseWorker::Run(OperatorDesk &)>;
    struct Line;
    void enqueue(Job job, std::function<void()> done, bool held = false);
    static void next(const std::shared_ptr<Line> &line);
    template <typename Result>
    static void tellHeld(const Tell &tell, const HeldAnswerOf<Result> &answer, bool earlier)
    {
        if (!tell || answer.outages() == 0)
            return;
        const QString story = heldStory(answer.cutOffStory(ChangeName, earlier), answer.commitCutOff(), answer.failure());
        if (!story.isEmpty())
            tell(story);
    }
    // The line the log gets of a change that met an outage: none for a
    // failure known not to stand, which the view shows as ever.
    static QString heldStory(const QString &cutOffStory, bool commitCutOff, const std::exception_ptr &failure);
    static const QString ChangeName;

    Tell toldBy() const;

    ChangeIdentity *identity_ = nullptr;

    std::unique_ptr<Database> database_;
    std::unique_ptr<QueryObject> own_;
    QueryObject *query_ = nullptr;
    // Shared with the answers on their way, which outlive a desk that is
    // gone by then.
    std::shared_ptr<Line> line_;
};
