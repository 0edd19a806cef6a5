// kpbench: drives a running room over loopback and measures it.
//
//   kpbench --port N [--pid PID] [--label NAME] [--json FILE] SCENARIO...
//   kpbench compare FILE
//
// Scenarios (each bounded in time and ending by itself):
//   relay       5 tables of 4 seated players at no-point tables sending ready,
//               start, game actions and chat (04 to 14): frames delivered per
//               second with several actions in flight per seat, then the time
//               from a seat's action to its own echo at a fixed offered load
//   accounts    connect, greeting, login (16), table list (03), close, on a
//               counted room; logins per second and their times, 1, 8 and 32
//               lanes
//   churn       connect, greeting, close; cycles per second and the worst cycle
//   settlement  20 players logged in and seated at counted tables settle hands
//               (22); settlements per second and their times, then every
//               account's balance read back by a login and compared
//   idle        5,000 greeted connections held open; the server's resident
//               memory per connection (needs --pid)
//   interference (only when named) on a room whose table 1 has no points and
//               whose tables 2 to 5 count: table 1's 4 seats relay at --rate
//               actions/s, each action timed to its own echo, alone, then
//               while accounts PREFIX01 to 16 settle in a closed loop at
//               tables 2 to 5 (a 99 behind each 22), then while the --lock
//               command runs (it holds a lock on the accounts table), then
//               while accounts PREFIX17 to 36 log in again and again on 20
//               kept connections; the relay's times per phase and their
//               ratio to the relay alone
//   rooms       (only when named) logins on 4 kept connections in the first
//               room of --rooms, then 4 players at table 1 of every room
//               settle from the same moment, accounts PREFIX01 on in the
//               rooms' order, seat 1 of each room taken by the --shared
//               account when given; settlements per second and their times
//               per room and in all, the own accounts' balances read back;
//               --acknowledged lists every handled settlement for a check
//               in the database
//
// Figures go to standard output and, under the label, into the JSON file
// (other labels in it are kept); "compare" prints every label of such a file
// beside the one named "baseline". Accounts use the names PREFIX01, PREFIX02,
// ... with the password from the environment variable KPBENCH_PASSWORD.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ------------------------------------------------------------------ time

using Ns = int64_t;
// Durations and points in time are both plain nanosecond counts, so these constants multiply
// straight into them. 64 signed bits reach about 292 years, which leaves sums of times far from
// overflow.
constexpr Ns Ms = 1'000'000;
constexpr Ns Second = 1'000'000'000;

// The steady clock does not jump when the system time is set. Its zero is arbitrary, so
// differences alone mean something, but the threads of the process share it: a start time fixed by
// one thread is valid in the others.
Ns now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double micros(Ns ns)
{
    return double(ns) / 1000.0;
}

// ------------------------------------------------------------- histogram

// Log-linear buckets over nanoseconds: exact below 64 ns, then 64 buckets per
// power of two, so a bucket is at most 1.6 % wide (about 1.5 µs at 100 µs).
class Histogram
{
public:
    // A negative duration counts as 0. The sum and the maximum are kept beside the buckets, so the
    // mean and the maximum do not suffer from the bucket width; the percentiles do.
    void record(Ns value)
    {
        const uint64_t v = value < 0 ? 0 : uint64_t(value);
        counts_[index(v)] += 1;
        count_ += 1;
        sum_ += double(v);
        max_ = std::max(max_, v);
    }
    // Adding bucket by bucket gives the same counts as if one histogram had recorded the values of
    // both. This is how figures of several threads are joined after each thread has filled its
    // own.
    void merge(const Histogram &other)
    {
        for (size_t i = 0; i < Buckets; ++i)
            counts_[i] += other.counts_[i];
        count_ += other.count_;
        sum_ += other.sum_;
        max_ = std::max(max_, other.max_);
    }
    uint64_t count() const { return count_; }
    Ns max() const { return Ns(max_); }
    // The middle of the bucket that holds the p-th fraction of the values.
    Ns percentile(double p) const
    {
        if (count_ == 0)
            return 0;
        // The rank is rounded up: the median of 5 values is the 3rd (2.5 to 3), and the 99th
        // percentile of 10 values is the 10th. At least 1, for rank 0 would be met by the first
        // bucket even when it is empty.
        const uint64_t rank = std::max<uint64_t>(1, uint64_t(std::ceil(p * double(count_))));
        uint64_t seen = 0;
        for (size_t i = 0; i < Buckets; ++i) {
            seen += counts_[i];
            // The cap keeps a percentile from exceeding the maximum. A single value of 1000 lies
            // in the bucket from 1000 to 1007, whose middle is 1003; the result is 1000.
            if (seen >= rank)
                return Ns(std::min<uint64_t>((lowest(i) + lowest(i + 1) - 1) / 2, max_));
        }
        return Ns(max_);
    }
    // Of the thousands of buckets those with a count are written, as pairs of lower bound in µs
    // and count. The key names are part of the paths by which compare() finds its figures.
    QJsonObject json() const
    {
        QJsonArray buckets;
        for (size_t i = 0; i < Buckets; ++i)
            if (counts_[i])
                buckets.append(QJsonArray{micros(Ns(lowest(i))), double(counts_[i])});
        return QJsonObject{{"count", double(count_)},
                           {"mean_us", count_ ? sum_ / double(count_) / 1000.0 : 0.0},
                           {"p50_us", micros(percentile(0.50))},
                           {"p90_us", micros(percentile(0.90))},
                           {"p99_us", micros(percentile(0.99))},
                           {"p999_us", micros(percentile(0.999))},
                           {"max_us", micros(max())},
                           {"buckets_us", buckets}};
    }

private:
    static constexpr int SubBits = 6;
    static constexpr uint64_t Sub = 1u << SubBits;
    // One group of 64 for the exact values and 57 for the shifts 0 to 56. The largest Ns has its
    // top bit at 62, which gives shift 56 and so the last group.
    static constexpr size_t Buckets = Sub * 58;

    // Keeps the top seven bits of the value: the shift selects the group, the six bits below the
    // leading one the place in it. For 1000 the shift is 3, 1000 >> 3 is 125, and the index is 4 ×
    // 64 + 61 = 317.
    static size_t index(uint64_t v)
    {
        if (v < Sub)
            return size_t(v);
        const int shift = 63 - __builtin_clzll(v) - SubBits;
        return std::min(Buckets - 1, size_t(shift + 1) * Sub + size_t((v >> shift) - Sub));
    }
    // The inverse of index(): the smallest value that falls into bucket i. For 317 the shift is
    // 317 / 64 - 1 = 3 and the result (64 + 61) << 3 = 1000; bucket 318 begins at 1008.
    static uint64_t lowest(size_t i)
    {
        if (i < Sub)
            return i;
        const size_t shift = i / Sub - 1;
        return (Sub + i % Sub) << shift;
    }

    std::vector<uint64_t> counts_ = std::vector<uint64_t>(Buckets);
    uint64_t count_ = 0;
    double sum_ = 0;
    uint64_t max_ = 0;
};

// ----------------------------------------------------------------- wire

// A client frame: length (the whole frame), command, table, seat, payload.
std::string clientFrame(int command, int table, int seat, std::string_view payload = {})
{
    char header[10];
    // The length counts the nine header characters too: command 16, table 0, seat 0 and payload
    // "ab" give "001116000ab". The fields hold four, two, two and one digits; larger numbers would
    // be cut off by the buffer, so the callers must keep the frame below 10,000 bytes and the seat
    // to one digit.
    std::snprintf(header, sizeof header, "%04zu%02d%02d%d", payload.size() + 9, command, table, seat);
    return std::string(header, 9).append(payload);
}

// A server frame as received: length, command, payload.
struct ServerFrame
{
    int command = 0;
    // Points into the session's input buffer, without a copy. It is good during the frame() call
    // and until the session connects again, which clears that buffer; what is needed longer has to
    // be copied.
    std::string_view payload;
};

// Gives -1 when a character is not a digit and 0 for an empty text. It does not look for overflow,
// as its callers pass fields of four and two characters.
int digitsOf(std::string_view text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Two digits at least, more when needed: "bench" with 7 gives "bench07", with 100 "bench100".
std::string accountName(const std::string &prefix, int number)
{
    char digits[12];
    std::snprintf(digits, sizeof digits, "%02d", number);
    return prefix + digits;
}

// ----------------------------------------------------------- event loop

class Worker;

// One client connection driven by a worker's loop.
class Session
{
public:
    virtual ~Session() = default;
    virtual void connected(Worker &, Ns) {}
    virtual void frame(Worker &, const ServerFrame &, Ns) = 0;
    // The server closed the connection, or the connection failed.
    virtual void lost(Worker &, Ns) {}

    // -1 while there is no connection. Worker sets and clears it; send() and close() do nothing to
    // a session without one.
    int fd = -1;
    uint64_t generation = 0; // one more for every connection made
    bool open = false;       // connected, not only connecting
    // Whether the epoll registration asks for EPOLLOUT at present. It has to follow the calls of
    // watch(), or queued bytes would wait for an event that does not come.
    bool writing = false;
    // Received bytes not yet cut into frames; after a cut it holds at most the beginning of one
    // incomplete frame.
    std::string in;
    // Bytes the kernel has not taken yet, in sending order. While it is not empty, send() has to
    // append here.
    std::string out;
};

// Each worker counts in its own copy, so no lock is needed; add() sums the copies once the threads
// are joined.
struct Problems
{
    uint64_t connectFailures = 0;
    uint64_t lostConnections = 0;
    uint64_t malformedFrames = 0;
    uint64_t wrongReplies = 0;
};

// An epoll loop over sessions; one per thread.
class Worker
{
public:
    explicit Worker(uint16_t port) : epoll_(epoll_create1(EPOLL_CLOEXEC))
    {
        address_.sin_family = AF_INET;
        address_.sin_port = htons(port);
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // Only the epoll descriptor is released here. The sessions' sockets belong to the sessions,
    // and the scenarios close them through close() before the worker goes.
    ~Worker() { ::close(epoll_); }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Starts a connection and returns before it is made. The outcome arrives later in handle(), as
    // connected() or lost(); on false no callback follows, so the caller has to deal with that
    // itself. A session that is connected must be closed first, for its descriptor is overwritten
    // here.
    bool connect(Session &session)
    {
        int fd = -1;
        // A port whose last connection is still in TIME_WAIT, too young to
        // be reused, refuses: the next one is tried.
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
            fd = connectedSocket();
        if (fd < 0) {
            problems.connectFailures += 1;
            return false;
        }
        session.fd = fd;
        session.generation += 1;
        session.open = false;
        // The end of a non-blocking connect is announced as EPOLLOUT, so that event is watched
        // from the start even with nothing to send.
        session.writing = true;
        session.in.clear();
        session.out.clear();
        watch(session, EPOLL_CTL_ADD, EPOLLIN | EPOLLOUT);
        return true;
    }

    // Sends directly when it can and queues the rest. Bytes queue as long as the connection is not
    // yet open, so a caller need not wait for it, and as long as older bytes are queued, since a
    // direct send would overtake them.
    void send(Session &session, std::string_view bytes)
    {
        if (session.fd < 0)
            return;
        if (session.open && session.out.empty()) {
            const ssize_t n = ::send(session.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n == ssize_t(bytes.size()))
                return;
            // An error counts as nothing sent: the bytes are kept, and a broken connection is
            // noticed when the loop handles its event.
            bytes.remove_prefix(n > 0 ? size_t(n) : 0);
        }
        session.out.append(bytes);
        // EPOLLOUT is asked for just while bytes wait. The events are level-triggered, so an idle
        // socket with room in its buffer would otherwise wake the loop without end.
        if (!session.writing) {
            session.writing = true;
            watch(session, EPOLL_CTL_MOD, EPOLLIN | EPOLLOUT);
        }
    }

    // Closing on our own side does not call lost(), so a session that closes itself decides what
    // comes next. The kernel drops the closed socket from the epoll set; the buffers stay as they
    // are until the next connect(), since a frame being handled may still point into them.
    void close(Session &session)
    {
        if (session.fd < 0)
            return;
        ::close(session.fd);
        session.fd = -1;
        session.open = false;
    }

    // Runs until `until` returns true or the deadline passes; `tick` is called
    // on every wake-up and returns when it wants the next one.
    void run(Ns deadline, const std::function<bool()> &until, const std::function<Ns(Ns)> &tick = {})
    {
        epoll_event events[256];
        // The condition is tested before each wait, so a run whose aim is already reached returns
        // without waiting. A deadline in the past returns without handling events.
        while (!until()) {
            const Ns t = now();
            if (t >= deadline)
                return;
            Ns wake = tick ? std::min(deadline, tick(t)) : deadline;
            wake = std::min(wake, t + 10 * Ms); // `until` may be waiting for another thread
            // The time is read anew because the tick may have spent some of it sending. A wake-up
            // already overdue becomes a wait of zero, as a negative timeout is not allowed.
            const Ns wait = std::max<Ns>(0, wake - now());
            const timespec timeout{time_t(wait / Second), long(wait % Second)};
            // Takes the timeout in nanoseconds, where epoll_wait has whole milliseconds, too
            // coarse for the paced sends. On an interruption n is -1, the loop below is skipped
            // and the next round begins.
            const int n = epoll_pwait2(epoll_, events, 256, &timeout, nullptr);
            // One arrival time for the whole batch, taken before its callbacks run, so that the
            // work done for the first sessions is not counted into the latencies of the later
            // ones.
            const Ns arrived = now();
            for (int i = 0; i < n; ++i)
                handle(*static_cast<Session *>(events[i].data.ptr), events[i].events, arrived);
        }
    }

    Problems problems;

private:
    // A connect still in progress counts as success; handle() learns how it ended. On an immediate
    // refusal the socket is given up, and connect() tries again with a fresh one and the next
    // port.
    int connectedSocket()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        bindLocalPort(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address_), sizeof address_) != 0
            && errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Thousands of short connections a second leave their ports in TIME_WAIT,
    // where the kernel's search for a free port costs more than the whole
    // cycle; taking the ports in turn finds each one long free.
    void bindLocalPort(int fd)
    {
        // Shared by the workers of all threads, so that they do not compete for the same port. The
        // ports run from 32768 to 60767 and start over.
        static std::atomic<unsigned> next{0};
        constexpr unsigned First = 32768, Count = 28000;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local = address_;
        // When 16 ports in a row are taken the socket stays unbound, and connect() has the kernel
        // choose a port.
        for (int attempt = 0; attempt < 16; ++attempt) {
            local.sin_port = htons(uint16_t(First + next++ % Count));
            if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0)
                return;
        }
    }

    void watch(Session &session, int operation, uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        // The kernel hands this pointer back with each event, so a session must stay at its
        // address while its socket is open. The scenarios therefore keep sessions behind
        // unique_ptr: a growing vector moves the pointers, not the sessions.
        event.data.ptr = &session;
        epoll_ctl(epoll_, operation, session.fd, &event);
    }

    void handle(Session &session, uint32_t events, Ns arrived)
    {
        // The events of a batch were collected before its callbacks ran, so a session may have
        // been closed in the meantime.
        if (session.fd < 0)
            return;
        if (!session.open && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
            int error = 0;
            socklen_t size = sizeof error;
            // Tells how the non-blocking connect ended: 0 for a connection, otherwise the error it
            // failed with.
            getsockopt(session.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                problems.connectFailures += 1;
                // Closed before the callback, because lost() may open the next connection on the
                // same session at once; closing afterwards would hit the new one.
                close(session);
                session.lost(*this, arrived);
                return;
            }
            session.open = true;
            session.connected(*this, arrived);
            // The callback may have closed the session, and then there is nothing left to write or
            // read.
            if (session.fd < 0)
                return;
        }
        if ((events & EPOLLOUT) && session.open)
            flush(session);
        if (session.fd >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            receive(session, arrived);
    }

    // Writes the queue until it is empty or the kernel takes no more. It also runs when a connect
    // has just ended, and with an empty queue it then merely drops the EPOLLOUT that connect() had
    // asked for.
    void flush(Session &session)
    {
        while (!session.out.empty()) {
            const ssize_t n = ::send(session.fd, session.out.data(), session.out.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            session.out.erase(0, size_t(n));
        }
        if (session.out.empty() && session.writing) {
            session.writing = false;
            watch(session, EPOLL_CTL_MOD, EPOLLIN);
        }
    }

    // The same connection as when `generation` was taken: a session's callback
    // may have closed it and opened the next.
    static bool same(const Session &session, uint64_t generation)
    {
        // Comparing descriptors would not do: the kernel gives out a closed number again, so the
        // next connection may well have the same one.
        return session.fd >= 0 && session.generation == generation;
    }

    void receive(Session &session, Ns arrived)
    {
        const int fd = session.fd;
        const uint64_t generation = session.generation;
        char chunk[65536];
        bool gone = false;
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                session.in.append(chunk, size_t(n));
                // Less than a full buffer means the socket was most likely emptied, which saves a
                // second recv. Should more have come, or the close, the level-triggered event
                // reports it in the next round.
                if (size_t(n) < sizeof chunk)
                    break;
                continue;
            }
            // EAGAIN only says that nothing is left to read. A result of 0 is the server's close,
            // and other errors end the connection as well.
            gone = !(n < 0 && errno == EAGAIN);
            break;
        }
        // The frames go first: a reply that came together with the close is still delivered before
        // lost(). A callback may meanwhile have replaced the connection, and the end of the old
        // one must not be reported for the new one.
        cut(session, arrived);
        if (gone && same(session, generation)) {
            close(session);
            session.lost(*this, arrived);
        }
    }

    void cut(Session &session, Ns arrived)
    {
        const uint64_t generation = session.generation;
        size_t at = 0;
        // Six characters are the smallest frame: "0007161" is length 7, command 16 and payload
        // "1". After each callback the connection is checked again, for if it was replaced the
        // buffer has been cleared and `at` no longer fits it.
        while (same(session, generation) && session.in.size() - at >= 6) {
            const std::string_view rest = std::string_view(session.in).substr(at);
            const int length = digitsOf(rest.substr(0, 4));
            const int command = digitsOf(rest.substr(4, 2));
            // A length below 6 would advance by less than a header, with 0 not at all. After a
            // broken header there is no telling where the next frame starts, so the connection is
            // given up.
            if (length < 6 || command < 0) {
                problems.malformedFrames += 1;
                close(session);
                session.lost(*this, arrived);
                return;
            }
            // The frame has not fully arrived; its beginning stays in the buffer until the next
            // receive() appends to it.
            if (rest.size() < size_t(length))
                break;
            at += size_t(length);
            session.frame(*this, ServerFrame{command, rest.substr(6, size_t(length) - 6)}, arrived);
        }
        // The frames handled are removed in one step at the end, since erasing each would move the
        // remaining bytes every time and spoil the view in use.
        if (same(session, generation))
            session.in.erase(0, at);
    }

    int epoll_;
    sockaddr_in address_{};
};

// Runs `body(index)` on `count` threads and waits for all of them.
void onThreads(int count, const std::function<void(int)> &body)
{
    // Joining the threads also makes what they wrote visible to the caller. The scenarios give
    // each thread its own slot in a vector by index and read the slots after this returns, without
    // locks.
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body, i);
    for (std::thread &thread : threads)
        thread.join();
}

QJsonObject problemsJson(const Problems &p)
{
    return QJsonObject{{"connect_failures", double(p.connectFailures)},
                       {"lost_connections", double(p.lostConnections)},
                       {"malformed_frames", double(p.malformedFrames)},
                       {"wrong_replies", double(p.wrongReplies)}};
}

void add(Problems &total, const Problems &p)
{
    total.connectFailures += p.connectFailures;
    total.lostConnections += p.lostConnections;
    total.malformedFrames += p.malformedFrames;
    total.wrongReplies += p.wrongReplies;
}

// ------------------------------------------------------------ settings

struct Settings
{
    uint16_t port = 0;
    std::optional<int> pid;
    Ns phase = 5 * Second;        // length of each measured phase
    int ratePerTable = 1000;      // actions per second per table, paced phase
    int inFlight = 8;             // actions in flight per seat, saturated phase
    int idleConnections = 5000;
    std::string prefix = "bench"; // account names
    std::string password;
    int bonus = 5;                // the room's house percentage
    std::vector<uint16_t> rooms;  // the rooms scenario's ports; the first is `port`
    std::string shared;           // an account seated in every room (rooms)
    QString acknowledged;         // where the rooms scenario lists what was settled
    std::string lockCommand;      // interference: holds a lock on the accounts table while it runs
};

// The relay scenario runs one thread per table; the settlement scenario places its 5 × 4 = 20
// players on one worker.
constexpr int Tables = 5;
constexpr int Seats = 4;
const std::string_view Says = "\xcb\xb5\xb5\xc0\xa3\xba"; // 说道： in GBK

// The server's resident memory (VmRSS or VmHWM of /proc/PID/status) in kB.
std::optional<long> serverMemory(const Settings &settings, const char *key = "VmRSS:")
{
    // Empty without a process number, when the file cannot be read and when the key is not in it.
    // The words are separated by blanks, so the key includes its colon and the number is the word
    // after it.
    if (!settings.pid)
        return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(*settings.pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == key) {
            long kb = 0;
            status >> kb;
            return kb;
        }
    return std::nullopt;
}

// An unknown figure leaves its key out instead of writing 0, so that compare() shows a dash for
// it.
void memoryInto(QJsonObject &result, const char *name, const Settings &settings, const char *key = "VmRSS:")
{
    if (const std::optional<long> kb = serverMemory(settings, key))
        result[name] = double(*kb);
}

// ----------------------------------------------------------------- relay

// The relayed commands a seat sends, in turn.
constexpr int RelayCycle[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// The timetable shared by the tables. The conductor fills it in before it sets `started`, and the
// tables act on it after they have seen that flag, so the plain fields need no lock. Until then
// the times are 0 and no frame falls into a measured window.
struct RelayClock
{
    Ns start = 0;      // the saturated phase begins
    Ns measureFrom = 0;
    Ns measureTo = 0;  // the saturated phase ends; drain
    Ns pacedFrom = 0;
    Ns pacedTo = 0;
    Ns end = 0;        // last echoes waited for
};

// One per table, filled by the four seats of that table. They run on the same thread, so they
// share it without a lock.
struct RelayCounts
{
    uint64_t delivered = 0; // relayed frames received in the measured window
    uint64_t actions = 0;   // own echoes received in the measured window
    uint64_t pacedSent = 0;
    uint64_t pacedLost = 0;
    Histogram saturated;
    Histogram paced;
};

class RelaySeat : public Session
{
public:
    RelaySeat(int table, int seat, const RelayClock &clock, RelayCounts &counts)
        : table_(table), seat_(seat), digit_(char('0' + seat)), name_{'T', char('0' + table), 'S', digit_}
        , clock_(clock), counts_(counts)
    {
    }

    bool seated = false;

    void frame(Worker &worker, const ServerFrame &f, Ns at) override
    {
        if (f.command == 90) {
            worker.send(*this, clientFrame(1, table_, seat_, name_));
            return;
        }
        if (f.command == 1) {
            seated = true;
            return;
        }
        if (f.command < 4 || f.command > 14)
            return;
        if (at >= clock_.measureFrom && at < clock_.measureTo)
            counts_.delivered += 1;
        if (!isOwnEcho(f) || sentAt_.empty())
            return;
        const Sent sent = sentAt_.front();
        sentAt_.pop_front();
        const Ns latency = at - sent.at;
        if (pacing_) {
            if (sent.into)
                sent.into->record(latency);
        }
        else if (at >= clock_.measureFrom && at < clock_.measureTo) {
            counts_.saturated.record(latency);
            counts_.actions += 1;
        }
        if (!pacing_ && at < clock_.measureTo)
            sendEchoed(worker, at);
    }

    void lost(Worker &worker, Ns) override { worker.problems.lostConnections += 1; }

    // Fills up to the number wanted. Commands 13 sent along the way do not count, as they leave no
    // entry in the list.
    void saturate(Worker &worker, int inFlight, Ns at)
    {
        while (int(sentAt_.size()) < inFlight)
            sendEchoed(worker, at);
    }

    // Drained: whatever did not come back by now is not coming.
    void startPacing(Ns firstSend)
    {
        pacing_ = true;
        sentAt_.clear();
        nextSend_ = firstSend;
    }

    // Sends what is due at the offered rate, until `until`; returns when the
    // next one is. Each action's time goes to the histogram `into` names when
    // it is sent (none: not counted).
    Ns pace(Worker &worker, Ns at, Ns interval, Ns until, Histogram *into)
    {
        while (nextSend_ <= at && nextSend_ < until) {
            pacedInto_ = into;
            sendNext(worker, now());
            counts_.pacedSent += 1;
            nextSend_ += interval;
        }
        return nextSend_ < until ? nextSend_ : clock_.end;
    }
    Ns pace(Worker &worker, Ns at, Ns interval) { return pace(worker, at, interval, clock_.pacedTo, &counts_.paced); }

    bool idle() const { return sentAt_.empty(); }
    // What is still unanswered when the run ends counts as lost.
    void finish() { counts_.pacedLost += sentAt_.size(); }

private:
    bool isOwnEcho(const ServerFrame &f) const
    {
        // Chat comes back with the speaker's name in front, followed by the fixed text; seat 2 at
        // table 3 looks for "T3S2". The other commands begin with the seat's digit. For command 5
        // the digit alone is not accepted as the echo: something must follow it.
        if (f.command == 14)
            return f.payload.substr(0, name_.size()) == name_
                && f.payload.substr(name_.size(), Says.size()) == Says;
        return !f.payload.empty() && f.payload[0] == digit_ && (f.command != 5 || f.payload.size() > 1);
    }

    // Sends the next command of the cycle; true when it comes back to this
    // seat (13 goes to the others only).
    bool sendNext(Worker &worker, Ns at)
    {
        const int command = RelayCycle[next_++ % std::size(RelayCycle)];
        if (command == 5)
            worker.send(*this, clientFrame(5, table_, seat_, std::string(1, digit_) + "hand"));
        else if (command == 14)
            worker.send(*this, clientFrame(14, table_, seat_, "\xc4\xe3\xba\xc3, all")); // 你好
        else
            worker.send(*this, clientFrame(command, table_, seat_));
        if (command == 13)
            return false;
        sentAt_.push_back(Sent{at, pacing_ ? pacedInto_ : nullptr});
        return true;
    }

    // One action that comes back, with a 13 before it when it is 13's turn.
    void sendEchoed(Worker &worker, Ns at)
    {
        // Takes two rounds at most, since 13 occurs once in the cycle and 14 follows it.
        while (!sendNext(worker, at)) {
        }
    }

    int table_;
    int seat_;
    char digit_;
    std::string name_;
    struct Sent
    {
        Ns at;
        Histogram *into; // paced: where its time goes
    };

    const RelayClock &clock_;
    RelayCounts &counts_;
    std::deque<Sent> sentAt_;
    size_t next_ = 0;
    bool pacing_ = false;
    Ns nextSend_ = 0;
    Histogram *pacedInto_ = nullptr;
};

// Four relaying players sit down at TABLE; true when all four sat within 5 s.
bool seatTable(Worker &worker, int table, const RelayClock &clock, RelayCounts &counts,
               std::vector<std::unique_ptr<RelaySeat>> &seats)
{
    for (int s = 1; s <= Seats; ++s) {
        seats.push_back(std::make_unique<RelaySeat>(table, s, clock, counts));
        worker.connect(*seats.back());
    }
    auto allSeated = [&] {
        return std::all_of(seats.begin(), seats.end(), [](const auto &seat) { return seat->seated; });
    };
    worker.run(now() + 5 * Second, allSeated);
    return allSeated();
}

QJsonObject relay(const Settings &settings)
{
    RelayClock clock;
    std::atomic<int> seatedTables{0};
    std::atomic<bool> started{false};
    std::vector<RelayCounts> counts(Tables);
    std::vector<Problems> problems(Tables);
    std::atomic<bool> seatingFailed{false};
    const Ns interval = Seats * Second / settings.ratePerTable; // per seat

    onThreads(Tables + 1, [&](int index) {
        if (index == Tables) { // the conductor
            const Ns giveUp = now() + 5 * Second;
            while (seatedTables < Tables && !seatingFailed && now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Ns t = now() + 20 * Ms;
            clock.start = t;
            clock.measureFrom = t + Second;
            clock.measureTo = clock.measureFrom + settings.phase;
            clock.pacedFrom = clock.measureTo + 2 * Second;
            clock.pacedTo = clock.pacedFrom + settings.phase;
            clock.end = clock.pacedTo + Second;
            if (seatedTables < Tables)
                seatingFailed = true;
            started = true;
            return;
        }
        Worker worker(settings.port);
        std::vector<std::unique_ptr<RelaySeat>> seats;
        if (!seatTable(worker, index + 1, clock, counts[index], seats))
            seatingFailed = true;
        else
            seatedTables += 1;
        worker.run(now() + 6 * Second, [&] { return started.load(); });
        if (!seatingFailed) {
            worker.run(clock.start, [] { return false; });
            for (auto &seat : seats)
                seat->saturate(worker, settings.inFlight, now());
            worker.run(clock.pacedFrom, [] { return false; });
            for (int s = 0; s < Seats; ++s)
                seats[s]->startPacing(clock.pacedFrom + s * interval / Seats);
            worker.run(
                clock.end,
                [&] {
                    return now() >= clock.pacedTo
                        && std::all_of(seats.begin(), seats.end(), [](const auto &seat) { return seat->idle(); });
                },
                [&](Ns t) {
                    Ns wake = clock.end;
                    for (auto &seat : seats)
                        wake = std::min(wake, seat->pace(worker, t, interval));
                    return wake;
                });
            for (auto &seat : seats)
                seat->finish();
        }
        for (auto &seat : seats)
            worker.close(*seat);
        problems[index] = worker.problems;
    });

    RelayCounts total;
    Problems trouble;
    for (int i = 0; i < Tables; ++i) {
        total.delivered += counts[i].delivered;
        total.actions += counts[i].actions;
        total.pacedSent += counts[i].pacedSent;
        total.pacedLost += counts[i].pacedLost;
        total.saturated.merge(counts[i].saturated);
        total.paced.merge(counts[i].paced);
        add(trouble, problems[i]);
    }
    const double seconds = double(settings.phase) / Second;
    const double pacedSeconds = double(clock.pacedTo - clock.pacedFrom) / Second;
    QJsonObject result{{"seated", !seatingFailed.load()},
                       {"frames_per_s", double(total.delivered) / seconds},
                       {"actions_per_s", double(total.actions) / seconds},
                       {"in_flight_per_seat", settings.inFlight},
                       {"saturated_latency", total.saturated.json()},
                       {"offered_actions_per_s_per_table", settings.ratePerTable},
                       {"paced_sent_per_s", double(total.pacedSent) / pacedSeconds},
                       {"paced_lost", double(total.pacedLost)},
                       {"paced_latency", total.paced.json()},
                       {"problems", problemsJson(trouble)}};
    std::printf("relay:   %s\n", seatingFailed ? "FAILED: not every seat was taken within 5 s" : "20 seats taken");
    std::printf("  saturated (%d in flight per seat): %.0f frames/s delivered, %.0f actions/s, p50 %.0f µs, p99 %.0f µs\n",
                settings.inFlight, double(total.delivered) / seconds, double(total.actions) / seconds,
                micros(total.saturated.percentile(0.5)), micros(total.saturated.percentile(0.99)));
    std::printf("  paced at %d actions/s per table: p50 %.0f µs, p99 %.0f µs, max %.0f µs (%llu samples, %llu lost)\n",
                settings.ratePerTable, micros(total.paced.percentile(0.5)), micros(total.paced.percentile(0.99)),
                micros(total.paced.max()), static_cast<unsigned long long>(total.paced.count()),
                static_cast<unsigned long long>(total.pacedLost));
    return result;
}

// ----------------------------------------------------------------- lanes

// One step of a lane's cycle: the reply it waits for and the request it then
// sends (none: the cycle ends and the lane closes the connection).
struct Step
{
    // A step is entered when the previous request has been sent; the first waits for the server's
    // greeting.
    int expect = 0;
    std::function<bool(std::string_view)> good; // none: any payload
    std::string request;
    bool repeat = false; // the request again on the same connection, each a cycle
};

// Shared by the lanes of one thread. Repeating steps count cycles without timing them, so `cycle`
// may hold fewer values than `cycles` says.
struct LaneCounts
{
    uint64_t cycles = 0;
    Histogram cycle;
    Histogram request; // from the first request to its reply
};

// Connects, walks its steps, closes and starts again until told to stop.
class Lane : public Session
{
public:
    // Keeps references to the stop time and the counts, which have to outlive the lane; in
    // runLanes() both are declared outside the threads.
    Lane(std::vector<Step> steps, const Ns &stopAt, LaneCounts &counts)
        : steps_(std::move(steps)), stopAt_(stopAt), counts_(counts)
    {
    }

    void begin(Worker &worker)
    {
        step_ = 0;
        // Taken before connecting, so the cycle's time includes the connection set-up.
        cycleStart_ = now();
        // False comes after several refused attempts and without a callback. The lane then stops
        // for good, or the scenario would wait for it until its deadline.
        if (!worker.connect(*this))
            done = true;
    }

    void frame(Worker &worker, const ServerFrame &f, Ns at) override
    {
        const Step &step = steps_[step_];
        // Another command or a refused payload counts as a wrong reply and ends the cycle
        // uncounted. close() does not call lost(), so the lane starts again exactly once.
        if (f.command != step.expect || (step.good && !step.good(f.payload))) {
            worker.problems.wrongReplies += 1;
            worker.close(*this);
            again(worker);
            return;
        }
        // Step 1 waits for the reply to the first request. In a repeating step 1 this measures
        // each round, as the send time is renewed below.
        if (step_ == 1)
            counts_.request.record(at - requestSent_);
        // The step number stays the same, so the next reply is checked against the same step.
        // After the stop time the reply just received is still counted and the lane closes.
        if (step.repeat) {
            counts_.cycles += 1;
            if (now() < stopAt_) {
                requestSent_ = now();
                worker.send(*this, step.request);
            } else {
                worker.close(*this);
                done = true;
            }
            return;
        }
        if (!step.request.empty()) {
            if (step_ == 0)
                requestSent_ = now();
            worker.send(*this, step.request);
            step_ += 1;
            return;
        }
        // The last step is done. The close belongs to the cycle and happens before its time is
        // taken.
        worker.close(*this);
        counts_.cycles += 1;
        counts_.cycle.record(now() - cycleStart_);
        again(worker);
    }

    // The cycle under way is dropped without being counted. A connect that fails later on also
    // arrives here, so it appears among the failed connects and the lost connections.
    void lost(Worker &worker, Ns) override
    {
        worker.problems.lostConnections += 1;
        again(worker);
    }

    bool done = false;

private:
    // connect() only starts a connection and calls nothing back, so starting the next cycle from
    // within a callback does not nest deeper and deeper.
    void again(Worker &worker)
    {
        if (now() >= stopAt_)
            done = true;
        else
            begin(worker);
    }

    std::vector<Step> steps_;
    const Ns &stopAt_;
    LaneCounts &counts_;
    size_t step_ = 0;
    Ns cycleStart_ = 0;
    Ns requestSent_ = 0;
};

struct LaneResult
{
    LaneCounts counts;
    Problems problems;
    double seconds = 0;
};

// `lanes` lanes over a few threads for one phase; lane i walks steps(i).
LaneResult runLanes(const Settings &settings, int lanes, Ns length, const std::function<std::vector<Step>(int)> &steps)
{
    // Four threads at most. The lanes are dealt out in turn: of 8 lanes, thread 1 drives lanes 1
    // and 5. With one lane there is one thread.
    const int threads = std::min(lanes, 4);
    std::vector<LaneCounts> counts(threads);
    std::vector<Problems> problems(threads);
    const Ns start = now();
    const Ns stopAt = start + length;
    onThreads(threads, [&](int index) {
        Worker worker(settings.port);
        std::vector<std::unique_ptr<Lane>> own;
        for (int lane = index; lane < lanes; lane += threads) {
            own.push_back(std::make_unique<Lane>(steps(lane), stopAt, counts[index]));
            own.back()->begin(worker);
        }
        // A cycle under way at the stop may take up to two seconds more.
        worker.run(stopAt + 2 * Second,
                   [&] { return std::all_of(own.begin(), own.end(), [](const auto &lane) { return lane->done; }); });
        for (auto &lane : own)
            worker.close(*lane);
        problems[index] = worker.problems;
    });
    LaneResult result;
    // The time really taken, including the cycles that ended after the stop. These are counted, so
    // dividing by the nominal length would make the rate too high.
    result.seconds = double(now() - start) / Second;
    for (int i = 0; i < threads; ++i) {
        result.counts.cycles += counts[i].cycles;
        result.counts.cycle.merge(counts[i].cycle);
        result.counts.request.merge(counts[i].request);
        add(result.problems, problems[i]);
    }
    return result;
}

// Name and password, each closed by a semicolon.
std::string loginPayload(const Settings &settings, int account)
{
    return accountName(settings.prefix, account) + ";" + settings.password + ";";
}

bool loggedIn(std::string_view payload)
{
    return !payload.empty() && payload[0] == '1';
}

void printLogins(const QString &what, double perSecond, const LaneResult &run)
{
    std::printf("  %s: %.0f logins/s, login p50 %.0f µs, p99 %.0f µs, max %.0f µs; %llu wrong replies\n",
                qPrintable(what), perSecond, micros(run.counts.request.percentile(0.5)),
                micros(run.counts.request.percentile(0.99)), micros(run.counts.request.max()),
                static_cast<unsigned long long>(run.problems.wrongReplies));
}

// LANES lanes logging in again and again on kept connections, as accounts
// 1 to LANES, for half a phase: the database's share of a login.
QJsonObject keptLogins(const Settings &settings, int lanes)
{
    // The greeting triggers the first login and each good reply the next one, on the same
    // connection. Each lane uses an account of its own, so no name is logged in by two lanes at
    // once.
    const LaneResult kept = runLanes(settings, lanes, settings.phase / 2, [&](int lane) {
        const std::string login = clientFrame(16, 0, 0, loginPayload(settings, lane + 1));
        return std::vector<Step>{{90, {}, login}, {16, loggedIn, login, true}};
    });
    const double perSecond = double(kept.counts.cycles) / kept.seconds;
    printLogins(QString("%1 lanes, logins repeated on one connection each").arg(lanes), perSecond, kept);
    return QJsonObject{{"logins_per_s", perSecond},
                       {"login", kept.counts.request.json()},
                       {"problems", problemsJson(kept.problems)}};
}

QJsonObject accounts(const Settings &settings)
{
    QJsonObject result;
    std::printf("accounts: connect, greeting, login, table list, close\n");
    for (const int lanes : {1, 8, 32}) {
        // Three steps: the greeting is answered by a login, a good login by a request for the
        // table list, and the list ends the cycle. Lane 0 uses account 1.
        const LaneResult run = runLanes(settings, lanes, settings.phase / 2, [&](int lane) {
            return std::vector<Step>{{90, {}, clientFrame(16, 0, 0, loginPayload(settings, lane + 1))},
                                     {16, loggedIn, clientFrame(3, 0, 0)},
                                     {3, {}, {}}};
        });
        const double perSecond = double(run.counts.cycles) / run.seconds;
        // The keys become lanes_1, lanes_8 and lanes_32, the names compare() looks for.
        result[QString("lanes_%1").arg(lanes)] = QJsonObject{{"logins_per_s", perSecond},
                                                             {"login", run.counts.request.json()},
                                                             {"cycle", run.counts.cycle.json()},
                                                             {"problems", problemsJson(run.problems)}};
        printLogins(QString("%1 lanes").arg(lanes), perSecond, run);
    }
    // The same logins without the connections around them: the database's share.
    result["kept_connection_lanes_8"] = keptLogins(settings, 8);
    return result;
}

// The server's open file descriptors.
std::optional<int> serverFiles(const Settings &settings)
{
    if (!settings.pid)
        return std::nullopt;
    // With an error code an unreadable directory, such as that of a process already gone, gives an
    // empty result instead of an exception.
    std::error_code error;
    std::filesystem::directory_iterator files("/proc/" + std::to_string(*settings.pid) + "/fd", error);
    if (error)
        return std::nullopt;
    return int(std::distance(files, std::filesystem::directory_iterator()));
}

// How long after the clients have closed the server still holds their
// connections: until it has no more files open than before plus a few (a
// resolver thread's, say), at most 8 s.
void closingLagInto(QJsonObject &result, const Settings &settings, std::optional<int> filesBefore)
{
    constexpr int Slack = 32;
    std::optional<int> files = serverFiles(settings);
    if (!files || !filesBefore)
        return;
    result["server_files_at_end"] = *files;
    const Ns start = now();
    while (*files > *filesBefore + Slack && now() - start < 8 * Second) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // If the count can no longer be read, 0 ends the wait. The time so far is then reported as
        // the lag.
        files = serverFiles(settings).value_or(0);
    }
    result["server_closing_lag_ms"] = double(now() - start) / Ms;
}

QJsonObject churn(const Settings &settings)
{
    constexpr int Lanes = 32;
    QJsonObject result;
    memoryInto(result, "rss_before_kb", settings);
    // Read before the first connection, as the level to which the server has to return afterwards.
    const std::optional<int> filesBefore = serverFiles(settings);
    const LaneResult run = runLanes(settings, Lanes, settings.phase, [](int) {
        // A single step without a request: the greeting alone completes the cycle and the lane
        // closes.
        return std::vector<Step>{{90, {}, {}}};
    });
    // The wait comes before the memory is read, so rss_after_kb shows the server when it has let
    // go of the connections or the wait has run out.
    closingLagInto(result, settings, filesBefore);
    memoryInto(result, "rss_after_kb", settings);
    // VmHWM is the highest value in the whole life of the process, so load from before this
    // scenario is included in it.
    memoryInto(result, "rss_peak_kb", settings, "VmHWM:");
    const double perSecond = double(run.counts.cycles) / run.seconds;
    result["lanes"] = Lanes;
    result["cycles_per_s"] = perSecond;
    result["cycle"] = run.counts.cycle.json();
    result["problems"] = problemsJson(run.problems);
    // Missing keys read as 0, so without --pid the server's figures are printed as 0 while the
    // JSON leaves them out.
    std::printf("churn:   %d lanes: %.0f cycles/s, p99 %.0f µs, worst cycle %.1f ms; %llu failed connects\n"
                "  server: %.0f connections still open at the end, all closed %.0f ms later; RSS %.0f kB then"
                " (peak %.0f kB)\n",
                Lanes, perSecond, micros(run.counts.cycle.percentile(0.99)), micros(run.counts.cycle.max()) / 1000,
                static_cast<unsigned long long>(run.problems.connectFailures),
                result["server_files_at_end"].toDouble() - filesBefore.value_or(0),
                result["server_closing_lag_ms"].toDouble(), result["rss_after_kb"].toDouble(),
                result["rss_peak_kb"].toDouble());
    return result;
}

// ------------------------------------------------------------ settlement

// Rounds BONUS × gain / 100 to the nearest whole point, halves to even.
int64_t houseShare(int64_t gain, int bonus)
{
    // In whole numbers, with no floating-point error. At 5 %, a gain of 37 gives 185, so 1 with
    // rest 85, rounded to 2. Gains of 30 and 50 both leave rest 50: 1 is odd and becomes 2, 2 is
    // even and stays. A negative gain gives a share of 0 or less, which the caller raises to 0.
    const int64_t product = gain * bonus;
    int64_t share = product / 100;
    const int64_t rest = product % 100;
    if (rest > 50 || (rest == 50 && share % 2 != 0))
        share += 1;
    return share;
}

// A session that logs in as one account and asks again while the name is
// still logged in (the server has not yet seen an earlier connection's close).
class LoginSession : public Session
{
public:
    LoginSession(const Settings &settings, std::string name) : settings_(settings), name_(std::move(name)) {}
    const std::string &name() const { return name_; }

protected:
    void login(Worker &worker) { worker.send(*this, clientFrame(16, 0, 0, name_ + ";" + settings_.password + ";")); }
    // True when the reply said "still logged in" and the login went again.
    bool loginAgain(Worker &worker, std::string_view reply)
    {
        // "2" is the reply for a name still logged in. Up to 49 further logins go out, about a
        // second in all; then, as for other replies, the caller has to judge the reply itself.
        if (reply != "2" || ++tries_ >= 50)
            return false;
        // Holds up the whole worker and its other sessions with it. The logins lie before or after
        // the measured settlements of a worker, so the times recorded are not touched.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        login(worker);
        return true;
    }

    const Settings &settings_;

private:
    std::string name_;
    int tries_ = 0;
};

// A player at a counted table: logs in, sits down, then settles hand after
// hand, each followed by a note to its own seat whose answer shows that the
// settlement was handled.
class Settler : public LoginSession
{
public:
    Settler(const Settings &settings, std::string name, int table, int seat, const Ns &stopAt, Histogram &times)
        : LoginSession(settings, std::move(name)), table_(table), seat_(seat), stopAt_(stopAt), times_(times)
    {
    }
    // Four accounts to a table: account 6 gets (6 - 1) / 4 + 1 = table 2 and (6 - 1) % 4 + 1 =
    // seat 2.
    Settler(const Settings &settings, int account, const Ns &stopAt, Histogram &times)
        : Settler(settings, accountName(settings.prefix, account), (account - 1) / Seats + 1, (account - 1) % Seats + 1,
                  stopAt, times)
    {
    }

    bool seated = false;
    bool done = false;
    uint64_t settled = 0;
    int64_t balance = 0; // what the account must hold now, when no other room changes it
    // Set: the account is seated in other rooms too, and every balance this
    // player reports is one no other player reports (see settle()).
    std::optional<int> uniqueTag;
    std::vector<int64_t> acknowledged; // the balances reported, as their settlements were handled

    void frame(Worker &worker, const ServerFrame &f, Ns at) override
    {
        // The greeting leads to the login, the login to the seat; there the player rests until the
        // scenario calls settle() for the first time. From then on each answer 99 starts the next
        // settlement.
        if (f.command == 90) {
            login(worker);
        } else if (f.command == 16) {
            if (loginAgain(worker, f.payload))
                return;
            if (!loggedIn(f.payload)) {
                // A player that cannot log in is done at once, so the waits for seats do not last
                // until their deadline because of it.
                worker.problems.wrongReplies += 1;
                done = true;
                return;
            }
            // The balance follows the leading 1: "1500" is a login with a balance of 500.
            balance = std::stoll(std::string(f.payload.substr(1)));
            worker.send(*this, clientFrame(1, table_, seat_, name()));
        } else if (f.command == 1 && !seated) {
            seated = true;
        } else if (f.command == 99) {
            times_.record(at - sentAt_);
            settled += 1;
            acknowledged.push_back(reported_);
            // Works out what the account should hold now: the balance reported less the house's
            // share of a gain. At 5 %, 1000 raised to 1037 leaves 1037 - 2 = 1035. A loss gives a
            // share of 0 or less, and the maximum keeps it from adding points.
            balance = reported_ - std::max<int64_t>(0, houseShare(reported_ - balance, settings_.bonus));
            if (now() < stopAt_)
                settle(worker);
            else
                done = true;
        }
    }

    void lost(Worker &worker, Ns) override
    {
        worker.problems.lostConnections += 1;
        done = true;
    }

    // A gain and a loss in turn. A tagged player reports 1,000,000 + 64 ×
    // hands settled + tag instead, unique with tags below 64, so that each of
    // its settlements can be found in the database afterwards.
    void settle(Worker &worker)
    {
        // The settlement reports the new balance, not the difference. From 1000 an untagged player
        // reports 1037, then, holding 1035 at 5 %, 1012. With tag 2 and three hands settled a
        // tagged one reports 1,000,000 + 192 + 2 = 1,000,194.
        reported_ = uniqueTag ? 1'000'000 + int64_t(settled) * 64 + *uniqueTag
                              : balance + (settled % 2 == 0 ? 37 : -23);
        sentAt_ = now();
        // Both frames go out in one send, the note behind the settlement. One is in flight per
        // player, so a single send time is enough.
        worker.send(*this, clientFrame(22, table_, seat_, std::to_string(reported_)) + clientFrame(99, table_, seat_));
    }

private:
    int table_;
    int seat_;
    // A reference, because the scenario sets the final stop time after the seats are taken, long
    // after the players were made.
    const Ns &stopAt_;
    Histogram &times_;
    Ns sentAt_ = 0;
    int64_t reported_ = 0;
};

// Logs in as the account and reads its balance.
class BalanceCheck : public LoginSession
{
public:
    using LoginSession::LoginSession;

    // Stays empty when the login fails or the connection is lost, and then counts as not matching.
    std::optional<int64_t> balance;
    bool done = false;

    void frame(Worker &worker, const ServerFrame &f, Ns) override
    {
        if (f.command == 90) {
            login(worker);
            return;
        }
        if (f.command != 16 || loginAgain(worker, f.payload))
            return;
        if (loggedIn(f.payload))
            balance = std::stoll(std::string(f.payload.substr(1)));
        done = true;
    }

    void lost(Worker &, Ns) override { done = true; }
};

// True for an empty list as well, so a wait on it returns at once.
template <typename T> bool allDone(const std::vector<std::unique_ptr<T>> &sessions)
{
    return std::all_of(sessions.begin(), sessions.end(), [](const auto &s) { return s->done; });
}

QJsonObject settlement(const Settings &settings)
{
    constexpr int Players = Tables * Seats;
    Worker worker(settings.port);
    Histogram times;
    // Provisional: the players keep a reference to this variable, and the real stop time is stored
    // below when the settling starts.
    Ns stopAt = now() + 60 * Second;
    std::vector<std::unique_ptr<Settler>> players;
    for (int account = 1; account <= Players; ++account) {
        players.push_back(std::make_unique<Settler>(settings, account, stopAt, times));
        worker.connect(*players.back());
    }
    auto seated = [&] {
        return std::all_of(players.begin(), players.end(), [](const auto &p) { return p->seated || p->done; });
    };
    worker.run(now() + 5 * Second, seated);
    const int taken = int(std::count_if(players.begin(), players.end(), [](const auto &p) { return p->seated; }));
    const Ns start = now();
    stopAt = start + settings.phase;
    for (auto &player : players) {
        // A player without a seat takes no part, but has to be marked as done, or the wait below
        // would last until its deadline.
        if (player->seated)
            player->settle(worker);
        else
            player->done = true;
    }
    // No settlement starts after the stop time; the two seconds are for the answers still on their
    // way.
    worker.run(stopAt + 2 * Second, [&] { return allDone(players); });
    const double seconds = double(now() - start) / Second;
    uint64_t settled = 0;
    for (auto &player : players) {
        settled += player->settled;
        // The players must leave before the same names can log in again for the check. Where the
        // server has not noticed yet, loginAgain() repeats the login.
        worker.close(*player);
    }

    std::vector<std::unique_ptr<BalanceCheck>> checks;
    for (int account = 1; account <= Players; ++account) {
        checks.push_back(std::make_unique<BalanceCheck>(settings, accountName(settings.prefix, account)));
        worker.connect(*checks.back());
    }
    worker.run(now() + 5 * Second, [&] { return allDone(checks); });
    int matching = 0;
    for (int i = 0; i < Players; ++i) {
        // Adds 1 when a balance was read and equals what the player worked out from its own
        // settlements.
        matching += checks[i]->balance && *checks[i]->balance == players[i]->balance;
        worker.close(*checks[i]);
    }
    const double perSecond = double(settled) / seconds;
    std::printf("settlement: %d of %d seats taken: %.0f settlements/s, p50 %.0f µs, p99 %.0f µs, max %.0f µs; "
                "balances read back: %d of %d as expected\n",
                taken, Players, perSecond, micros(times.percentile(0.5)), micros(times.percentile(0.99)),
                micros(times.max()), matching, Players);
    return QJsonObject{{"seats_taken", taken},
                       {"settlements_per_s", perSecond},
                       {"settlement", times.json()},
                       {"accounts_checked", Players},
                       {"accounts_matching", matching},
                       {"problems", problemsJson(worker.problems)}};
}

// ---------------------------------------------------------- interference

// The phases of the interference scenario whose relay times are kept.
enum InterferencePhase { Alone, WithSettlers, UnderLock, WithLogins, Phases, Between = Phases };
constexpr const char *PhaseNames[Phases] = {"alone", "with_settlers", "under_lock", "with_logins"};

// Table 1's four seats relaying at the offered rate from the moment `go`
// until `stop`; each action's time is kept under the phase current when it
// was sent.
struct PacedTable
{
    RelayClock clock; // only `end` is used: the last echoes are waited for until then
    RelayCounts counts;
    std::array<Histogram, Phases> phases;
    std::atomic<int> phase{Between};
    std::atomic<bool> seated{false};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    Problems problems;

    void run(const Settings &settings)
    {
        const Ns interval = Seats * Second / settings.ratePerTable; // per seat
        Worker worker(settings.port);
        std::vector<std::unique_ptr<RelaySeat>> seats;
        seated = seatTable(worker, 1, clock, counts, seats);
        worker.run(now() + 30 * Second, [&] { return go.load() || stop.load(); });
        const Ns first = now();
        for (int s = 0; s < Seats; ++s)
            seats[s]->startPacing(first + s * interval / Seats);
        // Under a held lock an echo may take seconds: after the stop the last
        // ones are waited for up to 10 s.
        Ns stoppedAt = 0;
        worker.run(
            now() + 120 * Second,
            [&] {
                return stoppedAt && (now() > stoppedAt + 10 * Second
                                     || std::all_of(seats.begin(), seats.end(), [](const auto &s) { return s->idle(); }));
            },
            [&](Ns t) {
                if (stop) {
                    stoppedAt = stoppedAt ? stoppedAt : t;
                    return t + 10 * Ms;
                }
                const int current = phase;
                Histogram *into = current < Phases ? &phases[current] : nullptr;
                Ns wake = t + Second;
                for (auto &seat : seats)
                    wake = std::min(wake, seat->pace(worker, t, interval, t + Second, into));
                return wake;
            });
        for (auto &seat : seats) {
            seat->finish();
            worker.close(*seat);
        }
        problems = worker.problems;
    }
};

// Players settling in a closed loop at tables 2 to 5, accounts 1 to 16, from
// `go` until `stop`.
struct SettlingTables
{
    static constexpr int Players = (Tables - 1) * Seats;
    Histogram times;
    std::atomic<int> seated{-1}; // -1 until the seats are taken
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    uint64_t settled = 0;
    Problems problems;

    void run(const Settings &settings)
    {
        Worker worker(settings.port);
        Ns stopAt = now() + 120 * Second;
        std::vector<std::unique_ptr<Settler>> players;
        for (int account = 1; account <= Players; ++account) {
            players.push_back(std::make_unique<Settler>(settings, accountName(settings.prefix, account),
                                                        (account - 1) / Seats + 2, (account - 1) % Seats + 1, stopAt,
                                                        times));
            worker.connect(*players.back());
        }
        worker.run(now() + 5 * Second, [&] {
            return std::all_of(players.begin(), players.end(), [](const auto &p) { return p->seated || p->done; });
        });
        seated = int(std::count_if(players.begin(), players.end(), [](const auto &p) { return p->seated; }));
        worker.run(now() + 30 * Second, [&] { return go.load() || stop.load(); });
        for (auto &player : players) {
            if (player->seated && !stop)
                player->settle(worker);
            else
                player->done = true;
        }
        // A settlement under way at the stop may wait for its statement's bound.
        worker.run(
            now() + 120 * Second, [&] { return allDone(players); },
            [&](Ns t) {
                if (stop && stopAt > t)
                    stopAt = t;
                return t + 10 * Ms;
            });
        for (auto &player : players) {
            settled += player->settled;
            worker.close(*player);
        }
        problems = worker.problems;
    }
};

// Runs the lock command (through /bin/sh); its seconds, or a negative value
// when it failed.
double holdLock(const Settings &settings)
{
    const Ns start = now();
    const int status = std::system(settings.lockCommand.c_str());
    if (status != 0) {
        std::printf("  the lock command failed (status %d): %s\n", status, settings.lockCommand.c_str());
        return -1;
    }
    return double(now() - start) / Second;
}

// Twenty players logging in again and again on kept connections, accounts
// 17 to 36, for one phase.
LaneResult loginsBeside(const Settings &settings)
{
    constexpr int Lanes = 20;
    return runLanes(settings, Lanes, settings.phase, [&](int lane) {
        const std::string login = clientFrame(16, 0, 0, loginPayload(settings, SettlingTables::Players + lane + 1));
        return std::vector<Step>{{90, {}, login}, {16, loggedIn, login, true}};
    });
}

// Table 1 of a room whose first table has no points relays at the offered
// rate, each action timed to its own echo: alone, then while 16 players settle
// at tables 2 to 5, then while the lock command holds the accounts table
// (the settlers still settling), then while 20 players log in again and
// again.
QJsonObject interference(const Settings &settings)
{
    PacedTable table;
    SettlingTables settlers;
    std::thread relaying([&] { table.run(settings); });
    std::thread settling([&] { settlers.run(settings); });
    const Ns giveUp = now() + 8 * Second;
    while ((!table.seated || settlers.seated < 0) && now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool seated = table.seated && settlers.seated == SettlingTables::Players;
    auto during = [&](InterferencePhase phase, Ns length) {
        table.phase = phase;
        std::this_thread::sleep_for(std::chrono::nanoseconds(length));
        table.phase = Between;
    };
    QJsonObject result{{"seated", seated}, {"offered_actions_per_s", settings.ratePerTable}};
    LaneResult logins;
    if (seated) {
        table.go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the seats' first actions
        during(Alone, settings.phase);
        settlers.go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        during(WithSettlers, settings.phase);
        if (!settings.lockCommand.empty()) {
            table.phase = UnderLock;
            result["lock_seconds"] = holdLock(settings);
            table.phase = Between;
        }
        settlers.stop = true;
        settling.join();
        table.phase = WithLogins;
        logins = loginsBeside(settings);
        table.phase = Between;
    }
    table.stop = true;
    settlers.stop = true;
    table.go = true;
    settlers.go = true;
    relaying.join();
    if (settling.joinable())
        settling.join();

    std::printf("interference: table 1 relaying %d actions/s among 4 seats, %s\n", settings.ratePerTable,
                seated ? "every seat taken" : "FAILED: not every seat was taken within 8 s");
    const double aloneP99 = micros(table.phases[Alone].percentile(0.99));
    QJsonObject phases;
    for (int phase = 0; phase < Phases; ++phase) {
        const Histogram &times = table.phases[phase];
        if (times.count() == 0)
            continue;
        QJsonObject figures = times.json();
        const double p99 = micros(times.percentile(0.99));
        figures["p99_to_alone"] = aloneP99 > 0 ? p99 / aloneP99 : 0.0;
        figures["max_to_alone_p99"] = aloneP99 > 0 ? micros(times.max()) / aloneP99 : 0.0;
        phases[PhaseNames[phase]] = figures;
        std::printf("  %-14s p50 %7.0f µs, p99 %9.0f µs (%5.1f×), max %9.0f µs (%6.1f× alone's p99); %llu actions\n",
                    PhaseNames[phase], micros(times.percentile(0.5)), p99, figures["p99_to_alone"].toDouble(),
                    micros(times.max()), figures["max_to_alone_p99"].toDouble(),
                    static_cast<unsigned long long>(times.count()));
    }
    const double settlingSeconds = double(settings.phase) / Second;
    std::printf("  settlers: %llu settlements (p99 %.0f µs, max %.0f µs); logins beside: %.0f/s (p99 %.0f µs); "
                "%llu relayed actions unanswered\n",
                static_cast<unsigned long long>(settlers.settled), micros(settlers.times.percentile(0.99)),
                micros(settlers.times.max()), logins.seconds > 0 ? double(logins.counts.cycles) / logins.seconds : 0.0,
                micros(logins.counts.request.percentile(0.99)),
                static_cast<unsigned long long>(table.counts.pacedLost));
    Problems trouble = table.problems;
    add(trouble, settlers.problems);
    add(trouble, logins.problems);
    result["relay"] = phases;
    result["relay_unanswered"] = double(table.counts.pacedLost);
    result["settlements"] = double(settlers.settled);
    result["settlement"] = settlers.times.json();
    result["settling_phase_s"] = settlingSeconds;
    result["logins_per_s"] = logins.seconds > 0 ? double(logins.counts.cycles) / logins.seconds : 0.0;
    result["login"] = logins.counts.request.json();
    result["problems"] = problemsJson(trouble);
    return result;
}

// ----------------------------------------------------------------- rooms

// One room of the rooms scenario: four players at table 1, seat 1 taken by
// the shared account when there is one; seats 2 to 4 are the others, whose
// figures with and without the shared account are compared.
struct RoomRun
{
    uint16_t port = 0;
    Histogram first;       // seat 1
    Histogram others;      // seats 2 to 4
    // Kept until the end of the scenario: the balances, the settled counts and the acknowledged
    // lists are read from the players after their connections are closed.
    std::vector<std::unique_ptr<Settler>> players;
    Problems problems;
    int seated = 0;
    int checked = 0;       // own accounts read back
    int matching = 0;      // and holding what their player expects

    uint64_t settled(bool firstSeat) const
    {
        uint64_t total = 0;
        // Index 0 is seat 1. With firstSeat true only that player is added, with false the other
        // three.
        for (size_t i = 0; i < players.size(); ++i)
            total += (i == 0) == firstSeat ? players[i]->settled : 0;
        return total;
    }
};

// Every player's own balance read back by a login once the room has seen it
// leave; the shared account's balance depends on every room and is checked
// in the database.
void checkBalances(const Settings &settings, Worker &worker, RoomRun &room)
{
    std::vector<std::unique_ptr<BalanceCheck>> checks;
    // Runs parallel to `checks`. A shared player is passed over, so the position in room.players
    // would point to the wrong account.
    std::vector<const Settler *> whose;
    for (const auto &player : room.players)
        if (!player->uniqueTag) {
            checks.push_back(std::make_unique<BalanceCheck>(settings, player->name()));
            whose.push_back(player.get());
            worker.connect(*checks.back());
        }
    worker.run(now() + 10 * Second, [&] { return allDone(checks); });
    for (size_t i = 0; i < checks.size(); ++i) {
        room.matching += checks[i]->balance && *checks[i]->balance == whose[i]->balance;
        worker.close(*checks[i]);
    }
    room.checked = int(checks.size());
}

// The rooms' players take their seats, wait for the others, settle for one
// phase from the same moment and are read back.
void settleRooms(const Settings &settings, std::vector<RoomRun> &runs)
{
    const int count = int(runs.size());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Plain variables, written by the conductor before it sets `go`; the rooms use them after they
    // have seen it. The players reach stopAt through their reference.
    Ns start = 0;
    Ns stopAt = now() + 60 * Second;
    onThreads(count + 1, [&](int index) {
        if (index == count) { // the conductor
            // The limits are staggered: a room gives its seats 15 s, the conductor waits 20 s for
            // the rooms, and a room that is ready waits up to 25 s for the start. So one slow room
            // delays the others but does not make them give up.
            const Ns giveUp = now() + 20 * Second;
            while (ready < count && now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            start = now() + 20 * Ms;
            stopAt = start + settings.phase;
            go = true;
            return;
        }
        RoomRun &room = runs[index];
        Worker worker(room.port);
        for (int seat = 1; seat <= Seats; ++seat) {
            const bool shared = seat == 1 && !settings.shared.empty();
            // Four numbers per room, so no own account sits in two rooms: seat 2 of the second
            // room is 1 × 4 + 2 = account 6. With a shared account the number of seat 1 is left
            // unused.
            const std::string name = shared ? settings.shared : accountName(settings.prefix, index * Seats + seat);
            room.players.push_back(
                std::make_unique<Settler>(settings, name, 1, seat, stopAt, seat == 1 ? room.first : room.others));
            // The room's index, which main() keeps below 64 by its limit on ports, as the
            // numbering in settle() needs.
            if (shared)
                room.players.back()->uniqueTag = index;
            worker.connect(*room.players.back());
        }
        auto seated = [&] {
            return std::all_of(room.players.begin(), room.players.end(),
                               [](const auto &p) { return p->seated || p->done; });
        };
        worker.run(now() + 15 * Second, seated);
        // Counted even when seats are missing, so that the other rooms can start; the seats really
        // taken are counted below.
        ready += 1;
        worker.run(now() + 25 * Second, [&] { return go.load(); });
        worker.run(start, [] { return false; });
        for (auto &player : room.players) {
            room.seated += player->seated;
            if (player->seated)
                player->settle(worker);
            else
                player->done = true;
        }
        worker.run(stopAt + 5 * Second, [&] { return allDone(room.players); });
        for (auto &player : room.players)
            worker.close(*player);
        // Before this the players were closed, so their names can log in again, and it runs on the
        // same worker, so its problems are included in the room's.
        checkBalances(settings, worker, room);
        room.problems = worker.problems;
    });
}

// Every settlement the rooms handled, one line "NAME,BALANCE REPORTED" each.
bool writeAcknowledged(const QString &path, const std::vector<RoomRun> &runs)
{
    std::ofstream out(path.toStdString(), std::ios::trunc);
    for (const RoomRun &room : runs)
        for (const auto &player : room.players)
            for (const int64_t reported : player->acknowledged)
                out << player->name() << ',' << reported << '\n';
    // Flushed before the state is tested, so that an error in the last write is noticed too. A
    // file that could not be opened also ends in false.
    out.flush();
    return bool(out);
}

QJsonObject settledJson(uint64_t settled, double seconds, int players, const Histogram &times)
{
    return QJsonObject{{"players", players},
                       {"settlements_per_s", double(settled) / seconds},
                       {"settlement", times.json()}};
}

QJsonObject rooms(const Settings &settings)
{
    const bool shared = !settings.shared.empty();
    const char *first = shared ? "shared account" : "own account";
    std::printf("rooms:   %zu rooms, 4 players each at table 1; seat 1: %s\n", settings.rooms.size(),
                shared ? qPrintable(QString("the shared account ") + settings.shared.c_str()) : "an own account");
    // runLanes() connects to settings.port, so a copy with the first room's port directs the
    // logins there. They use accounts 1 to 4 and are over before the players take their seats.
    Settings firstRoom = settings;
    firstRoom.port = settings.rooms.front();
    QJsonObject result{{"rooms", int(settings.rooms.size())}, {"shared_account", shared}};
    result["logins_room_1"] = keptLogins(firstRoom, Seats);

    std::vector<RoomRun> runs(settings.rooms.size());
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i].port = settings.rooms[i];
    settleRooms(settings, runs);

    // The nominal phase, the same divisor for every room, so that the rooms' rates add up to the
    // total.
    const double seconds = double(settings.phase) / Second;
    Histogram others, firstTimes;
    Problems trouble;
    uint64_t othersSettled = 0, firstSettled = 0;
    int seated = 0, checked = 0, matching = 0;
    QJsonArray perRoom;
    for (size_t i = 0; i < runs.size(); ++i) {
        const RoomRun &room = runs[i];
        const uint64_t rest = room.settled(false), seatOne = room.settled(true);
        std::printf("  room %2zu (port %d): %d seats taken, %.0f settlements/s; seats 2-4 %.0f/s p99 %.0f µs;"
                    " seat 1 %.0f/s p99 %.0f µs\n",
                    i + 1, room.port, room.seated, double(rest + seatOne) / seconds, double(rest) / seconds,
                    micros(room.others.percentile(0.99)), double(seatOne) / seconds,
                    micros(room.first.percentile(0.99)));
        perRoom.append(QJsonObject{{"port", room.port},
                                   {"seats_taken", room.seated},
                                   {"settlements_per_s", double(rest + seatOne) / seconds},
                                   {"others", settledJson(rest, seconds, Seats - 1, room.others)},
                                   {"seat_1", settledJson(seatOne, seconds, 1, room.first)}});
        others.merge(room.others);
        firstTimes.merge(room.first);
        othersSettled += rest;
        firstSettled += seatOne;
        seated += room.seated;
        checked += room.checked;
        matching += room.matching;
        add(trouble, room.problems);
    }
    std::printf("  all rooms: %.0f settlements/s; seats 2-4 %.0f/s, p50 %.0f µs, p99 %.0f µs, max %.0f µs;"
                " seat 1 (%s) %.0f/s, p99 %.0f µs, max %.0f µs\n",
                double(othersSettled + firstSettled) / seconds, double(othersSettled) / seconds,
                micros(others.percentile(0.5)), micros(others.percentile(0.99)), micros(others.max()), first,
                double(firstSettled) / seconds, micros(firstTimes.percentile(0.99)), micros(firstTimes.max()));
    std::printf("  %d of %zu seats taken; balances read back: %d of %d as expected; %llu wrong replies, %llu lost"
                " connections\n",
                seated, runs.size() * Seats, matching, checked,
                static_cast<unsigned long long>(trouble.wrongReplies),
                static_cast<unsigned long long>(trouble.lostConnections));
    const int count = int(runs.size());
    result["settlements_per_s"] = double(othersSettled + firstSettled) / seconds;
    result["others"] = settledJson(othersSettled, seconds, (Seats - 1) * count, others);
    result["seat_1"] = settledJson(firstSettled, seconds, count, firstTimes);
    result["per_room"] = perRoom;
    result["seats_taken"] = seated;
    result["accounts_checked"] = checked;
    result["accounts_matching"] = matching;
    result["problems"] = problemsJson(trouble);
    // A failure is reported, but the figures are returned all the same.
    if (!settings.acknowledged.isEmpty() && !writeAcknowledged(settings.acknowledged, runs))
        std::printf("  could not write %s\n", qPrintable(settings.acknowledged));
    return result;
}

// ------------------------------------------------------------------ idle

class IdleClient : public Session
{
public:
    bool greeted = false;
    bool failed = false;
    // Once set it stays set, whatever frames follow the greeting.
    void frame(Worker &, const ServerFrame &f, Ns) override { greeted = greeted || f.command == 90; }
    void lost(Worker &worker, Ns) override
    {
        worker.problems.lostConnections += 1;
        failed = true;
    }
};

QJsonObject idle(const Settings &settings)
{
    // Read before the first connection, as the base for the growth. Without it there is nothing to
    // measure, and the reason goes into the results.
    const std::optional<long> before = serverMemory(settings);
    if (!before) {
        std::printf("idle:    skipped: the server's memory needs --pid\n");
        return QJsonObject{{"skipped", "no --pid"}};
    }
    constexpr int Opening = 32; // connections opened but not yet greeted: below a listen backlog of 50
    Worker worker(settings.port);
    std::vector<std::unique_ptr<IdleClient>> clients;
    auto greeted = [&] {
        return int(std::count_if(clients.begin(), clients.end(), [](const auto &c) { return c->greeted; }));
    };
    auto failed = [&] {
        return int(std::count_if(clients.begin(), clients.end(), [](const auto &c) { return c->failed; }));
    };
    const Ns deadline = now() + 15 * Second;
    int waiting = 0;
    while (now() < deadline && greeted() < settings.idleConnections) {
        // Tops up the connections that still wait for their greeting to 32, so the server is not
        // flooded and the next ones follow as fast as it greets.
        while (int(clients.size()) < settings.idleConnections && waiting < Opening) {
            clients.push_back(std::make_unique<IdleClient>());
            worker.connect(*clients.back());
            waiting += 1;
        }
        worker.run(now() + 5 * Ms, [] { return false; });
        // Counted anew from the clients after each round: with 100 opened, 80 greeted and none
        // failed, 20 wait and 12 more may be opened. A failure ends the opening, and the figure is
        // taken from those held.
        waiting = int(clients.size()) - greeted() - failed();
        if (failed() > 0)
            break;
    }
    // The server settles (a lazy resolver, a deferred delete) before it is read.
    worker.run(now() + Second, [] { return false; });
    const int held = greeted();
    // Has to be read before the clients are closed below. A growth of 50,000 kB with 5,000 held
    // gives 10 kB per connection.
    const std::optional<long> after = serverMemory(settings);
    for (auto &client : clients)
        worker.close(*client);
    const double perConnection = held && after ? double(*after - *before) / held : 0;
    std::printf("idle:    %d greeted connections: server RSS %ld kB before, %ld kB after, %.2f kB per connection\n",
                held, *before, after.value_or(0), perConnection);
    return QJsonObject{{"connections", held},
                       {"rss_before_kb", double(*before)},
                       {"rss_after_kb", double(after.value_or(0))},
                       {"kb_per_connection", perConnection},
                       {"problems", problemsJson(worker.problems)}};
}

// ------------------------------------------------------------- results

QJsonObject readJson(const QString &path)
{
    // A file that is missing or does not parse gives an empty object, so a first run starts with
    // an empty collection.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Replaces the whole file, so the object passed in must already contain the other labels' results.
bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(object).toJson());
    return file.flush();
}

// A figure of the comparison: where it is in a target's results.
struct Figure
{
    const char *title;
    QStringList path;
    bool ratio = true; // a ratio to the baseline means something
};

// Follows the keys one level at a time. A missing key gives an undefined value and from there on
// empty objects, so a scenario that was not run ends as NaN without a special case.
double lookup(const QJsonObject &target, const QStringList &path)
{
    QJsonValue value = target;
    for (const QString &key : path)
        value = value.toObject().value(key);
    return value.isDouble() ? value.toDouble() : std::nan("");
}

int compare(const QString &path)
{
    const QJsonObject all = readJson(path);
    const QJsonObject targets = all.value("targets").toObject();
    if (targets.isEmpty()) {
        std::fprintf(stderr, "kpbench: %s holds no results\n", qPrintable(path));
        return 1;
    }
    const Figure figures[] = {
        {"relay: frames delivered/s (saturated)", {"relay", "frames_per_s"}},
        {"relay: p50 µs at fixed load", {"relay", "paced_latency", "p50_us"}},
        {"relay: p99 µs at fixed load", {"relay", "paced_latency", "p99_us"}},
        {"relay: max µs at fixed load", {"relay", "paced_latency", "max_us"}},
        {"idle: kB per greeted connection", {"idle", "kb_per_connection"}},
        {"churn: cycles/s, 32 lanes", {"churn", "cycles_per_s"}},
        {"churn: worst cycle µs", {"churn", "cycle", "max_us"}},
        {"churn: ms until the server has closed all", {"churn", "server_closing_lag_ms"}, false},
        {"churn: server RSS kB after", {"churn", "rss_after_kb"}},
        {"accounts: logins/s, 1 lane", {"accounts", "lanes_1", "logins_per_s"}},
        {"accounts: logins/s, 8 lanes", {"accounts", "lanes_8", "logins_per_s"}},
        {"accounts: logins/s, 32 lanes", {"accounts", "lanes_32", "logins_per_s"}},
        {"accounts: login p99 µs, 8 lanes", {"accounts", "lanes_8", "login", "p99_us"}},
        {"accounts: logins/s, 8 kept connections", {"accounts", "kept_connection_lanes_8", "logins_per_s"}},
        {"settlement: settlements/s", {"settlement", "settlements_per_s"}},
        {"settlement: p99 µs", {"settlement", "settlement", "p99_us"}},
        {"settlement: balances as expected", {"settlement", "accounts_matching"}},
        {"interference: relay p99 µs alone", {"interference", "relay", "alone", "p99_us"}},
        {"interference: × alone, with settlers", {"interference", "relay", "with_settlers", "p99_to_alone"}, false},
        {"interference: max µs under the lock", {"interference", "relay", "under_lock", "max_us"}},
        {"interference: × alone, with logins", {"interference", "relay", "with_logins", "p99_to_alone"}, false},
    };
    const QJsonObject baseline = targets.value("baseline").toObject();
    std::printf("%d cores (nproc); figures of %s; (×) is the ratio to the baseline\n", all.value("nproc").toInt(),
                qPrintable(path));
    std::printf("%-40s", "");
    for (const QString &name : targets.keys())
        std::printf(" %22s", qPrintable(name));
    std::printf("\n");
    for (const Figure &figure : figures) {
        std::printf("%-40s", figure.title);
        for (const QString &name : targets.keys()) {
            const double value = lookup(targets.value(name).toObject(), figure.path);
            const double base = lookup(baseline, figure.path);
            QString cell = std::isnan(value) ? QStringLiteral("—") : QString::number(value, 'f', value < 100 ? 1 : 0);
            if (figure.ratio && !std::isnan(value) && !std::isnan(base) && base > 0
                && name != QLatin1String("baseline"))
                cell += QStringLiteral(" (%1×)").arg(value / base, 0, 'f', value / base < 10 ? 2 : 0);
            std::printf(" %22s", qPrintable(cell));
        }
        std::printf("\n");
    }
    return 0;
}

// Room for the idle scenario's connections.
void raiseFileLimit()
{
    rlimit limit{};
    // Raising the soft limit to the hard one needs no privilege. If the limit stays too low,
    // sockets cannot be opened and appear as failed connects.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// As nproc counts them: the cores this process may run on.
int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
}

// Returns the exit status, so that main() can print and leave in one statement.
int fail(const QString &text)
{
    std::fprintf(stderr, "kpbench: %s\n", qPrintable(text));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kpbench"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives a running room on 127.0.0.1 and measures it.\n"
        "Scenarios: relay accounts churn settlement idle (default: all), rooms and interference.\n"
        "\"kpbench compare FILE\" prints the results of FILE beside its baseline.\n"
        "Account passwords come from the environment variable KPBENCH_PASSWORD."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The room's port on 127.0.0.1."),
                                  QStringLiteral("N"));
    const QCommandLineOption pid(QStringLiteral("pid"), QStringLiteral("The server's process, for memory figures."),
                                 QStringLiteral("PID"));
    const QCommandLineOption label(QStringLiteral("label"), QStringLiteral("Name of these results."),
                                   QStringLiteral("NAME"), QStringLiteral("server"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Results file (merged by label)."),
                                  QStringLiteral("FILE"), QStringLiteral("results.json"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of a measured phase."),
                                     QStringLiteral("S"), QStringLiteral("5"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Offered actions per second per table at fixed load."),
                                  QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption prefix(QStringLiteral("accounts"), QStringLiteral("Prefix of the account names."),
                                    QStringLiteral("PREFIX"), QStringLiteral("bench"));
    const QCommandLineOption bonus(QStringLiteral("bonus"), QStringLiteral("The room's house percentage."),
                                   QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption roomPorts(QStringLiteral("rooms"),
                                       QStringLiteral("The ports of the rooms scenario's rooms (default: --port)."),
                                       QStringLiteral("PORT,PORT,..."));
    const QCommandLineOption shared(QStringLiteral("shared"),
                                    QStringLiteral("rooms: an account seated in every room, at seat 1."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption acknowledged(
        QStringLiteral("acknowledged"),
        QStringLiteral("rooms: writes every handled settlement there as a line NAME,BALANCE."), QStringLiteral("FILE"));
    const QCommandLineOption lock(
        QStringLiteral("lock"),
        QStringLiteral("interference: a shell command that holds a lock on the accounts table while it runs."),
        QStringLiteral("COMMAND"));
    parser.addOptions({port, pid, label, json, seconds, rate, prefix, bonus, roomPorts, shared, acknowledged, lock});
    parser.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("Scenarios to run, in order."));
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.value(0) == QLatin1String("compare"))
        return positional.size() == 2 ? compare(positional.at(1)) : fail(QStringLiteral("compare needs one FILE"));

    Settings settings;
    bool ok = false;
    for (const QString &text : parser.value(roomPorts).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int number = text.toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            return fail(QStringLiteral("--rooms takes ports (1 to 65535) joined by commas"));
        settings.rooms.push_back(uint16_t(number));
    }
    if (settings.rooms.size() > 64)
        return fail(QStringLiteral("--rooms takes at most 64 ports"));
    const int portNumber = parser.isSet(port) || settings.rooms.empty() ? parser.value(port).toInt(&ok)
                                                                        : settings.rooms.front();
    if (!ok || portNumber < 1 || portNumber > 65535)
        return fail(QStringLiteral("--port N (1 to 65535) or --rooms is needed"));
    settings.port = uint16_t(portNumber);
    if (settings.rooms.empty())
        settings.rooms.push_back(settings.port);
    settings.shared = parser.value(shared).toStdString();
    settings.acknowledged = parser.value(acknowledged);
    settings.lockCommand = parser.value(lock).toStdString();
    if (parser.isSet(pid)) {
        settings.pid = parser.value(pid).toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("--pid must be a process number"));
    }
    const double phase = parser.value(seconds).toDouble(&ok);
    if (!ok || phase < 0.5 || phase > 5)
        return fail(QStringLiteral("--seconds must lie between 0.5 and 5 (every scenario stays within 20 s)"));
    settings.phase = Ns(phase * Second);
    settings.ratePerTable = parser.value(rate).toInt(&ok);
    if (!ok || settings.ratePerTable < 4 || settings.ratePerTable > 1000000)
        return fail(QStringLiteral("--rate must lie between 4 and 1000000"));
    settings.bonus = parser.value(bonus).toInt(&ok);
    if (!ok || settings.bonus < 0 || settings.bonus > 100)
        return fail(QStringLiteral("--bonus must lie between 0 and 100"));
    settings.prefix = parser.value(prefix).toStdString();
    settings.password = qEnvironmentVariable("KPBENCH_PASSWORD").toStdString();

    const std::vector<std::pair<QString, QJsonObject (*)(const Settings &)>> scenarios = {
        {"relay", relay}, {"accounts", accounts}, {"churn", churn}, {"settlement", settlement}, {"idle", idle},
        {"rooms", rooms}, {"interference", interference}};
    QStringList chosen = positional;
    if (chosen.isEmpty())
        for (const auto &scenario : scenarios)
            if (scenario.first != QLatin1String("rooms") && scenario.first != QLatin1String("interference"))
                chosen << scenario.first;
    for (const QString &name : chosen)
        if (std::none_of(scenarios.begin(), scenarios.end(), [&](const auto &s) { return s.first == name; }))
            return fail(QStringLiteral("unknown scenario ") + name);
    if ((chosen.contains("accounts") || chosen.contains("settlement") || chosen.contains("rooms")
         || chosen.contains("interference"))
        && settings.password.empty())
        return fail(QStringLiteral("accounts, settlement, rooms and interference need KPBENCH_PASSWORD"));

    raiseFileLimit();
    QJsonObject all = readJson(parser.value(json));
    QJsonObject targets = all.value("targets").toObject();
    QJsonObject results = targets.value(parser.value(label)).toObject();
    std::printf("== %s on 127.0.0.1:%d\n", qPrintable(parser.value(label)), settings.port);
    for (const QString &name : chosen) {
        for (const auto &scenario : scenarios)
            if (scenario.first == name)
                results[name] = scenario.second(settings);
        std::fflush(stdout);
    }
    targets[parser.value(label)] = results;
    all["targets"] = targets;
    all["nproc"] = cores();
    all["date"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    if (!writeJson(parser.value(json), all))
        return fail(QStringLiteral("cannot write ") + parser.value(json));
    return 0;
}
