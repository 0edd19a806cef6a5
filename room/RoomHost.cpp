#include "room/RoomHost.h"

#include "common/Gbk.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/WriteOnce.h"
#include "operations/SettingsOperations.h"
#include "protocol/ClientContext.h"
#include "room/AccountHandlers.h"
#include "room/RelayHandlers.h"
#include "room/SeatingHandlers.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {
// Tells every observer; a copy of the list, so that an observer may remove
// itself while it is told.
template <typename Method, typename... Args>
void tellEach(const std::vector<RoomObserver *> &list, Method method, const Args &...args)
{
    for (RoomObserver *observer : std::vector<RoomObserver *>(list))
        (observer->*method)(args...);
}
} // namespace

namespace {
RoomConfig configFor(const RoomHostOptions &options)
{
    RoomConfig config = RoomConfig::load(options.iniPath);
    if (options.statementWait.count() > 0)
        config.database.statementWait = options.statementWait;
    return config;
}
} // namespace

RoomHost::RoomHost(HostResolver &resolver, const Options &options, QObject *parent)
    : QObject(parent)
    , config_(configFor(options))
    , roomDir_(QFileInfo(options.iniPath).absolutePath())
    , listenAddress_(options.listenAddress)
    // Every connection opens onto tables of this program's version: an older
    // database is brought up to date first, a newer one refused.
    , database_(std::make_unique<Database>(config_.database, Schema::upgrade))
    , adoQuery_(std::make_unique<QueryObject>(*database_, QStringLiteral("ADOQuery")))
    , room_(settings_, *this)
    , server_(dispatcher_, resolver, this)
    , worker_(options.databaseInline ? std::make_unique<DatabaseWorker>(*adoQuery_)
                                     : std::make_unique<DatabaseWorker>(config_.database, Schema::upgrade))
    , requests_(*worker_, server_,
                std::bind_front(&RoomHost::warnOfDatabase, this))
    , desk_(*worker_, QStringLiteral("Query"))
    , vacancyNotice_(SeatingHandlers::vacancyNotice(room_))
    // A request the database failed lost what it asked for: a write, or the
    // answer it waited for. A client's bad frame costs the room nothing.
    , failures_([this](const QString &text, ErrorSource source) {
        report(text, source, source == ErrorSource::Database ? ErrorLevel::Error : ErrorLevel::Warning);
    })
    , refusals_([this](const QString &text, ErrorSource) { observers_.connectionRefused(text); },
                QStringLiteral("%1 more connections refused the same way: %2"))
{
    desk_.setTell(std::bind_front(&RoomHost::warnOfDatabase, this));
    server_.setUnsentLimit(options.unsentLimit);
    server_.setLimits(config_.limits);
    server_.setJoinedTest([this](const ClientContext &context) { return hasJoined(context); });
    installHandlers();
    connect(&server_, &ProtocolServer::trafficLine, this,
            [this](const QByteArray &line) { observers_.trafficLine(line); });
    connect(&server_, &ProtocolServer::handlerFailed, this, [this](const std::exception &error) {
        const auto [text, source] = described(error);
        failures_.report(text, source);
    });
    connect(&server_, &ProtocolServer::acceptingPaused, this,
            [this](const QString &text) { observers_.acceptingPaused(text); });
    connect(&server_, &ProtocolServer::acceptingResumed, this,
            [this](const QString &text) { observers_.acceptingResumed(text); });
    connect(&server_, &ProtocolServer::connectionRefused, this,
            [this](const QString &text) { refusals_.report(text, ErrorSource::Network); });
    connect(&server_, &ProtocolServer::linkOpened, this, [this](ClientLink *link) {
        observers_.connectionOpened(link->peerEndpoint(), server_.connectionCount());
    });
    // A seat left without 02 or 15: free it and tell the rest of the table.
    connect(&server_, &ProtocolServer::linkClosed, this, [this](ClientLink *link) {
        observers_.connectionClosed(link->peerEndpoint(), link->closeCause(), server_.connectionCount());
        room_.releaseConnection(link, vacancyNotice_);
    });
    connect(&server_, &ProtocolServer::connectionsChanged, this,
            [this](int connections) { observers_.connectionsChanged(connections); });
    pruning_.setInterval(PruneEveryMs);
    connect(&pruning_, &QTimer::timeout, this, &RoomHost::pruneWriteIdentities);
}

RoomHost::~RoomHost()
{
    // The members are destroyed only after this body, so what the server signals while stopping
    // still finds the room, the observers and the database alive.
    server_.stop();
}

void RoomHost::installHandlers()
{
    AccountHandlers::install(dispatcher_, room_, requests_, observers_);
    SeatingHandlers::install(dispatcher_, room_, requests_);
    RelayHandlers::install(dispatcher_, room_);
}

void RoomHost::addObserver(RoomObserver &observer)
{
    observers_.list.push_back(&observer);
}

void RoomHost::removeObserver(RoomObserver &observer)
{
    // Removes every entry for this observer, even if it was added twice; one that was never added
    // changes nothing.
    std::erase(observers_.list, &observer);
}

// ------------------------------------------------------------------ start-up

void RoomHost::loadSettings(std::function<void(bool)> done)
{
    for (const QString &warning : config_.configWarnings)
        report(warning, ErrorSource::Room);
    if (!Gbk::isAvailable())
        report(QStringLiteral("The GBK text converter is missing; Chinese text cannot be shown or stored"),
               ErrorSource::Room);
    // The row is read on a lane, into a copy: the room's thread goes on
    // (the window paints) and takes what was read once it is answered.
    desk_.ask([roomPort = port(), settings = settings_](
                  OperatorDesk &lane) { return SettingsOperations::readAtStart(lane, roomPort, settings); },
              this, [this, done = std::move(done)](const Answer<SettingsOperations::StartRead> &answer) {
                  // The job keeps the load's failures itself; what reaches
                  // here thrown is the lane's (no connection to ask on).
                  bool loaded = false;
                  attempt([&] { loaded = tookSettings(answer.value()); });
                  done(loaded);
              });
}

bool RoomHost::tookSettings(const SettingsOperations::StartRead &read)
{
    if (read.texts) {
        settings_ = *read.texts;
        takeRoomTexts();
    }
    settings_ = read.settings;
    if (!attempt([&] { rethrown(read.loadFailure); }))
        return false;
    // A room that cannot work is refused: the headless program stops, the
    // window shows why and leaves the room stopped.
    if (read.found)
        uncarried_ = settings_.fault();
    refused_ = !read.found || !carried() || !attempt([&] { rethrown(read.writeFailure); });
    if (!read.found)
        report(QStringLiteral("The database has no room of port %1: add it with kpdb --room-dir %2 init --port %1")
                   .arg(port())
                   .arg(shellWord(roomDir_)),
               ErrorSource::Database, ErrorLevel::Error);
    return !refused_;
}

// How a held write or an operator's change that met an outage ended.
void RoomHost::warnOfDatabase(const QString &text)
{
    report(text, ErrorSource::Database, ErrorLevel::Warning);
}

void RoomHost::rethrown(const std::exception_ptr &failure)
{
    if (failure)
        std::rethrow_exception(failure);
}

// A row that the frames or the settlement cannot carry would break every
// client's table list, greeting or settlement: the room does not listen
// with it, neither by itself nor when the operator starts it.
bool RoomHost::carried()
{
    if (uncarried_)
        report(QStringLiteral("The room of port %1 cannot run with its SYSINI row: %2; mend it with kpdb --room-dir %3 set %4")
                   .arg(port())
                   .arg(uncarried_->text(), shellWord(roomDir_), uncarried_->column.toLower()),
               ErrorSource::Room, ErrorLevel::Error);
    return !uncarried_;
}

bool RoomHost::attempt(const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (const std::exception &error) {
        const auto [text, source] = described(error);
        report(text, source, ErrorLevel::Error);
        return false;
    }
}

// The room's tables, parameters and name are in; the switches are read
// after this.
void RoomHost::takeRoomTexts()
{
    server_.setGreeting(ServerSettings::text(settings_.COUNTS).toLatin1());
    observers_.settingsLoaded();
}

bool RoomHost::activate()
{
    buildRoom();
    return !ServerSettings::isOn(settings_.SYS2) || refused_ || startListening();
}

// --------------------------------------------------------------- run control

void RoomHost::buildRoom()
{
    room_.BuildRoom();
}

bool RoomHost::startListening()
{
    if (!carried())
        return false;
    worker_->openConnections();
    QString error;
    if (!server_.start(listenAddress_, port(), &error)) {
        report(error, ErrorSource::Network, ErrorLevel::Error);
        return false;
    }
    // The first prune waits for the interval: at start the lanes' first
    // requests are the players', and a room stopped soon after has nothing
    // of its own to prune.
    pruning_.start();
    observers_.listeningStarted(server_.serverAddress(), server_.serverPort());
    const QString shortfall = server_.descriptorShortfall();
    if (!shortfall.isEmpty())
        report(shortfall, ErrorSource::Network);
    return true;
}

void RoomHost::stopListening()
{
    const bool wasListening = server_.isListening();
    pruning_.stop();
    server_.stop();
    buildRoom();
    if (wasListening)
        observers_.listeningStopped();
}

void RoomHost::setStatementMeter(StatementMeter *meter)
{
    database_->setMeter(meter);
    worker_->setMeter(meter);
}

void RoomHost::whenStopped(std::function<void()> done)
{
    server_.whenStopped([this, done = std::move(done)] { drainDatabase(done); });
}

void RoomHost::pruneWriteIdentities()
{
    // A prune that fails (the database away, another room pruning the same
    // rows) is left to the next one.
    worker_->submitHousekeeping(
        [](QueryObject &query) {
            try {
                WriteOnce::prune(query);
            } catch (const DatabaseError &) {
            }
        },
        [] {});
}

void RoomHost::drainDatabase(const std::function<void()> &done)
{
    // Each request waits at most its statement bound once it runs; the
    // drain gives the queue behind a stalled database as long as the
    // connections get to take what was queued for them.
    const auto finished = std::make_shared<bool>(false);
    const auto finish = [finished, done] {
        if (!std::exchange(*finished, true))
            done();
    };
    worker_->whenIdle(finish);
    if (*finished)
        return;
    QTimer::singleShot(DrainMs, this, [this, finish] {
        const int unfinished = worker_->inFlight();
        if (unfinished > 0)
            report(QStringLiteral("%1 database requests had not finished %2 ms after the room stopped; what they"
                                  " were to write may be missing")
                       .arg(unfinished)
                       .arg(DrainMs),
                   ErrorSource::Database, ErrorLevel::Error);
        finish();
    });
}

bool RoomHost::isListening() const
{
    return server_.isListening();
}

quint16 RoomHost::serverPort() const
{
    return server_.serverPort();
}

// ------------------------------------------------------------------ the room

bool RoomHost::hasJoined(const ClientContext &context) const
{
    if (!context.LoginName.isEmpty())
        return true;
    for (int t = 1; t <= room_.tableCount(); ++t) {
        for (int s = 1; s <= Room::SeatsPerTable; ++s) {
            if (room_.seat(t, s).Connection == context.link)
                return true;
        }
    }
    return false;
}

int RoomHost::connectionCount() const
{
    return server_.connectionCount();
}

int RoomHost::databaseRequestsWaiting() const
{
    return worker_->inFlight();
}

QList<RoomHost::SeatView> RoomHost::seats() const
{
    QList<SeatView> seats;
    for (int t = 1; t <= room_.tableCount(); ++t) {
        for (int s = 1; s <= Room::SeatsPerTable; ++s) {
            const Pack &pack = room_.seat(t, s);
            seats.append({t, s, pack.PlayerName, pack.State, pack.PeerAddress, pack.ShownPoints});
        }
    }
    return seats;
}

void RoomHost::sendOperatorMessage(const QByteArray &text)
{
    RelayHandlers::sendOperatorMessage(room_, text);
}

TrafficRing &RoomHost::keepTrafficList()
{
    // The ring exists before the server starts rendering lines. Later calls return the same ring,
    // and nothing in the host drops it again, so the reference holds as long as the host does.
    if (!observers_.traffic) {
        observers_.traffic = std::make_unique<TrafficRing>();
        server_.setTrafficLines(true);
    }
    return *observers_.traffic;
}

// ------------------------------------------------------- reports to observers

void RoomHost::roomRebuilt(int tableCount, int noPointTables)
{
    observers_.roomRebuilt(tableCount, noPointTables);
}

void RoomHost::seatRenamed(int table, int seat, const QByteArray &name)
{
    observers_.seatRenamed(table, seat, name);
}

void RoomHost::seatsChanged(SeatChange after)
{
    observers_.onlineCountChanged(server_.connectionCount(), after);
}

std::pair<QString, ErrorSource> RoomHost::described(const std::exception &error)
{
    // A data-layer failure carries the driver's text, already without
    // detail lines and secrets.
    if (const auto *databaseError = dynamic_cast<const DatabaseError *>(&error))
        return {databaseError->text(), ErrorSource::Database};
    return {QString::fromUtf8(error.what()), ErrorSource::Room};
}

void RoomHost::report(const QString &text, ErrorSource source, ErrorLevel level)
{
    observers_.failure(text, source, level);
}

void RoomHost::Observers::settingsLoaded()
{
    tellEach(list, &RoomObserver::settingsLoaded);
}

void RoomHost::Observers::roomRebuilt(int tableCount, int noPointTables)
{
    tellEach(list, &RoomObserver::roomRebuilt, tableCount, noPointTables);
}

void RoomHost::Observers::seatRenamed(int table, int seat, const QByteArray &name)
{
    tellEach(list, &RoomObserver::seatRenamed, table, seat, name);
}

void RoomHost::Observers::onlineCountChanged(int connections, SeatChange change)
{
    tellEach(list, &RoomObserver::onlineCountChanged, connections, change);
}

void RoomHost::Observers::connectionsChanged(int connections)
{
    tellEach(list, &RoomObserver::connectionsChanged, connections);
}

void RoomHost::Observers::connectionOpened(const QString &peer, int connections)
{
    tellEach(list, &RoomObserver::connectionOpened, peer, connections);
}

void RoomHost::Observers::connectionClosed(const QString &peer, const QString &cause, int connections)
{
    tellEach(list, &RoomObserver::connectionClosed, peer, cause, connections);
}

void RoomHost::Observers::connectionRefused(const QString &text)
{
    tellEach(list, &RoomObserver::connectionRefused, text);
}

void RoomHost::Observers::acceptingPaused(const QString &text)
{
    tellEach(list, &RoomObserver::acceptingPaused, text);
}

void RoomHost::Observers::acceptingResumed(const QString &text)
{
    tellEach(list, &RoomObserver::acceptingResumed, text);
}

void RoomHost::Observers::listeningStarted(const QHostAddress &address, quint16 port)
{
    tellEach(list, &RoomObserver::listeningStarted, address, port);
}

void RoomHost::Observers::listeningStopped()
{
    tellEach(list, &RoomObserver::listeningStopped);
}

void RoomHost::Observers::trafficLine(const QByteArray &line)
{
    // The handlers' own lines ("0") come here whether a list is kept or not.
    if (!traffic)
        return;
    // Appended before the observers are told, so one that reads trafficList() during the call
    // finds the new line in it.
    traffic->append(line);
    tellEach(list, &RoomObserver::trafficLine, line);
}

void RoomHost::Observers::failure(const QString &text, ErrorSource source, ErrorLevel level)
{
    tellEach(list, &RoomObserver::failure, text, source, level);
}

void RoomHost::Observers::loginAttempted(const QByteArray &name, const QByteArray &peerAddress, LoginResult result)
{
    tellEach(list, &RoomObserver::loginAttempted, name, peerAddress, result);
}
