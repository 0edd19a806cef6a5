/*
 * Relays bytes between one client at a time and the server's port, on a thread the constructor
 * starts. The accept loop hands each connection to the relay loop, which checks every client chunk
 * against the armed text before forwarding it. The armed text and its cut are shared with the
 * arming thread under the mutex, while the two flags are atomic. Both loops poll for at most 50
 * ms, so they notice the stop flag between polls.
 */
#include "support/AnswerCutter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>

namespace {
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One chunk from fd, empty when it closed.
QByteArray readChunk(int fd)
{
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    return got > 0 ? QByteArray(buffer, got) : QByteArray();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // A write may take fewer bytes than offered: if 6 of 10 go out, the next write offers the 4
    // from offset 6.
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + sent, bytes.size() - sent);
        if (wrote <= 0)
            return false;
        sent += wrote;
    }
    return true;
}
} // namespace

AnswerCutter::AnswerCutter(quint16 serverPort)
    : serverPort_(serverPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left 0 for the kernel to pick, so only getsockname can tell which one it was.
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("AnswerCutter: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

AnswerCutter::~AnswerCutter()
{
    stopping_ = true;
    // Joined before the listener is closed, as the thread still polls that descriptor.
    thread_.join();
    ::close(listener_);
}

void AnswerCutter::arm(const QByteArray &text, Cut cut)
{
    const std::lock_guard lock(mutex_);
    armed_ = text;
    cut_ = cut;
    cutMade_ = false;
}

bool AnswerCutter::takeArmed(const QByteArray &chunk, Cut &cut)
{
    const std::lock_guard lock(mutex_);
    // An empty text is contained in every chunk, so without the first test an unarmed hop would
    // cut at once. Text split over two chunks does not match.
    if (armed_.isEmpty() || !chunk.contains(armed_))
        return false;
    armed_.clear();
    cut = cut_;
    return true;
}

void AnswerCutter::serve()
{
    // One connection at a time: the test's database holds one.
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client >= 0)
            relay(client);
    }
}

void AnswerCutter::relay(int client)
{
    const int server = connectTo(serverPort_);
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (server >= 0 && !stopping_) {
        if (::poll(ends, 2, 50) <= 0)
            continue;
        // Any event counts, not just POLLIN: a hangup leads to a read that comes back empty and
        // ends the relay.
        if (ends[1].revents) {
            const QByteArray answer = readChunk(server);
            if (answer.isEmpty() || !writeAll(client, answer))
                break;
        }
        if (!ends[0].revents)
            continue;
        const QByteArray chunk = readChunk(client);
        Cut cut;
        if (chunk.isEmpty())
            break;
        if (!takeArmed(chunk, cut)) {
            if (!writeAll(server, chunk))
                break;
            continue;
        }
        // The server has handled the statement once its answer arrives.
        if (cut == Cut::AnswerLost && writeAll(server, chunk))
            readChunk(server);
        // Set after the wait for the answer, so a test that sees it no longer races with that
        // wait.
        cutMade_ = true;
        break;
    }
    ::close(client);
    if (server >= 0)
        ::close(server);
}
