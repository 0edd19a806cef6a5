/*
 * Reads one listener's address from an ini section, letting QUrl split and check the text.
 */
#include "protocol/ListenSetting.h"

#include <QUrl>

std::optional<ListenAddress> ListenSetting::read(const IniFile &ini, const QString &section, const QString &what,
                                                 QString *error)
{
    const QString key = QStringLiteral("Listen");
    if (!ini.contains(section, key))
        return std::nullopt;
    const QString value = ini.value(section, key);
    const QUrl url(QStringLiteral("http://") + value);
    ListenAddress address{QHostAddress(url.host()), quint16(url.port())};
    if (url.host() == QLatin1String("localhost"))
        address.host = QHostAddress::LocalHost;
    // The port is tested on the url, where a missing one is -1; the cast above has already made
    // that 65535. A trailing slash counts as a path and is refused.
    if (!url.isValid() || address.host.isNull() || url.port() < 0 || !url.path().isEmpty()) {
        *error = QStringLiteral("info.ini [%1] Listen=%2 names no ADDRESS:PORT; %3 stays off").arg(section, value, what);
        return std::nullopt;
    }
    return address;
}
