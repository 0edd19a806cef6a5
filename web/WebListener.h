#pragma once
// The web console's listener. It accepts a connection only within the caps
// (in all, and per address: a trusted proxy counts in all only), speaks TLS
// on it when a certificate is set, and watches what each connection sends
// before the HTTP server reads it: the framing of every request
// (HttpFraming), a time limit for a request's header and body together
// (408), and an idle limit between requests, after which the connection is
// closed. A refused connection gets its answer and "Connection: close"; what
// the client still sends is read and dropped for a while, so that the answer
// is not lost to a reset.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <optional>

struct WebConnectionRules
{
    // From a request's first byte to its body's last.
    int requestMs = 30 * 1000;
    // Between requests on a kept-alive connection, and before the first.
    int idleMs = 75 * 1000;
    int maxConnections = 64;
    int maxPerAddress = 16;
    qint64 maxHeadBytes = 16 * 1024;
    qint64 maxBodyBytes = 64 * 1024;
    QList<QHostAddress> trustedProxies;
    // Set: every new connection speaks TLS with it.
    std::optional<QSslConfiguration> tls;
};

class WebListener : public QTcpServer
{
public:
    // The rules are read at each connection: a change holds for the next.
    WebListener(const WebConnectionRules &rules, QObject *parent) : QTcpServer(parent), rules_(rules) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QTcpSocket *accepted(qintptr descriptor);
    // Counts the connection until it is gone; false when a cap is full.
    bool admitted(QTcpSocket *socket);

    const WebConnectionRules &rules_;
    int open_ = 0;
    QHash<QString, int> openPerAddress_;
};
