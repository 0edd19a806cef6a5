#pragma once
// The web console's settings, in info.ini's [WEB] section:
//   Listen=ADDRESS:PORT        where it listens; absent: no web console
//   Certificate=FILE, Key=FILE PEM files (relative to the room's directory)
//                              of its HTTPS; the key readable by its owner only
//   AllowPlainHttp=1           plain HTTP on an address other than loopback
//   Hosts=NAME,...             names the Host header may give besides the
//                              listen address
//   TrustedProxy=ADDRESS,...   proxies whose X-Forwarded-For names the client
// Without a certificate the console listens on loopback only, unless
// AllowPlainHttp says the operator means it (a proxy in front adds TLS).

#include "protocol/ListenSetting.h"

#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <optional>

class IniFile;

struct WebSettings
{
    using Address = ListenAddress;

    Address listen;
    // Absolute paths; empty: plain HTTP.
    QString certificate;
    QString key;
    QStringList hosts;
    QList<QHostAddress> trustedProxies;

    bool servesTls() const { return !certificate.isEmpty(); }

    // [WEB] Listen=ADDRESS:PORT; nullopt when the key is absent (the console
    // is off) or, with the reason in *error, when it names no address.
    static std::optional<Address> listenSetting(const IniFile &ini, QString *error);
    // The whole section; nullopt when Listen is absent or, with the reason
    // in *error, when a key is wrong or the console would speak plain HTTP
    // where it must not.
    static std::optional<WebSettings> fromIni(const IniFile &ini, const QString &roomDir, QString *error);

    // The TLS of the certificate and key files as they are now; nullopt
    // with the reason when a file is missing, unsafe or not PEM.
    std::optional<QSslConfiguration> loadTls(QString *error) const;
};
