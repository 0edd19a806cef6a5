#include "protocol/ProtocolServer.h"

#include "protocol/ClientContext.h"
#include "protocol/HostResolver.h"

#include <QTcpServer>
#include <QTcpSocket>

ProtocolServer::ProtocolServer(Room &room, Dispatcher &dispatcher, RoomObserver &observer, HostResolver &resolver,
                               QObject *parent)
    : QObject(parent)
    , room_(room)
    , dispatcher_(dispatcher)
    , observer_(observer)
    , resolver_(resolver)
    , listener_(new QTcpServer(this))
{
    connect(listener_, &QTcpServer::newConnection, this, &ProtocolServer::acceptPending);
}

ProtocolServer::~ProtocolServer() = default;

bool ProtocolServer::start(qint64 port, QString *error)
{
    if (listener_->listen(QHostAddress::Any, static_cast<quint16>(port)))
        return true;
    *error = QStringLiteral("listen on port %1: %2").arg(port).arg(listener_->errorString());
    return false;
}

void ProtocolServer::stop()
{
    listener_->close();
    std::vector<ClientLink *> links;
    for (auto &entry : contexts_)
        links.push_back(entry.first);
    for (ClientLink *link : links)
        link->closeGracefully();
}

bool ProtocolServer::isListening() const { return listener_->isListening(); }
quint16 ProtocolServer::serverPort() const { return listener_->serverPort(); }
int ProtocolServer::connectionCount() const { return int(contexts_.size()); }

void ProtocolServer::acceptPending()
{
    while (QTcpSocket *socket = listener_->nextPendingConnection()) {
        auto *link = new ClientLink(socket, unsentLimit_, this);
        contexts_[link] = std::make_unique<ClientContext>(link);
        connect(link, &ClientLink::closed, this, &ProtocolServer::onClosed);
        link->send(ServerFrame::build(90, greetingCounts_));
    }
}

void ProtocolServer::onClosed(ClientLink *link)
{
    room_.releaseConnection(link, vacancyNotice_);
    contexts_.erase(link);
    link->deleteLater();
}

void ProtocolServer::receive(ClientContext &, const QByteArray &) {}
void ProtocolServer::onBytes(ClientLink *) {}
void ProtocolServer::handle(ClientContext &) {}
