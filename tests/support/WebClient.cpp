/*
 * Sends requests to the console on the local machine and turns the event loop until each reply is
 * finished, so a server in the same process can answer. get() and post() both go through send(),
 * which adds the session cookie once login() has stored one. A login with status 200 must come
 * before post() can carry an anti-forgery token.
 */
#include "support/Wait.h"
#include "support/WebClient.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

QByteArray WebResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonObject WebResponse::json() const
{
    // A body that is not a JSON object gives an empty object, so text() then returns an empty
    // string.
    return QJsonDocument::fromJson(body).object();
}

WebClient::WebClient(quint16 port, const QSslCertificate &trusted)
    : port_(port)
    , scheme_(QStringLiteral("https"))
    , tls_(QSslConfiguration::defaultConfiguration())
{
    tls_.setCaCertificates({trusted});
}

WebResponse WebClient::get(const QString &path)
{
    return send("GET", path, {}, {});
}

WebResponse WebClient::post(const QString &path, const QJsonObject &body)
{
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact),
                {{"Content-Type", "application/json"}, {"X-CSRF-Token", csrf_}});
}

WebResponse WebClient::send(const QByteArray &method, const QString &path, const QByteArray &body,
                            const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme_).arg(port_).arg(path)));
    if (scheme_ == QLatin1String("https"))
        request.setSslConfiguration(tls_);
    // Keeps the manager from storing reply cookies itself: the session comes from token_ alone.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!token_.isEmpty())
        request.setRawHeader("Cookie", "kp_session=" + token_);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QBuffer data;
    data.setData(body);
    QNetworkReply *reply = manager_.sendCustomRequest(request, method, &data);
    Wait::until([reply] { return reply->isFinished(); });
    WebResponse response;
    // Stays 0 when no HTTP status arrived, as after a failed connection.
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    delete reply;
    return response;
}

WebResponse WebClient::login(const QString &administrator, const QString &password)
{
    const WebResponse response =
        post(QStringLiteral("/api/login"), {{"administrator", administrator}, {"password", password}});
    if (response.status == 200) {
        const QByteArray cookie = response.header("Set-Cookie");
        // Takes what stands between the first '=' and the first ';': in "kp_session=abc; Path=/"
        // they are at 10 and 14, so mid(11, 3) gives "abc".
        token_ = cookie.mid(cookie.indexOf('=') + 1, cookie.indexOf(';') - cookie.indexOf('=') - 1);
        csrf_ = response.text(QStringLiteral("csrf")).toLatin1();
    }
    return response;
}
