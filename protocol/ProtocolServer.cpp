#include "protocol/ProtocolServer.h"

#include "common/DescriptorLimit.h"
#include "protocol/ClientContext.h"
#include "protocol/Endpoint.h"
#include "protocol/FrameCutter.h"
#include "protocol/HostResolver.h"
#include "protocol/TrafficLine.h"

#include <QScopedValueRollback>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int GreetingCommand = 90;

// Errors of accept that concern one pending connection only (Linux reports
// a connection's pending network error this way): the next one may work.
bool failedForOneConnection(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}
} // namespace

ProtocolServer::ProtocolServer(Dispatcher &dispatcher, HostResolver &resolver, QObject *parent)
    : QObject(parent), dispatcher_(dispatcher), resolver_(resolver), listener_(new QTcpServer(this))
{
    // Qt's default queue of 50 overflows when a crowd connects at once (a room
    // reopening, its players all reconnecting) while the thread is busy: the
    // kernel then drops the handshakes and a client waits seconds for its
    // greeting. The kernel caps this at net.core.somaxconn.
    listener_->setListenBacklogSize(4096);
    acceptRetry_.setSingleShot(true);
    acceptRetry_.setInterval(AcceptRetryMs);
    // Tried at once rather than at the next readiness: with no connection
    // waiting any more, this is how the burst is found to be over.
    connect(&acceptRetry_, &QTimer::timeout, this, [this] {
        acceptReady_->setEnabled(true);
        acceptPending();
    });
    connect(&silenceCheck_, &QTimer::timeout, this, &ProtocolServer::closeSilentLinks);
    clock_.start();
}

ProtocolServer::~ProtocolServer() = default;

bool ProtocolServer::start(const QHostAddress &address, qint64 port, QString *error)
{
    if (port < 0 || port > 65535) {
        if (error)
            *error = QStringLiteral("listen: the port %1 (info.ini [SYS] PORT) lies outside 0 to 65535").arg(port);
        return false;
    }
    if (!listener_->listen(address, static_cast<quint16>(port))) {
        if (error)
            *error = QStringLiteral("listen: port %1: ").arg(port) + listener_->errorString();
        return false;
    }
    listener_->pauseAccepting();
    acceptReady_ = std::make_unique<QSocketNotifier>(listener_->socketDescriptor(), QSocketNotifier::Read);
    connect(acceptReady_.get(), &QSocketNotifier::activated, this, &ProtocolServer::acceptPending);
    acceptPaused_ = false;
    if (limits_.idleSeconds > 0)
        silenceCheck_.start(limits_.idleSeconds * 1000 / 2);
    return true;
}

void ProtocolServer::stop()
{
    // The notifier goes before the descriptor it watches.
    acceptReady_.reset();
    acceptRetry_.stop();
    silenceCheck_.stop();
    perAddress_.clear();
    listener_->close();
    const auto contexts = std::move(contexts_);
    contexts_.clear();
    for (const auto &[link, context] : contexts) {
        disconnect(link, nullptr, this, nullptr);
        link->closeGracefully(QStringLiteral("the room stopped listening"));
        if (link->socket()->state() == QAbstractSocket::UnconnectedState) {
            link->deleteLater();
            continue;
        }
        stopping_.insert(link);
        connect(link, &ClientLink::closed, this, [this](ClientLink *closed) {
            closed->deleteLater();
            stopping_.erase(closed);
            if (stopping_.empty())
                runAfterStopped();
        });
    }
    if (!contexts.empty())
        Q_EMIT connectionsChanged(0);
}

void ProtocolServer::whenStopped(std::function<void()> done)
{
    afterStopped_.push_back(std::move(done));
    if (stopping_.empty())
        runAfterStopped();
}

void ProtocolServer::runAfterStopped()
{
    for (const auto &done : std::exchange(afterStopped_, {}))
        done();
}

bool ProtocolServer::isListening() const
{
    return listener_->isListening();
}

quint16 ProtocolServer::serverPort() const
{
    return listener_->serverPort();
}

QHostAddress ProtocolServer::serverAddress() const
{
    return listener_->serverAddress();
}

int ProtocolServer::connectionCount() const
{
    // A connection whose handler asked for the close (02, 15) is as good as
    // gone; one already cut off inside that handler is not left out twice.
    return static_cast<int>(std::count_if(contexts_.begin(), contexts_.end(), [](const auto &entry) {
        return !entry.first->isClosing() && !entry.second->closeRequested;
    }));
}

QString ProtocolServer::descriptorShortfall() const
{
    const int limit = DescriptorLimit::current();
    const int room = limit - SpareDescriptors;
    if (limits_.maxConnections > 0 && limits_.maxConnections <= room)
        return {};
    return QStringLiteral("the limit of %1 file descriptors (LimitNOFILE) holds fewer than %2 client connections,"
                          " below info.ini [SYS] MaxConnections=%3: beyond them new connections wait")
        .arg(limit)
        .arg(room)
        .arg(limits_.maxConnections);
}

void ProtocolServer::acceptPending()
{
    const int listening = static_cast<int>(listener_->socketDescriptor());
    for (;;) {
        if (!descriptorFree()) {
            pauseAccepting(QStringLiteral("out of file descriptors"));
            return;
        }
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int descriptor =
            ::accept4(listening, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            admit(descriptor, QHostAddress(reinterpret_cast<const sockaddr *>(&peer)));
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Every connection that waited is in: the burst is over.
            if (std::exchange(acceptPaused_, false))
                Q_EMIT acceptingResumed(
                    QStringLiteral("accepting connections again, none waits; %1 are open").arg(contexts_.size()));
            return;
        }
        if (!failedForOneConnection(error)) {
            // Out of descriptors (EMFILE, ENFILE) or memory, or a fault of
            // the listening socket: the queue stays readable, so trying
            // again at once would spin.
            pauseAccepting(QStringLiteral("accept: ") + QString::fromLocal8Bit(::strerror(error)));
            return;
        }
    }
}

bool ProtocolServer::descriptorFree() const
{
    // The system hands out the lowest free number: when that lies among
    // the spare ones, every descriptor below them is taken.
    const int lowest = ::fcntl(static_cast<int>(listener_->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (lowest < 0)
        return false;
    ::close(lowest);
    // Read each time: an operator may raise the limit of the running room
    // (prlimit).
    return lowest < DescriptorLimit::current() - SpareDescriptors;
}

void ProtocolServer::admit(int descriptor, const QHostAddress &peer)
{
    const QHostAddress address = plainAddress(peer);
    const QString refusal = refusalFor(address);
    if (!refusal.isEmpty()) {
        ::close(descriptor);
        // Without the peer's port, so that a burst from one address is one text.
        Q_EMIT connectionRefused(QStringLiteral("refused a connection from %1: %2").arg(address.toString(), refusal));
        return;
    }
    auto *socket = new QTcpSocket;
    socket->setSocketDescriptor(descriptor);
    ServerSocketClientConnect(socket);
}

QString ProtocolServer::refusalFor(const QHostAddress &address) const
{
    // Every connection that holds a descriptor counts, closing ones too.
    const int open = static_cast<int>(contexts_.size());
    if (limits_.maxConnections > 0 && open >= limits_.maxConnections)
        return QStringLiteral("%1 connections are open, the most info.ini [SYS] MaxConnections allows").arg(open);
    const int fromAddress = perAddress_.value(address);
    if (limits_.maxPerAddress > 0 && fromAddress >= limits_.maxPerAddress)
        return QStringLiteral("%1 connections from that address are open, the most info.ini [SYS]"
                              " MaxConnectionsPerAddress allows")
            .arg(fromAddress);
    return {};
}

void ProtocolServer::pauseAccepting(const QString &cause)
{
    acceptReady_->setEnabled(false);
    acceptRetry_.start();
    if (std::exchange(acceptPaused_, true))
        return;
    Q_EMIT acceptingPaused(QStringLiteral("%1: %2 connections are open and the limit is %3 descriptors (LimitNOFILE),"
                                          " the last %4 of them kept for the database and the web console; new"
                                          " connections wait until some close")
                               .arg(cause)
                               .arg(contexts_.size())
                               .arg(DescriptorLimit::current())
                               .arg(SpareDescriptors));
}

void ProtocolServer::closeSilentLinks()
{
    const qint64 idleMs = qint64(limits_.idleSeconds) * 1000;
    const qint64 now = clock_.elapsed();
    // A close only starts here; the context goes when the link has closed.
    for (const auto &[link, context] : contexts_) {
        if (!context->joined && !link->isClosing() && now - context->lastFrameMs >= idleMs)
            link->closeGracefully(QStringLiteral("no complete frame for %1 s, neither logged in nor seated")
                                      .arg(limits_.idleSeconds));
    }
}

void ProtocolServer::ServerSocketClientConnect(QTcpSocket *socket)
{
    auto *link = new ClientLink(socket, unsentLimit_, this);
    link->setWireMeter(meter_);
    connect(link, &ClientLink::bytesArrived, this, &ProtocolServer::ServerSocketClientRead);
    // Queued: a link can close in the middle of a handler (cut off at its
    // bound), and its context must outlive that handler.
    connect(link, &ClientLink::closed, this, &ProtocolServer::ServerSocketClientDisconnect, Qt::QueuedConnection);
    auto context = std::make_unique<ClientContext>(link);
    context->lastFrameMs = clock_.elapsed();
    contexts_.emplace(link, std::move(context));
    ++perAddress_[link->peerHostAddress()];
    // One lookup per connection, answered later: a slow name server must not
    // stall the room, and every traffic line uses the cached answer.
    resolver_.lookup(link->peerHostAddress(), link, [link](const QByteArray &name) { link->setHostName(name); });
    link->send(ServerFrame::build(GreetingCommand, greetingCounts_));
    Q_EMIT linkOpened(link);
    Q_EMIT connectionsChanged(connectionCount());
}

void ProtocolServer::ServerSocketClientRead(ClientLink *link)
{
    const auto entry = contexts_.find(link);
    // While a frame waits for the database, what follows stays in the
    // socket (its read buffer bounded, the system's window beyond it) and
    // is read when the frame is finished.
    if (entry != contexts_.end() && entry->second->waiting)
        return;
    const QByteArray chunk = link->takeReceived();
    // Bytes behind a close (02, 15, a cut) go with the connection.
    if (entry == contexts_.end() || link->isClosing() || chunk.isEmpty())
        return;
    receive(*entry->second, chunk);
}

void ProtocolServer::receive(ClientContext &context, const QByteArray &chunk)
{
    if (meter_)
        meter_->chunkReceived(chunk.size());
    context.RecvBuffer += chunk;
    if (trafficLines_)
        Q_EMIT trafficLine(TrafficLine::render(context.link->hostName(), context.RecvBuffer));
    handleFrames(context);
}

void ProtocolServer::handleFrames(ClientContext &context)
{
    // A held frame finished inline (the database worker without a thread)
    // returns into the loop below, which goes on by itself.
    if (context.handling)
        return;
    const QScopedValueRollback handling(context.handling, true);
    while (!context.link->isClosing()) {
        // The frames behind one that waits stay in the buffer, in order.
        if (context.waiting)
            return;
        const FrameCutter::Cut cut = FrameCutter::next(context.RecvBuffer);
        if (cut.kind == FrameCutter::Cut::Kind::Incomplete)
            return;
        if (cut.kind == FrameCutter::Cut::Kind::Malformed) {
            // The stream cannot be resynchronised: cut this connection off.
            context.link->abort(QStringLiteral("a malformed frame"));
            break;
        }
        context.RecvBuffer.remove(0, cut.size);
        context.command = cut.frame.command;
        const bool failed = runHandler([&] { dispatcher_.dispatch(context, cut.frame); });
        if (context.waiting)
            return;
        // A request answered inline has told the meter already.
        if (meter_ && context.command != 0)
            meter_->frameHandled(cut.frame.command, failed, false);
        if (!frameDone(context))
            break;
    }
    context.RecvBuffer.clear();
}

bool ProtocolServer::frameDone(ClientContext &context)
{
    if (!context.joined) {
        context.lastFrameMs = clock_.elapsed();
        context.joined = joined_ && joined_(context);
    }
    if (context.closeRequested) {
        context.link->closeGracefully(QStringLiteral("the client left (command 02 or 15)"));
        return false;
    }
    return !context.link->isClosing();
}

void ProtocolServer::finishHeld(const QPointer<ClientLink> &link, int command,
                                const std::function<void(ClientContext *)> &step)
{
    const auto entry = link ? contexts_.find(link.data()) : contexts_.end();
    ClientContext *context = entry == contexts_.end() ? nullptr : entry->second.get();
    // Cleared first: the step may ask the database again, and then the
    // connection goes on waiting.
    if (context)
        context->waiting = false;
    const bool failed = runHandler([&] { step(context); });
    if (context && context->waiting)
        return;
    if (meter_)
        meter_->frameHandled(command, failed, true);
    if (context)
        context->command = 0;
    if (!context || context->handling)
        return;
    if (!frameDone(*context)) {
        context->RecvBuffer.clear();
        return;
    }
    // What arrived meanwhile is read now; the frames already cut follow.
    const QByteArray chunk = context->link->takeReceived();
    if (chunk.isEmpty())
        handleFrames(*context);
    else
        receive(*context, chunk);
}

bool ProtocolServer::runHandler(const std::function<void()> &step)
{
    // Whoever shows the failure must not run an event loop inside the
    // receive step (the window's error display only collects the text).
    try {
        step();
        return false;
    } catch (const std::exception &error) {
        Q_EMIT handlerFailed(error);
        return true;
    }
}

void ProtocolServer::ServerSocketClientDisconnect(ClientLink *link)
{
    const auto entry = contexts_.find(link);
    if (entry == contexts_.end())
        return;
    contexts_.erase(entry);
    const auto fromAddress = perAddress_.find(link->peerHostAddress());
    if (fromAddress != perAddress_.end() && --*fromAddress == 0)
        perAddress_.erase(fromAddress);
    Q_EMIT linkClosed(link);
    link->deleteLater();
    Q_EMIT connectionsChanged(connectionCount());
}
