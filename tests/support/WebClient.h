#pragma once
// An HTTP client of the web console for tests: requests over a real
// connection (HTTP or HTTPS), the session cookie and the anti-forgery token kept between
// them as a browser keeps them.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QSslConfiguration>

struct WebResponse
{
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const;
    QJsonObject json() const;
    QString text(const QString &key) const { return json().value(key).toString(); }
};

class WebClient
{
public:
    explicit WebClient(quint16 port) : port_(port) {}
    // Over HTTPS, trusting the certificate (self-signed) and nothing else.
    WebClient(quint16 port, const QSslCertificate &trusted);

    WebResponse get(const QString &path);
    // A POST with a JSON body, the session's cookie and anti-forgery token.
    WebResponse post(const QString &path, const QJsonObject &body = {});
    // A POST as given: no token of its own, these headers and this body.
    WebResponse send(const QByteArray &method, const QString &path, const QByteArray &body,
                     const QList<QPair<QByteArray, QByteArray>> &headers);
    // Logs in; the response of the login.
    WebResponse login(const QString &administrator, const QString &password);

    QByteArray sessionToken() const { return token_; }
    QByteArray antiForgery() const { return csrf_; }

private:
    QNetworkAccessManager manager_;
    quint16 port_;
    QString scheme_ = QStringLiteral("http");
    QSslConfiguration tls_;
    QByteArray token_;
    QByteArray csrf_;
};
