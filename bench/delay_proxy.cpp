// delay_proxy: a network hop on loopback, for a database one hop away from
// its rooms where the kernel has no netem.
//
//   delay_proxy LISTEN_PORT TARGET_PORT [DELAY_US]
//
// Accepts on 127.0.0.1:LISTEN_PORT, connects each client to
// 127.0.0.1:TARGET_PORT and holds every chunk DELAY_US microseconds (default
// 250) in each direction: per direction one thread reads and stamps the
// chunks, one sends each when it is due, so the order is kept and the delay
// does not add up behind a busy sender. Runs until killed.

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Handed from the reading thread of one direction to its sending thread. The due time is absolute
// on CLOCK_MONOTONIC and taken when the bytes are read, so time spent in the queue counts towards
// the delay.
struct Chunk
{
    timespec due{};
    std::string bytes; // empty: the sender closed its side
};

// One thread pushes and one pops. push() sets no bound and does not wait for room, so a slow
// receiver makes the queue grow instead of holding up the reader and its stamps.
class Queue
{
public:
    void push(Chunk chunk)
    {
        {
            const std::lock_guard lock(mutex_);
            chunks_.push_back(std::move(chunk));
        }
        ready_.notify_one();
    }
    Chunk pop()
    {
        std::unique_lock lock(mutex_);
        // The condition is tested under the lock, so a chunk pushed before the wait began is found
        // and a spurious wake-up goes back to waiting.
        ready_.wait(lock, [this] { return !chunks_.empty(); });
        Chunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> chunks_;
};

// The carry keeps tv_nsec below one second, as clock_nanosleep demands. With 250 µs at 999,900,000
// ns the sum is 1,000,150,000: one second is added and 150,000 ns remain.
timespec dueIn(long micros)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_nsec += micros * 1000;
    t.tv_sec += t.tv_nsec / 1'000'000'000;
    t.tv_nsec %= 1'000'000'000;
    return t;
}

// A send may take part of the bytes, so the rest is offered again from where it stopped. False
// means that this direction is over.
bool sendAll(int fd, const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

// One direction of a connection: FROM's bytes reach TO DELAY µs later.
void relay(int from, int to, long delay)
{
    auto queue = std::make_shared<Queue>();
    std::thread sender([queue, to] {
        for (;;) {
            Chunk chunk = queue->pop();
            // With an absolute time an interrupted sleep resumes without growing longer, and a
            // chunk already overdue goes out at once.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &chunk.due, nullptr) == EINTR) {
            }
            // The end mark cannot be mistaken for data, since the reader queues a chunk for n > 0
            // bytes. Only the writing half is shut, so the opposite direction can still finish.
            if (chunk.bytes.empty() || !sendAll(to, chunk.bytes)) {
                shutdown(to, SHUT_WR);
                return;
            }
        }
    });
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        queue->push(Chunk{dueIn(delay), std::string(buffer, size_t(n))});
    }
    // The end is stamped like data and queued last, so the close too arrives late by the delay and
    // behind the last bytes. A failed recv ends the direction in the same way.
    queue->push(Chunk{dueIn(delay), {}});
    sender.join();
}

int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

void serve(int client, uint16_t target, long delay)
{
    const int server = connectTo(target);
    if (server < 0) {
        std::perror("delay_proxy: connect");
        ::close(client);
        return;
    }
    for (const int fd : {client, server}) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // One direction runs on its own thread, the other on this one. Both sockets stay open until
    // both are finished, or a relay could use a descriptor number already given to another
    // connection.
    std::thread back(relay, server, client, delay);
    relay(client, server, delay);
    back.join();
    ::close(client);
    ::close(server);
}

int listenOn(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || listen(fd, 128) != 0) {
        std::perror("delay_proxy: listen");
        std::exit(1);
    }
    return fd;
}

// The whole text must be a number: an empty one fails on its first character, "80x" on the
// character where strtol stopped. An overflow yields the limits of long, which lie outside the
// ranges used here.
long number(const char *text, long low, long high)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < low || value > high) {
        std::fprintf(stderr, "delay_proxy: %s is not a number from %ld to %ld\n", text, low, high);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: delay_proxy LISTEN_PORT TARGET_PORT [DELAY_US]\n");
        return 2;
    }
    const auto listenPort = uint16_t(number(argv[1], 1, 65535));
    const auto target = uint16_t(number(argv[2], 1, 65535));
    const long delay = argc == 4 ? number(argv[3], 0, 1'000'000) : 250;
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = listenOn(listenPort);
    std::printf("delay_proxy: 127.0.0.1:%u to 127.0.0.1:%u, %ld µs each way\n", listenPort, target, delay);
    std::fflush(stdout);
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            std::thread(serve, client, target, delay).detach();
        else if (errno != EINTR && errno != ECONNABORTED)
            std::perror("delay_proxy: accept");
    }
}
