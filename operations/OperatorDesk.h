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
// A desk over a query object (kpdb's, the tests') runs each job at once on
// the caller's thread and answers before ask() returns.

#include "common/Answer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>

class Database;
class DatabaseWorker;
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
        enqueue([job = std::move(job), answer](OperatorDesk &lane) mutable { answer->take(job, lane); },
                [context = QPointer<const QObject>(context), then = std::move(then), answer] {
                    if (context)
                        then(*answer);
                });
    }
    // Runs step, while context lives, once every job asked before it has
    // been answered.
    void inTurn(const QObject *context, std::function<void()> step);

    // The query object, for the operations below the door only; a room's
    // desk has one only on its lanes.
    QueryObject &query();
    // The database, for kpdb's work on whole databases (dump, load, the Jet
    // conversion), which has no row of its own.
    Database &database();

private:
    using Job = std::function<void(OperatorDesk &)>;
    struct Line;
    void enqueue(Job job, std::function<void()> done);
    static void next(const std::shared_ptr<Line> &line);

    std::unique_ptr<Database> database_;
    std::unique_ptr<QueryObject> own_;
    QueryObject *query_ = nullptr;
    // Shared with the answers on their way, which outlive a desk that is
    // gone by then.
    std::shared_ptr<Line> line_;
};
