#include "web/WebSettings.h"

#include "common/IniFile.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

namespace {
const QString Section = QStringLiteral("WEB");
const QString StaysOff = QStringLiteral("; the web console stays off");

QStringList listSetting(const IniFile &ini, const QString &key)
{
    QStringList items = ini.value(Section, key).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &item : items)
        item = item.trimmed();
    return items;
}

std::optional<QList<QHostAddress>> addressesSetting(const IniFile &ini, const QString &key, QString *error)
{
    QList<QHostAddress> addresses;
    for (const QString &item : listSetting(ini, key)) {
        const QHostAddress address(item);
        if (address.isNull()) {
            *error = QStringLiteral("info.ini [WEB] %1=%2 is not an IPv4 or IPv6 address").arg(key, item) + StaysOff;
            return std::nullopt;
        }
        addresses.append(address);
    }
    return addresses;
}

// The first key of the file that the algorithms Qt reads take.
QSslKey privateKey(const QByteArray &pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

std::optional<QByteArray> contents(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}
} // namespace

std::optional<WebSettings::Address> WebSettings::listenSetting(const IniFile &ini, QString *error)
{
    return ListenSetting::read(ini, Section, QStringLiteral("the web console"), error);
}

std::optional<WebSettings> WebSettings::fromIni(const IniFile &ini, const QString &roomDir, QString *error)
{
    const std::optional<Address> listen = listenSetting(ini, error);
    if (!listen)
        return std::nullopt;
    WebSettings settings;
    settings.listen = *listen;
    const QDir dir(roomDir);
    const QString certificate = ini.value(Section, QStringLiteral("Certificate"));
    const QString key = ini.value(Section, QStringLiteral("Key"));
    if (certificate.isEmpty() != key.isEmpty()) {
        *error = QStringLiteral("info.ini [WEB] needs both Certificate= and Key= for HTTPS") + StaysOff;
        return std::nullopt;
    }
    if (!certificate.isEmpty()) {
        settings.certificate = dir.absoluteFilePath(certificate);
        settings.key = dir.absoluteFilePath(key);
    }
    settings.hosts = listSetting(ini, QStringLiteral("Hosts"));
    const std::optional<QList<QHostAddress>> proxies = addressesSetting(ini, QStringLiteral("TrustedProxy"), error);
    if (!proxies)
        return std::nullopt;
    settings.trustedProxies = *proxies;
    const QHostAddress &host = settings.listen.host;
    if (settings.hosts.isEmpty() && (host == QHostAddress::AnyIPv4 || host == QHostAddress::AnyIPv6))
        qCWarning(lcWeb, "the web console listens on every address but answers only requests that name it: "
                         "give the names browsers use in [WEB] Hosts=");
    if (settings.servesTls() || host.isLoopback())
        return settings;
    const QString where = ini.value(Section, QStringLiteral("Listen"));
    if (ini.value(Section, QStringLiteral("AllowPlainHttp")) != QLatin1String("1")) {
        *error = QStringLiteral("info.ini [WEB] Listen=%1 is not a loopback address and the console has no certificate: "
                                "passwords would cross the network in the clear. Give [WEB] Certificate= and Key=, "
                                "or AllowPlainHttp=1 when a proxy in front adds TLS")
                     .arg(where)
                 + StaysOff;
        return std::nullopt;
    }
    qCWarning(lcWeb, "the web console speaks plain HTTP on %s (AllowPlainHttp=1): only a proxy in front that adds TLS "
                     "keeps passwords off the network in the clear",
              qPrintable(where));
    return settings;
}

std::optional<QSslConfiguration> WebSettings::loadTls(QString *error) const
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("this Qt has no TLS backend for the web console's certificate");
        return std::nullopt;
    }
    // A key others may read is as good as published.
    if (QFile::permissions(key) & (QFile::ReadGroup | QFile::ReadOther)) {
        *error = QStringLiteral("%1 can be read by other users; chmod 600 it").arg(key);
        return std::nullopt;
    }
    const std::optional<QByteArray> certificatePem = contents(certificate, error);
    const std::optional<QByteArray> keyPem = certificatePem ? contents(key, error) : std::nullopt;
    if (!keyPem)
        return std::nullopt;
    // The server's certificate first, then what it needs to chain to a CA.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certificatePem, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(certificate);
        return std::nullopt;
    }
    const QSslKey privateKeyOfFile = privateKey(*keyPem);
    if (privateKeyOfFile.isNull()) {
        *error = QStringLiteral("%1 holds no unencrypted PEM private key (RSA or EC)").arg(key);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKeyOfFile);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}
