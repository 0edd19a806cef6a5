#include "protocol/ProtocolServer.h"

#include "protocol/ClientContext.h"
#include "protocol/FrameCutter.h"
#include "protocol/HostResolver.h"
#include "protocol/TrafficLine.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
constexpr int GreetingCommand = 90;
} // namespace

ProtocolServer::ProtocolServer(Dispatcher &dispatcher, HostResolver &resolver, QObject *parent)
    : QObject(parent), dispatcher_(dispatcher), resolver_(resolver), listener_(new QTcpServer(this))
{
    connect(listener_, &QTcpServer::newConnection, this, &ProtocolServer::acceptPending);
    connect(listener_, &QTcpServer::acceptError, this, &ProtocolServer::onAcceptError);
    // Qt's default queue of 50 overflows when a crowd connects at once (a room
    // reopening, its players all reconnecting) while the thread is busy: the
    // kernel then drops the handshakes and a client waits seconds for its
    // greeting. The kernel caps this at net.core.somaxconn.
    listener_->setListenBacklogSize(4096);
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
    acceptErrorReported_ = false;
    return true;
}

void ProtocolServer::stop()
{
    listener_->close();
    const auto contexts = std::move(contexts_);
    contexts_.clear();
    for (const auto &[link, context] : contexts) {
        disconnect(link, nullptr, this, nullptr);
        link->closeGracefully();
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

int ProtocolServer::connectionCount() const
{
    // A connection whose handler asked for the close (02, 15) is as good as
    // gone; one already cut off inside that handler is not left out twice.
    return static_cast<int>(std::count_if(contexts_.begin(), contexts_.end(), [](const auto &entry) {
        return !entry.first->isClosing() && !entry.second->closeRequested;
    }));
}

void ProtocolServer::acceptPending()
{
    while (QTcpSocket *socket = listener_->nextPendingConnection())
        ServerSocketClientConnect(socket);
}

void ProtocolServer::ServerSocketClientConnect(QTcpSocket *socket)
{
    auto *link = new ClientLink(socket, unsentLimit_, this);
    connect(link, &ClientLink::bytesArrived, this, &ProtocolServer::ServerSocketClientRead);
    // Queued: a link can close in the middle of a handler (cut off at its
    // bound), and its context must outlive that handler.
    connect(link, &ClientLink::closed, this, &ProtocolServer::ServerSocketClientDisconnect, Qt::QueuedConnection);
    contexts_.emplace(link, std::make_unique<ClientContext>(link));
    // One lookup per connection, answered later: a slow name server must not
    // stall the room, and every traffic line uses the cached answer.
    resolver_.lookup(link->peerHostAddress(), link, [link](const QByteArray &name) { link->setHostName(name); });
    link->send(ServerFrame::build(GreetingCommand, greetingCounts_));
    Q_EMIT connectionsChanged(connectionCount());
}

void ProtocolServer::onAcceptError()
{
    // QTcpServer stops accepting after a failed accept (out of descriptors)
    // while it goes on listening; try again shortly.
    QTimer::singleShot(AcceptRetryMs, listener_, [this] {
        if (listener_->isListening())
            listener_->resumeAccepting();
    });
    if (acceptErrorReported_)
        return;
    acceptErrorReported_ = true;
    Q_EMIT acceptFailed(QStringLiteral("accept: ") + listener_->errorString());
}

void ProtocolServer::ServerSocketClientRead(ClientLink *link)
{
    const QByteArray chunk = link->takeReceived();
    const auto entry = contexts_.find(link);
    // Bytes behind a close (02, 15, a cut) go with the connection.
    if (entry == contexts_.end() || link->isClosing() || chunk.isEmpty())
        return;
    receive(*entry->second, chunk);
}

void ProtocolServer::receive(ClientContext &context, const QByteArray &chunk)
{
    context.RecvBuffer += chunk;
    if (trafficLines_)
        Q_EMIT trafficLine(TrafficLine::render(context.link->hostName(), context.RecvBuffer));
    handleFrames(context);
}

void ProtocolServer::handleFrames(ClientContext &context)
{
    while (!context.link->isClosing()) {
        const FrameCutter::Cut cut = FrameCutter::next(context.RecvBuffer);
        if (cut.kind == FrameCutter::Cut::Kind::Incomplete)
            return;
        if (cut.kind == FrameCutter::Cut::Kind::Malformed) {
            // The stream cannot be resynchronised: cut this connection off.
            context.link->abort();
            break;
        }
        context.RecvBuffer.remove(0, cut.size);
        dispatchFrame(context, cut.frame);
        if (context.closeRequested) {
            context.link->closeGracefully();
            break;
        }
    }
    context.RecvBuffer.clear();
}

void ProtocolServer::dispatchFrame(ClientContext &context, const ClientFrame &frame)
{
    // Whoever shows the failure must not run an event loop inside the
    // receive step (the window's error display only collects the text).
    try {
        dispatcher_.dispatch(context, frame);
    } catch (const std::exception &error) {
        Q_EMIT handlerFailed(error);
    }
}

void ProtocolServer::ServerSocketClientDisconnect(ClientLink *link)
{
    const auto entry = contexts_.find(link);
    if (entry == contexts_.end())
        return;
    contexts_.erase(entry);
    Q_EMIT linkClosed(link);
    link->deleteLater();
    Q_EMIT connectionsChanged(connectionCount());
}
