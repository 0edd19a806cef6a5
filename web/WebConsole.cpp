#include "web/WebConsole.h"

#include "common/Gbk.h"
#include "common/IniFile.h"
#include "common/ServerSettings.h"
#include "common/WholeNumber.h"
#include "operations/Listings.h"
#include "operations/OperationError.h"
#include "operations/PointsOperations.h"
#include "operations/SettingsOperations.h"
#include "room/RoomHost.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrl>

#include <map>

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

namespace {
using Access = WebServer::Access;
using Status = WebReply::Status;

// The amount fields of the points tab hold at most ten digits.
constexpr int AmountDigits = 10;

template <typename Row>
QJsonArray rowsOf(const QList<Row> &listing)
{
    QJsonArray rows;
    for (const Row &row : listing)
        rows.append(QJsonArray::fromStringList(row.fields()));
    return rows;
}

// The accounts whose name holds the search text, in any letter case.
QList<Listings::Player> found(QList<Listings::Player> players, const QString &search)
{
    players.removeIf([&search](const Listings::Player &player) {
        return !player.name().contains(search, Qt::CaseInsensitive);
    });
    return players;
}

QJsonValue balance(OperatorDesk &desk, const QString &name)
{
    const PointsOperations::Seen account = PointsOperations::lookUp(desk, name);
    return account.found ? QJsonValue(account.counts) : QJsonValue();
}

// Holds only for a JSON true. A missing field, the text "true" and the number 1 all count as no,
// because toBool() falls back to false for other types.
bool confirmed(const WebRequest &request)
{
    return request.body.value(QStringLiteral("confirmed")).toBool();
}

// What the amount field of the window can hold: digits only.
QString amountOf(const QString &amount)
{
    WholeNumber::requireDigits(amount, AmountDigits);
    return amount;
}

using PointsCheck = PointsOperations::Refusal (*)(const PointsOperations::Seen &, const QString &);
using PointsChange = PointsOperations::Outcome (*)(OperatorDesk &, const OperatorAudit::Actor &,
                                                   const PointsOperations::Seen &, const QString &);

// Every points action answers alike: the first refusal as a message box's
// text, or the question until the operator answered Yes, or the change with
// what it tells the operator.
template <typename Change>
QJsonObject pointsAnswer(const PointsOperations::Refusal &refusal, const QString &question, const PointsAsked &asked,
                         Change change)
{
    QJsonObject answer;
    if (refusal) {
        answer.insert(QStringLiteral("message"), *refusal);
    } else if (!asked.confirmed) {
        answer.insert(QStringLiteral("confirm"), question);
    } else {
        const auto outcome = change();
        answer.insert(QStringLiteral("done"), outcome.done());
        if (outcome.message)
            answer.insert(QStringLiteral("message"), *outcome.message);
    }
    return answer;
}

// An add or subtract, answered with the balance as it is now. The account
// is looked up afresh: the page's own lookup may be older than the stored
// balance, the server's is not.
WebReply changePoints(OperatorDesk &desk, const PointsAsked &asked, PointsCheck check, const QString &question,
                      PointsChange change)
{
    const PointsOperations::Seen user = PointsOperations::lookUp(desk, asked.name);
    const QString amount = amountOf(asked.amount);
    QJsonObject answer =
        pointsAnswer(check(user, amount), question, asked, [&] { return change(desk, asked.actor, user, amount); });
    answer.insert(QStringLiteral("counts"), balance(desk, user.name));
    return WebReply::json(answer);
}

WebReply transferPoints(OperatorDesk &desk, const PointsAsked &asked)
{
    const PointsOperations::Seen source = PointsOperations::lookUp(desk, asked.name);
    const PointsOperations::Seen target = PointsOperations::lookUp(desk, asked.target);
    const QString amount = amountOf(asked.amount);
    QJsonObject answer =
        pointsAnswer(PointsOperations::checkTransfer(source, target, amount), PointsOperations::transferQuestion(),
                     asked, [&] { return PointsOperations::transfer(desk, asked.actor, source, target, amount); });
    answer.insert(QStringLiteral("source"), balance(desk, source.name));
    answer.insert(QStringLiteral("target"), balance(desk, target.name));
    return WebReply::json(answer);
}

bool switchOf(const WebRequest &request, const QString &key)
{
    return request.body.value(key).toBool();
}

QString stateName(SeatState state)
{
    switch (state) {
    case SeatState::Free:
        return QStringLiteral("空位");
    case SeatState::Seated:
        return QStringLiteral("入座");
    case SeatState::Ready:
        return QStringLiteral("准备");
    case SeatState::Playing:
        return QStringLiteral("游戏中");
    }
    return {};
}
} // namespace

QJsonArray WebConsole::tables() const
{
    std::map<int, QJsonArray> seatsOf;
    for (const RoomHost::SeatView &seat : host_.seats()) {
        QJsonObject shown{{QStringLiteral("name"), Gbk::toDisplay(seat.name)},
                          {QStringLiteral("taken"), seat.state != SeatState::Free},
                          {QStringLiteral("state"), stateName(seat.state)}};
        // At a counted table: the balance the table was last told.
        if (seat.state != SeatState::Free && !settings_.isNoPointTable(seat.table))
            shown.insert(QStringLiteral("points"), QString::fromLatin1(seat.shownPoints));
        seatsOf[seat.table].append(shown);
    }
    QJsonArray tables;
    for (const auto &[table, seats] : seatsOf) {
        tables.append(QJsonObject{{QStringLiteral("title"), Room::tableTitle(table, settings_.isNoPointTable(table))},
                                  {QStringLiteral("seats"), seats}});
    }
    return tables;
}

std::unique_ptr<WebConsole> WebConsole::fromIni(RoomHost &host, const QString &iniPath, QString *error)
{
    const std::optional<WebSettings> settings =
        WebSettings::fromIni(IniFile::read(iniPath), QFileInfo(iniPath).absolutePath(), error);
    if (!settings)
        return nullptr;
    auto console = std::make_unique<WebConsole>(host);
    console->webSettings_ = *settings;
    WebServer &server = console->server_;
    server.addHostNames(settings->hosts);
    server.connectionRules().trustedProxies = settings->trustedProxies;
    if (settings->servesTls()) {
        QString tlsError;
        server.connectionRules().tls = settings->loadTls(&tlsError);
        if (!server.connectionRules().tls) {
            *error = QStringLiteral("The web console cannot use its certificate: %1").arg(tlsError);
            return nullptr;
        }
    }
    const Address &address = settings->listen;
    QString listenError;
    if (!console->start(address, &listenError)) {
        *error = QStringLiteral("The web console cannot listen on %1 port %2: %3")
                     .arg(address.host.toString())
                     .arg(address.port)
                     .arg(listenError);
        return nullptr;
    }
    QUrl url;
    url.setScheme(settings->servesTls() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(address.host.toString());
    url.setPort(console->serverPort());
    url.setPath(QStringLiteral("/"));
    qCInfo(lcWeb, "web console at %s", qPrintable(url.toString()));
    return console;
}

bool WebConsole::reloadCertificate()
{
    if (!webSettings_.servesTls())
        return false;
    QString error;
    const std::optional<QSslConfiguration> tls = webSettings_.loadTls(&error);
    if (!tls) {
        qCWarning(lcWeb, "the web console keeps its certificate: %s", qPrintable(error));
        return true;
    }
    server_.connectionRules().tls = tls;
    qCInfo(lcWeb, "the web console's certificate reloaded from %s: SHA-256 %s", qPrintable(webSettings_.certificate),
           tls->localCertificate().digest(QCryptographicHash::Sha256).toHex(':').constData());
    return true;
}

WebConsole::WebConsole(RoomHost &host, WebClock clock, QObject *parent)
    : QObject(parent)
    , host_(host)
    , desk_(host.desk().another(QStringLiteral("Query")))
    , settings_(host.settings())
    , traffic_(host.keepTrafficList())
    , port_(host.port())
    , server_([this](const QString &administrator, const QString &password, std::function<void(bool)> answer,
                     const WebServer::Respond &failed) { authenticate(administrator, password, std::move(answer), failed); },
              std::move(clock), this)
{
    addAssets();
    addRoomRoutes();
    addPlayerRoutes();
    addPointsRoutes();
    addSettingsRoutes();
    host_.addObserver(*this);
}

// Without this the host would go on calling errorText() on a destroyed object.
WebConsole::~WebConsole()
{
    host_.removeObserver(*this);
}

// Keeps the latest text, whatever its source. The start route reads it straight after
// startListening(), so a failure reaches the answer only if the host reports it before that call
// returns.
void WebConsole::errorText(const QString &text, ErrorSource)
{
    lastError_ = text;
}

bool WebConsole::start(const Address &address, QString *error)
{
    return server_.start(address.host, address.port, error);
}

void WebConsole::authenticate(const QString &administrator, const QString &password,
                              std::function<void(bool)> answer, const WebServer::Respond &failed)
{
    // Exact, as the unlock dialog compares: letter case counts. The password
    // is never empty here, so an administrator without one cannot log in.
    desk_->ask([administrator, password](OperatorDesk &lane) {
        return SettingsOperations::isPassword(lane, administrator, password);
    },
               this, [answer = std::move(answer), failed](const Answer<bool> &matched) {
                   std::optional<bool> verdict;
                   const WebReply failure = replyOf([&] {
                       verdict = matched.value();
                       return WebReply();
                   });
                   if (verdict)
                       answer(*verdict);
                   else
                       failed(failure);
               });
}

OperatorAudit::Actor WebConsole::actorOf(const WebRequest &request) const
{
    return OperatorAudit::Actor::administrator(request.session->administrator, host_.config().auditOperations);
}

WebReply WebConsole::replyOf(const std::function<WebReply()> &step)
{
    try {
        WebReply reply;
        OperationError::raising([&] { reply = step(); });
        return reply;
    } catch (const ConversionError &error) {
        return WebReply::error(Status::BadRequest, QString::fromLocal8Bit(error.what()));
    } catch (const OperationError &error) {
        qCWarning(lcWeb, "%s", qPrintable(error.text()));
        return WebReply::error(Status::InternalServerError, error.text());
    }
}

WebServer::Handler WebConsole::guarded(WebServer::Handler handler)
{
    return [handler = std::move(handler)](WebRequest &request) { return replyOf([&] { return handler(request); }); };
}

WebServer::LaterHandler WebConsole::onDesk(std::function<DeskJob(WebRequest &)> prepare, DeskTrip trip)
{
    return [this, prepare = std::move(prepare), trip](WebRequest &request, const WebServer::Respond &respond) {
        const auto reply = [respond](const Answer<WebReply> &answer) { respond(replyOf([&] { return answer.value(); })); };
        if (trip == DeskTrip::Changes)
            desk_->change(prepare(request), this, reply);
        else
            desk_->ask(prepare(request), this, reply);
    };
}

PointsAsked WebConsole::pointsAsked(const WebRequest &request, const QString &nameField) const
{
    return {actorOf(request), request.field(nameField), request.field(QStringLiteral("target")),
            request.field(QStringLiteral("amount")), confirmed(request)};
}

// Reads the pages from the Qt resources once, at construction; each handler keeps its own copy of
// the reply, so a request opens no file. The routes are public because the login page must load
// before there is a session.
void WebConsole::addAssets()
{
    const struct
    {
        const char *path;
        const char *file;
        const char *type;
    } assets[] = {{"/", ":/web/index.html", "text/html; charset=utf-8"},
                  {"/console.css", ":/web/console.css", "text/css; charset=utf-8"},
                  {"/console.js", ":/web/console.js", "text/javascript; charset=utf-8"}};
    for (const auto &asset : assets) {
        QFile file(QString::fromLatin1(asset.file));
        file.open(QIODevice::ReadOnly);
        WebReply reply;
        reply.mimeType = asset.type;
        reply.body = file.readAll();
        server_.get(QString::fromLatin1(asset.path), Access::Public, [reply](WebRequest &) { return reply; });
    }
}

void WebConsole::addRoomRoutes()
{
    // Before the login too: an operator of several rooms sees which one asks.
    server_.get(QStringLiteral("/api/name"), Access::Public, guarded([this](WebRequest &) {
        return WebReply::json({{QStringLiteral("title"), settings_.PLAYROOM}, {QStringLiteral("port"), port_}});
    }));
    server_.get(QStringLiteral("/api/room"), Access::Polling, guarded([this](WebRequest &) {
        return WebReply::json({{QStringLiteral("listening"), host_.isListening()},
                               {QStringLiteral("connections"), host_.connectionCount()},
                               {QStringLiteral("title"), settings_.PLAYROOM},
                               {QStringLiteral("tables"), tables()}});
    }));
    server_.post(QStringLiteral("/api/room/start"), Access::Session, guarded([this](WebRequest &) {
        if (host_.isListening())
            return WebReply::json({});
        lastError_.clear();
        if (host_.startListening())
            return WebReply::json({});
        return WebReply::message(lastError_);
    }));
    server_.post(QStringLiteral("/api/room/stop"), Access::Session, guarded([this](WebRequest &request) {
        if (!host_.isListening())
            return WebReply::json({});
        if (!confirmed(request))
            return WebReply::json({{QStringLiteral("confirm"), QStringLiteral("确实要停止吗？")}});
        host_.stopListening();
        return WebReply::json({});
    }));
    server_.get(QStringLiteral("/api/traffic"), Access::Polling, guarded([this](WebRequest &) {
        // The host's list keeps the bytes; only the lines shown are decoded.
        QJsonArray lines;
        const qint64 end = traffic_.endNumber();
        for (qint64 number = std::max(traffic_.firstNumber(), end - TrafficLines); number < end; ++number)
            lines.append(Gbk::toDisplay(traffic_.line(number)));
        return WebReply::json({{QStringLiteral("lines"), lines}});
    }));
}

void WebConsole::addPlayerRoutes()
{
    server_.getLater(QStringLiteral("/api/players"), Access::Session, onDesk([](WebRequest &request) -> DeskJob {
        return [search = request.query(QStringLiteral("search"))](OperatorDesk &lane) {
            const Listings::PlayerTotals totals = Listings::playerTotals(lane);
            return WebReply::json({{QStringLiteral("accounts"), totals.accounts},
                                   {QStringLiteral("counts"), totals.counts},
                                   {QStringLiteral("bonus"), totals.bonus},
                                   {QStringLiteral("rows"), rowsOf(found(Listings::players(lane), search))}});
        };
    }));
    server_.getLater(QStringLiteral("/api/log"), Access::Session, onDesk([](WebRequest &) -> DeskJob {
        return [](OperatorDesk &lane) { return WebReply::json({{QStringLiteral("rows"), rowsOf(Listings::log(lane))}}); };
    }));
}

void WebConsole::addPointsRoutes()
{
    server_.getLater(QStringLiteral("/api/account"), Access::Session, onDesk([](WebRequest &request) -> DeskJob {
        return [name = request.query(QStringLiteral("name"))](OperatorDesk &lane) {
            return WebReply::json({{QStringLiteral("counts"), balance(lane, name)}});
        };
    }));
    server_.postLater(QStringLiteral("/api/points/add"), Access::Session, onDesk([this](WebRequest &request) -> DeskJob {
        return [asked = pointsAsked(request, QStringLiteral("name"))](OperatorDesk &lane) {
            return changePoints(lane, asked, PointsOperations::checkCredit, PointsOperations::creditQuestion(),
                                PointsOperations::credit);
        };
    }, DeskTrip::Changes));
    server_.postLater(QStringLiteral("/api/points/subtract"), Access::Session, onDesk([this](WebRequest &request) -> DeskJob {
        return [asked = pointsAsked(request, QStringLiteral("name"))](OperatorDesk &lane) {
            return changePoints(lane, asked, PointsOperations::checkDebit, PointsOperations::debitQuestion(),
                                PointsOperations::debit);
        };
    }, DeskTrip::Changes));
    server_.postLater(QStringLiteral("/api/points/transfer"), Access::Session, onDesk([this](WebRequest &request) -> DeskJob {
        return [asked = pointsAsked(request, QStringLiteral("source"))](OperatorDesk &lane) {
            return transferPoints(lane, asked);
        };
    }, DeskTrip::Changes));
}

void WebConsole::addSettingsRoutes()
{
    server_.getLater(QStringLiteral("/api/settings"), Access::Session, onDesk([this](WebRequest &) -> DeskJob {
        return [port = port_, running = settings_](OperatorDesk &lane) {
            const ServerSettings stored = SettingsOperations::stored(lane, port).value_or(ServerSettings());
            return WebReply::json({{QStringLiteral("BONUS"), ServerSettings::text(stored.BONUS)},
                                   {QStringLiteral("COUNTS"), ServerSettings::text(stored.COUNTS)},
                                   {QStringLiteral("SYS2"), ServerSettings::isOn(running.SYS2)},
                                   {QStringLiteral("SYS3"), ServerSettings::isOn(running.SYS3)},
                                   {QStringLiteral("SYS4"), ServerSettings::isOn(running.SYS4)}});
        };
    }));
    server_.postLater(QStringLiteral("/api/settings"), Access::Session,
                      [this](WebRequest &request, const WebServer::Respond &respond) { saveSettings(request, respond); });
    server_.postLater(QStringLiteral("/api/admin/password"), Access::Session, onDesk([this](WebRequest &request) -> DeskJob {
        return [actor = actorOf(request), administrator = request.field(QStringLiteral("administrator")),
                current = request.field(QStringLiteral("current")), password = request.field(QStringLiteral("password")),
                confirmation = request.field(QStringLiteral("confirmation"))](OperatorDesk &lane) {
            const SettingsOperations::PasswordChange change =
                SettingsOperations::changePassword(lane, actor, administrator, current, password, confirmation);
            return WebReply::json({{QStringLiteral("message"), change.message}, {QStringLiteral("changed"), change.changed}});
        };
    }, DeskTrip::Changes));
}

void WebConsole::saveSettings(WebRequest &request, const WebServer::Respond &respond)
{
    // NOPOINT and SYS1 are not on the page, as in the window: NOPOINT is
    // saved as stored, SYS1 as the running room has it. The save starts from
    // the running room's settings as they are now; the switches it saved
    // reach the running room here, once it is answered.
    const auto job = [actor = actorOf(request), port = port_, running = settings_,
                      bonus = request.field(QStringLiteral("BONUS")), counts = request.field(QStringLiteral("COUNTS")),
                      switches = std::array{ServerSettings::isOn(settings_.SYS1), switchOf(request, QStringLiteral("SYS2")),
                                            switchOf(request, QStringLiteral("SYS3")),
                                            switchOf(request, QStringLiteral("SYS4"))}](OperatorDesk &lane) {
        const ServerSettings stored = SettingsOperations::stored(lane, port).value_or(ServerSettings());
        const SettingsOperations::ParameterEdits edits{{stored.BONUS, bonus},
                                                       {stored.COUNTS, counts},
                                                       {stored.NOPOINT, ServerSettings::text(stored.NOPOINT)},
                                                       {switches[0], switches[1], switches[2], switches[3]}};
        return SettingsOperations::saveOnLane(lane, actor, port, edits, running);
    };
    desk_->change(job, this, [this, respond](const Answer<SettingsOperations::LaneSave> &answer) {
        respond(replyOf([&] {
            const SettingsOperations::LaneSave &lane = answer.value();
            if (lane.save.saved)
                SettingsOperations::takeSwitches(settings_, lane.settings);
            return WebReply::message(lane.save.message);
        }));
    });
}
