// The web console over HTTP: a real listener on a free loopback port,
// real requests, a real database. Logins and their throttle, sessions and
// their idle end, the anti-forgery token, the body limit, the headers of
// every response, and the console's operations with their effects in the
// database and the window's refusals.

#include "common/ServerSettings.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "server/TextTrayIcon.h"
#include "support/LocalPorts.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"
#include "support/WebClient.h"
#include "web/WebConsole.h"

#include "common/IniFile.h"

#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
const QString Admin = QStringLiteral("001");
const QString AdminPassword = QStringLiteral("Secret-1");

// A room's host, activated as the headless program opens it, and a web
// console over it with a clock the test moves.
class WebRoom
{
public:
    enum class Opening { Headless, Window };

    // iniTail is added to the room's info.ini before the host reads it.
    explicit WebRoom(Opening opening = Opening::Headless, std::optional<qint64> port = {},
                     const QByteArray &iniTail = {})
        : room(TestRoom::defaultSettings(), port)
        , host(opened(room, opening, iniTail))
        , console_(host, [this] { return now; })
    {
        room.setAdminPassword(1000, AdminPassword);
        room.addAccount(QStringLiteral("alice"), QStringLiteral("alice-pw"), 100);
        room.addAccount(QStringLiteral("bob"), QStringLiteral("bob-pw"), 50);
        QString error;
        started_ = console_.start({QHostAddress::LocalHost, LocalPorts::unclaimedPort()}, &error);
    }

    bool started() const { return started_; }
    // A client logged in as administrator 001.
    WebClient &loggedIn()
    {
        client_ = std::make_unique<WebClient>(port());
        client_->login(Admin, AdminPassword);
        return *client_;
    }
    quint16 port() const { return console_.serverPort(); }
    QString counts(const QString &name) { return room.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = ?"), {name}); }

    TestRoom room;
    RoomHost &host;
    qint64 now = 1000000;

private:
    static RoomHost &opened(TestRoom &room, Opening opening, const QByteArray &iniTail)
    {
        QFile ini(room.path(QStringLiteral("info.ini")));
        ini.open(QIODevice::Append);
        ini.write(iniTail);
        ini.close();
        return opening == Opening::Window ? room.activatedForm().host() : room.activatedHost();
    }

    WebConsole console_;
    bool started_ = false;
    std::unique_ptr<WebClient> client_;
};

// The seats of the room page, table by table: "name" or "name*" when taken.
QStringList seats(const WebResponse &room)
{
    QStringList shown;
    for (const QJsonValue &table : room.json().value("tables").toArray()) {
        for (const QJsonValue &seat : table.toObject().value("seats").toArray()) {
            const QJsonObject object = seat.toObject();
            shown << object.value("name").toString() + (object.value("taken").toBool() ? "*" : "");
        }
    }
    return shown;
}

QStringList emptyRoom()
{
    return QStringList(16, QStringLiteral("<空位>"));
}

QJsonObject json(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject object;
    for (const auto &[key, value] : fields)
        object.insert(key, value);
    return object;
}
} // namespace

class WebTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listenSetting_data();
    void listenSetting();
    void everyResponseForbidsFramingCachingAndForeignContent();
    void login_data();
    void login();
    void passwordsReachNoLog();
    void loggedInPagesNeedTheSession();
    void sessionEndsAfterThirtyIdleMinutes();
    void logoutEndsTheSession();
    void stateChangesNeedPostJsonAndTheToken_data();
    void stateChangesNeedPostJsonAndTheToken();
    void fiveFailedLoginsShutTheAddressOutForAMinute();
    void oversizedBodiesAreRefused_data();
    void oversizedBodiesAreRefused();
    void pointsOperations_data();
    void pointsOperations();
    void playersWithTotalsAndNoPasswords();
    void changesAreAuditedAsTheSessionsAdministrator();
    void roomPageFollowsSeatsAndTraffic();
    void stopAsksFirstThenEmptiesTheRoom();
    void startThatCannotListenTellsWhy();
    void windowFollowsStartAndStopFromTheWeb();
    void pollingDoesNotKeepTheSessionAlive();
    void settingsSaveWithTheTabsChecks_data();
    void settingsSaveWithTheTabsChecks();
    void administratorPasswordChange_data();
    void administratorPasswordChange();
};

void WebTest::listenSetting_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("error");
    QTest::newRow("absent: off") << QByteArray("[SYS]\nPORT=2301\n") << false << "" << 0 << false;
    QTest::newRow("loopback") << QByteArray("[web]\nlisten=127.0.0.1:8301\n") << true << "127.0.0.1" << 8301 << false;
    QTest::newRow("IPv6") << QByteArray("[WEB]\nListen=[::1]:8080\n") << true << "::1" << 8080 << false;
    QTest::newRow("localhost") << QByteArray("[WEB]\nListen=localhost:9000\n") << true << "127.0.0.1" << 9000 << false;
    QTest::newRow("no port") << QByteArray("[WEB]\nListen=127.0.0.1\n") << false << "" << 0 << true;
    QTest::newRow("port beyond 16 bits") << QByteArray("[WEB]\nListen=127.0.0.1:70000\n") << false << "" << 0 << true;
    QTest::newRow("host name") << QByteArray("[WEB]\nListen=example.org:80\n") << false << "" << 0 << true;
    QTest::newRow("empty") << QByteArray("[WEB]\nListen=\n") << false << "" << 0 << true;
}

void WebTest::listenSetting()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, on);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, error);
    QString reason;
    const std::optional<WebConsole::Address> address = WebConsole::listenSetting(IniFile::parse(ini), &reason);
    QCOMPARE(address.has_value(), on);
    QCOMPARE(!reason.isEmpty(), error);
    if (on) {
        QCOMPARE(address->host, QHostAddress(host));
        QCOMPARE(int(address->port), port);
    }
}

void WebTest::everyResponseForbidsFramingCachingAndForeignContent()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient client(web.port());
    const struct
    {
        const char *path;
        int status;
    } requests[] = {{"/", 200}, {"/console.js", 200}, {"/console.css", 200}, {"/api/players", 401}, {"/nowhere", 404}};
    for (const auto &request : requests) {
        const WebResponse response = client.get(QString::fromLatin1(request.path));
        QCOMPARE(response.status, request.status);
        QCOMPARE(response.header("Content-Security-Policy"), QByteArray("default-src 'self'"));
        QCOMPARE(response.header("X-Frame-Options"), QByteArray("DENY"));
        QCOMPARE(response.header("Cache-Control"), QByteArray("no-store"));
    }
    const WebResponse page = client.get(QStringLiteral("/"));
    QVERIFY(page.header("Content-Type").startsWith("text/html"));
    QVERIFY(page.body.contains("梭哈服务器"));
    // Nothing comes from another site.
    QVERIFY(!page.body.contains("http:") && !page.body.contains("https:"));
}

void WebTest::login_data()
{
    QTest::addColumn<QString>("administrator");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("right") << "001" << AdminPassword << 200 << "";
    QTest::newRow("other letter case") << "001" << AdminPassword.toLower() << 401 << "密码错误";
    QTest::newRow("wrong") << "001" << "guess" << 401 << "密码错误";
    QTest::newRow("empty: no attempt") << "001" << "" << 400 << "请填写管理员密码";
    QTest::newRow("administrator 004") << "004" << "four" << 200 << "";
    QTest::newRow("no stored password") << "002" << "x" << 401 << "密码错误";
    QTest::newRow("no such number") << "006" << "x" << 401 << "密码错误";
}

void WebTest::login()
{
    QFETCH(QString, administrator);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, error);
    WebRoom web;
    QVERIFY(web.started());
    web.room.setAdminPassword(4000, QStringLiteral("four"));
    web.room.setAdminPassword(2000, QString());
    WebClient client(web.port());
    const WebResponse response = client.login(administrator, password);
    QCOMPARE(response.status, status);
    QCOMPARE(response.text(QStringLiteral("error")), error);
    QVERIFY(!response.body.contains(password.toUtf8()) || password.isEmpty());
    if (status != 200) {
        QVERIFY(response.header("Set-Cookie").isEmpty());
        return;
    }
    const QByteArray cookie = response.header("Set-Cookie");
    QVERIFY2(QRegularExpression(QStringLiteral("^kp_session=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Path=/$"))
                 .match(QString::fromLatin1(cookie))
                 .hasMatch(),
             cookie.constData());
    QCOMPARE(response.text(QStringLiteral("administrator")), administrator);
    QCOMPARE(client.antiForgery().size(), 32);
    QVERIFY(client.antiForgery() != client.sessionToken());
    const WebResponse session = client.get(QStringLiteral("/api/session"));
    QCOMPARE(session.status, 200);
    QCOMPARE(session.text(QStringLiteral("csrf")).toLatin1(), client.antiForgery());
}

namespace {
QStringList logged;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    logged << text;
}
} // namespace

void WebTest::passwordsReachNoLog()
{
    WebRoom web;
    QVERIFY(web.started());
    // Every debug message on, Qt's HTTP server's as well.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    WebClient client(web.port());
    client.login(Admin, QStringLiteral("Wrong-Guess-9"));
    client.login(Admin, AdminPassword);
    client.post(QStringLiteral("/api/admin/password"),
                json({{"administrator", "001"}, {"current", AdminPassword}, {"password", "Next-Secret-7"},
                      {"confirmation", "Next-Secret-7"}}));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!logged.isEmpty());
    for (const QString &line : std::as_const(logged)) {
        for (const char *secret : {"Wrong-Guess-9", "Secret-1", "Next-Secret-7"})
            QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
    }
}

void WebTest::loggedInPagesNeedTheSession()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient stranger(web.port());
    for (const char *path : {"/api/players", "/api/log", "/api/settings", "/api/account?name=alice", "/api/session"})
        QCOMPARE(stranger.get(QString::fromLatin1(path)).status, 401);
    WebClient forger(web.port());
    const WebResponse forged = forger.send("GET", QStringLiteral("/api/players"), {},
                                           {{"Cookie", "kp_session=00000000000000000000000000000000"}});
    QCOMPARE(forged.status, 401);
    WebClient operatorClient(web.port());
    QCOMPARE(operatorClient.login(Admin, AdminPassword).status, 200);
    QCOMPARE(operatorClient.get(QStringLiteral("/api/players")).status, 200);
}

void WebTest::sessionEndsAfterThirtyIdleMinutes()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const qint64 minute = 60 * 1000;
    web.now += 29 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 200);
    // That request was a use: the idle time starts again.
    web.now += 29 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 200);
    web.now += 30 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 401);
    QCOMPARE(client.post(QStringLiteral("/api/points/add"), json({{"name", "alice"}, {"amount", "5"}, {"confirmed", true}})).status,
             401);
    QCOMPARE(web.counts(QStringLiteral("alice")), QStringLiteral("100"));
}

void WebTest::logoutEndsTheSession()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    // A logout is a state change like any other: the token is needed.
    QCOMPARE(client.send("POST", QStringLiteral("/api/logout"), "{}", {{"Content-Type", "application/json"}}).status, 403);
    const WebResponse out = client.post(QStringLiteral("/api/logout"));
    QCOMPARE(out.status, 200);
    QVERIFY(out.header("Set-Cookie").startsWith("kp_session=;"));
    QVERIFY(out.header("Set-Cookie").contains("Max-Age=0"));
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 401);
}

void WebTest::stateChangesNeedPostJsonAndTheToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    const QByteArray mine = "mine";
    QTest::newRow("all there") << QByteArray("POST") << QByteArray("application/json") << mine << QByteArray() << 200;
    QTest::newRow("own origin") << QByteArray("POST") << QByteArray("application/json") << mine << QByteArray("own") << 200;
    QTest::newRow("no token") << QByteArray("POST") << QByteArray("application/json") << QByteArray() << QByteArray() << 403;
    QTest::newRow("other token") << QByteArray("POST") << QByteArray("application/json")
                                 << QByteArray("0123456789abcdef0123456789abcdef") << QByteArray() << 403;
    QTest::newRow("the session token") << QByteArray("POST") << QByteArray("application/json") << QByteArray("session")
                                       << QByteArray() << 403;
    QTest::newRow("another site's page") << QByteArray("POST") << QByteArray("application/json") << mine
                                         << QByteArray("http://evil.example") << 403;
    QTest::newRow("form post") << QByteArray("POST") << QByteArray("application/x-www-form-urlencoded") << mine
                               << QByteArray() << 415;
    QTest::newRow("GET") << QByteArray("GET") << QByteArray() << mine << QByteArray() << 405;
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("application/json") << mine << QByteArray() << 405;
}

void WebTest::stateChangesNeedPostJsonAndTheToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    if (token == "mine")
        token = client.antiForgery();
    if (token == "session")
        token = client.sessionToken();
    if (origin == "own")
        origin = "http://127.0.0.1:" + QByteArray::number(web.port());
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", contentType}, {"X-CSRF-Token", token}};
    if (!origin.isEmpty())
        headers.append({"Origin", origin});
    const WebResponse response = client.send(method, QStringLiteral("/api/points/add"),
                                             R"({"name":"alice","amount":"7","confirmed":true})", headers);
    QCOMPARE(response.status, status);
    QCOMPARE(web.counts(QStringLiteral("alice")), status == 200 ? QStringLiteral("107") : QStringLiteral("100"));
}

void WebTest::fiveFailedLoginsShutTheAddressOutForAMinute()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient client(web.port());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(client.login(Admin, QStringLiteral("wrong")).status, 401);
    // Failures older than a minute no longer count.
    web.now += 61 * 1000;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(client.login(Admin, QStringLiteral("wrong")).status, 401);
    QCOMPARE(client.login(Admin, QStringLiteral("wrong")).status, 401);
    // The fifth failure within a minute: even the right password is refused.
    const WebResponse refused = client.login(Admin, AdminPassword);
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.header("Retry-After"), QByteArray("60"));
    QCOMPARE(refused.text(QStringLiteral("error")), QStringLiteral("登录失败次数过多，请一分钟后再试"));
    web.now += 59 * 1000;
    QCOMPARE(client.login(Admin, AdminPassword).status, 429);
    web.now += 1000;
    QCOMPARE(client.login(Admin, AdminPassword).status, 200);
}

void WebTest::oversizedBodiesAreRefused_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("status");
    // Within the limit the body is read: a JSON object is needed.
    QTest::newRow("64 KiB") << 64 * 1024 << 400;
    QTest::newRow("64 KiB and one byte") << 64 * 1024 + 1 << 413;
    // Cut off while it arrives, before it is held whole.
    QTest::newRow("4 MiB") << 4 * 1024 * 1024 << 413;
}

void WebTest::oversizedBodiesAreRefused()
{
    QFETCH(int, bytes);
    QFETCH(int, status);
    WebRoom web;
    QVERIFY(web.started());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, web.port());
    QVERIFY(socket.waitForConnected());
    socket.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(bytes) + "\r\n\r\n");
    socket.write(QByteArray(bytes, ' '));
    QByteArray answer;
    QVERIFY(Wait::until([&] {
        if (socket.isOpen())
            answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    }, 30000));
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.left(80).constData());
}

void WebTest::pointsOperations_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("stored");

    const QString add = QStringLiteral("/api/points/add");
    const QString cut = QStringLiteral("/api/points/subtract");
    const QString move = QStringLiteral("/api/points/transfer");
    const QStringList untouched{"100", "50"};
    auto change = [](const char *name, const char *amount, bool confirmed) {
        return json({{"name", name}, {"amount", amount}, {"confirmed", confirmed}});
    };
    auto transfer = [](const char *source, const char *target, const char *amount, bool confirmed) {
        return json({{"source", source}, {"target", target}, {"amount", amount}, {"confirmed", confirmed}});
    };
    QTest::newRow("add: unknown account") << add << change("carol", "5", true) << 200 << "用户名不存在" << "" << untouched;
    QTest::newRow("add: no amount") << add << change("alice", "", true) << 200 << "请填写点数" << "" << untouched;
    QTest::newRow("add: asks first") << add << change("alice", "5", false) << 200 << "" << "确实要加上吗？" << untouched;
    QTest::newRow("add: confirmed") << add << change("alice", "25", true) << 200 << "" << "" << QStringList{"125", "50"};
    QTest::newRow("add: 007 counts as 7") << add << change("alice", "007", true) << 200 << "" << "" << QStringList{"107", "50"};
    QTest::newRow("add: beyond 32 bits") << add << change("alice", "2147483600", true) << 200
                                         << "加上后该用户点数将超过 2147483647，不能进行此操作" << "" << untouched;
    QTest::newRow("add: minus sign") << add << change("alice", "-5", true) << 400 << "" << "" << untouched;
    QTest::newRow("add: eleven digits") << add << change("alice", "12345678901", true) << 400 << "" << "" << untouched;
    QTest::newRow("subtract: short") << cut << change("bob", "51", true) << 200 << "该用户点数不足，不能进行此操作" << ""
                                     << untouched;
    QTest::newRow("subtract: asks first") << cut << change("bob", "50", false) << 200 << "" << "确实要减去吗？" << untouched;
    QTest::newRow("subtract: the whole balance") << cut << change("bob", "50", true) << 200 << "" << ""
                                                 << QStringList{"100", "0"};
    QTest::newRow("subtract: beyond 32 bits") << cut << change("bob", "2147483648", true) << 400 << "" << "" << untouched;
    QTest::newRow("transfer: unknown source") << move << transfer("carol", "bob", "5", true) << 200 << "源用户名不存在" << ""
                                              << untouched;
    QTest::newRow("transfer: unknown target") << move << transfer("alice", "carol", "5", true) << 200 << "目标用户名不存在"
                                              << "" << untouched;
    QTest::newRow("transfer: both unknown") << move << transfer("carol", "dave", "", true) << 200 << "源用户名不存在" << ""
                                            << untouched;
    QTest::newRow("transfer: same account") << move << transfer("alice", "alice", "5", true) << 200
                                            << "源用户名不能和目标用户名相同" << "" << untouched;
    QTest::newRow("transfer: no amount") << move << transfer("alice", "bob", "", true) << 200 << "请填写点数" << ""
                                         << untouched;
    QTest::newRow("transfer: short") << move << transfer("bob", "alice", "51", true) << 200
                                     << "源用户点数不足，不能进行此操作" << "" << untouched;
    QTest::newRow("transfer: asks first") << move << transfer("alice", "bob", "30", false) << 200 << "" << "确实要转移吗？"
                                          << untouched;
    QTest::newRow("transfer: confirmed") << move << transfer("alice", "bob", "30", true) << 200 << "" << ""
                                         << QStringList{"70", "80"};
}

void WebTest::pointsOperations()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, question);
    QFETCH(QStringList, stored);
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const WebResponse response = client.post(path, body);
    QCOMPARE(response.status, status);
    if (status == 200) {
        QCOMPARE(response.text(QStringLiteral("message")), message);
        QCOMPARE(response.text(QStringLiteral("confirm")), question);
    } else {
        QCOMPARE(response.text(QStringLiteral("error")),
                 QStringLiteral("'%1' is not a valid integer value").arg(body.value("amount").toString()));
    }
    QCOMPARE((QStringList{web.counts(QStringLiteral("alice")), web.counts(QStringLiteral("bob"))}), stored);
    // The answer shows the balances as they are now.
    const QString shown = path.endsWith(QLatin1String("transfer")) ? response.text(QStringLiteral("source"))
                                                                    : response.text(QStringLiteral("counts"));
    if (status == 200 && !shown.isEmpty())
        QCOMPARE(shown, web.counts(body.value(body.contains("name") ? "name" : "source").toString()));
}

void WebTest::changesAreAuditedAsTheSessionsAdministrator()
{
    WebRoom web(WebRoom::Opening::Headless, {}, "[LOG]\nOperations=1\n");
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    const QJsonObject add = json({{"name", "alice"}, {"amount", "5"}, {"confirmed", true}});
    QCOMPARE(client.post(QStringLiteral("/api/points/add"), add).status, 200);
    const QJsonArray rows = client.get(QStringLiteral("/api/log")).json().value("rows").toArray();
    QCOMPARE(rows.size(), 1);
    const QJsonArray row = rows[0].toArray();
    QCOMPARE(row[1].toString(), QStringLiteral("001"));
    QCOMPARE(row[2].toString(), QStringLiteral("用户 alice 加 5 点，余额 105"));
}

void WebTest::playersWithTotalsAndNoPasswords()
{
    WebRoom web;
    QVERIFY(web.started());
    web.room.addAccount(QStringLiteral("<b>小明</b>"), QStringLiteral("hidden-pw"), 7);
    web.room.execute(QStringLiteral("INSERT INTO SYSLOG (DATETIME, SA, LOG) VALUES ('2026-01-01', '001', 'note')"));
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const WebResponse all = client.get(QStringLiteral("/api/players"));
    QCOMPARE(all.status, 200);
    QCOMPARE(all.text(QStringLiteral("accounts")), QStringLiteral("3"));
    QCOMPARE(all.text(QStringLiteral("counts")), QStringLiteral("157"));
    QCOMPARE(all.json().value("rows").toArray().size(), 3);
    for (const char *secret : {"alice-pw", "bob-pw", "hidden-pw", "Pswd"})
        QVERIFY2(!all.body.contains(secret), secret);
    const WebResponse found = client.get(QStringLiteral("/api/players?search=%E5%B0%8F%E6%98%8E"));
    const QJsonArray rows = found.json().value("rows").toArray();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toArray()[0].toString(), QStringLiteral("<b>小明</b>"));
    QCOMPARE(rows[0].toArray().size(), 9);
    // The totals stay those of every account.
    QCOMPARE(found.text(QStringLiteral("accounts")), QStringLiteral("3"));
    const QJsonArray log = client.get(QStringLiteral("/api/log")).json().value("rows").toArray();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].toArray()[2].toString(), QStringLiteral("note"));
}

void WebTest::settingsSaveWithTheTabsChecks_data()
{
    QTest::addColumn<QString>("storedBonus");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("savedBonus");
    QTest::addColumn<QString>("savedCounts");
    QTest::addColumn<int>("sys4");
    const QString saved = QStringLiteral("参数修改成功,重起后生效");
    auto body = [](const char *bonus, const char *counts, bool sys4) {
        return json({{"BONUS", bonus}, {"COUNTS", counts}, {"SYS2", false}, {"SYS3", false}, {"SYS4", sys4}});
    };
    QTest::newRow("in range") << "5" << body("7", "100", true) << 200 << saved << "7" << "100" << 1;
    QTest::newRow("bonus above its range") << "5" << body("11", "10", true) << 400 << "百分率:须在 0 到 10 之间" << "5"
                                           << "10" << 0;
    QTest::newRow("counts below its range") << "5" << body("5", "-1", false) << 400 << "几点游戏:须在 0 到 100 之间" << "5"
                                            << "10" << 0;
    QTest::newRow("no number") << "5" << body("x", "10", false) << 400 << "百分率:须在 0 到 10 之间" << "5" << "10" << 0;
    // A value left as stored is written back, never clamped.
    QTest::newRow("stored outside the range, left") << "50" << body("50", "10", false) << 200 << saved << "50" << "10" << 0;
    QTest::newRow("stored outside the range, changed") << "50" << body("12", "10", false) << 400
                                                       << "百分率:须在 0 到 10 之间" << "50" << "10" << 0;
    // ... but not one no room can run with: the save is refused.
    QTest::newRow("stored beyond a percentage, left") << "150" << body("150", "11", true) << 200
                                                      << "百分率:须在 0 到 100 之间" << "150" << "10" << 0;
}

void WebTest::settingsSaveWithTheTabsChecks()
{
    QFETCH(QString, storedBonus);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, savedBonus);
    QFETCH(QString, savedCounts);
    QFETCH(int, sys4);
    WebRoom web;
    QVERIFY(web.started());
    web.room.execute(QStringLiteral("UPDATE SYSINI SET BONUS = ?, NOPOINT = 0"), {storedBonus});
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    QCOMPARE(client.get(QStringLiteral("/api/settings")).text(QStringLiteral("BONUS")), storedBonus);
    const WebResponse response = client.post(QStringLiteral("/api/settings"), body);
    QCOMPARE(response.status, status);
    QCOMPARE(response.text(status == 200 ? QStringLiteral("message") : QStringLiteral("error")), message);
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT BONUS FROM SYSINI")), savedBonus);
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT COUNTS FROM SYSINI")), savedCounts);
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT SYS4 FROM SYSINI")), QString::number(sys4));
    // The hidden NOPOINT is saved as it is; the switch is live at once.
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT NOPOINT FROM SYSINI")), QStringLiteral("0"));
    QCOMPARE(web.host.settings().SYS4, sys4);
    QCOMPARE(web.host.settings().BONUS, ServerSettings::Parameter(5));
}

void WebTest::administratorPasswordChange_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty current") << "" << "n" << "n" << "两次密码不符" << AdminPassword;
    QTest::newRow("mismatch") << AdminPassword << "n1" << "n2" << "两次密码不符" << AdminPassword;
    QTest::newRow("wrong current") << "guess" << "n" << "n" << "密码错误" << AdminPassword;
    QTest::newRow("changed") << AdminPassword << "Fresh-2" << "Fresh-2" << "密码修改成功" << "Fresh-2";
}

void WebTest::administratorPasswordChange()
{
    QFETCH(QString, current);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, message);
    QFETCH(QString, stored);
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const WebResponse response = client.post(
        QStringLiteral("/api/admin/password"),
        json({{"administrator", "001"}, {"current", current}, {"password", password}, {"confirmation", confirmation}}));
    QCOMPARE(response.text(QStringLiteral("message")), message);
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT CD FROM USERREG WHERE ID = 1000")), stored);
    WebClient next(web.port());
    QCOMPARE(next.login(Admin, stored).status, 200);
}

void WebTest::roomPageFollowsSeatsAndTraffic()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const WebResponse stopped = client.get(QStringLiteral("/api/room"));
    QCOMPARE(stopped.json().value("listening").toBool(), false);
    QCOMPARE(seats(stopped), emptyRoom());
    const QJsonArray tables = stopped.json().value("tables").toArray();
    QCOMPARE(tables.size(), 4);
    QCOMPARE(tables[0].toObject().value("title").toString(), QStringLiteral("第1桌（不计点数）"));
    QCOMPARE(tables[1].toObject().value("title").toString(), QStringLiteral("第2桌"));

    QCOMPARE(client.post(QStringLiteral("/api/room/start")).status, 200);
    QVERIFY(web.host.isListening());
    const std::unique_ptr<RawClient> player = Wire::greetedClient(web.host.serverPort());
    player->send(Wire::clientFrame(16, 0, 0, "bob;bob-pw;"));
    QCOMPARE(Wire::readFrame(*player), QByteArray("000916150"));
    player->send(Wire::clientFrame(1, 2, 3, "bob"));
    QVERIFY(!Wire::readFrame(*player).isEmpty());
    const WebResponse seated = client.get(QStringLiteral("/api/room"));
    QStringList expected = emptyRoom();
    expected[4 + 2] = QStringLiteral("bob*");
    QCOMPARE(seats(seated), expected);
    QCOMPARE(seated.json().value("connections").toInt(), 1);
    QCOMPARE(seated.json().value("listening").toBool(), true);

    const QJsonArray lines = client.get(QStringLiteral("/api/traffic")).json().value("lines").toArray();
    QVERIFY(!lines.isEmpty());
    const QString traffic = lines.toVariantList().first().toString() + lines.toVariantList().last().toString();
    QVERIFY2(traffic.contains(QStringLiteral("bob")), qPrintable(traffic));
    QVERIFY2(!client.get(QStringLiteral("/api/traffic")).body.contains("bob-pw"), qPrintable(traffic));
}

void WebTest::stopAsksFirstThenEmptiesTheRoom()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    QCOMPARE(client.post(QStringLiteral("/api/room/start")).status, 200);
    const std::unique_ptr<RawClient> player = Wire::greetedClient(web.host.serverPort());
    player->send(Wire::clientFrame(1, 1, 1, "carol"));
    QVERIFY(!Wire::readFrame(*player).isEmpty());

    const WebResponse asked = client.post(QStringLiteral("/api/room/stop"), json({{"confirmed", false}}));
    QCOMPARE(asked.text(QStringLiteral("confirm")), QStringLiteral("确实要停止吗？"));
    QVERIFY(web.host.isListening());
    QCOMPARE(seats(client.get(QStringLiteral("/api/room"))).first(), QStringLiteral("carol*"));

    QCOMPARE(client.post(QStringLiteral("/api/room/stop"), json({{"confirmed", true}})).status, 200);
    QVERIFY(!web.host.isListening());
    QVERIFY(player->waitClosed());
    const WebResponse room = client.get(QStringLiteral("/api/room"));
    QCOMPARE(room.json().value("listening").toBool(), false);
    QCOMPARE(seats(room), emptyRoom());
}

void WebTest::startThatCannotListenTellsWhy()
{
    QTcpServer holder;
    QVERIFY(LocalPorts::listen(holder));
    WebRoom web(WebRoom::Opening::Headless, holder.serverPort());
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const WebResponse refused = client.post(QStringLiteral("/api/room/start"));
    QCOMPARE(refused.status, 200);
    QVERIFY2(!refused.text(QStringLiteral("message")).isEmpty(), refused.body.constData());
    QVERIFY(!web.host.isListening());
}

void WebTest::windowFollowsStartAndStopFromTheWeb()
{
    WebRoom web(WebRoom::Opening::Window);
    QVERIFY(web.started());
    TMainForm &form = web.room.form();
    auto *toggle = form.findChild<QPushButton *>(QStringLiteral("BtnStart"));
    QCOMPARE(toggle->text(), QStringLiteral("启动"));
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    QCOMPARE(client.post(QStringLiteral("/api/room/start")).status, 200);
    QCOMPARE(toggle->text(), QStringLiteral("停止"));
    QCOMPARE(form.runningFlag(), 1);
    QCOMPARE(client.post(QStringLiteral("/api/room/stop"), json({{"confirmed", true}})).status, 200);
    QCOMPARE(toggle->text(), QStringLiteral("启动"));
    QCOMPARE(form.runningFlag(), 0);
    QCOMPARE(form.trayIcon().text(), QStringLiteral("Kv"));
    QCOMPARE(form.statusPanel(1), QStringLiteral("停止"));
    // The web asked its own question; the window asked none.
    QVERIFY(web.room.prompt.asked.isEmpty());
}

void WebTest::pollingDoesNotKeepTheSessionAlive()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const qint64 minute = 60 * 1000;
    for (int i = 0; i < 5; ++i) {
        web.now += 5 * minute;
        QCOMPARE(client.get(QStringLiteral("/api/room")).status, 200);
        QCOMPARE(client.get(QStringLiteral("/api/traffic")).status, 200);
    }
    web.now += 5 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/room")).status, 401);
}

QTEST_MAIN(WebTest)
#include "tst_web.moc"
