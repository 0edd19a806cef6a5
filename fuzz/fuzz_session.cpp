// libFuzzer target over whole sessions: four clients at once talk to a real
// room (RoomHost with every handler, its ProtocolServer and Room) over an
// in-memory SQLite database with accounts and prepaid cards; table 1 counts
// no points, tables 2 to 4 do. Each client is one end of a socket pair
// whose other end the server serves like any accepted connection, so every
// byte takes the real path: greeting, receive loop, cutter, dispatcher,
// handlers, stores, replies, closes and the seats they free.
//
// An input is lines separated by "\n". A line's first byte names a client
// (its value modulo 4, so "0" to "3" read well); the rest of the line is
// "." (the client closes its end) or one chunk the client sends. A client
// that is not connected connects first and is greeted. Chunks are where
// TCP cuts: a frame may span lines, a line may hold several frames.
//
// Every frame the room hands to a handler passes a tap first: it must be the
// next frame of what that client sent, cut here by the length digits. The
// tap works out, from the room's seats and the fuzzer's own reading of the
// database, what the frame must bring about, and once the handler has
// returned it records what each client is owed: the login reply (the
// balance of the account whose stored password matches, or "0", or "2"
// for a name seated once), the card reply (the points of a good card named
// in the frame, credited to the account that sent it), the seat lists
// (the table's seats as the room now holds them, with the balances
// replies have stated), the start of a hand and the chat line (what the
// sender sent). A ledger follows every account's balance and share through
// the replies and the settlements' rules.
//
// After every line, once the room has handled all it was sent: every frame
// each client received is well formed (the greeting first, then frames of
// the commands the room sends, each payload in its shape), each of the
// frames above is exactly the one owed next and every one owed to an open
// connection has arrived, no seat is held by a connection that has closed.
// After every input, once every client has closed: every seat is free and
// every connection gone, a fresh client gets the greeting and an empty
// table list, every account's balance and share in the database are the
// ledger's, and every card is marked used exactly when it was used before
// or credited in this input. A handler's failure other than one a client's
// bytes explain is a fault too. The database is restored before each
// input, so an input always meets the same room.
//
// With KP_FUZZ_TRACE set, every chunk sent and every frame received is
// printed, to read a found input as a session.

#include "common/DecimalInteger.h"
#include "common/EventLoop.h"
#include "common/Gbk.h"
#include "common/ServerSettings.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/Frame.h"
#include "protocol/FrameCutter.h"
#include "protocol/HostResolver.h"
#include "protocol/PayloadFields.h"
#include "room/RoomHost.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <memory>

namespace {

constexpr int ClientCount = 4;
// Selects the SYSINI row only: nothing listens.
constexpr qint64 Port = 2301;
constexpr int TableCount = 4;
const QByteArray Counts = QByteArrayLiteral("10");

struct Account
{
    const char16_t *name;
    const char16_t *password;
    qint64 counts;
};
// Balances near both ends of 32 bits, so that settlements and cards can try
// to leave them.
constexpr Account Accounts[] = {
    {u"alice", u"rose", 1000},          {u"bob", u"tulip", 1000}, {u"carol", u"iris", 2147483000},
    {u"dave", u"lily", -2147483000},    {u"张三", u"mima", 500},
};

struct Card
{
    const char16_t *id;
    const char16_t *password;
    qint64 points;
    int marker;
};
// Cards good and bad: used, worth nothing, worth less than nothing, one
// that takes an account to the top of 32 bits.
constexpr Card Cards[] = {
    {u"CARD100", u"a1", 100, 0}, {u"card250", u"b2", 250, 0}, {u"MAX", u"max", 2147483647, 0},
    {u"卡七", u"q7", 7, 0},      {u"USED", u"c3", 300, 1},    {u"ZERO", u"z", 0, 0},
    {u"NEG", u"n", -40, 0},
};

// The detail on one line, its bytes beyond printable ASCII as "%XX".
[[noreturn]] void fault(const char *what, const QByteArray &detail = {})
{
    const QByteArray shown = detail.toPercentEncoding(" ;*<>:/").left(600);
    std::fprintf(stderr, "fuzz_session: %s%s%s\n", what, detail.isEmpty() ? "" : ": ", shown.constData());
    std::abort();
}

ServerSettings roomSettings()
{
    ServerSettings settings;
    settings.TABLES = TableCount;
    settings.BONUS = 5;
    settings.COUNTS = Counts.toInt();
    settings.NOPOINT = 1;
    settings.PLAYROOM = QStringLiteral("模糊测试");
    return settings;
}

// Client peers have no names here; the traffic line goes without one.
class NoNames : public HostResolver
{
public:
    void lookup(const QHostAddress &, QObject *, std::function<void(const QByteArray &)>) override {}
};

// A handler may fail on what a client sent (a balance that is no number,
// text that is not GBK, a change beyond 32 bits); any other failure is a
// fault of the room.
class FailureJudge : public RoomObserver
{
public:
    void errorText(const QString &text, ErrorSource) override
    {
        for (const char *expected : {" is not a decimal integer", "is not valid GBK text", "that GBK cannot hold",
                                     "would lie outside 32 bits"})
            if (text.contains(QLatin1String(expected)))
                return;
        fault("a handler failed unexpectedly", text.toUtf8());
    }
};

sqlite3 *sqliteHandle(Database &database)
{
    const QVariant handle = database.connection().driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        fault("the room's database is not SQLite");
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// The main database becomes an in-memory copy of the image.
void loadImage(sqlite3 *db, const QByteArray &image)
{
    const auto size = static_cast<sqlite3_int64>(image.size());
    auto *copy = static_cast<unsigned char *>(sqlite3_malloc64(static_cast<sqlite3_uint64>(std::max<sqlite3_int64>(size, 1))));
    if (!copy)
        fault("out of memory for the database image");
    std::memcpy(copy, image.constData(), static_cast<size_t>(size));
    if (sqlite3_deserialize(db, "main", copy, size, size, SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE)
        != SQLITE_OK)
        fault("the database image cannot be loaded", sqlite3_errmsg(db));
}

QByteArray imageOf(sqlite3 *db)
{
    sqlite3_int64 size = 0;
    unsigned char *bytes = sqlite3_serialize(db, "main", &size, 0);
    if (!bytes)
        fault("the database cannot be copied", sqlite3_errmsg(db));
    QByteArray image(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    sqlite3_free(bytes);
    return image;
}

std::optional<int> digits(QByteArrayView text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isSeatDigit(QByteArrayView payload)
{
    return payload.size() == 1 && payload[0] >= '1' && payload[0] <= '4';
}

bool isResultCode(QByteArrayView payload)
{
    return payload == "0" || payload == "1" || payload == "2";
}

// Name-and-semicolon lists (table lists, profiles): at least that many
// fields, the last one closed.
bool isFieldList(QByteArrayView payload, qsizetype fields)
{
    return payload.endsWith(';') && payload.count(';') >= fields;
}

bool within32Bits(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

// Names, card numbers and account passwords are compared the way the
// database compares them: Latin letters without their case.
QString caseless(const QString &text)
{
    QString folded = text;
    for (QChar &c : folded)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return folded;
}

// The fee of a gain: BONUS percent of it, halves to the even neighbour.
qint64 settlementFee(qint64 gain, qint64 percent)
{
    if (gain <= 0)
        return 0;
    const qint64 hundredths = gain * percent;
    qint64 fee = hundredths / 100;
    const qint64 rest = hundredths % 100;
    if (rest > 50 || (rest == 50 && fee % 2 == 1))
        ++fee;
    return fee;
}

// The database as the fuzzer reads it itself, through SQLite's API rather
// than the room's stores: every row of one statement, each column as text.
QList<QStringList> rowsOf(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fault("the fuzzer's own query fails", sqlite3_errmsg(db));
    QList<QStringList> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QStringList row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            // By length: a client's text may hold NUL bytes.
            row += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                     sqlite3_column_bytes(statement, column));
        rows += row;
    }
    sqlite3_finalize(statement);
    return rows;
}

struct Balance
{
    qint64 counts = 0;
    qint64 bonus = 0;
    bool operator==(const Balance &) const = default;
};

struct StoredAccount
{
    QString password;
    Balance balance;
};

struct StoredCard
{
    QString password;
    qint64 points = 0;
    qint64 marker = 0;
};

// By name without case, as the database finds them.
QHash<QString, StoredAccount> storedAccounts(sqlite3 *db)
{
    QHash<QString, StoredAccount> accounts;
    for (const QStringList &row : rowsOf(db, "SELECT Name, Pswd, Counts, Bonus FROM USERDATA"))
        accounts.insert(caseless(row[0]), {row[1], {row[2].toLongLong(), row[3].toLongLong()}});
    return accounts;
}

QHash<QString, StoredCard> storedCards(sqlite3 *db)
{
    QHash<QString, StoredCard> cards;
    for (const QStringList &row : rowsOf(db, "SELECT CARDID, PASSWD, NUMBER, MARKER FROM APPEND"))
        cards.insert(caseless(row[0]), {row[1], row[2].toLongLong(), row[3].toLongLong()});
    return cards;
}

struct Client
{
    // The client's end of the pair; -1 when not connected.
    int fd = -1;
    // The server's link of this connection.
    const ClientLink *link = nullptr;
    bool greeted = false;
    QByteArray unread;
    QByteArray lastFrame;
    // Seat lists, starts of a hand, chat lines, login and card replies the
    // link is owed, in the order the room sends them.
    std::deque<QByteArray> owed;
};

struct HeldSeat
{
    int table = 0;
    int seat = 0;
    SeatState state = SeatState::Free;
    QByteArray name;
};

// What the fuzzer keeps for one link the server made this input.
struct Peer
{
    bool open = true;
    // What the client sent that the room has not yet handed to a handler.
    QByteArray sent;
    // The seats the link held when it closed, with their states.
    QList<HeldSeat> heldAtClose;
    // The name of its last accepted login, as sent.
    std::optional<QByteArray> loginName;
};

// The commands whose frames are owed exactly; the rest are checked for shape.
bool isOwedCommand(int command)
{
    return command == 1 || command == 5 || command == 14 || command == 16 || command == 88;
}

class Session
{
public:
    Session();
    void run(QByteArrayView input);

private:
    void step(QByteArrayView line);
    void connectClient(Client &client);
    void closeClient(Client &client);
    void send(Client &client, QByteArrayView chunk);
    // Runs the event loop until the room has nothing left to do and every
    // client has read what it was sent.
    void settle();
    bool drain(Client &client);
    void takeFrames(Client &client);
    void checkFrame(Client &client, QByteArrayView frame);
    void checkSeats() const;
    void checkOwedArrived() const;
    void checkEmptyRoom();
    void probe();
    void checkDatabase();
    void trace(const Client &client, const char *direction, QByteArrayView bytes) const;

    // The tap in front of every handler.
    void handle(ClientContext &sender, const ClientFrame &frame);
    void checkAsSent(Peer &peer, const ClientFrame &frame);
    // What must follow once the handler has returned; nothing when the
    // frame changes nothing that is followed here.
    std::function<void()> expectation(ClientContext &sender, const ClientFrame &frame);
    std::function<void()> expectLogin(ClientLink *link, const ClientFrame &frame);
    std::function<void()> expectCard(ClientLink *link, const ClientFrame &frame);
    std::function<void()> expectRegistration(const ClientFrame &frame);
    std::function<void()> expectSettlement(const ClientFrame &frame, const QByteArray &name, bool duringHand);
    void oweToTable(int table, const QByteArray &frame);
    void owe(const ClientLink *link, const QByteArray &frame);
    // The names come from nameAt(seat).
    QByteArray seatList(const std::function<QByteArray(int)> &nameAt, bool withBalances) const;
    QByteArray roomSeatList(int table, bool withBalances) const;
    bool isOwnSeat(const ClientContext &sender, const ClientFrame &frame) const;
    // The seat lists a closed link's seats leave behind, one per seat freed
    // between hands, each while the link's later seats are still held.
    void oweVacancyLists(const ClientLink *link);
    std::optional<Balance> ledgerBalance(const QByteArray &name) const;

    const bool tracing_ = qEnvironmentVariableIsSet("KP_FUZZ_TRACE");
    QTemporaryDir dir_;
    NoNames resolver_;
    FailureJudge judge_;
    std::unique_ptr<RoomHost> host_;
    // The room's own handlers, behind the tap.
    Dispatcher handlers_;
    sqlite3 *db_ = nullptr;
    QByteArray image_;
    std::array<Client, ClientCount> clients_;
    // Every link the server made this input, while it exists.
    QHash<const ClientLink *, Peer> peers_;
    // Every account's balance and share by name without case.
    QHash<QString, Balance> ledger_;
    // Cards credited this input, by number without case.
    QSet<QString> credited_;
    std::array<char, 65536> buffer_;
};

Session::Session()
{
    // The room's files lie in a directory of their own; the working
    // directory stays libFuzzer's, where the corpus paths are relative.
    QFile ini(dir_.filePath(QStringLiteral("info.ini")));
    QFile database(dir_.filePath(QStringLiteral("kpdb.dat")));
    if (!dir_.isValid() || !ini.open(QIODevice::WriteOnly) || !database.open(QIODevice::WriteOnly))
        fault("the room's files cannot be written");
    ini.write("[SYS]\nPORT=" + QByteArray::number(Port) + "\n[DB]\nDatabase=" + database.fileName().toUtf8() + "\n");
    ini.close();

    RoomHost::Options options;
    options.iniPath = dir_.filePath(QStringLiteral("info.ini"));
    // One order for every run of an input: each statement answers before
    // its handler returns, on the connection whose file the image replaces.
    options.databaseInline = true;
    host_ = std::make_unique<RoomHost>(resolver_, options);
    host_->addObserver(judge_);
    db_ = sqliteHandle(host_->database());
    loadImage(db_, {});
    Schema::createMissing(host_->database());
    QueryObject seed(host_->database(), QStringLiteral("Seed"));
    RoomStore(seed).insert(Port, roomSettings());
    for (const Account &account : Accounts)
        seed.execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, Sex, Age, Email, Oicq, Tel, "
                                    "Handset) VALUES (?, ?, ?, 'f', '30', 'e@x', '1', '2', '3')"),
                     {QString::fromUtf16(account.name), QString::fromUtf16(account.password), account.counts});
    for (const Card &card : Cards)
        seed.execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES (?, ?, ?, ?)"),
                     {QString::fromUtf16(card.id), QString::fromUtf16(card.password), card.points, card.marker});
    // Inline, the answer comes before loadSettings() returns.
    bool loaded = false;
    host_->loadSettings([&loaded](bool answer) { loaded = answer; });
    if (!loaded)
        fault("the room's settings do not load");
    host_->buildRoom();
    image_ = imageOf(db_);

    // Every command passes the tap, those without a handler too.
    handlers_ = host_->dispatcher();
    for (int command = 0; command <= 99; ++command)
        host_->dispatcher().add(command,
                                [this](ClientContext &sender, const ClientFrame &frame) { handle(sender, frame); });
    // Connected after the host's own: the room has freed the seats.
    QObject::connect(&host_->protocolServer(), &ProtocolServer::linkClosed,
                     [this](ClientLink *link) { oweVacancyLists(link); });
}

void Session::run(QByteArrayView input)
{
    loadImage(db_, image_);
    credited_.clear();
    ledger_.clear();
    for (const Account &account : Accounts)
        ledger_.insert(caseless(QString::fromUtf16(account.name)), {account.counts, 0});
    while (!input.isEmpty()) {
        const qsizetype end = input.indexOf('\n');
        step(end < 0 ? input : input.first(end));
        input = end < 0 ? QByteArrayView() : input.sliced(end + 1);
        settle();
        checkSeats();
        checkOwedArrived();
    }
    for (Client &client : clients_)
        closeClient(client);
    settle();
    checkEmptyRoom();
    probe();
    checkDatabase();
}

void Session::step(QByteArrayView line)
{
    if (line.isEmpty())
        return;
    Client &client = clients_[static_cast<unsigned char>(line[0]) % ClientCount];
    const QByteArrayView rest = line.sliced(1);
    if (rest == ".") {
        closeClient(client);
        return;
    }
    if (client.fd < 0)
        connectClient(client);
    send(client, rest);
}

void Session::connectClient(Client &client)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        fault("socketpair", std::strerror(errno));
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(ends[1]))
        fault("the server's end of the pair", socket->errorString().toUtf8());
    host_->protocolServer().ServerSocketClientConnect(socket);
    const auto *link = qobject_cast<const ClientLink *>(socket->parent());
    if (!link)
        fault("the server did not take the connection");
    peers_.insert(link, Peer());
    // Before the room frees the link's seats: which it held, and how.
    QObject::connect(link, &ClientLink::closed, [this](ClientLink *closed) {
        Peer &peer = peers_[closed];
        peer.open = false;
        for (int t = 1; t <= host_->room().tableCount(); ++t)
            for (int s = 1; s <= Room::SeatsPerTable; ++s)
                if (const Pack &pack = host_->room().seat(t, s); pack.occupied() && pack.Connection == closed)
                    peer.heldAtClose.append({t, s, pack.State, pack.PlayerName});
    });
    QObject::connect(link, &QObject::destroyed, [this, link] { peers_.remove(link); });
    client = Client();
    client.fd = ends[0];
    client.link = link;
}

void Session::closeClient(Client &client)
{
    if (client.fd < 0)
        return;
    ::close(client.fd);
    client.fd = -1;
}

void Session::trace(const Client &client, const char *direction, QByteArrayView bytes) const
{
    if (tracing_)
        std::fprintf(stderr, "%d %s %s\n", static_cast<int>(&client - clients_.data()), direction,
                     bytes.toByteArray().toPercentEncoding(" ;*<>").constData());
}

void Session::send(Client &client, QByteArrayView chunk)
{
    trace(client, "->", chunk);
    while (!chunk.isEmpty()) {
        const ssize_t sent = ::send(client.fd, chunk.data(), static_cast<size_t>(chunk.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            if (const auto peer = peers_.find(client.link); peer != peers_.end())
                peer->sent += chunk.first(sent);
            chunk = chunk.sliced(sent);
        } else if (errno == EAGAIN) {
            settle();
            if (client.fd < 0)
                return;
        } else if (errno != EINTR) {
            // The server has closed its end: the rest goes nowhere, as on a
            // real connection.
            return;
        }
    }
}

void Session::settle()
{
    // A round that handled nothing may still leave events behind: the
    // dispatcher counts sockets and timers only, and an event posted while
    // posted events are sent waits for the next round. Quiet means several
    // rounds in a row without anything.
    constexpr int QuietRounds = 3;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    int quiet = 0;
    for (int round = 0; round < 1000; ++round) {
        bool busy = dispatcher->processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (Client &client : clients_)
            busy = drain(client) || busy;
        quiet = busy ? 0 : quiet + 1;
        if (quiet == QuietRounds)
            return;
    }
    fault("the room does not come to rest");
}

// Reads what has arrived; true when anything did (or the end).
bool Session::drain(Client &client)
{
    if (client.fd < 0)
        return false;
    bool arrived = false;
    for (;;) {
        const ssize_t got = ::recv(client.fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got > 0) {
            client.unread.append(buffer_.data(), got);
            arrived = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        // The server closed the connection (or reset it): what came before
        // must be whole frames.
        takeFrames(client);
        if (!client.unread.isEmpty())
            fault("a connection ended inside a frame", client.unread.left(64));
        trace(client, "<-", "(closed)");
        closeClient(client);
        return true;
    }
    takeFrames(client);
    return arrived;
}

void Session::takeFrames(Client &client)
{
    while (client.unread.size() >= FrameCutter::LengthSize) {
        const std::optional<int> length = digits(QByteArrayView(client.unread).first(FrameCutter::LengthSize));
        if (!length || *length < ServerFrame::HeaderSize)
            fault("a server frame with a bad length", client.unread.left(16));
        if (client.unread.size() < *length)
            return;
        trace(client, "<-", QByteArrayView(client.unread).first(*length));
        checkFrame(client, QByteArrayView(client.unread).first(*length));
        client.lastFrame = client.unread.first(*length);
        client.unread.remove(0, *length);
    }
}

void Session::checkFrame(Client &client, QByteArrayView frame)
{
    const std::optional<int> command = digits(frame.sliced(FrameCutter::LengthSize, 2));
    const QByteArrayView payload = frame.sliced(ServerFrame::HeaderSize);
    if (!command)
        fault("a server frame with a bad command", frame.toByteArray());
    // The greeting comes first and only once.
    if (!client.greeted || *command == 90) {
        if (client.greeted || *command != 90 || payload != Counts)
            fault("the greeting is wrong or out of place", frame.toByteArray());
        client.greeted = true;
        return;
    }
    if (isOwedCommand(*command)) {
        std::deque<QByteArray> &owed = client.owed;
        if (owed.empty())
            fault("a frame that nothing asked for", frame.toByteArray());
        if (frame != owed.front())
            fault("a frame other than the one owed", frame.toByteArray() + " instead of " + owed.front());
        owed.pop_front();
        return;
    }
    bool wellFormed = false;
    switch (*command) {
    case 2:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 15:
        wellFormed = isSeatDigit(payload);
        break;
    case 3:
        wellFormed = payload.startsWith("04401") && isFieldList(payload.sliced(5), TableCount * Room::SeatsPerTable);
        break;
    case 17:
    case 18:
        wellFormed = isResultCode(payload);
        break;
    case 19:
        wellFormed = isFieldList(payload, 6);
        break;
    case 99:
        wellFormed = payload == "*";
        break;
    default:
        break;
    }
    if (!wellFormed)
        fault("a server frame that is not well formed", frame.toByteArray());
}

void Session::handle(ClientContext &sender, const ClientFrame &frame)
{
    const auto peer = peers_.find(sender.link);
    if (peer == peers_.end())
        fault("a frame from a connection the fuzzer did not open");
    checkAsSent(*peer, frame);
    const std::function<void()> then = expectation(sender, frame);
    // A handler that throws has changed nothing that is followed here.
    handlers_.dispatch(sender, frame);
    if (then)
        then();
}

// The frame is the next one the client sent, cut by its own length digits.
void Session::checkAsSent(Peer &peer, const ClientFrame &frame)
{
    const QByteArrayView sent(peer.sent);
    const std::optional<int> length = sent.size() >= 9 ? digits(sent.first(4)) : std::nullopt;
    if (!length || *length < 9 || sent.size() < *length)
        fault("a frame was handled that the client has not sent whole", peer.sent.left(16));
    const QByteArrayView whole = sent.first(*length);
    if (digits(whole.sliced(4, 2)) != frame.command || digits(whole.sliced(6, 2)) != frame.table
        || digits(whole.sliced(8, 1)) != frame.seat || whole.sliced(9) != frame.payload)
        fault("the handled frame is not the one the client sent", whole.toByteArray());
    peer.sent.remove(0, *length);
}

bool Session::isOwnSeat(const ClientContext &sender, const ClientFrame &frame) const
{
    const Room &room = host_->room();
    return room.isInRoom(frame.table, frame.seat) && room.seat(frame.table, frame.seat).occupied()
           && room.seat(frame.table, frame.seat).Connection == sender.link;
}

std::function<void()> Session::expectation(ClientContext &sender, const ClientFrame &frame)
{
    ClientLink *link = sender.link;
    const int table = frame.table;
    switch (frame.command) {
    case 1:
        if (!host_->room().isInRoom(table, frame.seat) || host_->room().seat(table, frame.seat).occupied())
            return {};
        return [this, link, table, seat = frame.seat] {
            if (host_->room().seat(table, seat).Connection == link)
                oweToTable(table, ServerFrame::build(1, roomSeatList(table, !host_->room().isNoPointTable(table))));
        };
    case 2:
    case 22: {
        if (!isOwnSeat(sender, frame))
            return {};
        const Pack &pack = host_->room().seat(table, frame.seat);
        const bool duringHand = pack.State == SeatState::Playing;
        if (frame.command == 2 && !duringHand)
            return [this, table] {
                oweToTable(table, ServerFrame::build(1, roomSeatList(table, false)));
            };
        if (host_->room().isNoPointTable(table))
            return {};
        return expectSettlement(frame, pack.PlayerName, frame.command == 2);
    }
    case 5:
    case 14: {
        if (!isOwnSeat(sender, frame))
            return {};
        const QByteArray payload = frame.command == 5 ? frame.payload
                                                      : host_->room().seat(table, frame.seat).PlayerName
                                                            + Gbk::literal(u"说道：") + frame.payload;
        return [this, table, relay = ServerFrame::build(frame.command, payload)] { oweToTable(table, relay); };
    }
    case 16:
        return expectLogin(link, frame);
    case 17:
        return expectRegistration(frame);
    case 88:
        return expectCard(link, frame);
    default:
        return {};
    }
}

std::function<void()> Session::expectLogin(ClientLink *link, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(16, frame.payload);
    // Only a seat whose own connection, still open (not closing after a 02
    // or 15 of another seat), is logged in under its name counts; a login
    // under the empty name is none.
    int seated = 0;
    for (int t = 1; t <= host_->room().tableCount(); ++t) {
        for (int s = 1; s <= Room::SeatsPerTable; ++s) {
            const Pack &pack = host_->room().seat(t, s);
            const auto holder = peers_.constFind(pack.Connection);
            seated += pack.PlayerName == fields[0] && holder != peers_.cend() && pack.Connection->isOpen()
                              && !fields[0].isEmpty() && holder->loginName == fields[0]
                          ? 1
                          : 0;
        }
    }
    if (seated == 1)
        return [this, link] { owe(link, ServerFrame::build(16, "2")); };
    const std::optional<QString> name = Gbk::decode(fields[0]);
    const std::optional<QString> password = Gbk::decode(fields[1]);
    // Text that is not GBK stops the handler before it replies.
    if (!name || !password)
        return {};
    const QHash<QString, StoredAccount> accounts = storedAccounts(db_);
    const auto account = accounts.constFind(caseless(*name));
    const std::optional<Balance> balance = ledgerBalance(fields[0]);
    const bool found = account != accounts.cend() && caseless(account->password) == caseless(*password);
    if (found && !balance)
        fault("a stored account the ledger does not know", fields[0]);
    const QByteArray reply = found ? '1' + QByteArray::number(balance->counts) : QByteArray("0");
    return [this, link, reply, found, name = fields[0]] {
        owe(link, ServerFrame::build(16, reply));
        if (found)
            peers_[link].loginName = name;
    };
}

std::function<void()> Session::expectCard(ClientLink *link, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(88, frame.payload);
    // The card number is looked up first and the name is needed only for
    // the credit: text of either that is not GBK stops the handler there.
    const std::optional<QString> cardId = Gbk::decode(fields[1]);
    if (!cardId)
        return {};
    const QHash<QString, StoredCard> cards = storedCards(db_);
    const auto card = cards.constFind(caseless(*cardId));
    // The card password is compared exactly, as bytes.
    if (card == cards.cend() || Gbk::encode(card->password) != fields[2] || card->points <= 0 || card->marker != 0)
        return [this, link] { owe(link, ServerFrame::build(88, "0")); };
    const std::optional<QString> name = Gbk::decode(fields[0]);
    if (!name)
        return {};
    const QString account = caseless(*name);
    if (!ledger_.contains(account))
        return [this, link] { owe(link, ServerFrame::build(88, "2")); };
    // A credit beyond 32 bits stops the handler: nothing is written.
    if (!within32Bits(ledger_[account].counts + card->points))
        return {};
    return [this, link, account, id = caseless(*cardId), points = card->points] {
        ledger_[account].counts += points;
        credited_.insert(id);
        const StoredAccount stored = storedAccounts(db_).value(account);
        if (stored.balance != ledger_[account])
            fault("a card's points did not land on the account that sent it",
                  account.toUtf8() + " holds " + QByteArray::number(stored.balance.counts) + ", not "
                      + QByteArray::number(ledger_[account].counts));
        owe(link, ServerFrame::build(88, '1' + QByteArray::number(points)));
    };
}

std::function<void()> Session::expectRegistration(const ClientFrame &frame)
{
    const std::optional<QString> name = Gbk::decode(PayloadFields::take(17, frame.payload)[0]);
    if (!name)
        return {};
    // A new account starts with nothing.
    return [this, account = caseless(*name)] {
        if (!ledger_.contains(account) && storedAccounts(db_).contains(account))
            ledger_.insert(account, {});
    };
}

// A settlement (22) keeps the fee of a gain; leaving during a hand (02)
// writes the reported balance as it is.
std::function<void()> Session::expectSettlement(const ClientFrame &frame, const QByteArray &name, bool duringHand)
{
    const std::optional<qint32> reported = DecimalInteger::parse(frame.payload);
    const std::optional<Balance> before = ledgerBalance(name);
    if (!reported || !before)
        return {};
    const qint64 fee = duringHand ? 0 : settlementFee(*reported - before->counts, *roomSettings().BONUS);
    const Balance after{*reported - fee, before->bonus + fee};
    // Beyond 32 bits the settlement stops the handler: nothing is written.
    if (!within32Bits(after.counts) || !within32Bits(after.bonus))
        return {};
    return [this, account = caseless(*Gbk::decode(name)), after] { ledger_[account] = after; };
}

std::optional<Balance> Session::ledgerBalance(const QByteArray &name) const
{
    const std::optional<QString> text = Gbk::decode(name);
    const auto balance = text ? ledger_.constFind(caseless(*text)) : ledger_.cend();
    if (balance == ledger_.cend())
        return std::nullopt;
    return *balance;
}

QByteArray Session::roomSeatList(int table, bool withBalances) const
{
    return seatList([this, table](int s) { return host_->room().seat(table, s).PlayerName; }, withBalances);
}

// For seats 1 to 4: name, ";", points, ";". A seat named "<空位>" shows 0;
// any other its account's balance at a counted table (nothing without an
// account) and COUNTS x 500 where points are notional.
QByteArray Session::seatList(const std::function<QByteArray(int)> &nameAt, bool withBalances) const
{
    QByteArray list;
    for (int s = 1; s <= Room::SeatsPerTable; ++s) {
        const QByteArray name = nameAt(s);
        const std::optional<Balance> balance = ledgerBalance(name);
        QByteArray points = QByteArray::number(Counts.toLongLong() * 500);
        if (name == Room::emptySeatName())
            points = "0";
        else if (withBalances)
            points = balance ? QByteArray::number(balance->counts) : QByteArray();
        list += name + ';' + points + ';';
    }
    return list;
}

// To every occupied seat of the table with a live connection, seats 1 to 4.
void Session::oweToTable(int table, const QByteArray &frame)
{
    for (int s = 1; s <= Room::SeatsPerTable; ++s)
        if (const Pack &pack = host_->room().seat(table, s);
            pack.occupied() && pack.Connection && pack.Connection->isOpen())
            owe(pack.Connection, frame);
}

// Kept with the client, which reads what arrived also after the link is
// gone; a client that has closed its end is owed nothing.
void Session::owe(const ClientLink *link, const QByteArray &frame)
{
    for (Client &client : clients_)
        if (client.fd >= 0 && client.link == link)
            client.owed.push_back(frame);
}

void Session::oweVacancyLists(const ClientLink *link)
{
    const QList<HeldSeat> held = peers_.value(link).heldAtClose;
    for (qsizetype i = 0; i < held.size(); ++i) {
        const int table = held[i].table;
        if (held[i].state == SeatState::Playing)
            continue;
        // A later seat of the link, freed since, still showed its name.
        const auto nameAt = [&](int s) {
            for (qsizetype later = i + 1; later < held.size(); ++later)
                if (held[later].table == table && held[later].seat == s)
                    return held[later].name;
            return host_->room().seat(table, s).PlayerName;
        };
        oweToTable(table, ServerFrame::build(1, seatList(nameAt, false)));
    }
}

void Session::checkSeats() const
{
    for (int t = 1; t <= host_->room().tableCount(); ++t) {
        for (int s = 1; s <= Room::SeatsPerTable; ++s) {
            const Pack &pack = host_->room().seat(t, s);
            if (!pack.occupied())
                continue;
            const auto peer = peers_.constFind(pack.Connection);
            if (peer == peers_.cend())
                fault("a seat is held by a connection that no longer exists");
            if (!peer->open)
                fault("a seat is held by a closed connection");
        }
    }
}

// Once the room is at rest, an open connection has had all it is owed.
void Session::checkOwedArrived() const
{
    for (const Client &client : clients_) {
        const auto peer = peers_.constFind(client.link);
        if (client.fd >= 0 && peer != peers_.cend() && peer->open && !client.link->isClosing() && !client.owed.empty())
            fault("a frame owed to an open connection never came", client.owed.front());
    }
}

void Session::checkEmptyRoom()
{
    for (const RoomHost::SeatView &seat : host_->seats())
        if (seat.state != SeatState::Free)
            fault("a seat is still held after every client closed", seat.name);
    if (host_->connectionCount() == 0 && peers_.isEmpty())
        return;
    QByteArray left = QByteArray::number(host_->connectionCount()) + " counted;";
    for (auto peer = peers_.cbegin(); peer != peers_.cend(); ++peer)
        left += QByteArray(" link ") + (peer->open ? "open" : "closed") + (peer.key()->isClosing() ? " closing" : "")
                + " socket state " + QByteArray::number(peer.key()->socket()->state()) + ';';
    fault("a connection outlives its client", left);
}

// A fresh client is greeted and sees every seat free.
void Session::probe()
{
    Client &client = clients_[0];
    connectClient(client);
    send(client, "000903000");
    settle();
    QByteArray free;
    for (int i = 0; i < TableCount * Room::SeatsPerTable; ++i)
        free += Room::emptySeatName() + ';';
    if (!client.greeted || client.lastFrame != ServerFrame::build(3, "04401" + free))
        fault("a fresh client does not get the empty table list", client.lastFrame);
    closeClient(client);
    settle();
    checkEmptyRoom();
}

void Session::checkDatabase()
{
    const QHash<QString, StoredAccount> stored = storedAccounts(db_);
    for (auto account = stored.cbegin(); account != stored.cend(); ++account)
        if (!ledger_.contains(account.key()) || ledger_[account.key()] != account->balance)
            fault("an account's balance or share is not what the replies and settlements make it",
                  account.key().toUtf8() + " holds " + QByteArray::number(account->balance.counts) + "/"
                      + QByteArray::number(account->balance.bonus));
    if (stored.size() != ledger_.size())
        fault("an account is gone");
    const QHash<QString, StoredCard> cards = storedCards(db_);
    for (const Card &card : Cards) {
        const QString id = caseless(QString::fromUtf16(card.id));
        if (!cards.contains(id))
            fault("a card is gone", id.toUtf8());
        const bool used = cards[id].marker != 0;
        if (used != (card.marker != 0 || credited_.contains(id)))
            fault(used ? "a card is used without its credit" : "a card was credited but is not used", id.toUtf8());
    }
}

Session *session = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The programs' event loop, with its timing of batched writes.
    EventLoop::useQtDispatcher();
    static QCoreApplication application(*argc, *argv);
    static Session instance;
    session = &instance;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    session->run(QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    return 0;
}
