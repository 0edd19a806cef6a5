/*
 * Runs a desk's jobs one after another, either at once on a query object or through a database
 * worker. ask(), change() and inTurn() all go through enqueue(), which appends to the Line's queue
 * and calls next(), the loop that starts entries. With a worker, next() hands over one job and
 * starts nothing more until its answer has cleared busy and called next() again. The Line's flags
 * and queue carry no lock, so asking and answering have to happen on the desk's one thread.
 */
#include "operations/OperatorDesk.h"

#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/DatabaseWorker.h"
#include "data/QueryObject.h"
#include "data/Schema.h"

#include <QScopeGuard>
#include <QtGlobal>

// A desk's jobs in their order: at most one is with the worker at a time.
struct OperatorDesk::Line
{
    struct Pending
    {
        // Empty for a step of the view's own.
        Job job;
        std::function<void()> done;
        // A change: held over an outage.
        bool held = false;
    };

    // Null when the jobs run on the desk's own query object.
    DatabaseWorker *worker = nullptr;
    QString name;
    Tell tell;
    OperatorDesk *inlineDesk = nullptr;
    std::deque<Pending> pending;
    // A job is with the worker and its answer is still out; next() starts nothing while this is
    // set.
    bool busy = false;
    bool taking = false;
};

OperatorDesk::OperatorDesk(QueryObject &query)
    : query_(&query)
    , line_(std::make_shared<Line>())
{
    line_->inlineDesk = this;
}

OperatorDesk::OperatorDesk(Database &database, const QString &name)
    : own_(std::make_unique<QueryObject>(database, name))
    , query_(own_.get())
    , line_(std::make_shared<Line>())
{
    line_->inlineDesk = this;
}

// The members are built in the order the class declares them, database_ before own_, so the query
// object finds its database ready and is destroyed before it.
OperatorDesk::OperatorDesk(const DatabaseConfig &config)
    : database_(std::make_unique<Database>(config, Schema::upgrade))
    , own_(std::make_unique<QueryObject>(*database_, QStringLiteral("Query")))
    , query_(own_.get())
    , line_(std::make_shared<Line>())
{
    line_->inlineDesk = this;
}

// query_ stays null here, so query() and database() on this desk end in qFatal; the desks that
// next() builds on the lanes do have one.
OperatorDesk::OperatorDesk(DatabaseWorker &worker, const QString &name)
    : line_(std::make_shared<Line>())
{
    line_->worker = &worker;
    line_->name = name;
}

OperatorDesk::~OperatorDesk() = default;

QueryObject &OperatorDesk::query()
{
    if (!query_)
        qFatal("A room's desk runs its operations on a lane: through ask()");
    return *query_;
}

Database &OperatorDesk::database()
{
    return query().database();
}

// The new desk refers to this desk's database or worker without owning it. It copies the tell as
// it is now: a later setTell() on either desk does not reach the other.
std::unique_ptr<OperatorDesk> OperatorDesk::another(const QString &name)
{
    auto desk = line_->worker ? std::make_unique<OperatorDesk>(*line_->worker, name)
                              : std::make_unique<OperatorDesk>(query().database(), name);
    desk->setTell(line_->tell);
    return desk;
}

OperatorDesk::Tell OperatorDesk::toldBy() const
{
    return line_->tell;
}

void OperatorDesk::setTell(Tell tell)
{
    line_->tell = std::move(tell);
}

const QString OperatorDesk::ChangeName = QStringLiteral("An operator's change");

QString OperatorDesk::heldStory(const QString &cutOffStory, bool commitCutOff, const std::exception_ptr &failure)
{
    if (!failure)
        return cutOffStory.isEmpty() ? ChangeName + QStringLiteral(" met no writable database, waited and was written"
                                                                   " once one answered")
                                     : cutOffStory;
    if (!commitCutOff)
        return {};
    // An exception_ptr shows its type only when rethrown. A DatabaseError after a cut-off commit
    // leaves open whether the change stands, which the story says; other exceptions give no story.
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseError &error) {
        return mayStand(ChangeName, error.text());
    } catch (...) {
        return {};
    }
}

// The empty job marks the entry as a step for next(). On an idle line the step runs before
// inTurn() returns.
void OperatorDesk::inTurn(const QObject *context, std::function<void()> step)
{
    enqueue({}, [context = QPointer<const QObject>(context), step = std::move(step)] {
        if (context)
            step();
    });
}

void OperatorDesk::enqueue(Job job, std::function<void()> done, bool held)
{
    line_->pending.push_back({std::move(job), std::move(done), held});
    next(line_);
}

void OperatorDesk::next(const std::shared_ptr<Line> &line)
{
    // A continuation that asks again, or an answer delivered at once, comes
    // back here: the loop below takes it.
    if (line->taking)
        return;
    line->taking = true;
    // Resets the flag even when a job or continuation throws; left set, it would make each later
    // next() return at once and the line would stand still.
    const auto untake = qScopeGuard([&line] { line->taking = false; });
    while (!line->busy && !line->pending.empty()) {
        Line::Pending pending = std::move(line->pending.front());
        line->pending.pop_front();
        if (!pending.job) {
            pending.done();
            continue;
        }
        if (!line->worker) {
            pending.job(*line->inlineDesk);
            pending.done();
            continue;
        }
        // Set before the job is submitted: an answer delivered within the submit call clears it,
        // and setting it afterwards would block the line for good.
        line->busy = true;
        const auto onLane = [job = std::move(pending.job), name = line->name](QueryObject &query) {
            OperatorDesk lane(query.database(), name);
            return job(lane);
        };
        // Holds the Line weakly, so an answer that arrives after the desk is gone is dropped, and
        // the jobs still queued behind it went with the Line. While done() runs, the locked
        // pointer keeps the Line alive even if done() destroys the desk.
        auto answered = [weak = std::weak_ptr<Line>(line), done = std::move(pending.done)] {
            const std::shared_ptr<Line> alive = weak.lock();
            if (!alive)
                return;
            alive->busy = false;
            done();
            next(alive);
        };
        if (pending.held)
            line->worker->submitHeld(onLane, std::move(answered));
        else
            line->worker->submit([onLane](QueryObject &query) { onLane(query); }, std::move(answered));
    }
}
