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
#include "support/TestCertificate.h"
#include "support/TestRoom.h"
#include "support/Wait.h"
#include "support/Wire.h"
#include "support/WebClient.h"
#include "web/WebConsole.h"

#include "common/IniFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// The number as the login takes it. In the database the same administrator has ID 1000, just as
// 004 in login() is stored under 4000.
const QString Admin = QStringLiteral("001");
// Capital and small letters both occur, because a login row sends this password in lower case and
// expects a refusal.
const QString AdminPassword = QStringLiteral("Secret-1");

// A room's host, activated as the headless program opens it, and a web
// console over it with a clock the test moves.
class WebRoom
{
public:
    // Selects how the room is opened: through the host alone, or through the main window, whose
    // host is then used.
    enum class Opening { Headless, Window };

    // iniTail is added to the room's info.ini before the host reads it.
    explicit WebRoom(Opening opening = Opening::Headless, std::optional<qint64> port = {},
                     const QByteArray &iniTail = {})
        : room(TestRoom::defaultSettings(), port)
        , host(opened(room, opening, iniTail))
        , console_(host, [this] { return now; })
    {
        // The balances set here, 100 for alice and 50 for bob, are what the tests below calculate
        // from. They are stored before the console starts to listen.
        room.setAdminPassword(1000, AdminPassword);
        room.addAccount(QStringLiteral("alice"), QStringLiteral("alice-pw"), 100);
        room.addAccount(QStringLiteral("bob"), QStringLiteral("bob-pw"), 50);
        QString error;
        // The console gets a port of its own, separate from the room's. The outcome is kept for
        // started(), which a test checks before it sends anything.
        started_ = console_.start({QHostAddress::LocalHost, LocalPorts::unclaimedPort()}, &error);
    }

    // Tests check this first, since without a listening console every later request would fail for
    // a reason that has nothing to do with the test.
    bool started() const { return started_; }
    // A client logged in as administrator 001.
    WebClient &loggedIn()
    {
        // Each call replaces the client, so a reference returned by an earlier call is no longer
        // valid. The login's result is not checked here; tests that depend on it check that
        // antiForgery() is not empty.
        client_ = std::make_unique<WebClient>(port());
        client_->login(Admin, AdminPassword);
        return *client_;
    }
    quint16 port() const { return console_.serverPort(); }
    WebConsole &console() { return console_; }
    // Reads the balance from the database and not through the console, so a test can compare what
    // the console says with what is stored.
    QString counts(const QString &name) { return room.scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = ?"), {name}); }

    // The order of the members matters. They are initialised as declared: the host comes out of
    // the room, and console_ needs the host. Destruction runs the other way, so the console is
    // gone before the room that owns the host.
    TestRoom room;
    RoomHost &host;
    // The console's clock in milliseconds. It stands still unless a test adds to it, so limits of
    // minutes are tested without waiting.
    qint64 now = 1000000;

private:
    // Static because it runs in the initialiser list, before the object is complete. The file is
    // opened for appending, so the settings that TestRoom wrote stay in it, and it is closed
    // before the host is activated and reads it.
    static RoomHost &opened(TestRoom &room, Opening opening, const QByteArray &iniTail)
    {
        QFile ini(room.path(QStringLiteral("info.ini")));
        ini.open(QIODevice::Append);
        ini.write(iniTail);
        ini.close();
        return opening == Opening::Window ? room.activatedForm().host() : room.activatedHost();
    }

    // Its clock is a lambda that reads now through this, so a change to now counts from the next
    // request on.
    WebConsole console_;
    bool started_ = false;
    std::unique_ptr<WebClient> client_;
};

// The seats of the room page, table by table: "name" or "name*" when taken.
QStringList seats(const WebResponse &room)
{
    QStringList shown;
    // The seats come out as one flat list: with four tables of four seats, seat s of table t, both
    // counted from 0, is at index 4 * t + s.
    for (const QJsonValue &table : room.json().value("tables").toArray()) {
        for (const QJsonValue &seat : table.toObject().value("seats").toArray()) {
            const QJsonObject object = seat.toObject();
            shown << object.value("name").toString() + (object.value("taken").toBool() ? "*" : "");
        }
    }
    return shown;
}

// Sixteen free seats, four at each of the four tables. A free seat carries a placeholder name and
// no star, so a seat wrongly marked as taken makes the lists differ.
QStringList emptyRoom()
{
    return QStringList(16, QStringLiteral("<空位>"));
}

// insert() replaces an existing value, so a key given twice keeps the last one.
QJsonObject json(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject object;
    for (const auto &[key, value] : fields)
        object.insert(key, value);
    return object;
}
} // namespace

// Qt Test runs a test once for each row of the slot with the same name and _data at its end. Each
// run makes its own room and console, so sessions, failed logins and stored changes do not carry
// over from row to row.
class WebTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pipelinedRepliesKeepTheirOrder();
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
    void loginLimits_data();
    void loginLimits();
    void oversizedBodiesAreRefused_data();
    void oversizedBodiesAreRefused();
    void hostileRequests_data();
    void hostileRequests();
    void connectionsAreCappedAndIdleOnesClosed();
    void httpsLoginWithASecureCookie();
    void startRefusals_data();
    void startRefusals();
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
    // A missing entry turns the console off without an error, while the empty entry in the last
    // row is reported as one. A room that never asked for the console thus differs from one that
    // is configured wrongly.
    QTest::newRow("absent: off") << QByteArray("[SYS]\nPORT=2301\n") << false << "" << 0 << false;
    // Section and key are in lower case here and in mixed case in the next rows: their letter case
    // does not matter.
    QTest::newRow("loopback") << QByteArray("[web]\nlisten=127.0.0.1:8301\n") << true << "127.0.0.1" << 8301 << false;
    // The brackets separate an IPv6 address from its port and are not part of the host that comes
    // back.
    QTest::newRow("IPv6") << QByteArray("[WEB]\nListen=[::1]:8080\n") << true << "::1" << 8080 << false;
    // localhost is accepted as a word and becomes the IPv4 loopback address; any other host name,
    // as in a row below, is refused.
    QTest::newRow("localhost") << QByteArray("[WEB]\nListen=localhost:9000\n") << true << "127.0.0.1" << 9000 << false;
    QTest::newRow("no port") << QByteArray("[WEB]\nListen=127.0.0.1\n") << false << "" << 0 << true;
    // The highest port is 65535, so 70000 has to be refused and not cut down to 16 bits.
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
    // The setting is parsed from bytes in memory, so these rows need neither a file nor a socket.
    const std::optional<WebSettings::Address> address = WebSettings::listenSetting(IniFile::parse(ini), &reason);
    QCOMPARE(address.has_value(), on);
    // A reason is given exactly in the rows marked as errors. The result has no value both when
    // the console is off and when the setting is wrong, so the reason is what tells the two apart.
    QCOMPARE(!reason.isEmpty(), error);
    // Without a value there is nothing to compare, and reading through the empty optional would be
    // undefined.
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
    // The list mixes pages that are served, one that needs a login and one that does not exist, so
    // the headers are checked on refusals as well as on successes.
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
    // The room's name and port, before any login.
    const WebResponse name = client.get(QStringLiteral("/api/name"));
    QCOMPARE(name.status, 200);
    QCOMPARE(name.text(QStringLiteral("title")), QStringLiteral("测试房间"));
    // This is the port of the room that players connect to, not the port the console answers on.
    QCOMPARE(name.json().value("port").toInteger(), web.host.port());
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
    // The same letters in another case are refused, so the password is compared exactly.
    QTest::newRow("other letter case") << "001" << AdminPassword.toLower() << 401 << "密码错误";
    QTest::newRow("wrong") << "001" << "guess" << 401 << "密码错误";
    // An empty password gets status 400 and its own text, unlike a wrong one, which gets 401.
    QTest::newRow("empty: no attempt") << "001" << "" << 400 << "请填写管理员密码";
    QTest::newRow("administrator 004") << "004" << "four" << 200 << "";
    // An administrator without a password and a number that does not exist get the same answer as
    // a wrong password. The reply therefore does not reveal which numbers are in use.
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
    // Administrator 002 is left with an empty password, so the row that logs in as 002 checks that
    // nothing matches it.
    web.room.setAdminPassword(2000, QString());
    WebClient client(web.port());
    const WebResponse response = client.login(administrator, password);
    QCOMPARE(response.status, status);
    QCOMPARE(response.text(QStringLiteral("error")), error);
    // No answer may repeat the password that was sent. The empty password is excepted because
    // every byte array contains the empty one.
    QVERIFY(!response.body.contains(password.toUtf8()) || password.isEmpty());
    // A refused login must not set a cookie, and the checks below apply only to a session that
    // exists.
    if (status != 200) {
        QVERIFY(response.header("Set-Cookie").isEmpty());
        return;
    }
    const QByteArray cookie = response.header("Set-Cookie");
    // The pattern is anchored at both ends, so an additional attribute would fail too. Over plain
    // HTTP the cookie has no Secure attribute; the HTTPS test expects it at the end.
    QVERIFY2(QRegularExpression(QStringLiteral("^kp_session=[0-9a-f]{32}; HttpOnly; SameSite=Strict; Path=/$"))
                 .match(QString::fromLatin1(cookie))
                 .hasMatch(),
             cookie.constData());
    QCOMPARE(response.text(QStringLiteral("administrator")), administrator);
    QCOMPARE(client.antiForgery().size(), 32);
    // The two tokens must differ: the session token sits in an HttpOnly cookie that page scripts
    // cannot read, while the anti-forgery token is handed out in a response body.
    QVERIFY(client.antiForgery() != client.sessionToken());
    const WebResponse session = client.get(QStringLiteral("/api/session"));
    QCOMPARE(session.status, 200);
    // Asking for the session returns the token given at login and does not make a new one, so a
    // token already held by a page stays good.
    QCOMPARE(session.text(QStringLiteral("csrf")).toLatin1(), client.antiForgery());
}

namespace {
// Kept at namespace scope because Qt takes the message handler as a plain function pointer, which
// cannot carry any state of the test.
QStringList logged;

// Messages are stored and not passed on, so nothing is printed while this handler is installed.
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
    // The old handler is kept so that it can be put back as soon as the requests are done.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    WebClient client(web.port());
    client.login(Admin, QStringLiteral("Wrong-Guess-9"));
    client.login(Admin, AdminPassword);
    // Changes the password, so the log is searched for a wrong guess, a right password and a new
    // one, each sent in a request body.
    client.post(QStringLiteral("/api/admin/password"),
                json({{"administrator", "001"}, {"current", AdminPassword}, {"password", "Next-Secret-7"},
                      {"confirmation", "Next-Secret-7"}}));
    // Handler and filter are restored before the checks. A failing QVERIFY returns at once and
    // would otherwise leave both in place for the tests that follow.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // Without any message the loop below would have nothing to search and would pass for no
    // reason.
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
    // This client has not logged in and sends no session at all; the next one sends a cookie of
    // the right form that no login handed out.
    WebClient stranger(web.port());
    for (const char *path : {"/api/players", "/api/log", "/api/settings", "/api/account?name=alice", "/api/session"})
        QCOMPARE(stranger.get(QString::fromLatin1(path)).status, 401);
    WebClient forger(web.port());
    const WebResponse forged = forger.send("GET", QStringLiteral("/api/players"), {},
                                           {{"Cookie", "kp_session=00000000000000000000000000000000"}});
    QCOMPARE(forged.status, 401);
    // The counterpart to the refusals: the same page is served after a login, so the 401 answers
    // come from the missing session and not from the page.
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
    // Two waits of 29 minutes make 58, well beyond the limit, so the second request succeeds only
    // if the first one restarted the idle time.
    web.now += 29 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 200);
    // That request was a use: the idle time starts again.
    web.now += 29 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 200);
    // Exactly 30 minutes are already too long: the session ends when the limit is reached, not one
    // step after it.
    web.now += 30 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 401);
    QCOMPARE(client.post(QStringLiteral("/api/points/add"), json({{"name", "alice"}, {"amount", "5"}, {"confirmed", true}})).status,
             401);
    // The change sent with the ended session was not only answered with 401 but also left the
    // balance at 100.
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
    // This logout succeeds only because the refused one above left the session as it was.
    const WebResponse out = client.post(QStringLiteral("/api/logout"));
    QCOMPARE(out.status, 200);
    // The cookie is sent back empty and with an age of zero, which makes a browser drop it.
    QVERIFY(out.header("Set-Cookie").startsWith("kp_session=;"));
    QVERIFY(out.header("Set-Cookie").contains("Max-Age=0"));
    // The session has ended for this client, so the page that needs one is refused as it is to a
    // stranger.
    QCOMPARE(client.get(QStringLiteral("/api/players")).status, 401);
}

void WebTest::stateChangesNeedPostJsonAndTheToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    // A marker, not a token. The real tokens and the console's port exist only once the test has
    // started and logged in, so the test replaces "mine", "session" and "own" by the actual
    // values.
    const QByteArray mine = "mine";
    QTest::newRow("all there") << QByteArray("POST") << QByteArray("application/json") << mine << QByteArray() << 200;
    QTest::newRow("own origin") << QByteArray("POST") << QByteArray("application/json") << mine << QByteArray("own") << 200;
    QTest::newRow("no token") << QByteArray("POST") << QByteArray("application/json") << QByteArray() << QByteArray() << 403;
    QTest::newRow("other token") << QByteArray("POST") << QByteArray("application/json")
                                 << QByteArray("0123456789abcdef0123456789abcdef") << QByteArray() << 403;
    // The session token is valid in the cookie but not in this header, so one token cannot stand
    // in for the other.
    QTest::newRow("the session token") << QByteArray("POST") << QByteArray("application/json") << QByteArray("session")
                                       << QByteArray() << 403;
    QTest::newRow("another site's page") << QByteArray("POST") << QByteArray("application/json") << mine
                                         << QByteArray("http://evil.example") << 403;
    // An HTML form can send this content type without any script but cannot send JSON, so the type
    // alone is enough for a refusal, even with the right token.
    QTest::newRow("form post") << QByteArray("POST") << QByteArray("application/x-www-form-urlencoded") << mine
                               << QByteArray() << 415;
    // The path exists but accepts no other method than POST, hence 405 and not 404.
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
    // Only the marker is replaced. A literal token or an empty one from the row is sent as it
    // stands.
    if (token == "mine")
        token = client.antiForgery();
    if (token == "session")
        token = client.sessionToken();
    // The console's own origin is made of scheme, address and port; the port differs from run to
    // run, so it is filled in here.
    if (origin == "own")
        origin = "http://127.0.0.1:" + QByteArray::number(web.port());
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", contentType}, {"X-CSRF-Token", token}};
    if (!origin.isEmpty())
        headers.append({"Origin", origin});
    // send() is used and not post(), so that the row alone decides method, content type, token and
    // origin. The session cookie still goes along: without it the rows that expect 403 would get
    // 401.
    const WebResponse response = client.send(method, QStringLiteral("/api/points/add"),
                                             R"({"name":"alice","amount":"7","confirmed":true})", headers);
    QCOMPARE(response.status, status);
    // The stored balance shows whether the request took effect: 100 + 7 = 107 when it was
    // accepted, otherwise still 100.
    QCOMPARE(web.counts(QStringLiteral("alice")), status == 200 ? QStringLiteral("107") : QStringLiteral("100"));
}

namespace {
// One login of a sequence: after the clock moved on by advanceMs, from the
// address a proxy reports (none: no X-Forwarded-For), with the right
// password or a wrong one.
struct LoginStep
{
    // Time since the step before, not since the start of the row. It is added before the login is
    // sent.
    qint64 advanceMs;
    // A null pointer leaves the header out altogether, which is not the same as sending it empty.
    const char *forwardedFor;
    const char *administrator;
    // The right password is the one of administrator 001, so true makes sense only together with
    // that number.
    bool rightPassword;
    int status;
    // The expected Retry-After in seconds, empty where the answer must not carry that header.
    const char *retryAfter;
};
using LoginSteps = QList<LoginStep>;

// Every copy keeps its advanceMs, so a step that moves the clock would move it again at each
// repetition. The rows use it with 0, which puts all the failures at the same moment.
LoginSteps repeated(int times, const LoginStep &step)
{
    return LoginSteps(times, step);
}
} // namespace

// Lets the test table store the list of steps. The macro has to stand outside any namespace, which
// is why the unnamed one is closed just before it.
Q_DECLARE_METATYPE(LoginSteps)

void WebTest::loginLimits_data()
{
    QTest::addColumn<bool>("behindProxy");
    // The steps of a row run against one console, so failures add up. In the first row four
    // failures are 61 seconds old when five new ones follow, and only those five shut the address
    // out. After 59 seconds it is still refused, after 60 it gets in. Retry-After reads 60 both
    // times, so here it names the whole period and not the rest.
    QTest::addColumn<LoginSteps>("steps");
    // Administrators 002 to 005 have no password: every login as them fails.
    QTest::newRow("five failures from an address in a minute shut it out for a minute")
        << false
        << repeated(4, {0, nullptr, "002", false, 401, ""})
               // Failures older than a minute no longer count.
               + LoginSteps{{61000, nullptr, "003", false, 401, ""}, {0, nullptr, "004", false, 401, ""},
                            {0, nullptr, "005", false, 401, ""}, {0, nullptr, "002", false, 401, ""},
                            {0, nullptr, "003", false, 401, ""},
                            // Even the right password is refused now.
                            {0, nullptr, "001", true, 429, "60"}, {59000, nullptr, "001", true, 429, "60"},
                            {1000, nullptr, "001", true, 200, ""}};
    // No proxy is configured in this row, so the header is ignored and all requests count for the
    // one address they really come from. Five failures under five claimed addresses therefore shut
    // out the sixth login as well, despite its right password.
    QTest::newRow("a client names its own address in vain")
        << false
        << LoginSteps{{0, "203.0.113.1", "002", false, 401, ""}, {0, "203.0.113.2", "003", false, 401, ""},
                      {0, "203.0.113.3", "004", false, 401, ""}, {0, "203.0.113.4", "005", false, 401, ""},
                      {0, "203.0.113.5", "002", false, 401, ""}, {0, "203.0.113.6", "001", true, 429, "60"}};
    // The five failures shut out one client address, while another one gets in at the same moment.
    // They were logins as 002, so they put no delay on 001 either: the delay shown in the last row
    // belongs to the administrator number.
    QTest::newRow("behind the proxy each client is shut out alone")
        << true
        << repeated(5, {0, "203.0.113.1", "002", false, 401, ""})
               + LoginSteps{{0, "203.0.113.1", "001", true, 429, "60"},
                            // What the client wrote before the proxy's own entry does not count.
                            {0, "198.51.100.7, 203.0.113.1", "001", true, 429, "60"},
                            {0, "203.0.113.1, 203.0.113.2", "001", true, 200, ""}};
    // Five guesses from five addresses pass; then each next one waits a
    // delay that doubles, up to thirty seconds, and the right password
    // gets in once it has waited.
    QTest::newRow("guesses from many addresses slow down")
        << true
        << LoginSteps{{0, "203.0.113.1", "001", false, 401, ""}, {0, "203.0.113.2", "001", false, 401, ""},
                      {0, "203.0.113.3", "001", false, 401, ""}, {0, "203.0.113.4", "001", false, 401, ""},
                      {0, "203.0.113.5", "001", false, 401, ""}, {0, "203.0.113.6", "001", false, 429, "1"},
                      {1000, "203.0.113.6", "001", false, 401, ""}, {1000, "203.0.113.7", "001", true, 429, "1"},
                      {1000, "203.0.113.7", "001", false, 401, ""}, {3999, "203.0.113.8", "001", true, 429, "1"},
                      {1, "203.0.113.8", "001", false, 401, ""}, {0, "203.0.113.9", "001", false, 429, "8"},
                      {8000, "203.0.113.9", "001", false, 401, ""}, {16000, "203.0.113.10", "001", false, 401, ""},
                      {0, "203.0.113.11", "001", false, 429, "30"}, {30000, "203.0.113.11", "001", false, 401, ""},
                      {0, "203.0.113.12", "001", true, 429, "30"},
                      // The operator gets in; the count starts again.
                      {30000, "203.0.113.12", "001", true, 200, ""}, {0, "203.0.113.13", "001", false, 401, ""}};
}

// Sends the steps of a row in order. In the last row the fifth failure starts a wait of 1 second,
// and each further one sets 2, 4, 8, 16 and then 30 where doubling would give 32. Retry-After is
// the rest rounded up: with 3999 of 4000 ms gone it still says 1. A refused login does not
// lengthen the wait, so 1 ms later the next guess is checked.
void WebTest::loginLimits()
{
    QFETCH(bool, behindProxy);
    QFETCH(LoginSteps, steps);
    WebRoom web;
    QVERIFY(web.started());
    // The test's client connects from loopback, so naming loopback as a proxy makes the client
    // itself that proxy and its X-Forwarded-For header counts.
    if (behindProxy)
        web.console().server().connectionRules().trustedProxies = {QHostAddress::LocalHost};
    WebClient client(web.port());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const LoginStep &step = steps[i];
        // The clock moves first, so the login is judged at the new time.
        web.now += step.advanceMs;
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        if (step.forwardedFor)
            headers.append({QByteArray("X-Forwarded-For"), QByteArray(step.forwardedFor)});
        // The wrong password is the same in every step, so what changes from step to step is the
        // time, the address and the administrator.
        const QJsonObject body{{"administrator", step.administrator},
                               {"password", step.rightPassword ? AdminPassword : QStringLiteral("wrong")}};
        const WebResponse response =
            client.send("POST", QStringLiteral("/api/login"), QJsonDocument(body).toJson(), headers);
        // Steps are counted from 1 in the failure message. The row's name alone would not tell
        // which of its many logins went wrong.
        const QByteArray where = "step " + QByteArray::number(i + 1);
        QVERIFY2(response.status == step.status, where + ": " + QByteArray::number(response.status));
        // The header is compared in every step, so a login that is let through or simply wrong
        // must not carry it.
        QVERIFY2(response.header("Retry-After") == step.retryAfter, where + ": " + response.header("Retry-After"));
    }
}

void WebTest::oversizedBodiesAreRefused_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("status");
    // Within the limit the body is read: a JSON object is needed.
    QTest::newRow("64 KiB") << 64 * 1024 << 400;
    // 65537 bytes, a single one above the limit, so together with the row before it this fixes
    // where the limit lies.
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
    // A bare socket sends exactly the stated length and the body, with no HTTP client in between
    // that might act on an early refusal.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, web.port());
    QVERIFY(socket.waitForConnected());
    socket.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(bytes) + "\r\n\r\n");
    // The body is all blanks: its length is right but it holds no JSON object, so a body within
    // the limit is read and then answered with 400, not 413.
    socket.write(QByteArray(bytes, ' '));
    QByteArray answer;
    QVERIFY(Wait::until([&] {
        // The server may close the connection while the body is still on its way, and reading from
        // a closed socket would only make Qt print a warning.
        if (socket.isOpen())
            answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    }, 30000));
    // Only the status is compared. An answer may arrive before the whole body has been sent.
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.left(80).constData());
}

namespace {
// The status line of the answer to the bytes sent on a fresh connection
// (empty when the connection closed without one), once the answer's header
// is in or the connection closed.
QByteArray answerTo(quint16 port, const QByteArray &request, const QHostAddress &from = QHostAddress::LocalHost)
{
    QTcpSocket socket;
    // The source address is chosen before connecting. With different loopback addresses one
    // machine appears to the server as several clients.
    socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected())
        return {};
    socket.write(request);
    QByteArray answer;
    // The result of the wait is not used: when the time runs out, whatever has arrived is returned
    // and the caller's comparison decides.
    Wait::until([&] {
        answer += socket.readAll();
        return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer.left(answer.indexOf("\r\n"));
}
} // namespace

// A login waits for the desk's answer while the next request on the same
// connection, which needs no database, is answered at once: the replies
// still leave in the order of the requests.
void WebTest::pipelinedRepliesKeepTheirOrder()
{
    WebRoom web;
    QVERIFY(web.started());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, web.port());
    QVERIFY(socket.waitForConnected());
    const QByteArray login = R"({"administrator":"001","password":"wrong"})";
    // Both requests go out in one write, so the second is already at the server while the first
    // still waits for its answer.
    socket.write("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(login.size()) + "\r\n\r\n" + login
                 + "GET /api/name HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answers;
    QVERIFY(Wait::until([&] {
        answers += socket.readAll();
        // Both status lines must be in and the text must end with the brace that closes a JSON
        // body; otherwise the second answer might still be incomplete.
        return answers.count("HTTP/1.1 ") == 2 && answers.endsWith("}");
    }));
    QVERIFY2(answers.startsWith("HTTP/1.1 401 "), answers.constData());
    // The second status line has to come after the error text of the first answer, so the whole
    // first reply precedes the second and not just its header.
    QVERIFY2(answers.indexOf("HTTP/1.1 200 ") > answers.indexOf(QStringLiteral("密码错误").toUtf8()), answers.constData());
}

void WebTest::hostileRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // The port is a fixed one that the console does not listen on, and requests with this header
    // still pass.
    const QByteArray host = "Host: 127.0.0.1:8301\r\n";
    // The blank line that ends a header is left out, so that a row can add its own framing fields.
    const QByteArray login = "POST /api/login HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
    // This header is complete, so rows that use it continue directly with chunks.
    const QByteArray chunked = login + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray badRequest = "HTTP/1.1 400 Bad Request";
    const QByteArray timedOut = "HTTP/1.1 408 Request Timeout";
    // What passes: the port of the Host header does not matter.
    QTest::newRow("a plain GET") << "GET / HTTP/1.1\r\n" + host + "\r\n" << ok;
    QTest::newRow("localhost") << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n") << ok;
    QTest::newRow("HTTP/1.0 with its Host") << QByteArray("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n") << ok;
    // Two lengths that agree leave no doubt about where the body ends and are accepted; two that
    // differ are refused in a row below.
    QTest::newRow("one length twice") << "GET / HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}"
                                      << ok;
    // Builds one chunk: its size in hexadecimal, an optional extension, the data and a line end.
    // The 17 bytes of the first piece below are announced as 11.
    auto chunk = [](const QByteArray &data, const QByteArray &extension = {}) {
        return QByteArray::number(data.size(), 16) + extension + "\r\n" + data + "\r\n";
    };
    // The answer is 401 and not 400, so the three pieces were joined into a JSON object and its
    // password was checked. The extension after the second size was skipped.
    QTest::newRow("a chunked body") << chunked + chunk("{\"administrator\":") + chunk("\"001\",", ";x=1")
                                           + chunk("\"password\":\"bad\"}") + "0\r\n\r\n"
                                    << QByteArray("HTTP/1.1 401 Unauthorized");
    // The Host header names another site (DNS rebinding), or none.
    QTest::newRow("another host") << QByteArray("GET / HTTP/1.1\r\nHost: rebind.example:8301\r\n\r\n")
                                  << QByteArray("HTTP/1.1 421 Misdirected Request");
    // HTTP/1.0 does not require a Host header, so the request is well formed but names no host the
    // console answers for: 421. The same lack in HTTP/1.1 is a malformed request and gets 400.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET / HTTP/1.0\r\n\r\n")
                                           << QByteArray("HTTP/1.1 421 Misdirected Request");
    // Too slow: the header or the body not in within the limit.
    QTest::newRow("half a request line") << QByteArray("GET /api/ro") << timedOut;
    QTest::newRow("a header never ended") << "GET / HTTP/1.1\r\n" + host << timedOut;
    // Two of the ten declared bytes arrive, so the server keeps waiting until its limit ends the
    // request.
    QTest::newRow("a body short of its length") << login + "Content-Length: 10\r\n\r\n{}" << timedOut;
    // The chunk itself is whole, but the chunk of size zero that ends the body does not come.
    QTest::newRow("chunks never ended") << chunked + "2\r\n{}\r\n" << timedOut;
    // Ambiguous or broken framing.
    QTest::newRow("two lengths") << login + "Content-Length: 2\r\nContent-Length: 12\r\n\r\n{}" << badRequest;
    // A body with both a length and chunks could be measured in two ways, so the request is
    // refused and neither way is chosen.
    QTest::newRow("a length and chunks") << login + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}"
                                         << badRequest;
    // A length consists of digits alone; the plus sign is refused even though a number parser
    // might accept it.
    QTest::newRow("a signed length") << login + "Content-Length: +2\r\n\r\n{}" << badRequest;
    QTest::newRow("chunk size -1") << chunked + "-1\r\n{}\r\n0\r\n\r\n" << badRequest;
    QTest::newRow("chunk size zz") << chunked + "zz\r\n{}\r\n0\r\n\r\n" << badRequest;
    // The chunk announces one byte but carries two, so the line end is not where the size says it
    // must be.
    QTest::newRow("a chunk longer than its size") << chunked + "1\r\n{}\r\n0\r\n\r\n" << badRequest;
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << badRequest;
    QTest::newRow("two Hosts") << "GET / HTTP/1.1\r\n" + host + host + "\r\n" << badRequest;
    // The line that starts with blanks would continue the header above it, a form that is refused
    // and not joined together.
    QTest::newRow("a folded header") << "GET / HTTP/1.1\r\n" + host + "X-A: 1\r\n  2\r\n\r\n" << badRequest;
    QTest::newRow("a blank before the colon") << "GET / HTTP/1.1\r\n" + host + "Content-Length : 0\r\n\r\n" << badRequest;
    QTest::newRow("an absolute target") << "GET http://127.0.0.1/ HTTP/1.1\r\n" + host + "\r\n" << badRequest;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << badRequest;
    // The request is otherwise in order, so it is the version alone that earns the 505. A missing
    // version, as in the row before, is a malformed line and gets 400.
    QTest::newRow("HTTP/9.9") << "GET / HTTP/9.9\r\n" + host + "\r\n" << QByteArray("HTTP/1.1 505 HTTP Version Not Supported");
    QTest::newRow("HTTP/2.0") << "GET / HTTP/2.0\r\n" + host + "\r\n" << QByteArray("HTTP/1.1 505 HTTP Version Not Supported");
    // A method the server does not know gets 501, while PUT on a path made for POST gets 405 in
    // the test of state changes.
    QTest::newRow("an unknown method") << "BREW / HTTP/1.1\r\n" + host + "\r\n" << QByteArray("HTTP/1.1 501 Not Implemented");
    QTest::newRow("gzip coding") << login + "Transfer-Encoding: gzip\r\n\r\n" << QByteArray("HTTP/1.1 501 Not Implemented");
    // Too large, refused from the header before any body byte is sent.
    QTest::newRow("ten gigabytes declared") << login + "Content-Length: 10000000000\r\n\r\n"
                                            << QByteArray("HTTP/1.1 413 Payload Too Large");
    // The same limit as in the test of oversized bodies, but here no body follows: the declared
    // length is enough for the refusal.
    QTest::newRow("64 KiB and one byte declared") << login + "Content-Length: 65537\r\n\r\n"
                                                  << QByteArray("HTTP/1.1 413 Payload Too Large");
    // The size is hexadecimal: 10001 stands for 65537 bytes, one above 64 KiB. The chunk is
    // refused by its size, before any of its data arrives.
    QTest::newRow("chunks above 64 KiB") << chunked + "10001\r\n"
                                         << QByteArray("HTTP/1.1 413 Payload Too Large");
    // The header is never finished either, yet the answer is 431 and not 408: its size is checked
    // while it arrives.
    QTest::newRow("a header of 17 KiB") << "GET / HTTP/1.1\r\n" + host + "X-Pad: " + QByteArray(17 * 1024, 'a')
                                        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
}

void WebTest::hostileRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    WebRoom web;
    QVERIFY(web.started());
    web.room.setAdminPassword(1000, AdminPassword);
    // Short enough that the slow requests' answer comes soon.
    web.console().server().connectionRules().requestMs = 300;
    // The status line is compared as a whole, reason phrase included. An empty result, from a
    // connection closed without an answer, fails every row.
    QCOMPARE(answerTo(web.port(), request), answer);
}

void WebTest::connectionsAreCappedAndIdleOnesClosed()
{
    WebRoom web;
    QVERIFY(web.started());
    // A reference to the rules of the running server, so the values set here and further down
    // apply without starting it again.
    WebConnectionRules &rules = web.console().server().connectionRules();
    // Two limits are tested together: two connections from one address and three from all
    // addresses.
    rules.maxPerAddress = 2;
    rules.maxConnections = 3;
    const QByteArray get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray unavailable = "HTTP/1.1 503 Service Unavailable";
    // The sockets have to outlive the lambda that opens them, since a destroyed socket would free
    // its place. Pointers are kept because a socket cannot be copied or moved.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // Opens a connection from the given address and sends nothing on it, so it simply takes up a
    // place.
    auto hold = [&](const char *from) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->bind(QHostAddress(QString::fromLatin1(from)));
        held.back()->connectToHost(QHostAddress::LocalHost, web.port());
        return held.back()->waitForConnected();
    };
    // Two connections fill the limit of this address, so a third one from it gets 503 although one
    // place is still free in total.
    QVERIFY(hold("127.0.0.1") && hold("127.0.0.1"));
    QCOMPARE(answerTo(web.port(), get, QHostAddress(QStringLiteral("127.0.0.1"))), unavailable);
    // Another address takes the third and last place. The refusal below then comes from the limit
    // for all addresses, since the one asking has no connection yet.
    QVERIFY(hold("127.0.0.2"));
    QCOMPARE(answerTo(web.port(), get, QHostAddress(QStringLiteral("127.0.0.3"))), unavailable);
    // A connection that goes makes room for another.
    held.front()->abort();
    // Tried repeatedly, because the server learns of the aborted connection only when its event
    // loop gets to it. Each attempt is a new connection.
    QVERIFY(Wait::until([&] { return answerTo(web.port(), get, QHostAddress(QStringLiteral("127.0.0.3"))).endsWith("200 OK"); }));
    // The idle limit closes a kept-alive connection after its last answer.
    held.clear();
    // The limits are raised so that the connection below cannot be refused by count and only its
    // idle time is at work.
    rules.maxPerAddress = rules.maxConnections = 16;
    rules.idleMs = 300;
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, web.port());
    QVERIFY(idle.waitForConnected());
    idle.write(get);
    QByteArray answer;
    // The request does not ask for the connection to be closed and the client does not close it,
    // so the wait ends when the server does.
    QVERIFY(Wait::until([&] {
        answer += idle.readAll();
        return idle.state() == QAbstractSocket::UnconnectedState;
    }));
    QVERIFY(answer.startsWith("HTTP/1.1 200 OK"));
}

namespace {
// A room with the web console made from a [WEB] section as the programs
// make it, and a certificate for it in the room's directory.
struct ConfiguredConsole
{
    explicit ConfiguredConsole(const QByteArray &webSection, bool keyReadableByOthers = false)
        : certificate(TestCertificate::make(room.path(QStringLiteral(".")), QStringLiteral("console")))
    {
        // The console is made further down, when the password is already stored.
        room.setAdminPassword(1000, AdminPassword);
        // Adds read permission for group and others to the private key and leaves its other
        // permissions alone, so the key differs from a normal one in just this point.
        if (keyReadableByOthers)
            QFile::setPermissions(certificate.keyPath, QFile::permissions(certificate.keyPath) | QFile::ReadGroup | QFile::ReadOther);
        // The console gets an ini file of its own in the room's directory. The certificate files
        // lie there too, so the sections can name them without a path.
        QFile ini(room.path(QStringLiteral("web.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[WEB]\n" + webSection);
        ini.close();
        // When the console is refused the pointer stays empty and the reason is in error; the
        // tests look at both.
        console = WebConsole::fromIni(room.activatedHost(), ini.fileName(), &error);
    }

    // Must stand before the certificate, whose initialiser asks the room for its directory, and
    // before the console, which works on the room's host. Being destroyed in reverse order, the
    // console goes first.
    TestRoom room;
    TestCertificate certificate;
    QString error;
    std::unique_ptr<WebConsole> console;
};
} // namespace

void WebTest::httpsLoginWithASecureCookie()
{
    // Port 0 lets the system choose a free port, which the clients below then read from
    // serverPort().
    ConfiguredConsole web("Listen=127.0.0.1:0\nCertificate=console.pem\nKey=console.key\n");
    // An empty key path means that no certificate was made. Checked first, so that this is not
    // mistaken for a refusal by the console.
    QVERIFY(!web.certificate.keyPath.isEmpty());
    QVERIFY2(web.console, qPrintable(web.error));
    // The client is given the console's certificate so that it accepts the connection; no
    // authority has signed it for the test.
    WebClient client(web.console->serverPort(), web.certificate.certificate);
    const WebResponse login = client.login(Admin, AdminPassword);
    QCOMPARE(login.status, 200);
    // Over HTTPS the cookie ends with Secure, which keeps a browser from sending it over plain
    // HTTP. The rest is the same as in the login test.
    QVERIFY2(login.header("Set-Cookie").endsWith("; HttpOnly; SameSite=Strict; Path=/; Secure"),
             login.header("Set-Cookie").constData());
    QCOMPARE(client.get(QStringLiteral("/api/session")).text(QStringLiteral("administrator")), Admin);
    // Plain HTTP on the port gets no page.
    WebClient plain(web.console->serverPort());
    // Status 0 means that no HTTP answer came at all, neither a page nor a redirect.
    QCOMPARE(plain.get(QStringLiteral("/")).status, 0);
}

void WebTest::startRefusals_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("keyReadableByOthers");
    QTest::addColumn<QString>("error");
    // These file names match the certificate that ConfiguredConsole makes in the room's directory.
    const QByteArray tls = "Certificate=console.pem\nKey=console.key\n";
    // An empty error means that the console has to start; any other text has to occur in the
    // reason for the refusal.
    QTest::newRow("HTTPS on loopback") << "Listen=127.0.0.1:0\n" + tls << false << "";
    QTest::newRow("HTTPS on every address") << "Listen=0.0.0.0:0\nHosts=console.example\n" + tls << false << "";
    // The section is the same as in the first row, so the refusal comes from the permissions of
    // the key file alone.
    QTest::newRow("a key others can read") << "Listen=127.0.0.1:0\n" + tls << true << "can be read by other users";
    QTest::newRow("a certificate without its key") << QByteArray("Listen=127.0.0.1:0\nCertificate=console.pem\n") << false
                                                   << "needs both Certificate= and Key=";
    // These rows show the rule for plain HTTP: on loopback it is accepted, on every address it is
    // refused, unless AllowPlainHttp states that it is meant.
    QTest::newRow("plain HTTP on loopback") << QByteArray("Listen=127.0.0.1:0\n") << false << "";
    QTest::newRow("plain HTTP on every address") << QByteArray("Listen=0.0.0.0:0\nHosts=console.example\n") << false
                                                 << "is not a loopback address and the console has no certificate";
    QTest::newRow("plain HTTP meant") << QByteArray("Listen=0.0.0.0:0\nHosts=console.example\nAllowPlainHttp=1\n") << false << "";
    QTest::newRow("a proxy that is no address") << QByteArray("Listen=127.0.0.1:0\nTrustedProxy=proxy.example\n")
                                                << false << "TrustedProxy=proxy.example is not an IPv4 or IPv6 address";
}

void WebTest::startRefusals()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, keyReadableByOthers);
    QFETCH(QString, error);
    // The warning appears while the console is made, so it has to be announced before that. It is
    // announced for this row alone, because an announced message that does not come makes the test
    // fail.
    if (section.contains("AllowPlainHttp"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("speaks plain HTTP on 0.0.0.0:0")));
    ConfiguredConsole web(section, keyReadableByOthers);
    QVERIFY(!web.certificate.keyPath.isEmpty());
    // Either there is a console and no error is expected, or there is an error and no console.
    QCOMPARE(bool(web.console), error.isEmpty());
    // For rows that expect no error this holds for any text, since every string contains the empty
    // one; there the line above does the checking.
    QVERIFY2(web.error.contains(error), qPrintable(web.error));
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
    // The balances of alice and bob in this order, as they are before the request.
    const QStringList untouched{"100", "50"};
    // The amount is text, as typed into a field, so the rows can also send an empty, signed or
    // overlong one.
    auto change = [](const char *name, const char *amount, bool confirmed) {
        return json({{"name", name}, {"amount", amount}, {"confirmed", confirmed}});
    };
    auto transfer = [](const char *source, const char *target, const char *amount, bool confirmed) {
        return json({{"source", source}, {"target", target}, {"amount", amount}, {"confirmed", confirmed}});
    };
    // Refusals by the console's own rules come with status 200 and a message. Status 400 is left
    // to amounts that cannot be read as a number.
    QTest::newRow("add: unknown account") << add << change("carol", "5", true) << 200 << "用户名不存在" << "" << untouched;
    QTest::newRow("add: no amount") << add << change("alice", "", true) << 200 << "请填写点数" << "" << untouched;
    // Without the confirmation the answer is a question and nothing is stored yet; the same
    // request with confirmed set carries the change out.
    QTest::newRow("add: asks first") << add << change("alice", "5", false) << 200 << "" << "确实要加上吗？" << untouched;
    QTest::newRow("add: confirmed") << add << change("alice", "25", true) << 200 << "" << "" << QStringList{"125", "50"};
    // Leading zeros are accepted and have no effect: 100 + 7 = 107.
    QTest::newRow("add: 007 counts as 7") << add << change("alice", "007", true) << 200 << "" << "" << QStringList{"107", "50"};
    // The amount fits into 32 bits but the sum does not: 100 + 2147483600 = 2147483700, above
    // 2147483647.
    QTest::newRow("add: beyond 32 bits") << add << change("alice", "2147483600", true) << 200
                                         << "加上后该用户点数将超过 2147483647，不能进行此操作" << "" << untouched;
    QTest::newRow("add: minus sign") << add << change("alice", "-5", true) << 400 << "" << "" << untouched;
    QTest::newRow("add: eleven digits") << add << change("alice", "12345678901", true) << 400 << "" << "" << untouched;
    QTest::newRow("subtract: short") << cut << change("bob", "51", true) << 200 << "该用户点数不足，不能进行此操作" << ""
                                     << untouched;
    QTest::newRow("subtract: asks first") << cut << change("bob", "50", false) << 200 << "" << "确实要减去吗？" << untouched;
    // Taking away the whole balance is allowed and leaves 0; one point more, as in the row that
    // sends 51, is refused.
    QTest::newRow("subtract: the whole balance") << cut << change("bob", "50", true) << 200 << "" << ""
                                                 << QStringList{"100", "0"};
    // 2147483648 is one more than the largest 32-bit integer, so the amount itself is invalid and
    // the balance is not even considered.
    QTest::newRow("subtract: beyond 32 bits") << cut << change("bob", "2147483648", true) << 400 << "" << "" << untouched;
    QTest::newRow("transfer: unknown source") << move << transfer("carol", "bob", "5", true) << 200 << "源用户名不存在" << ""
                                              << untouched;
    QTest::newRow("transfer: unknown target") << move << transfer("alice", "carol", "5", true) << 200 << "目标用户名不存在"
                                              << "" << untouched;
    // Both accounts are unknown and the amount is missing as well. The message names the source,
    // so that check comes first.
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
    // 100 - 30 = 70 and 50 + 30 = 80: the total of 150 stays the same.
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
    // An answer with status 200 carries a message, a question or neither, and empty text stands
    // for a field that is not used. Both are compared, so a refusal that also asked something
    // would fail.
    if (status == 200) {
        QCOMPARE(response.text(QStringLiteral("message")), message);
        QCOMPARE(response.text(QStringLiteral("confirm")), question);
    } else {
        // The error quotes the amount as it was sent, so the expected text is made from the row's
        // own body.
        QCOMPARE(response.text(QStringLiteral("error")),
                 QStringLiteral("'%1' is not a valid integer value").arg(body.value("amount").toString()));
    }
    QCOMPARE((QStringList{web.counts(QStringLiteral("alice")), web.counts(QStringLiteral("bob"))}), stored);
    // The answer shows the balances as they are now.
    const QString shown = path.endsWith(QLatin1String("transfer")) ? response.text(QStringLiteral("source"))
                                                                    : response.text(QStringLiteral("counts"));
    // Refusals and questions may carry no balance, so it is compared only where there is one. A
    // transfer reports the source's, the other two operations that of the named account.
    if (status == 200 && !shown.isEmpty())
        QCOMPARE(shown, web.counts(body.value(body.contains("name") ? "name" : "source").toString()));
}

void WebTest::changesAreAuditedAsTheSessionsAdministrator()
{
    // The addition to the ini file turns the log of operations on before the host reads its
    // settings.
    WebRoom web(WebRoom::Opening::Headless, {}, "[LOG]\nOperations=1\n");
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    const QJsonObject add = json({{"name", "alice"}, {"amount", "5"}, {"confirmed", true}});
    QCOMPARE(client.post(QStringLiteral("/api/points/add"), add).status, 200);
    const QJsonArray rows = client.get(QStringLiteral("/api/log")).json().value("rows").toArray();
    // Exactly one row: the login before the change leaves none in this log.
    QCOMPARE(rows.size(), 1);
    const QJsonArray row = rows[0].toArray();
    // The first column holds the time, which differs from run to run, so only the administrator
    // and the text are compared.
    QCOMPARE(row[1].toString(), QStringLiteral("001"));
    QCOMPARE(row[2].toString(), QStringLiteral("用户 alice 加 5 点，余额 105"));
}

void WebTest::playersWithTotalsAndNoPasswords()
{
    WebRoom web;
    QVERIFY(web.started());
    // The name contains markup. It has to come back unchanged as JSON text, neither stripped nor
    // escaped by the server.
    web.room.addAccount(QStringLiteral("<b>小明</b>"), QStringLiteral("hidden-pw"), 7);
    web.room.execute(QStringLiteral("INSERT INTO SYSLOG (DATETIME, SA, LOG) VALUES ('2026-01-01', '001', 'note')"));
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const WebResponse all = client.get(QStringLiteral("/api/players"));
    QCOMPARE(all.status, 200);
    QCOMPARE(all.text(QStringLiteral("accounts")), QStringLiteral("3"));
    // 100 + 50 + 7 = 157.
    QCOMPARE(all.text(QStringLiteral("counts")), QStringLiteral("157"));
    QCOMPARE(all.json().value("rows").toArray().size(), 3);
    // The whole body is searched for the three passwords and also for the name of the password
    // column, which would give away a field that is sent along empty.
    for (const char *secret : {"alice-pw", "bob-pw", "hidden-pw", "Pswd"})
        QVERIFY2(!all.body.contains(secret), secret);
    // The search text is percent-encoded UTF-8. It is only a part of the name, which has markup
    // around it, so a match inside a name is enough.
    const WebResponse found = client.get(QStringLiteral("/api/players?search=%E5%B0%8F%E6%98%8E"));
    const QJsonArray rows = found.json().value("rows").toArray();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toArray()[0].toString(), QStringLiteral("<b>小明</b>"));
    // Nine values, as many as the player grid of the window has columns.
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
    // The text says that the parameters take effect after a restart; the test checks this against
    // the running host.
    const QString saved = QStringLiteral("参数修改成功,重起后生效");
    auto body = [](const char *bonus, const char *counts, bool sys4) {
        return json({{"BONUS", bonus}, {"COUNTS", counts}, {"SYS2", false}, {"SYS3", false}, {"SYS4", sys4}});
    };
    QTest::newRow("in range") << "5" << body("7", "100", true) << 200 << saved << "7" << "100" << 1;
    // The body also switches SYS4 on, yet the expected value stays 0: one value out of range keeps
    // the whole form from being saved.
    QTest::newRow("bonus above its range") << "5" << body("11", "10", true) << 400 << "百分率:须在 0 到 10 之间" << "5"
                                           << "10" << 0;
    QTest::newRow("counts below its range") << "5" << body("5", "-1", false) << 400 << "几点游戏:须在 0 到 100 之间" << "5"
                                            << "10" << 0;
    // Text that is no number gets the same message as a number out of range.
    QTest::newRow("no number") << "5" << body("x", "10", false) << 400 << "百分率:须在 0 到 10 之间" << "5" << "10" << 0;
    // A value left as stored is written back, never clamped.
    QTest::newRow("stored outside the range, left") << "50" << body("50", "10", false) << 200 << saved << "50" << "10" << 0;
    // The exception for a stored value ends as soon as it is changed: going from 50 to 12 has to
    // satisfy the normal range of 0 to 10.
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
    // Written after the host has read its settings, so the stored BONUS can differ from the one in
    // use. NOPOINT gets a known value for the comparison further down.
    web.room.execute(QStringLiteral("UPDATE SYSINI SET BONUS = ?, NOPOINT = 0"), {storedBonus});
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    // The page shows what is stored now and not what the running host works with.
    QCOMPARE(client.get(QStringLiteral("/api/settings")).text(QStringLiteral("BONUS")), storedBonus);
    const WebResponse response = client.post(QStringLiteral("/api/settings"), body);
    QCOMPARE(response.status, status);
    // A refusal with status 400 has its text in error, while one with status 200 uses the same
    // field as a successful save.
    QCOMPARE(response.text(status == 200 ? QStringLiteral("message") : QStringLiteral("error")), message);
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT BONUS FROM SYSINI")), savedBonus);
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT COUNTS FROM SYSINI")), savedCounts);
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT SYS4 FROM SYSINI")), QString::number(sys4));
    // The hidden NOPOINT is saved as it is; the switch is live at once.
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT NOPOINT FROM SYSINI")), QStringLiteral("0"));
    // The running host must agree with the stored switch, after a refused save as well as after a
    // successful one.
    QCOMPARE(web.host.settings().SYS4, sys4);
    // In every row the host goes on with the 5 it started with, even where 7 was saved or 50 was
    // stored.
    QCOMPARE(web.host.settings().BONUS, ServerSettings::Parameter(5));
}

void WebTest::administratorPasswordChange_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("stored");
    // A missing current password gets the same message as two new ones that differ, although here
    // the new ones agree.
    QTest::newRow("empty current") << "" << "n" << "n" << "两次密码不符" << AdminPassword;
    QTest::newRow("mismatch") << AdminPassword << "n1" << "n2" << "两次密码不符" << AdminPassword;
    // The new password and its confirmation agree, so this refusal comes from the current password
    // alone.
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
    // For refused changes the row expects the old password, so this also shows that nothing was
    // written.
    QCOMPARE(web.room.scalar(QStringLiteral("SELECT CD FROM USERREG WHERE ID = 1000")), stored);
    // A new client logs in with whatever password must now be valid: the new one after a change,
    // the old one after a refusal.
    WebClient next(web.port());
    QCOMPARE(next.login(Admin, stored).status, 200);
}

void WebTest::roomPageFollowsSeatsAndTraffic()
{
    WebRoom web;
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    // The room has not been started, yet its page answers and shows all the tables with free
    // seats.
    const WebResponse stopped = client.get(QStringLiteral("/api/room"));
    QCOMPARE(stopped.json().value("listening").toBool(), false);
    QCOMPARE(seats(stopped), emptyRoom());
    const QJsonArray tables = stopped.json().value("tables").toArray();
    QCOMPARE(tables.size(), 4);
    // The title marks the first table as one where points do not count, which is why a seat there
    // shows no balance further down.
    QCOMPARE(tables[0].toObject().value("title").toString(), QStringLiteral("第1桌（不计点数）"));
    QCOMPARE(tables[1].toObject().value("title").toString(), QStringLiteral("第2桌"));

    QCOMPARE(client.post(QStringLiteral("/api/room/start")).status, 200);
    QVERIFY(web.host.isListening());
    // From here on a player's connection runs beside the web client, to the room's port and not to
    // the console's.
    const std::unique_ptr<RawClient> player = Wire::greetedClient(web.host.serverPort());
    player->send(Wire::clientFrame(16, 0, 0, "bob;bob-pw;"));
    QCOMPARE(Wire::readFrame(*player), QByteArray("000916150"));
    player->send(Wire::clientFrame(1, 2, 3, "bob"));
    // The reply shows that the server has dealt with the frame, so the page asked for next must
    // already know the seat.
    QVERIFY(!Wire::readFrame(*player).isEmpty());
    const WebResponse seated = client.get(QStringLiteral("/api/room"));
    QStringList expected = emptyRoom();
    // The frame counts from 1: table 2, seat 3. In the flat list that is index 1 * 4 + 2 = 6.
    expected[4 + 2] = QStringLiteral("bob*");
    QCOMPARE(seats(seated), expected);
    QCOMPARE(seated.json().value("connections").toInt(), 1);
    QCOMPARE(seated.json().value("listening").toBool(), true);
    // A taken seat says its state, and at a counted table the balance its
    // seat list showed; a free seat and a no-point table say no balance.
    const QJsonArray seatedTables = seated.json().value("tables").toArray();
    const QJsonObject bob = seatedTables[1].toObject().value("seats").toArray()[2].toObject();
    QCOMPARE(bob.value("state").toString(), QStringLiteral("入座"));
    QCOMPARE(bob.value("points").toString(), QStringLiteral("50"));
    // A free seat leaves the field out entirely and does not report an empty or zero balance.
    QVERIFY(!seatedTables[1].toObject().value("seats").toArray()[0].toObject().contains("points"));
    // The same player now sits down at table 1, seat 1. It is the same account, so the missing
    // balance there comes from the table.
    player->send(Wire::clientFrame(1, 1, 1, "bob"));
    QVERIFY(!Wire::readFrame(*player).isEmpty());
    const QJsonObject atNoPoint =
        client.get(QStringLiteral("/api/room")).json().value("tables").toArray()[0].toObject().value("seats").toArray()[0].toObject();
    QCOMPARE(atNoPoint.value("name").toString(), QStringLiteral("bob"));
    QVERIFY(!atNoPoint.contains("points"));

    const QJsonArray lines = client.get(QStringLiteral("/api/traffic")).json().value("lines").toArray();
    QVERIFY(!lines.isEmpty());
    // Only the first and the last line are joined, and the name has to occur in one of them.
    const QString traffic = lines.toVariantList().first().toString() + lines.toVariantList().last().toString();
    QVERIFY2(traffic.contains(QStringLiteral("bob")), qPrintable(traffic));
    // The password went over the wire in the player's login frame, so the traffic lines must not
    // show that frame as it was sent.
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
    // carol is not one of the accounts made by WebRoom; this test needs a taken seat and an open
    // connection, not a balance.
    player->send(Wire::clientFrame(1, 1, 1, "carol"));
    QVERIFY(!Wire::readFrame(*player).isEmpty());

    // Without the confirmation the answer is a question. The checks after it show that the room
    // still listens and that carol keeps her seat.
    const WebResponse asked = client.post(QStringLiteral("/api/room/stop"), json({{"confirmed", false}}));
    QCOMPARE(asked.text(QStringLiteral("confirm")), QStringLiteral("确实要停止吗？"));
    QVERIFY(web.host.isListening());
    QCOMPARE(seats(client.get(QStringLiteral("/api/room"))).first(), QStringLiteral("carol*"));

    QCOMPARE(client.post(QStringLiteral("/api/room/stop"), json({{"confirmed", true}})).status, 200);
    QVERIFY(!web.host.isListening());
    // Stopping also closes the connections of the players who are still there, not just the
    // listening port.
    QVERIFY(player->waitClosed());
    const WebResponse room = client.get(QStringLiteral("/api/room"));
    QCOMPARE(room.json().value("listening").toBool(), false);
    QCOMPARE(seats(room), emptyRoom());
}

void WebTest::startThatCannotListenTellsWhy()
{
    // Occupies a port first, so that the room, which is given the same one below, cannot listen on
    // it.
    QTcpServer holder;
    QVERIFY(LocalPorts::listen(holder));
    WebRoom web(WebRoom::Opening::Headless, holder.serverPort());
    // The console starts nevertheless, since it has a port of its own; only the room's start is
    // meant to fail.
    QVERIFY(web.started());
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    const WebResponse refused = client.post(QStringLiteral("/api/room/start"));
    // The request itself was handled, so the status is 200 and the reason comes as a message.
    QCOMPARE(refused.status, 200);
    QVERIFY2(!refused.text(QStringLiteral("message")).isEmpty(), refused.body.constData());
    QVERIFY(!web.host.isListening());
}

void WebTest::windowFollowsStartAndStopFromTheWeb()
{
    WebRoom web(WebRoom::Opening::Window);
    QVERIFY(web.started());
    // The room was opened through its window, so this is the window whose host the console
    // controls.
    TMainForm &form = web.room.form();
    auto *toggle = form.findChild<QPushButton *>(QStringLiteral("BtnStart"));
    QCOMPARE(toggle->text(), QStringLiteral("启动"));
    WebClient &client = web.loggedIn();
    QVERIFY(!client.antiForgery().isEmpty());
    QCOMPARE(client.post(QStringLiteral("/api/room/start")).status, 200);
    // Checked right after the reply without waiting, so the window has to be up to date by the
    // time the web client gets its answer.
    QCOMPARE(toggle->text(), QStringLiteral("停止"));
    QCOMPARE(form.runningFlag(), 1);
    QCOMPARE(client.post(QStringLiteral("/api/room/stop"), json({{"confirmed", true}})).status, 200);
    QCOMPARE(toggle->text(), QStringLiteral("启动"));
    QCOMPARE(form.runningFlag(), 0);
    QCOMPARE(form.trayIcon().text(), QStringLiteral("Kv"));
    // Button, flag, tray text and status panel are compared one by one, because each has to follow
    // a stop that did not come from the window.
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
    // Five rounds of 5 minutes make 25, within the limit of 30, so both pages are still served.
    for (int i = 0; i < 5; ++i) {
        web.now += 5 * minute;
        QCOMPARE(client.get(QStringLiteral("/api/room")).status, 200);
        QCOMPARE(client.get(QStringLiteral("/api/traffic")).status, 200);
    }
    // The sixth step reaches 30 minutes since the login. The last poll was only 5 minutes ago, so
    // the refusal shows that these two pages do not restart the idle time, unlike the player list
    // in the test of the idle limit.
    web.now += 5 * minute;
    QCOMPARE(client.get(QStringLiteral("/api/room")).status, 401);
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, below it.
QTEST_MAIN(WebTest)
#include "tst_web.moc"
