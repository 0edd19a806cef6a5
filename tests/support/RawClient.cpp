#include "support/RawClient.h"

#include "support/Wait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connect that a signal interrupted goes on in the background; its
// outcome is the socket's error once it is writable.
int finishInterruptedConnect(int fd)
{
    pollfd writable{fd, POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&writable, 1, Wait::PatienceMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return ready == 0 ? ETIMEDOUT : errno;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

// A blocking connect on loopback completes in the kernel, without the
// server's event loop. Made by hand because a receive buffer must be set
// before the connection exists to keep the advertised window small.
qintptr connectedDescriptor(quint16 port, int receiveBuffer, const QHostAddress &source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (!source.isNull()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source.toIPv4Address());
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0)
            qWarning("RawClient: bind to %s failed: %s", qPrintable(source.toString()), std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        error = errno == EINTR ? finishInterruptedConnect(fd) : errno;
    if (error != 0) {
        // Said here: every read of a client that never connected comes back
        // empty, which alone does not tell why.
        qWarning("RawClient: connect to 127.0.0.1:%u failed: %s", unsigned(port), std::strerror(error));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

RawClient::RawClient(quint16 port, int receiveBuffer, const QHostAddress &source)
{
    const qintptr fd = connectedDescriptor(port, receiveBuffer, source);
    if (fd < 0)
        return;
    if (receiveBuffer > 0)
        socket_.setReadBufferSize(receiveBuffer);
    socket_.setSocketDescriptor(fd);
}

bool RawClient::isConnected() const
{
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void RawClient::send(const QByteArray &bytes)
{
    socket_.write(bytes);
    socket_.flush();
}

QByteArray RawClient::read(qsizetype n, int timeoutMs)
{
    // A short answer is the caller's to judge, so the wait's outcome is not.
    waitUntil([&] { return received_.size() >= n || !isConnected(); }, timeoutMs);
    drain();
    const QByteArray got = received_.left(n);
    received_.remove(0, got.size());
    return got;
}

QByteArray RawClient::available()
{
    drain();
    return std::exchange(received_, {});
}

bool RawClient::waitClosed(int timeoutMs)
{
    return waitUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void RawClient::close()
{
    socket_.abort();
}

bool RawClient::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        drain();
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        // Runs the event loop (and the server with it) until this socket has
        // news or the time is up.
        QEventLoop loop;
        QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QTcpSocket::stateChanged, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void RawClient::drain()
{
    // A socket that never connected, or was aborted, has nothing to give.
    if (socket_.isOpen())
        received_ += socket_.readAll();
}
