#pragma once
// The room without a window: it owns the working directory's info.ini
// configuration, the database with the query object of the handlers'
// inline worker, the database worker, the operator's desk, the room's
// settings (the SYSINI row of its port), the seat registry, the command
// table with every message handler installed, and the listening server.
// The windowed program, the headless program and the tests build one and
// call its operations; what happens in the room reaches every RoomObserver
// added to it.
//
// Flow is one way: the wire (ProtocolServer) hands frames up to the
// handlers, the handlers go down to the stores; the host listens to the
// server's signals and the registry's events and tells the observers.
// Everything runs on the thread that made the host, except the statements
// of the handlers, of the operator and of the start-up: they run on the
// lanes of the database worker, with connections of their own (DatabaseRequests tells how a
// handler waits, OperatorDesk how a view does).

#include "common/RoomConfig.h"
#include "common/ServerSettings.h"
#include "operations/OperatorDesk.h"
#include "operations/SettingsOperations.h"
#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/ProtocolServer.h"
#include "protocol/TrafficRing.h"
#include "room/DatabaseRequests.h"
#include "room/FailureBurst.h"
#include "room/Room.h"
#include "room/RoomObserver.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class Database;
class StatementMeter;
class HostResolver;
class QueryObject;

struct RoomHostOptions
{
    // The room's configuration; its [DB] names the database.
    QString iniPath = QStringLiteral("./info.ini");
    // Where the room listens: every interface unless told otherwise.
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
    // A client with more than this many bytes unsent is cut off.
    qint64 unsentLimit = ClientLink::DefaultUnsentLimit;
    // The handlers' statements on the room's own thread and connection, each
    // answered before the handler returns: one order for the session fuzzer
    // and the tests that need it. Otherwise they run on the database
    // worker's threads and connections.
    bool databaseInline = false;
    // How long a statement may wait for a lock or run; zero keeps the
    // configured bound. Tests that hold a lock on purpose wait longer.
    std::chrono::milliseconds statementWait{0};
};

class RoomHost : public QObject, private SeatEvents
{
    Q_OBJECT

public:
    using Options = RoomHostOptions;

    // One seat as the views see it.
    struct SeatView
    {
        int table = 0;
        int seat = 0;
        // GBK bytes; "<空位>" for a free seat.
        QByteArray name;
        SeatState state = SeatState::Free;
        // Dotted decimal; empty for a free seat.
        QByteArray peerAddress;
        // What the table's last seat list showed for the seat.
        QByteArray shownPoints;
    };

    // Reads info.ini and prepares the database (opened by the first
    // statement); nothing is loaded and nothing listens yet. The resolver
    // names each client's host for the traffic list; it must outlive the
    // host.
    explicit RoomHost(HostResolver &resolver, const Options &options = Options(), QObject *parent = nullptr);
    ~RoomHost() override;

    // Observers are not owned; one must be removed before it is destroyed
    // (or outlive the host).
    void addObserver(RoomObserver &observer);
    void removeObserver(RoomObserver &observer);

    // ------------------------------------------------------------ start-up

    // The configuration as read. configError() is empty when [DB] names a
    // database that can be opened; otherwise every statement is refused with
    // that text: the windowed program shows it and goes on, the headless one
    // stops there.
    const RoomConfig &config() const { return config_; }
    QString configError() const { return config_.configError; }
    // The port of info.ini [SYS] PORT, which also selects the SYSINI row.
    const qint64 &port() const { return config_.port; }

    // Reports the keys of info.ini it ignores and a missing GBK converter,
    // then asks the database worker for the SYSINI row of the port and
    // returns: the room's thread goes on meanwhile, and no statement of the
    // start-up runs on it. Once the answer is in, settingsLoaded() reaches
    // the observers (when the name and texts were read), the switches are
    // taken, and done(loaded) is called: inline, before loadSettings()
    // returns. Loaded is false when the load failed (the failure was
    // reported: a configuration error is the text the database refuses it
    // with); the fields read stand. False as well, reported as an error,
    // when the room cannot work: the port has no row, a field of the row
    // lies outside what the frames and the settlement can carry
    // (ServerSettings::fault), or this program may not write the database.
    void loadSettings(std::function<void(bool loaded)> done);
    // The first activation, once loadSettings() answered: builds the room,
    // then listens when SYS2 is on and loadSettings() did not refuse the
    // room. False only when SYS2 asked for listening and it failed.
    bool activate();

    // ------------------------------------------------------------ run control

    // Frees every seat and tells the observers of the new tree; closes no
    // connection. TABLES above five (a row the room refused)
    // opens five tables.
    void buildRoom();
    // Listens on the configured address and port; the failure is reported
    // (and false returned) when it cannot, or when the row loaded is one no
    // room can run with.
    bool startListening();
    // Stops accepting, closes every client connection gracefully (what is
    // queued still goes out, bounded by ClientLink::CloseTimeoutMs) and
    // rebuilds the room.
    void stopListening();
    // Calls done once every connection that stopListening() closed has gone
    // (at once when none is left) and the database requests in flight have
    // finished; those still unfinished after DrainMs are reported, and done
    // is called without them.
    void whenStopped(std::function<void()> done);
    static constexpr int DrainMs = ClientLink::CloseTimeoutMs;
    bool isListening() const;
    // The port listened on (the one chosen for port 0); 0 when not listening.
    quint16 serverPort() const;

    // --------------------------------------------------------------- the room

    // Open client connections, not counting those closing or asked to close.
    int connectionCount() const;
    // Database requests of the handlers asked for and not yet answered: at
    // most one per connection.
    int databaseRequestsWaiting() const;
    // Every seat of the tables in use, table by table, seats 1 to 4.
    QList<SeatView> seats() const;
    // "00" + the text (GBK bytes) to every seated player.
    void sendOperatorMessage(const QByteArray &text);

    // The traffic list, made by the first call: from then on every received
    // chunk renders its line, which joins the list and reaches every
    // observer's trafficLine(). Until a view asks for it (the window, the
    // web console) there is no list and no line is rendered at all.
    TrafficRing &keepTrafficList();
    // The list, or null while none is kept.
    const TrafficRing *trafficList() const { return observers_.traffic.get(); }

    // The room's settings: loaded by loadSettings(); the console changes the
    // switches and parameters it saves.
    ServerSettings &settings() { return settings_; }
    const ServerSettings &settings() const { return settings_; }

    // The operator's desk, through which every view reaches the room's
    // records: its jobs run on the database worker, on the query object
    // "Query", and are counted among the requests a stop waits for.
    OperatorDesk &desk() { return desk_; }
    // The database of the inline worker, for the session fuzzer and the
    // tests and benchmarks that reach below the operations (the figures read
    // its dialect). With the worker's lanes nothing of the room opens it.
    Database &database() { return *database_; }
    // The database worker, for the room's own upkeep beside the requests
    // (the health check, DatabaseWorker::submitHousekeeping).
    DatabaseWorker &worker() { return *worker_; }
    // The meter of every statement the room runs: the desk's and the
    // handlers' on the database worker.
    void setStatementMeter(StatementMeter *meter);

    // The parts, for tests and benchmarks that reach below the operations.
    Room &room() { return room_; }
    const Room &room() const { return room_; }
    Dispatcher &dispatcher() { return dispatcher_; }
    ProtocolServer &protocolServer() { return server_; }

private:
    // SeatEvents: the registry's changes go on to the observers.
    void roomRebuilt(int tableCount, int noPointTables) override;
    void seatRenamed(int table, int seat, const QByteArray &name) override;
    void seatsChanged(SeatChange after) override;

    void installHandlers();
    void drainDatabase(const std::function<void()> &done);
    // The identities of writes older than a day leave KPWRITES, on the
    // worker, while the room listens.
    void pruneWriteIdentities();
    // Logged in on the connection, or holding a seat: it is a player.
    bool hasJoined(const ClientContext &context) const;
    void takeRoomTexts();
    // False, reported as an error, when the loaded row is one no room can
    // run with.
    bool carried();
    // Takes what the start-up read on the lane; false as loadSettings()
    // answers it.
    bool tookSettings(const SettingsOperations::StartRead &read);
    static void rethrown(const std::exception_ptr &failure);
    // Runs a step of the start-up; false when it failed, which is reported
    // as an error.
    bool attempt(const std::function<void()> &step);
    void report(const QString &text, ErrorSource source, ErrorLevel level = ErrorLevel::Warning);
    void warnOfDatabase(const QString &text);
    // The failure's text (the driver's for the data layer) and its source.
    static std::pair<QString, ErrorSource> described(const std::exception &error);

    // Passes every call on to the observers added to the host.
    class Observers : public RoomObserver
    {
    public:
        std::vector<RoomObserver *> list;
        // Kept once a view asks; traffic lines go nowhere until then.
        std::unique_ptr<TrafficRing> traffic;

        void settingsLoaded() override;
        void roomRebuilt(int tableCount, int noPointTables) override;
        void seatRenamed(int table, int seat, const QByteArray &name) override;
        void onlineCountChanged(int connections, SeatChange change) override;
        void connectionsChanged(int connections) override;
        void connectionOpened(const QString &peer, int connections) override;
        void connectionClosed(const QString &peer, const QString &cause, int connections) override;
        void connectionRefused(const QString &text) override;
        void acceptingPaused(const QString &text) override;
        void acceptingResumed(const QString &text) override;
        void listeningStarted(const QHostAddress &address, quint16 port) override;
        void listeningStopped() override;
        void trafficLine(const QByteArray &line) override;
        void failure(const QString &text, ErrorSource source, ErrorLevel level) override;
        void loginAttempted(const QByteArray &name, const QByteArray &peerAddress, LoginResult result) override;
    };

    Observers observers_;
    RoomConfig config_;
    // The room's directory, for the commands a refusal names.
    QString roomDir_;
    // Set when loadSettings() found the room unable to work: the window stays
    // up with the error, but the room does not start listening by itself.
    bool refused_ = false;
    // The field of the loaded row that no room can run with.
    std::optional<ServerSettings::Fault> uncarried_;
    QHostAddress listenAddress_;
    std::unique_ptr<Database> database_;
    // The host's own connection serves the inline worker only (and the
    // tests and benchmarks below the operations, through database()); with
    // the worker's lanes it opens no connection.
    std::unique_ptr<QueryObject> adoQuery_;
    ServerSettings settings_;
    Room room_;
    Dispatcher dispatcher_;
    ProtocolServer server_;
    // After the server: it goes first, with the answers it still holds.
    std::unique_ptr<DatabaseWorker> worker_;
    DatabaseRequests requests_;
    // The views' requests, on the same worker as the handlers'.
    OperatorDesk desk_;
    Room::Vacated vacancyNotice_;
    // The handlers' failures, told once per burst.
    FailureBurst failures_;
    // Connections refused at a cap, told once per burst of each text.
    FailureBurst refusals_;
    QTimer pruning_;
    static constexpr int PruneEveryMs = 10 * 60 * 1000;
};
