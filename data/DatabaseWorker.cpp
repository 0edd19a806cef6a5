/*
 * Runs database jobs on lanes, threads that each own a Database and a QueryObject, and hands the
 * outcome back through the worker's event loop. A submitted job enters one queue; a free lane
 * takes it with nextFor(), runs it without the lock, then either queues delivered() to the
 * worker's thread or puts a held job that met an outage back. The queue, closing_ and open_ are
 * shared under mutex_, whereas inFlight_, whenIdle_ and meter_ are used without it, so submitting
 * belongs on the worker's thread.
 */
#include "data/DatabaseWorker.h"

#include "data/DatabaseError.h"
#include "data/HostOrder.h"
#include "data/QueryObject.h"
#include "data/StatementMeter.h"

#include <QThread>

#include <algorithm>

// A lane's statement meter: what the lane's statements report goes to the
// worker's thread, which holds the room's meter.
class DatabaseWorker::LaneMeter : public StatementMeter
{
public:
    explicit LaneMeter(DatabaseWorker &worker) : worker_(worker) {}
    void statementRan(const QString &sql, double seconds) override
    {
        // The statement text is captured by value, because the report runs later on another
        // thread.
        worker_.toMeter([sql, seconds](StatementMeter &meter) { meter.statementRan(sql, seconds); });
    }
    void statementFailed(const QString &sql, Failure failure) override
    {
        worker_.toMeter([sql, failure](StatementMeter &meter) { meter.statementFailed(sql, failure); });
    }
    void reconnected() override
    {
        worker_.toMeter([](StatementMeter &meter) { meter.reconnected(); });
    }

private:
    DatabaseWorker &worker_;
};

DatabaseWorker::DatabaseWorker(const DatabaseConfig &config, Database::Opened opened, QObject *parent)
    : QObject(parent)
    , statementWait_(config.statementWait)
    , holdBound_(config.holdBound)
{
    const auto hostOrder = std::make_shared<HostOrder>();
    const int lanes = lanesFor(config);
    for (int i = 0; i < lanes; ++i) {
        // The lane keeps its own copies of config and opened, since the constructor's arguments
        // may be gone while it still runs.
        lanes_.emplace_back(QThread::create([this, config, opened, hostOrder] { serveLane(config, opened, hostOrder); }));
        lanes_.back()->setObjectName(QStringLiteral("database-%1").arg(i + 1));
        lanes_.back()->start();
    }
}

DatabaseWorker::DatabaseWorker(QueryObject &inlineQuery, QObject *parent)
    : QObject(parent), inlineQuery_(&inlineQuery)
{
}

DatabaseWorker::~DatabaseWorker()
{
    {
        // Setting closing_ under the lock keeps a lane from checking it just before and then
        // sleeping through the notification. The lanes are waited for here because they use this
        // object's members until they return.
        const std::lock_guard lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (const auto &lane : lanes_)
        lane->wait();
}

int DatabaseWorker::lanesFor(const DatabaseConfig &config)
{
    if (config.driver != DatabaseConfig::Driver::Postgres)
        return 1;
    // Zero or a negative number still gives one lane, without which nothing queued would ever run.
    return std::max(1, config.connections);
}

namespace {
DatabaseWorker::HeldJob runningOnce(DatabaseWorker::Job job)
{
    return [job = std::move(job)](QueryObject &query) {
        job(query);
        return DatabaseWorker::Run::Finished;
    };
}
} // namespace

void DatabaseWorker::submit(Job job, Done done)
{
    enqueue({.job = runningOnce(std::move(job)), .done = std::move(done), .deadline = Clock::now() + statementWait_});
}

void DatabaseWorker::submitHousekeeping(Job job, Done done)
{
    enqueue({.job = runningOnce(std::move(job)),
             .done = std::move(done),
             .deadline = Clock::now() + statementWait_,
             .counted = false});
}

void DatabaseWorker::submitHeld(HeldJob job, Done done)
{
    enqueue({.job = std::move(job), .done = std::move(done), .deadline = Clock::now() + holdBound_, .held = true});
}

void DatabaseWorker::enqueue(Request request)
{
    if (request.counted)
        ++inFlight_;
    if (inlineQuery_) {
        // The returned Run is ignored: a held job that met an outage is delivered after this
        // single run.
        request.job(*inlineQuery_);
        delivered(request.done, request.counted);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
    }
    // A lane without a connection may leave it to another.
    work_.notify_all();
}

bool DatabaseWorker::mayTry(const Database &database, Clock::time_point now)
{
    return database.isOpen() || now >= database.nextOpening();
}

// Takes the first request in queue order that may run, passing over one still backing off.
// Otherwise wake becomes the earliest moment that could change the answer: with the next opening
// 200 ms away and a deadline in 100 ms, the lane wakes after 100 ms and runs the request without a
// connection.
std::optional<DatabaseWorker::Request> DatabaseWorker::nextFor(const Database &database, Clock::time_point &wake)
{
    const Clock::time_point now = Clock::now();
    const bool ready = mayTry(database, now);
    for (auto request = queue_.begin(); request != queue_.end(); ++request) {
        // Its wait is over: it runs, and meets the last failure when the
        // lane is still without a connection.
        if (request->deadline <= now || (ready && request->notBefore <= now)) {
            Request taken = std::move(*request);
            queue_.erase(request);
            return taken;
        }
        wake = std::min({wake, request->deadline, ready ? request->notBefore : Clock::time_point::max()});
    }
    // An idle lane needs this wake-up only when it has requests to serve or must keep its
    // connection open.
    if (!ready && (open_ || !queue_.empty()))
        wake = std::min(wake, database.nextOpening());
    return std::nullopt;
}

void DatabaseWorker::serveLane(const DatabaseConfig &config, const Database::Opened &opened,
                               const std::shared_ptr<HostOrder> &hostOrder)
{
    // Made here, so that the connection belongs to this thread.
    Database database(config, opened);
    database.spaceOpenings();
    database.setHostOrder(hostOrder);
    LaneMeter meter(*this);
    database.setMeter(&meter);
    QueryObject query(database, QStringLiteral("ADOQuery"));
    for (;;) {
        std::optional<Request> request;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (closing_)
                    return;
                Clock::time_point wake = Clock::time_point::max();
                request = nextFor(database, wake);
                // Once the room is about to listen, a lane keeps its
                // connection open: at once, and again after losing it.
                if (request || (open_ && !database.isOpen() && mayTry(database, Clock::now())))
                    break;
                if (wake == Clock::time_point::max())
                    work_.wait(lock);
                else
                    work_.wait_until(lock, wake);
            }
        }
        // The lock is released by now, so a slow opening here does not keep the other lanes from
        // the queue.
        if (!request) {
            openEarly(database);
            continue;
        }
        // After false the request has been moved back to the queue or dropped at closing, so its
        // done must not be touched.
        if (!run(*request, query))
            continue;
        // Queued to the worker's thread; dropped with the worker when it
        // is gone by then.
        QMetaObject::invokeMethod(
            this, [this, done = std::move(request->done), counted = request->counted] { delivered(done, counted); },
            Qt::QueuedConnection);
    }
}

bool DatabaseWorker::run(Request &request, QueryObject &query)
{
    if (request.job(query) == Run::Finished || !request.held)
        return true;
    const Clock::time_point now = Clock::now();
    if (now >= request.deadline)
        return true;
    request.notBefore = now + request.backOff;
    // The wait just used was the old value; this sets the next one. Starting from 0, reruns wait
    // 0, 50, 100, 200 ms and so on up to 1600 ms.
    request.backOff = std::clamp(request.backOff * 2, Database::FirstBackOff, Database::LongestBackOff);
    {
        const std::lock_guard lock(mutex_);
        if (closing_)
            return false;
        // Back at the front, it keeps its place before requests that came later. Its deadline is
        // unchanged, so reruns do not extend the hold bound.
        queue_.push_front(std::move(request));
    }
    work_.notify_all();
    return false;
}

void DatabaseWorker::toMeter(std::function<void(StatementMeter &)> report)
{
    QMetaObject::invokeMethod(
        this,
        [this, report = std::move(report)] {
            // Looked up when the report arrives, so a meter set or cleared in the meantime counts.
            if (meter_)
                report(*meter_);
        },
        Qt::QueuedConnection);
}

void DatabaseWorker::openConnections()
{
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
    }
    work_.notify_all();
}

void DatabaseWorker::openEarly(Database &database)
{
    try {
        database.connection();
    } catch (const DatabaseError &) {
        // The next request meets the failure again and reports it; the
        // next attempt is spaced out.
    }
}

void DatabaseWorker::delivered(const Done &done, bool counted)
{
    if (!counted) {
        done();
        return;
    }
    // Lowered before done() runs, so that a done() which submits again raises the count and puts
    // the idle callbacks off. The list is emptied before they are called, so one that calls
    // whenIdle() again does not change the list being walked.
    --inFlight_;
    done();
    if (inFlight_ == 0)
        for (const auto &idle : std::exchange(whenIdle_, {}))
            idle();
}

void DatabaseWorker::whenIdle(std::function<void()> done)
{
    if (inFlight_ == 0) {
        done();
        return;
    }
    whenIdle_.push_back(std::move(done));
}
