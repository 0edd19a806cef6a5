#include "web/WebConsole.h"

#include "protocol/ListenSetting.h"

#include "common/Gbk.h"
#include "common/IniFile.h"
#include "common/ServerSettings.h"
#include "common/WholeNumber.h"
#include "data/AdminStore.h"
#include "data/DatabaseError.h"
#include "data/ListingStore.h"
#include "data/AccountStore.h"
#include "data/RoomStore.h"
#include "operations/ParameterRules.h"
#include "operations/PointsOperations.h"
#include "operations/SettingsOperations.h"
#include "room/RoomHost.h"

#include <QFile>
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

QJsonArray rowsOf(const QList<QSqlRecord> &records, const QStringList &columns, const QString &nameFilter = {})
{
    QJsonArray rows;
    for (const QSqlRecord &record : records) {
        if (!record.value(QStringLiteral("Name")).toString().contains(nameFilter, Qt::CaseInsensitive))
            continue;
        QJsonArray row;
        for (const QString &column : columns)
            row.append(record.value(column).toString());
        rows.append(row);
    }
    return rows;
}

QJsonValue balance(QueryObject &query, const QString &name)
{
    const std::optional<QString> counts = AccountStore(query).counts(name);
    return counts ? QJsonValue(*counts) : QJsonValue();
}

bool confirmed(const WebRequest &request)
{
    return request.body.value(QStringLiteral("confirmed")).toBool();
}

// What the amount field of the window can hold: digits only.
QString amountOf(const WebRequest &request)
{
    const QString amount = request.field(QStringLiteral("amount"));
    WholeNumber::requireDigits(amount, AmountDigits);
    return amount;
}

// The account looked up afresh: the page's own lookup may be older than the
// stored balance, the server's is not.
PointsOperations::Seen lookUp(QueryObject &query, const WebRequest &request, const QString &field)
{
    return PointsOperations::lookUp(query, request.field(field));
}

using PointsCheck = PointsOperations::Refusal (*)(const PointsOperations::Seen &, const QString &);
using PointsChange = PointsOperations::Outcome (*)(QueryObject &, const OperatorAudit::Actor &,
                                                   const PointsOperations::Seen &, const QString &);

// Every points action answers alike: the first refusal as a message box's
// text, or the question until the operator answered Yes, or the change with
// what it tells the operator.
template <typename Change>
QJsonObject pointsAnswer(const PointsOperations::Refusal &refusal, const QString &question, const WebRequest &request,
                         Change change)
{
    QJsonObject answer;
    if (refusal) {
        answer.insert(QStringLiteral("message"), *refusal);
    } else if (!confirmed(request)) {
        answer.insert(QStringLiteral("confirm"), question);
    } else {
        const auto outcome = change();
        answer.insert(QStringLiteral("done"), outcome.done());
        if (outcome.message)
            answer.insert(QStringLiteral("message"), *outcome.message);
    }
    return answer;
}

// An add or subtract, answered with the balance as it is now.
WebReply changePoints(QueryObject &query, const OperatorAudit::Actor &actor, const WebRequest &request,
                      PointsCheck check, const QString &question, PointsChange change)
{
    const PointsOperations::Seen user = lookUp(query, request, QStringLiteral("name"));
    const QString amount = amountOf(request);
    QJsonObject answer =
        pointsAnswer(check(user, amount), question, request, [&] { return change(query, actor, user, amount); });
    answer.insert(QStringLiteral("counts"), balance(query, user.name));
    return WebReply::json(answer);
}

WebReply transferPoints(QueryObject &query, const OperatorAudit::Actor &actor, const WebRequest &request)
{
    const PointsOperations::Seen source = lookUp(query, request, QStringLiteral("source"));
    const PointsOperations::Seen target = lookUp(query, request, QStringLiteral("target"));
    const QString amount = amountOf(request);
    QJsonObject answer = pointsAnswer(PointsOperations::checkTransfer(source, target, amount),
                                      PointsOperations::transferQuestion(), request,
                                      [&] { return PointsOperations::transfer(query, actor, source, target, amount); });
    answer.insert(QStringLiteral("source"), balance(query, source.name));
    answer.insert(QStringLiteral("target"), balance(query, target.name));
    return WebReply::json(answer);
}

struct ParameterField
{
    const char *key;
    const char *label;
    SettingsOperations::Range range;
};

// The value a save writes for a parameter of the page, by the tab's rule.
QString parameterValue(const WebRequest &request, const QString &stored, const ParameterField &field)
{
    const std::optional<QString> value =
        SettingsOperations::savedValue(request.field(QString::fromLatin1(field.key)), stored, field.range);
    if (!value)
        throw ConversionError(SettingsOperations::rangeRefusal(QString::fromUtf8(field.label), field.range));
    return *value;
}

qint32 switchOf(const WebRequest &request, const QString &key)
{
    return request.body.value(key).toBool() ? 1 : 0;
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

const ParameterField BonusField{"BONUS", SettingsOperations::BonusLabel, SettingsOperations::BonusRange};
const ParameterField CountsField{"COUNTS", SettingsOperations::CountsLabel, SettingsOperations::CountsRange};
} // namespace

QJsonArray WebConsole::tables() const
{
    std::map<int, QJsonArray> seatsOf;
    for (const RoomHost::SeatView &seat : host_.seats()) {
        seatsOf[seat.table].append(QJsonObject{{QStringLiteral("name"), Gbk::toDisplay(seat.name)},
                                               {QStringLiteral("taken"), seat.state != SeatState::Free},
                                               {QStringLiteral("state"), stateName(seat.state)}});
    }
    QJsonArray tables;
    for (const auto &[table, seats] : seatsOf) {
        tables.append(QJsonObject{{QStringLiteral("title"), Room::tableTitle(table, settings_.isNoPointTable(table))},
                                  {QStringLiteral("seats"), seats}});
    }
    return tables;
}

std::optional<WebConsole::Address> WebConsole::listenSetting(const IniFile &ini, QString *error)
{
    return ListenSetting::read(ini, QStringLiteral("WEB"), QStringLiteral("the web console"), error);
}

std::unique_ptr<WebConsole> WebConsole::fromIni(RoomHost &host, const QString &iniPath, QString *error)
{
    const std::optional<Address> address = listenSetting(IniFile::read(iniPath), error);
    if (!address)
        return nullptr;
    auto console = std::make_unique<WebConsole>(host);
    QString listenError;
    if (!console->start(*address, &listenError)) {
        *error = QStringLiteral("The web console cannot listen on %1 port %2: %3")
                     .arg(address->host.toString())
                     .arg(address->port)
                     .arg(listenError);
        return nullptr;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address->host.toString());
    url.setPort(console->serverPort());
    url.setPath(QStringLiteral("/"));
    qCInfo(lcWeb, "web console at %s", qPrintable(url.toString()));
    return console;
}

WebConsole::WebConsole(RoomHost &host, WebClock clock, QObject *parent)
    : QObject(parent)
    , host_(host)
    , query_(host.Query())
    , settings_(host.settings())
    , traffic_(host.keepTrafficList())
    , port_(host.port())
    , server_([this](const QString &administrator, const QString &password) { return authenticate(administrator, password); },
              std::move(clock), this)
{
    addAssets();
    addRoomRoutes();
    addPlayerRoutes();
    addPointsRoutes();
    addSettingsRoutes();
    host_.addObserver(*this);
}

WebConsole::~WebConsole()
{
    host_.removeObserver(*this);
}

void WebConsole::errorText(const QString &text, ErrorSource)
{
    lastError_ = text;
}

bool WebConsole::start(const Address &address, QString *error)
{
    return server_.start(address.host, address.port, error);
}

bool WebConsole::authenticate(const QString &administrator, const QString &password)
{
    // Exact, as the unlock dialog compares: letter case counts. The password
    // is never empty here, so an administrator without one cannot log in.
    if (!AdminStore::numbers().contains(administrator))
        return false;
    return sameSecret(AdminStore(query_).password(administrator).toUtf8(), password.toUtf8());
}

OperatorAudit::Actor WebConsole::actorOf(const WebRequest &request) const
{
    return OperatorAudit::Actor::administrator(request.session->administrator, host_.config().auditOperations);
}

WebServer::Handler WebConsole::guarded(WebServer::Handler handler)
{
    return [handler = std::move(handler)](WebRequest &request) {
        try {
            return handler(request);
        } catch (const ConversionError &error) {
            return WebReply::error(Status::BadRequest, QString::fromLocal8Bit(error.what()));
        } catch (const DatabaseError &error) {
            qCWarning(lcWeb, "%s", qPrintable(error.text()));
            return WebReply::error(Status::InternalServerError, error.text());
        }
    };
}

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
    server_.get(QStringLiteral("/api/players"), Access::Session, guarded([this](WebRequest &request) {
        const ListingStore::PlayerTotals totals = ListingStore::playerTotals(query_);
        return WebReply::json(
            {{QStringLiteral("accounts"), totals.accounts},
             {QStringLiteral("counts"), totals.counts},
             {QStringLiteral("bonus"), totals.bonus},
             {QStringLiteral("rows"), rowsOf(ListingStore::players(query_), ListingStore::playerColumns(),
                                             request.query(QStringLiteral("search")))}});
    }));
    server_.get(QStringLiteral("/api/log"), Access::Session, guarded([this](WebRequest &) {
        return WebReply::json(
            {{QStringLiteral("rows"), rowsOf(ListingStore::log(query_), ListingStore::logColumns())}});
    }));
}

void WebConsole::addPointsRoutes()
{
    server_.get(QStringLiteral("/api/account"), Access::Session, guarded([this](WebRequest &request) {
        return WebReply::json({{QStringLiteral("counts"), balance(query_, request.query(QStringLiteral("name")))}});
    }));
    server_.post(QStringLiteral("/api/points/add"), Access::Session, guarded([this](WebRequest &request) {
        return changePoints(query_, actorOf(request), request, PointsOperations::checkCredit, PointsOperations::creditQuestion(),
                            PointsOperations::credit);
    }));
    server_.post(QStringLiteral("/api/points/subtract"), Access::Session, guarded([this](WebRequest &request) {
        return changePoints(query_, actorOf(request), request, PointsOperations::checkDebit, PointsOperations::debitQuestion(),
                            PointsOperations::debit);
    }));
    server_.post(QStringLiteral("/api/points/transfer"), Access::Session,
                 guarded([this](WebRequest &request) { return transferPoints(query_, actorOf(request), request); }));
}

void WebConsole::addSettingsRoutes()
{
    server_.get(QStringLiteral("/api/settings"), Access::Session, guarded([this](WebRequest &) {
        ServerSettings stored;
        RoomStore(query_).load(port_, stored);
        return WebReply::json({{QStringLiteral("BONUS"), stored.BONUS},
                               {QStringLiteral("COUNTS"), stored.COUNTS},
                               {QStringLiteral("SYS2"), ServerSettings::isOn(settings_.SYS2)},
                               {QStringLiteral("SYS3"), ServerSettings::isOn(settings_.SYS3)},
                               {QStringLiteral("SYS4"), ServerSettings::isOn(settings_.SYS4)}});
    }));
    server_.post(QStringLiteral("/api/settings"), Access::Session, guarded([this](WebRequest &request) {
        ServerSettings stored;
        RoomStore(query_).load(port_, stored);
        ServerSettings parameters = stored;
        parameters.BONUS = parameterValue(request, stored.BONUS, BonusField);
        parameters.COUNTS = parameterValue(request, stored.COUNTS, CountsField);
        // Not on the page, as in the window: saved as they are.
        parameters.NOPOINT = SettingsOperations::asStored(stored.NOPOINT);
        parameters.SYS1 = ServerSettings::isOn(settings_.SYS1) ? 1 : 0;
        parameters.SYS2 = switchOf(request, QStringLiteral("SYS2"));
        parameters.SYS3 = switchOf(request, QStringLiteral("SYS3"));
        parameters.SYS4 = switchOf(request, QStringLiteral("SYS4"));
        const SettingsOperations::ParameterSave save = SettingsOperations::saveParameters(query_, actorOf(request), port_, parameters, settings_);
        return WebReply::message(save.message);
    }));
    server_.post(QStringLiteral("/api/admin/password"), Access::Session, guarded([this](WebRequest &request) {
        const SettingsOperations::PasswordChange change = SettingsOperations::changePassword(
            query_, actorOf(request), request.field(QStringLiteral("administrator")),
            request.field(QStringLiteral("current")),
            request.field(QStringLiteral("password")), request.field(QStringLiteral("confirmation")));
        return WebReply::json({{QStringLiteral("message"), change.message}, {QStringLiteral("changed"), change.changed}});
    }));
}
