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
// After every line, once the room has handled all it was sent: every frame
// each client received is well formed (the greeting first, then frames of
// the commands the room sends, each payload in its shape, the balances in
// it within 32 bits), no seat is held by a connection that has closed.
// After every input, once every client has closed: every seat is free and
// every connection gone, a fresh client gets the greeting and an empty
// table list, every balance and share lies within 32 bits, and every card
// is marked used exactly when it was used before or credited once in this
// input (no card is credited twice). A handler's failure other than one a
// client's bytes explain is a fault too. The database is restored before
// each input, so an input always meets the same room.
//
// With KP_FUZZ_TRACE set, every chunk sent and every frame received is
// printed, to read a found input as a session.

#include "common/EventLoop.h"
#include "common/ServerSettings.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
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
#include <QPointer>
#include <QSqlDriver>
#include <QSqlQuery>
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
// Every card that can be credited is worth a different number of points:
// the reply "881" + points names the card.
constexpr Card Cards[] = {
    {u"CARD100", u"a1", 100, 0}, {u"card250", u"b2", 250, 0}, {u"MAX", u"max", 2147483647, 0},
    {u"卡七", u"q7", 7, 0},      {u"USED", u"c3", 300, 1},    {u"ZERO", u"z", 0, 0},
    {u"NEG", u"n", -40, 0},
};

[[noreturn]] void fault(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "fuzz_session: %s%s%s\n", what, detail.isEmpty() ? "" : ": ", detail.constData());
    std::abort();
}

ServerSettings roomSettings()
{
    ServerSettings settings;
    settings.TABLES = TableCount;
    settings.BONUS = QStringLiteral("5");
    settings.COUNTS = QString::fromLatin1(Counts);
    settings.NOPOINT = QStringLiteral("1");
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

// Name-and-semicolon lists (seat lists, table lists, profiles): at least
// that many fields, the last one closed.
bool isFieldList(QByteArrayView payload, qsizetype fields)
{
    return payload.endsWith(';') && payload.count(';') >= fields;
}

// Four entries of name and points. When no name holds ";" the pieces are
// exactly those, and every points piece is a 32-bit balance or empty (an
// account gone).
bool isSeatList(QByteArrayView payload)
{
    if (!isFieldList(payload, 2 * Room::SeatsPerTable))
        return false;
    const QList<QByteArray> pieces = payload.chopped(1).toByteArray().split(';');
    if (pieces.size() != 2 * Room::SeatsPerTable)
        return true;
    for (qsizetype i = 1; i < pieces.size(); i += 2)
        if (!pieces[i].isEmpty() && !PayloadFields::decimalInteger(pieces[i]))
            return false;
    return true;
}

struct Client
{
    // The client's end of the pair; -1 when not connected.
    int fd = -1;
    bool greeted = false;
    QByteArray unread;
    QByteArray lastFrame;
};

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
    void checkCredit(QByteArrayView points);
    void checkSeats() const;
    void checkEmptyRoom();
    void probe();
    void checkDatabase();
    void trace(const Client &client, const char *direction, QByteArrayView bytes) const;

    const bool tracing_ = qEnvironmentVariableIsSet("KP_FUZZ_TRACE");
    QTemporaryDir dir_;
    NoNames resolver_;
    FailureJudge judge_;
    std::unique_ptr<RoomHost> host_;
    sqlite3 *db_ = nullptr;
    QByteArray image_;
    std::array<Client, ClientCount> clients_;
    // Every link the server made this input, while it exists: open or closed.
    QHash<const ClientLink *, bool> links_;
    // Cards credited this input, by their points.
    QHash<qint32, int> credited_;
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
    host_ = std::make_unique<RoomHost>(resolver_, options);
    host_->addObserver(judge_);
    db_ = sqliteHandle(host_->database());
    loadImage(db_, {});
    Schema::createMissing(host_->database());
    RoomStore(host_->Query()).insert(Port, roomSettings());
    for (const Account &account : Accounts)
        host_->Query().execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, Sex, Age, Email, Oicq, Tel, "
                                              "Handset) VALUES (?, ?, ?, 'f', '30', 'e@x', '1', '2', '3')"),
                               {QString::fromUtf16(account.name), QString::fromUtf16(account.password), account.counts});
    for (const Card &card : Cards)
        host_->Query().execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES (?, ?, ?, ?)"),
                               {QString::fromUtf16(card.id), QString::fromUtf16(card.password), card.points,
                                card.marker});
    if (!host_->loadSettings())
        fault("the room's settings do not load");
    host_->buildRoom();
    image_ = imageOf(db_);
}

void Session::run(QByteArrayView input)
{
    loadImage(db_, image_);
    credited_.clear();
    while (!input.isEmpty()) {
        const qsizetype end = input.indexOf('\n');
        step(end < 0 ? input : input.first(end));
        input = end < 0 ? QByteArrayView() : input.sliced(end + 1);
        settle();
        checkSeats();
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
    links_.insert(link, true);
    QObject::connect(link, &ClientLink::closed, [this](ClientLink *closed) { links_[closed] = false; });
    QObject::connect(link, &QObject::destroyed, [this, link] { links_.remove(link); });
    client = Client{ends[0], false, {}, {}};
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
    bool wellFormed = false;
    switch (*command) {
    case 1:
        wellFormed = isSeatList(payload);
        break;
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
    case 5:
    case 14:
        wellFormed = true;
        break;
    case 16:
        wellFormed = payload == "0" || payload == "2"
                     || (payload.startsWith('1') && PayloadFields::decimalInteger(payload.sliced(1)).has_value());
        break;
    case 17:
    case 18:
        wellFormed = isResultCode(payload);
        break;
    case 19:
        wellFormed = isFieldList(payload, 6);
        break;
    case 88:
        wellFormed = payload == "0" || payload == "2" || payload.startsWith('1');
        if (payload.startsWith('1'))
            checkCredit(payload.sliced(1));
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

void Session::checkCredit(QByteArrayView points)
{
    const std::optional<qint32> value = PayloadFields::decimalInteger(points);
    const bool known = value && std::any_of(std::begin(Cards), std::end(Cards), [&](const Card &card) {
                           return card.points == *value && card.points > 0 && card.marker == 0;
                       });
    if (!known)
        fault("a card was credited that cannot be", points.toByteArray());
    if (++credited_[*value] > 1)
        fault("a card was credited twice", points.toByteArray());
}

void Session::checkSeats() const
{
    for (int t = 1; t <= host_->room().tableCount(); ++t) {
        for (int s = 1; s <= Room::SeatsPerTable; ++s) {
            const Pack &pack = host_->room().seat(t, s);
            if (!pack.occupied())
                continue;
            const auto link = links_.constFind(pack.Connection);
            if (link == links_.cend())
                fault("a seat is held by a connection that no longer exists");
            if (!link.value())
                fault("a seat is held by a closed connection");
        }
    }
}

void Session::checkEmptyRoom()
{
    for (const RoomHost::SeatView &seat : host_->seats())
        if (seat.state != SeatState::Free)
            fault("a seat is still held after every client closed", seat.name);
    if (host_->connectionCount() == 0 && links_.isEmpty())
        return;
    QByteArray left = QByteArray::number(host_->connectionCount()) + " counted;";
    for (auto link = links_.cbegin(); link != links_.cend(); ++link)
        left += QByteArray(" link ") + (link.value() ? "open" : "closed") + (link.key()->isClosing() ? " closing" : "")
                + " socket state " + QByteArray::number(link.key()->socket()->state()) + ';';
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
    QSqlQuery query(host_->database().connection());
    query.exec(QStringLiteral("SELECT COUNT(*) FROM USERDATA WHERE Counts NOT BETWEEN -2147483648 AND 2147483647"
                              " OR Bonus NOT BETWEEN -2147483648 AND 2147483647"));
    if (!query.next() || query.value(0).toInt() != 0)
        fault("a balance or share lies outside 32 bits");
    for (const Card &card : Cards) {
        query.prepare(QStringLiteral("SELECT MARKER FROM APPEND WHERE CARDID = ?"));
        query.addBindValue(QString::fromUtf16(card.id));
        if (!query.exec() || !query.next())
            fault("a card is gone", QString::fromUtf16(card.id).toUtf8());
        const bool used = query.value(0).toInt() != 0;
        const bool creditedNow = credited_.value(static_cast<qint32>(card.points)) == 1;
        if (used != (card.marker != 0 || creditedNow))
            fault(used ? "a card is used without its credit" : "a card was credited but is not used",
                  QString::fromUtf16(card.id).toUtf8());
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
