/*
 * Turns what the host, the wire, the data layer and the operator audit report into Prometheus
 * series, and prints them on request. The constructor makes the families and the children with
 * fixed labels before it registers for events, because the event methods use those pointers
 * without a test. exposition first sets the gauges from the host, then joins the registry's
 * families with the process's own. Settlements written are also counted in a ring of 60 slots, one
 * a second, which must be moved on to the present before it is added to or summed.
 */
#include "metrics/RoomMetrics.h"

#include "data/Statements.h"
#include "room/RoomHost.h"

#include <prometheus/text_serializer.h>

#include <QStringList>

namespace {
using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;
using prometheus::Counter;
using prometheus::Family;

// The reply frames whose first payload byte tells how a request ended:
// "0", "1" or "2" (the account handlers' answers).
constexpr int RegistrationReply = 17;
constexpr int CardLoadReply = 88;
// A command that clients send, so it is matched in frameHandled; the two replies above are matched
// in frameSent.
constexpr int SettlementCommand = 22;

// A two-digit command, "00" to "99", as the wire spells it.
std::string commandLabel(int command)
{
    // 7 gives "07". The command must lie in 0 to 99, since 100 would turn the first character into
    // ':'.
    return {char('0' + command / 10), char('0' + command % 10)};
}

// A frame's command from its digits 5 and 6; -1 for bytes that are no frame.
int commandOf(const QByteArray &frame)
{
    if (frame.size() < 6)
        return -1;
    const char tens = frame[4], ones = frame[5];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9')
        return -1;
    // In "abcd17" the characters '1' and '7' stand at indexes 4 and 5 and give 1 * 10 + 7 = 17, so
    // a result other than -1 lies in 0 to 99.
    return (tens - '0') * 10 + (ones - '0');
}

// The family's series for each of the label's values, in their order.
template <std::size_t N>
std::array<Counter *, N> labelledCounters(Family<Counter> &family, const char *label, const std::array<const char *, N> &values)
{
    // The family owns its counters and does not move them, so the pointers hold as long as the
    // registry does. The order of the values decides which index a caller must use.
    std::array<Counter *, N> counters{};
    for (std::size_t i = 0; i < values.size(); ++i)
        counters[i] = &family.Add({{label, values[i]}});
    return counters;
}
} // namespace

RoomMetrics::RoomMetrics(RoomHost &host, QObject *parent)
    : QObject(parent)
    , host_(host)
    , registry_(std::make_shared<prometheus::Registry>())
{
    auto &registry = *registry_;
    connectionsOpen_ = &BuildGauge().Name("kestravon_connections_open").Help("Client connections open now").Register(registry).Add({});
    accepted_ = &BuildCounter().Name("kestravon_connections_accepted_total").Help("Client connections accepted and greeted").Register(registry).Add({});
    refused_ = &BuildCounter().Name("kestravon_connections_refused_total").Help("Client connections closed at accept by a connection cap").Register(registry).Add({});
    closed_ = &BuildCounter().Name("kestravon_connections_closed_total").Help("Client connections closed, by cause").Register(registry);
    // Made in advance so that a cause that has not occurred shows as 0 and its first increase is
    // visible. The names must equal those closeCauseLabel returns, or a close would open another
    // series.
    for (const char *cause : {"client_closed", "client_left", "reset", "malformed_header", "unsent_bound", "idle", "room_stopped"})
        closed_->Add({{"cause", cause}});

    auto &seats = BuildGauge().Name("kestravon_seats_taken").Help("Seats taken now, by kind of table").Register(registry);
    seatsPoints_ = &seats.Add({{"table_kind", "points"}});
    seatsNoPoints_ = &seats.Add({{"table_kind", "no_points"}});
    listening_ = &BuildGauge().Name("kestravon_listening").Help("1 while the room listens on its game port").Register(registry).Add({});

    // In the order of LoginResult.
    logins_ = labelledCounters(BuildCounter().Name("kestravon_logins_total").Help("Game logins, by result").Register(registry), "result",
                             std::array<const char *, 4>{"accepted", "wrong_password", "unknown_name", "already_seated"});
    // The position is the digit the reply carries, here and for the card loads: code 1 means
    // "created" for an account and "credited" for a card.
    registrations_ = labelledCounters(BuildCounter().Name("kestravon_registrations_total").Help("Account registrations, by result").Register(registry), "result",
                                    std::array<const char *, 3>{"name_taken", "created", "not_written"});
    cardLoads_ = labelledCounters(BuildCounter().Name("kestravon_card_loads_total").Help("Prepaid card loads, by result").Register(registry), "result",
                                std::array<const char *, 3>{"refused", "credited", "no_account"});
    auto &settlements = BuildCounter().Name("kestravon_settlements_total").Help("Hand settlements (command 22) handled, by result").Register(registry);
    settlementsWritten_ = &settlements.Add({{"result", "written"}});
    settlementsFailed_ = &settlements.Add({{"result", "failed"}});
    settlementsLastMinute_ = &BuildGauge().Name("kestravon_settlements_last_minute").Help("Hand settlements written in the last 60 seconds").Register(registry).Add({});
    // Seconds count from this moment, which matches the initial settlementSecond_ of 0.
    clock_.start();

    auto &received = BuildCounter().Name("kestravon_frames_received_total").Help("Client frames handled, by command").Register(registry);
    auto &failures = BuildCounter().Name("kestravon_handler_failures_total").Help("Client frames whose handler failed, by command").Register(registry);
    auto &sent = BuildCounter().Name("kestravon_frames_sent_total").Help("Server frames sent, by command").Register(registry);
    // Makes 300 series, 100 in each family, so that a frame's command is simply an index into the
    // arrays.
    for (int command = 0; command < Commands; ++command) {
        const std::string label = commandLabel(command);
        framesReceived_[command] = &received.Add({{"command", label}});
        handlerFailures_[command] = &failures.Add({{"command", label}});
        framesSent_[command] = &sent.Add({{"command", label}});
    }
    bytesReceived_ = &BuildCounter().Name("kestravon_received_bytes_total").Help("Bytes received from clients").Register(registry).Add({});
    bytesSent_ = &BuildCounter().Name("kestravon_sent_bytes_total").Help("Bytes handed to client connections to send").Register(registry).Add({});

    // The family alone is kept: its children are added when a statement first runs, by
    // statementHistogram.
    statements_ = &BuildHistogram().Name("kestravon_database_statement_duration_seconds").Help("Time of each database statement that ran, by statement").Register(registry);
    databaseFailures_ = &BuildCounter().Name("kestravon_database_failures_total").Help("Database statements that failed, by kind").Register(registry);
    // The same names as in statementFailed, which looks the child up by its label.
    for (const char *kind : {"timeout", "lock", "connection_lost", "other"})
        databaseFailures_->Add({{"kind", kind}});
    reconnects_ = &BuildCounter().Name("kestravon_database_reconnects_total").Help("Database connections opened again after the first").Register(registry).Add({});
    requestsWaiting_ = &BuildGauge().Name("kestravon_database_requests_waiting").Help("Database requests of the handlers asked for and not yet answered").Register(registry).Add({});
    databaseUp_ = &BuildGauge().Name("kestravon_database_up").Help("1 when the database answered its last health check").Register(registry).Add({});

    // Each bound is the upper end of its bucket: a lag of 0.012 s falls in the one up to 0.025,
    // and more than 10 s in the implicit last one.
    loopLag_ = &BuildHistogram().Name("kestravon_event_loop_lag_seconds").Help("How late the room's event loop ran a periodic timer").Register(registry)
                    .Add({}, prometheus::Histogram::BucketBoundaries{0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10});
    trafficLines_ = &BuildCounter().Name("kestravon_traffic_lines_total").Help("Lines of the traffic list").Register(registry).Add({});
    trafficBytes_ = &BuildCounter().Name("kestravon_traffic_bytes_total").Help("Bytes of the traffic list's lines").Register(registry).Add({});
    webRequests_ = &BuildCounter().Name("kestravon_web_requests_total").Help("Requests the web console answered, by status").Register(registry);
    webLoginRefusals_ = &BuildCounter().Name("kestravon_web_login_refusals_total").Help("Web console logins refused").Register(registry).Add({});
    // In the order of OperatorAudit::Kind.
    operatorChanges_ = labelledCounters(
        BuildCounter().Name("kestravon_operator_changes_total").Help("Audited operator changes this room committed, by kind").Register(registry),
        "kind",
        std::array<const char *, OperatorAudit::Kinds>{"credit", "debit", "transfer", "player_password", "administrator_password",
                                                       "parameters", "tables", "cards_issued", "cards_voided", "account_added",
                                                       "account_removed"});

    // Registration comes last, because from here on events may reach the methods that use the
    // pointers set above.
    host_.addObserver(*this);
    host_.protocolServer().setWireMeter(this);
    host_.setStatementMeter(this);
    connect(&host_.protocolServer(), &ProtocolServer::connectionRefused, this, [this] { refused_->Increment(); });
    // The listener holds a bare this and indexes by the kind's value, so the labels above must
    // follow the enum's order.
    OperatorAudit::setChangeListener(this, [this](OperatorAudit::Kind kind) { operatorChanges_[std::size_t(kind)]->Increment(); });
}

RoomMetrics::~RoomMetrics()
{
    // These registrations hold plain pointers to this object and must be withdrawn by hand; the
    // signal connection to ProtocolServer ends with the QObject.
    OperatorAudit::setChangeListener(nullptr, {});
    host_.setStatementMeter(nullptr);
    host_.protocolServer().setWireMeter(nullptr);
    host_.removeObserver(*this);
}

std::string RoomMetrics::exposition()
{
    // Must come before Collect, which copies the values as they stand.
    refreshGauges();
    std::vector<prometheus::MetricFamily> families = registry_->Collect();
    // process_ is not registered with the registry, so its families are appended here.
    for (prometheus::MetricFamily &family : process_.Collect())
        families.push_back(std::move(family));
    return prometheus::TextSerializer().Serialize(families);
}

void RoomMetrics::refreshGauges()
{
    connectionsOpen_->Set(host_.connectionCount());
    requestsWaiting_->Set(host_.databaseRequestsWaiting());
    listening_->Set(host_.isListening() ? 1 : 0);
    int points = 0, noPoints = 0;
    for (const RoomHost::SeatView &seat : host_.seats()) {
        // Whatever state is not Free counts as taken.
        if (seat.state == SeatState::Free)
            continue;
        ++(host_.room().isNoPointTable(seat.table) ? noPoints : points);
    }
    seatsPoints_->Set(points);
    seatsNoPoints_->Set(noPoints);
    // Without this, a room with no new settlements would go on showing the old ones, since
    // otherwise only a written settlement moves the window.
    advanceSettlementWindow();
    int lastMinute = 0;
    for (int count : settlementsBySecond_)
        lastMinute += count;
    settlementsLastMinute_->Set(lastMinute);
}

void RoomMetrics::advanceSettlementWindow()
{
    const qint64 now = clock_.elapsed() / 1000;
    // Clears the slots of the seconds gone by since the last call. From second 58 to 61 there are
    // 3 steps, which empty slots 59, 0 and 1. After a pause of 500 seconds the limit of 60 empties
    // each slot once, and within the same second nothing is cleared.
    const qint64 steps = std::min<qint64>(now - settlementSecond_, qint64(settlementsBySecond_.size()));
    for (qint64 step = 1; step <= steps; ++step)
        settlementsBySecond_[std::size_t((settlementSecond_ + step) % qint64(settlementsBySecond_.size()))] = 0;
    settlementSecond_ = now;
}

void RoomMetrics::databaseChecked(bool answered)
{
    databaseUp_->Set(answered ? 1 : 0);
}

void RoomMetrics::loopLag(double seconds)
{
    loopLag_->Observe(seconds);
}

void RoomMetrics::webAnswered(int status)
{
    // Add returns the existing child when the labels are known, so a status gets its series at its
    // first answer and the same one afterwards.
    webRequests_->Add({{"status", std::to_string(status)}}).Increment();
}

void RoomMetrics::webLoginRefused()
{
    webLoginRefusals_->Increment();
}

void RoomMetrics::connectionOpened(const QString &, int)
{
    accepted_->Increment();
}

std::string RoomMetrics::closeCauseLabel(const QString &cause)
{
    // The causes ClientLink and ProtocolServer give; whatever else is the
    // socket's own error text, a connection reset or broken.
    static const std::pair<const char *, const char *> known[] = {
        {"closed by the client", "client_closed"},
        {"the client left", "client_left"},
        {"a malformed frame", "malformed_header"},
        {"more than ", "unsent_bound"},
        {"no complete frame for", "idle"},
        {"the room stopped", "room_stopped"},
    };
    // Compared by prefix because a cause may go on with details: whatever follows "more than "
    // leads to "unsent_bound".
    for (const auto &[prefix, label] : known) {
        if (cause.startsWith(QLatin1String(prefix)))
            return label;
    }
    // Unknown text ends up under this one label, so the number of series stays fixed and the
    // socket's wording does not reach the figures.
    return "reset";
}

void RoomMetrics::connectionClosed(const QString &, const QString &cause, int)
{
    closed_->Add({{"cause", closeCauseLabel(cause)}}).Increment();
}

void RoomMetrics::connectionsChanged(int connections)
{
    lastConnections_ = connections;
}

void RoomMetrics::listeningStopped()
{
    // With 3 connections last told, "room_stopped" grows by 3, and the reset makes a repeated call
    // add 0. The count must date from before the stop: a connectionsChanged(0) told ahead of this
    // call would leave nothing to add.
    closed_->Add({{"cause", "room_stopped"}}).Increment(lastConnections_);
    lastConnections_ = 0;
}

void RoomMetrics::trafficLine(const QByteArray &line)
{
    trafficLines_->Increment();
    trafficBytes_->Increment(double(line.size()));
}

void RoomMetrics::loginAttempted(const QByteArray &, const QByteArray &, LoginResult result)
{
    // The result's value is the index, so the four labels given in the constructor must follow
    // LoginResult.
    logins_[std::size_t(result)]->Increment();
}

void RoomMetrics::chunkReceived(qsizetype bytes)
{
    bytesReceived_->Increment(double(bytes));
}

void RoomMetrics::frameHandled(int command, bool failed, bool wentToDatabase)
{
    // A command outside 0 to 99 has no counter, and neither the frame nor its failure is counted.
    if (command < 0 || command >= Commands)
        return;
    framesReceived_[command]->Increment();
    if (failed)
        handlerFailures_[command]->Increment();
    // A failed settlement counts here as well as in the handler failures. One that succeeded
    // without going to the database wrote nothing and counts as neither written nor failed.
    if (command == SettlementCommand && failed) {
        settlementsFailed_->Increment();
    } else if (command == SettlementCommand && wentToDatabase) {
        settlementsWritten_->Increment();
        // Moving the window first makes settlementSecond_ the present second and empties its slot
        // if it held an older count: second 125 uses slot 125 % 60 = 5.
        advanceSettlementWindow();
        ++settlementsBySecond_[std::size_t(settlementSecond_ % qint64(settlementsBySecond_.size()))];
    }
}

void RoomMetrics::frameSent(const QByteArray &frame)
{
    // Bytes are counted before the frame is looked at, so data without a readable command still
    // adds to the total.
    bytesSent_->Increment(double(frame.size()));
    const int command = commandOf(frame);
    if (command < 0)
        return;
    framesSent_[command]->Increment();
    // The byte after the command, at index 6, is the result: '1' gives 1. A frame that ends before
    // it gives -1, and that or a value above 2 leaves the result counters alone.
    const int code = frame.size() > 6 ? frame[6] - '0' : -1;
    if (code < 0 || code > 2)
        return;
    if (command == RegistrationReply)
        registrations_[code]->Increment();
    else if (command == CardLoadReply)
        cardLoads_[code]->Increment();
}

const prometheus::Histogram::BucketBoundaries &RoomMetrics::statementBuckets()
{
    // One set of bounds for every statement, so their histograms can be added up. A time of 0.003
    // s falls in the bucket up to 0.005.
    static const prometheus::Histogram::BucketBoundaries bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                                0.05,   0.1,   0.25,   0.5,   1,    2.5, 5};
    return bounds;
}

prometheus::Histogram &RoomMetrics::statementHistogram(const QString &sql)
{
    // The hash holds pointers to histograms that statements_ owns, hence the double dereference.
    // Later runs of the same text end here without searching the files.
    if (const auto known = statementBySql_.constFind(sql); known != statementBySql_.cend())
        return **known;
    // First sight of this text: once per statement the room has. A
    // statement written with its store has no file, and no name of its own.
    std::string name = "unnamed";
    const Database::Dialect dialect = host_.database().dialect();
    // A file may hold several statements, and the first file that contains this exact text gives
    // the name.
    for (const QString &file : Statements::names(dialect)) {
        if (Statements::all(dialect, file).contains(sql)) {
            name = file.toStdString();
            break;
        }
    }
    // Texts from the same file, and likewise those without one, share a histogram, since Add
    // returns the existing child for equal labels. The unnamed ones are remembered too, so their
    // search is not repeated.
    prometheus::Histogram &histogram = statements_->Add({{"statement", name}}, statementBuckets());
    statementBySql_.insert(sql, &histogram);
    return histogram;
}

void RoomMetrics::statementRan(const QString &sql, double seconds)
{
    statementHistogram(sql).Observe(seconds);
}

void RoomMetrics::statementFailed(const QString &, Failure failure)
{
    // Indexed by the value of Failure, so the order must be that of the enum.
    static const char *const kinds[] = {"timeout", "lock", "connection_lost", "other"};
    databaseFailures_->Add({{"kind", kinds[int(failure)]}}).Increment();
}

void RoomMetrics::reconnected()
{
    reconnects_->Increment();
}
