// baseline_relay: the least a server must do for kpbench's relay, churn and
// idle scenarios, as the yardstick the room is compared with. One thread, one
// epoll loop, no database, no window, no Qt:
//
//   - the greeting "00089010" on connect;
//   - client frames cut by their four length digits (a header that is not
//     digits, or a length below 9, closes the connection);
//   - 01 takes a free seat of tables 1 to 5 and sends the table its seat list
//     (every player with 5000 points); 04 and 06 to 12 are echoed to the
//     table as 7-byte frames, 13 to the table but the sender, 05 with its
//     payload, 14 as the seat's name, "说道：" and the message;
//   - what a connection is sent during one turn of the loop leaves in one
//     write() after every ready socket of that turn has been read; what the
//     kernel does not take waits for EPOLLOUT, and more than 1 MiB waiting
//     closes the connection.
//
//   baseline_relay PORT      listens on 127.0.0.1:PORT (0: any free port)
//
// It prints "listening on 127.0.0.1:N" once it accepts connections.

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int Tables = 5;
constexpr int Seats = 4;
// 1,048,576 bytes, compared in flush() with what is left after the kernel has taken all it will.
constexpr size_t UnsentLimit = 1 << 20;
// With the 6 header bytes this gives 9999, the largest length that four digits can carry.
constexpr size_t MaxPayload = 9993;
const std::string_view Greeting = "00089010";
const std::string_view Says = "\xcb\xb5\xb5\xc0\xa3\xba"; // 说道： in GBK
const std::string_view EmptySeat = "<\xbf\xd5\xce\xbb>";  // <空位> in GBK

// Owned by Relay::connections_ through a unique_ptr, so its address stays the same while epoll,
// the seats and the loop's lists hold plain pointers to it.
struct Connection
{
    int fd = -1;
    // Bytes received but not yet handled; after cut() at most one incomplete frame remains at the
    // front.
    std::string in;
    std::string out;
    bool queued = false; // in the loop's list of connections to write
    bool armed = false;  // EPOLLOUT is watched: the kernel took less than all
    // Set once the descriptor is closed. The object lives on until the end of the turn, and this
    // flag keeps later events and flushes away from it.
    bool closed = false;
};

// A null holder means the seat is free. The pointer does not own the connection, so close() has to
// clear it before the object is freed.
struct Seat
{
    Connection *holder = nullptr;
    std::string name;
};

// Each turn of the loop has two halves. Reading handles frames and only appends replies to out
// buffers, noting the connections in dirty_; flushAll() then writes them and frees the closed
// ones. Since broadcasts only append, a slow receiver cannot hold up the handling of another
// client's frame.
class Relay
{
public:
    explicit Relay(int listener) : listener_(listener)
    {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        // The listener is registered with a null pointer, which is how run() tells it from a
        // client.
        watch(listener_, EPOLLIN, nullptr);
    }

    [[noreturn]] void run()
    {
        std::vector<epoll_event> events(512);
        for (;;) {
            const int n = epoll_wait(epoll_, events.data(), int(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                auto *connection = static_cast<Connection *>(events[i].data.ptr);
                if (!connection)
                    acceptAll();
                else if (!connection->closed)
                    serve(*connection, events[i].events);
            }
            flushAll();
        }
    }

private:
    void watch(int fd, uint32_t events, Connection *connection)
    {
        epoll_event event{};
        event.events = events;
        event.data.ptr = connection;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }

    void rewatch(Connection &connection, uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.ptr = &connection;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
    }

    void acceptAll()
    {
        // The listener is non-blocking, so the loop takes the waiting connections and ends when
        // accept4() fails, with EAGAIN once none is left.
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const int on = 1;
            // Replies are already gathered into one write per turn, so Nagle's algorithm would
            // only add delay.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            watch(fd, EPOLLIN, connection.get());
            queue(*connection, Greeting);
            connections_.emplace(connection.get(), std::move(connection));
        }
    }

    void serve(Connection &connection, uint32_t events)
    {
        if (events & EPOLLOUT)
            flush(connection);
        // epoll reports EPOLLHUP and EPOLLERR even when they were not asked for. They go to
        // receive(), where read() shows the end or the error and the connection is closed.
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
            receive(connection);
    }

    void receive(Connection &connection)
    {
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(connection.fd, chunk, sizeof chunk);
            if (n > 0) {
                connection.in.append(chunk, size_t(n));
                continue;
            }
            // EAGAIN means the socket is drained. A result of 0 is the end of the stream and falls
            // through to the close below.
            if (n < 0 && errno == EAGAIN)
                break;
            close(connection);
            return;
        }
        cut(connection);
    }

    static bool digits(std::string_view text, int &value)
    {
        value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return true;
    }

    // Handles each complete frame in the buffer and keeps the rest for the next read. For example
    // "000904012" is length 9, command 04, table 01, seat 2 and an empty payload. The views into
    // in stay valid because handle() never changes that buffer, and the handled bytes are erased
    // in one go at the end.
    void cut(Connection &connection)
    {
        size_t at = 0;
        const std::string &in = connection.in;
        while (in.size() - at >= 4) {
            int length = 0;
            if (!digits(std::string_view(in).substr(at, 4), length) || length < 9) {
                close(connection);
                return;
            }
            if (in.size() - at < size_t(length))
                break;
            const std::string_view frame = std::string_view(in).substr(at, size_t(length));
            int command = 0, table = 0, seat = 0;
            if (!digits(frame.substr(4, 2), command) || !digits(frame.substr(6, 2), table)
                || !digits(frame.substr(8, 1), seat)) {
                close(connection);
                return;
            }
            handle(connection, command, table, seat, frame.substr(9));
            at += size_t(length);
        }
        connection.in.erase(0, at);
    }

    static bool inRoom(int table, int seat) { return table >= 1 && table <= Tables && seat >= 1 && seat <= Seats; }

    // Frames for a table or seat outside the room are ignored without closing the connection.
    // Command 1 is the only one accepted for a seat the sender does not hold, and only if the seat
    // is free.
    void handle(Connection &sender, int command, int table, int seat, std::string_view payload)
    {
        if (!inRoom(table, seat))
            return;
        Seat &own = seats_[table - 1][seat - 1];
        if (command == 1) {
            if (!own.holder)
                sitDown(sender, table, own, payload);
            return;
        }
        if (own.holder != &sender)
            return;
        const char seatDigit = char('0' + seat);
        // The payload is the seat digit alone: command 4 from seat 2 goes out as "0007042".
        if (command == 4 || (command >= 6 && command <= 12))
            toTable(table, frame(command, std::string_view(&seatDigit, 1)), nullptr);
        else if (command == 13)
            toTable(table, frame(command, std::string_view(&seatDigit, 1)), &sender);
        else if (command == 5)
            toTable(table, frame(command, payload), nullptr);
        else if (command == 14)
            toTable(table, frame(command, own.name + std::string(Says) + std::string(payload)), nullptr);
    }

    // The name is cut to 15 bytes first and trimmed afterwards, so leading blanks use up part of
    // the 15. The casts keep GBK bytes above 127 from comparing as negative and being trimmed as
    // blanks.
    void sitDown(Connection &sender, int table, Seat &seat, std::string_view payload)
    {
        std::string_view name = payload.substr(0, 15);
        while (!name.empty() && static_cast<unsigned char>(name.front()) < 33)
            name.remove_prefix(1);
        while (!name.empty() && static_cast<unsigned char>(name.back()) < 33)
            name.remove_suffix(1);
        seat.holder = &sender;
        seat.name = name;
        std::string list;
        // Seats are listed in order with free ones included, so a reader can tell the seat from
        // the position. With "ann" alone in seat 1 the list is "ann;5000;" followed by three empty
        // entries.
        for (const Seat &each : seats_[table - 1])
            list += each.holder ? each.name + ";5000;" : std::string(EmptySeat) + ";0;";
        toTable(table, frame(1, list), nullptr);
    }

    // The length counts itself, the command and the payload, hence the 6. The buffer has room for
    // those six characters and the terminating zero of snprintf.
    static std::string frame(int command, std::string_view payload)
    {
        payload = payload.substr(0, MaxPayload);
        char header[7];
        std::snprintf(header, sizeof header, "%04zu%02d", payload.size() + 6, command);
        return std::string(header, 6).append(payload);
    }

    void toTable(int table, const std::string &bytes, const Connection *except)
    {
        for (const Seat &seat : seats_[table - 1])
            if (seat.holder && seat.holder != except)
                queue(*seat.holder, bytes);
    }

    void queue(Connection &connection, std::string_view bytes)
    {
        connection.out.append(bytes);
        // The flag keeps a connection in dirty_ once, however many frames it is sent in a turn.
        if (!connection.queued) {
            connection.queued = true;
            dirty_.push_back(&connection);
        }
    }

    void flushAll()
    {
        for (Connection *connection : dirty_) {
            connection->queued = false;
            if (!connection->closed)
                flush(*connection);
        }
        // dirty_ is emptied before the graveyard is freed, since both may point to the same
        // connection.
        dirty_.clear();
        for (Connection *connection : graveyard_)
            connections_.erase(connection);
        graveyard_.clear();
    }

    void flush(Connection &connection)
    {
        while (!connection.out.empty()) {
            const ssize_t n = write(connection.fd, connection.out.data(), connection.out.size());
            if (n < 0) {
                if (errno != EAGAIN)
                    close(connection);
                break;
            }
            connection.out.erase(0, size_t(n));
        }
        if (connection.closed)
            return;
        if (connection.out.size() > UnsentLimit) {
            close(connection);
            return;
        }
        // EPOLLOUT is watched only while bytes are waiting. Left on with an empty buffer,
        // level-triggered epoll would wake the loop without pause.
        const bool waiting = !connection.out.empty();
        if (waiting != connection.armed) {
            connection.armed = waiting;
            rewatch(connection, waiting ? EPOLLIN | EPOLLOUT : EPOLLIN);
        }
    }

    // A second call does nothing, so the descriptor is closed once and the connection enters
    // graveyard_ once. All seats are searched because one connection can hold several.
    void close(Connection &connection)
    {
        if (connection.closed)
            return;
        connection.closed = true;
        for (auto &table : seats_)
            for (Seat &seat : table)
                if (seat.holder == &connection)
                    seat = Seat{};
        ::close(connection.fd);
        graveyard_.push_back(&connection);
    }

    int listener_;
    int epoll_;
    Seat seats_[Tables][Seats];
    std::unordered_map<Connection *, std::unique_ptr<Connection>> connections_;
    std::vector<Connection *> dirty_;
    std::vector<Connection *> graveyard_;
};

int listenOn(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        std::fprintf(stderr, "baseline_relay: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        std::exit(1);
    }
    // Port 0 lets the kernel choose, so the real number has to be asked for before it is printed.
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    // Output to a pipe is buffered and run() never returns, so a waiting parent process would not
    // see the line without this flush.
    std::fflush(stdout);
    return fd;
}

} // namespace

int main(int argc, char *argv[])
{
    int port = -1;
    if (argc != 2 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), port).ec != std::errc() || port < 0
        || port > 65535) {
        std::fprintf(stderr, "usage: baseline_relay PORT\n");
        return 2;
    }
    // Writing to a connection the peer has closed would otherwise kill the process; now write()
    // fails with EPIPE and flush() closes that connection.
    std::signal(SIGPIPE, SIG_IGN);
    Relay(listenOn(port)).run();
}
