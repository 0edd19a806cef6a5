#include "data/DatabaseWorker.h"

#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/StatementMeter.h"

#include <QThread>

// A lane's statement meter: what the lane's statements report goes to the
// worker's thread, which holds the room's meter.
class DatabaseWorker::LaneMeter : public StatementMeter
{
public:
    explicit LaneMeter(DatabaseWorker &worker) : worker_(worker) {}
    void statementRan(const QString &sql, double seconds) override
    {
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
{
    const int lanes = lanesFor(config);
    for (int i = 0; i < lanes; ++i) {
        lanes_.emplace_back(QThread::create([this, config, opened] { serveLane(config, opened); }));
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
    return std::max(1, config.connections);
}

void DatabaseWorker::submit(Job job, Done done)
{
    ++inFlight_;
    if (inlineQuery_) {
        job(*inlineQuery_);
        delivered(done);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back({std::move(job), std::move(done)});
    }
    work_.notify_one();
}

void DatabaseWorker::serveLane(const DatabaseConfig &config, const Database::Opened &opened)
{
    // Made here, so that the connection belongs to this thread.
    Database database(config, opened);
    LaneMeter meter(*this);
    database.setMeter(&meter);
    QueryObject query(database, QStringLiteral("ADOQuery"));
    bool connected = false;
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return closing_ || !queue_.empty() || (open_ && !connected); });
            if (closing_)
                return;
            if (open_ && !connected) {
                connected = true;
                lock.unlock();
                openEarly(database);
                continue;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        request.job(query);
        // Queued to the worker's thread; dropped with the worker when it
        // is gone by then.
        QMetaObject::invokeMethod(this, [this, done = std::move(request.done)] { delivered(done); },
                                  Qt::QueuedConnection);
    }
}

void DatabaseWorker::toMeter(std::function<void(StatementMeter &)> report)
{
    QMetaObject::invokeMethod(
        this,
        [this, report = std::move(report)] {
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
        // The first statement meets the failure again and reports it.
    }
}

void DatabaseWorker::delivered(const Done &done)
{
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
