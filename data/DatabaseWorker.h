#pragma once
// The room's database requests, run off the thread that relays. A lane is a
// thread that owns its own connection and a query object on it (Qt's SQL
// connections belong to the thread that opened them); a request is a job
// carrying its bound values that runs on the first free lane, and its
// answer comes back to the asking thread through that thread's event loop.
//
// An SQLite file (and an ODBC source) gets one lane: one writer, the
// rollback journal that other programs read as ever, and a read that waits
// for the writer at most the statement bound. PostgreSQL gets [DB]
// Connections lanes, so that a statement waiting on a row lock holds one
// request, not every table. Requests are started in the order they came;
// the caller keeps one client's requests in order by asking again only once
// the answer came (ProtocolServer holds the connection's later frames), so
// the queue never holds more than one request per client connection.
//
// A lane whose connection is gone opens a new one by itself, spaced out
// (Database::spaceOpenings: 50 ms doubling to 1.6 s), starting from the
// host that last worked (HostOrder); the room's thread never waits for it.
// Meanwhile a request waits for a connection up to its bound instead of
// paying an opening of its own: the statement bound for a plain request,
// [DB] HoldSeconds for a held one. A held request (a write) that met an
// outage (isOutage: no connection, the connection lost, a standby, a commit
// cut off) waits too and runs again from its start once a lane is
// connected, until the bound; only then is its failure delivered. The job
// makes running again safe (WriteOnce); the caller keeps one request per
// client connection, so the held ones are bounded by the connections.
//
// Inline, the worker has no thread: a job runs at once on the caller's
// thread with the caller's query object and its answer is delivered before
// submit() returns; nothing is held. The session fuzzer and tests that need
// one order use it.

#include "common/RoomConfig.h"
#include "data/Database.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class HostOrder;
class QueryObject;
class QThread;
class StatementMeter;

class DatabaseWorker : public QObject
{
    Q_OBJECT

public:
    // Runs on a lane with the lane's query object.
    using Job = std::function<void(QueryObject &)>;
    // A held job says whether its run met an outage; it keeps the outcome of
    // its last run.
    enum class Run { Finished, MetOutage };
    using HeldJob = std::function<Run(QueryObject &)>;
    // Runs on the thread that made the worker once the job has run (thrown
    // or not: the job keeps its own outcome).
    using Done = std::function<void()>;

    // Lanes over connections of their own, opened like `opened` says.
    DatabaseWorker(const DatabaseConfig &config, Database::Opened opened, QObject *parent = nullptr);
    // No thread: jobs run on `inlineQuery` as they are submitted.
    explicit DatabaseWorker(QueryObject &inlineQuery, QObject *parent = nullptr);
    // Jobs not yet started are dropped; a running one finishes (it is
    // bounded by the statement wait), its answer is not delivered.
    ~DatabaseWorker() override;

    void submit(Job job, Done done);
    // A write that an outage does not drop: run again after one until the
    // hold bound ([DB] HoldSeconds) has passed since it was submitted.
    void submitHeld(HeldJob job, Done done);
    // The worker's own upkeep (the health check, the prune of write
    // identities): run like submit(), but not among the requests in flight,
    // so that a stop neither waits for it nor reports it as unfinished.
    void submitHousekeeping(Job job, Done done);
    // Each lane opens its connection now rather than at its first request:
    // once the room's schema is up to date, before the room listens, so
    // that a first request does not wait for an opening and the room's
    // descriptors are all taken at start-up.
    void openConnections();
    // Jobs submitted whose answer has not been delivered yet, housekeeping
    // aside.
    int inFlight() const { return inFlight_; }
    // Calls done once nothing is in flight (at once when nothing is).
    void whenIdle(std::function<void()> done);
    int laneCount() const { return static_cast<int>(lanes_.size()); }
    // The meter that hears of the lanes' statements, on the worker's own
    // thread (a lane's reports are queued to it); none by default.
    void setMeter(StatementMeter *meter) { meter_ = meter; }
    bool isInline() const { return inlineQuery_ != nullptr; }

    // The lanes a configuration gets: one for an SQLite file or an ODBC
    // source, [DB] Connections for PostgreSQL.
    static int lanesFor(const DatabaseConfig &config);

private:
    using Clock = std::chrono::steady_clock;
    struct Request
    {
        HeldJob job;
        Done done;
        // Until when it waits for a connection; for a held one, also until
        // when it runs again after an outage.
        Clock::time_point deadline;
        bool held = false;
        // A held one that met an outage runs again at once, then spaced out
        // like the openings, so that a standby that answers every write
        // with a refusal is not asked without pause.
        Clock::time_point notBefore{};
        std::chrono::milliseconds backOff{0};
        // Among the requests in flight: all but housekeeping.
        bool counted = true;
    };
    void enqueue(Request request);
    void serveLane(const DatabaseConfig &config, const Database::Opened &opened,
                   const std::shared_ptr<HostOrder> &hostOrder);
    // Under the lock: the next request the lane may run now (one waits
    // while the lane has no connection and may not yet try for one, until
    // its deadline), or nothing and the time to look again.
    std::optional<Request> nextFor(const Database &database, Clock::time_point &wake);
    // Runs the request; false when it is held again.
    bool run(Request &request, QueryObject &query);
    static void openEarly(Database &database);
    static bool mayTry(const Database &database, Clock::time_point now);
    void delivered(const Done &done, bool counted);
    // Runs report(meter) on the worker's thread, when a meter is set then.
    void toMeter(std::function<void(StatementMeter &)> report);
    class LaneMeter;

    QueryObject *inlineQuery_ = nullptr;
    std::chrono::milliseconds statementWait_{0};
    std::chrono::milliseconds holdBound_{0};
    std::vector<std::unique_ptr<QThread>> lanes_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Request> queue_;
    bool closing_ = false;
    bool open_ = false;
    // Only on the worker's own thread.
    StatementMeter *meter_ = nullptr;
    int inFlight_ = 0;
    std::vector<std::function<void()>> whenIdle_;
};
