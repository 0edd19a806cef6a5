#pragma once
// The operator's console in a browser: the pages, and the operations behind
// them, over the same stores and rules as the window's tabs. It listens only
// where info.ini's [WEB] Listen says, and only an administrator who logged
// in with a password reaches anything but the login page.

#include "web/WebServer.h"

#include <QHostAddress>
#include <QObject>
#include <optional>

class IniFile;
class QueryObject;
struct ServerSettings;

class WebConsole : public QObject
{
    Q_OBJECT

public:
    struct Address
    {
        QHostAddress host;
        quint16 port = 0;
    };
    // [WEB] Listen=ADDRESS:PORT; nullopt when the key is absent (the console
    // is off) or, with the reason in *error, when it names no address.
    static std::optional<Address> listenSetting(const IniFile &ini, QString *error);

    WebConsole(QueryObject &query, ServerSettings &settings, const qint64 &port, WebClock clock = steadyWebClock(),
               QObject *parent = nullptr);
    ~WebConsole() override;

    // Starts listening; false with the socket layer's error text.
    bool start(const Address &address, QString *error);
    quint16 serverPort() const { return server_.serverPort(); }
    WebServer &server() { return server_; }

private:
    void addAssets();
    void addPlayerRoutes();
    void addPointsRoutes();
    void addSettingsRoutes();
    // A route's operation; a failure it does not handle becomes the reply.
    WebServer::Handler guarded(WebServer::Handler handler);
    bool authenticate(const QString &administrator, const QString &password);

    QueryObject &query_;
    ServerSettings &settings_;
    const qint64 &port_;
    WebServer server_;
};
