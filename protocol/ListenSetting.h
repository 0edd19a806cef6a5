#pragma once
// An HTTP listener's address in info.ini: [SECTION] Listen=ADDRESS:PORT, as
// the web console and the metrics endpoint are configured. "localhost"
// stands for the loopback address.

#include "common/IniFile.h"

#include <QHostAddress>
#include <QString>
#include <optional>

struct ListenAddress
{
    QHostAddress host;
    quint16 port = 0;
};

namespace ListenSetting {

// nullopt when the key is absent (the listener is off) or, with the reason
// in *error, when it names no address; `what` names the listener in that
// reason ("the web console").
std::optional<ListenAddress> read(const IniFile &ini, const QString &section, const QString &what, QString *error);

} // namespace ListenSetting
