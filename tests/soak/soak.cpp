// kp-soak: many clients against the built server for a given time. Each
// client plays session after session on its own account: it connects, logs
// in, sits down, chats, acts, settles and leaves, by 02, by 15, with a FIN,
// with a reset, or with half a frame followed by a reset, at a random point
// of the session. Every answer is awaited with a deadline and compared
// byte for byte. Afterwards a fresh client must get the greeting and a table
// list with every seat free, the server's resident memory must have stayed
// under the bound and its descriptors be back, every account must hold the
// balance and house share its settlements gave, the run must have taken
// seats, chatted, acted and settled, the server must stop on SIGTERM with
// status 0, and the SQLite file must pass PRAGMA integrity_check. Prints
// its figures; exit status 0 when all held, 1 otherwise.

#include "process/RoomProcess.h"
#include "process/Faults.h"
#include "process/WireSession.h"
#include "support/Wire.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using Wire::clientFrame;
using Wire::serverFrame;

namespace {

constexpr int StartingBalance = 100000;
constexpr int SampleMs = 200;
constexpr int ThinkMs = 300;
constexpr int SittingMs = 1500;
constexpr int ConnectAttempts = 20;

struct Setup
{
    quint16 port = 0;
    QByteArray greeting;
    QByteArray password;
    RoomShape shape;
};

// A player's account as its settlements leave it; only its own client
// touches it.
struct Account
{
    QByteArray name;
    qint64 counts = StartingBalance;
    qint64 bonus = 0;
};

struct Seat
{
    int table = 0;
    int seat = 0;
    QByteArray digit() const { return QByteArray::number(seat); }
};

enum class Leave { Leave02, Quit15, Fin, Reset, HalfFrameReset };
constexpr int LeaveKinds = 5;
const char *const LeaveNames[LeaveKinds] = {"02", "15", "FIN", "RST", "half a frame + RST"};

struct SoakFigures
{
    std::atomic<qint64> connections{0};
    std::atomic<qint64> connectRetries{0};
    std::atomic<qint64> logins{0};
    std::atomic<qint64> loginsWhileSeated{0};
    std::atomic<qint64> seatsTaken{0};
    std::atomic<qint64> noSeat{0};
    std::atomic<qint64> chatLines{0};
    std::atomic<qint64> actions{0};
    std::atomic<qint64> settlements{0};
    std::atomic<qint64> leaves[LeaveKinds]{};
    Faults faults;

    void fault(const QByteArray &what) { faults.add(what); }
    // A run in which one kind of work never happened proves nothing about it.
    void requireEachKindOfWork()
    {
        const struct
        {
            const std::atomic<qint64> &count;
            const char *what;
        } kinds[] = {{logins, "logged in"}, {seatsTaken, "took a seat"}, {chatLines, "chatted"},
                     {actions, "acted"}, {settlements, "settled"}};
        for (const auto &kind : kinds)
            if (kind.count == 0)
                fault(QByteArray("no client ") + kind.what + " in the whole run");
    }
    void print() const
    {
        std::printf("connections %lld (%lld connects tried again), logins %lld (%lld answered \"still seated\" "
                    "first), seats taken %lld (%lld sessions found none free)\n",
                    connections.load(), connectRetries.load(), logins.load(), loginsWhileSeated.load(),
                    seatsTaken.load(), noSeat.load());
        std::printf("chat lines %lld, game actions %lld, settlements %lld\n", chatLines.load(), actions.load(),
                    settlements.load());
        std::printf("left by");
        for (int i = 0; i < LeaveKinds; ++i)
            std::printf("%s %s %lld", i ? "," : "", LeaveNames[i], leaves[i].load());
        std::printf("\n");
    }
};

class SoakClient
{
public:
    SoakClient(const Setup &setup, Account &account, SoakFigures &figures)
        : setup_(setup), account_(account), figures_(figures), random_(QRandomGenerator::global()->generate())
    {
    }

    // The first session goes the whole way, so that even the shortest run
    // has every client try each step once.
    void run(const QDeadlineTimer &end)
    {
        session(FullDepth);
        while (!end.hasExpired())
            session(randomDepth());
    }

private:
    // Where a session stops before it leaves: 0 right after the greeting,
    // 5 after a settlement. Most sessions go the whole way.
    static constexpr int FullDepth = 5;
    int randomDepth() { return std::min(FullDepth, int(random_.bounded(8))); }

    // A player's pause between two steps, up to `ms`: sessions take about
    // as long as people at a table, and connections come at a pace the
    // machine's ephemeral ports keep up with.
    void think(int ms) { QThread::msleep(random_.bounded(ms)); }

    // A connection that failed on this side (ports of the machine used up)
    // is tried again a little later; the server is not asked anything then.
    std::unique_ptr<WireSession> connect()
    {
        for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
            auto wire = std::make_unique<WireSession>(setup_.port);
            if (wire->isConnected())
                return wire;
            ++figures_.connectRetries;
            think(ThinkMs);
        }
        fault("cannot connect");
        return nullptr;
    }

    void session(int depth)
    {
        const std::unique_ptr<WireSession> connected = connect();
        if (!connected)
            return;
        WireSession &wire = *connected;
        ++figures_.connections;
        if (wire.nextFrame(AnswerMs) != setup_.greeting)
            return fault("no greeting");
        const Leave leave = Leave(random_.bounded(LeaveKinds));
        std::optional<Seat> seat;
        if (depth >= 1 && !logIn(wire))
            return;
        think(ThinkMs);
        if (depth >= 2)
            seat = sitDown(wire);
        think(seat ? SittingMs : ThinkMs);
        if (seat && depth >= 3 && !chat(wire, *seat))
            return;
        think(ThinkMs);
        if (seat && depth >= 4 && !act(wire, *seat))
            return;
        think(ThinkMs);
        if (seat && depth >= 5 && !settle(wire, *seat))
            return;
        leaveBy(wire, leave, seat);
    }

    bool logIn(WireSession &wire)
    {
        // The seat of this account's last session may still be being freed
        // (its reset has not been handled yet): "2" then, for a moment.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::optional<QByteArray> result = wire.logIn(account_.name, setup_.password);
            if (!result)
                return fault("no answer to the login"), false;
            if (*result == "2") {
                ++figures_.loginsWhileSeated;
                QThread::msleep(100);
                continue;
            }
            if (*result != "1" + QByteArray::number(account_.counts))
                return fault("login answered " + *result + ", expected balance " + QByteArray::number(account_.counts)),
                       false;
            ++figures_.logins;
            return true;
        }
        return fault("the account stays seated after its connection closed"), false;
    }

    std::optional<QByteArrayList> tableList(WireSession &wire)
    {
        wire.send(clientFrame(3, 0, 0));
        const std::optional<QByteArray> list = wire.awaitCommand("03", AnswerMs);
        if (!list) {
            fault("no table list");
            return std::nullopt;
        }
        return seatNamesOf(*list);
    }

    std::optional<Seat> sitDown(WireSession &wire)
    {
        // Others take seats too: look, try one, look again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::optional<QByteArrayList> names = tableList(wire);
            if (!names)
                return std::nullopt;
            QList<int> free;
            for (int i = 0; i < names->size(); ++i)
                if (names->at(i) == Wire::gbk(u"<空位>"))
                    free << i;
            if (free.isEmpty())
                break;
            const int index = free.at(random_.bounded(int(free.size())));
            const Seat seat{index / SeatsPerTable + 1, index % SeatsPerTable + 1};
            wire.send(clientFrame(1, seat.table, seat.seat, account_.name));
            const std::optional<QByteArrayList> after = tableList(wire);
            if (!after)
                return std::nullopt;
            if (after->value(index) == account_.name) {
                ++figures_.seatsTaken;
                return seat;
            }
        }
        ++figures_.noSeat;
        return std::nullopt;
    }

    bool awaitEcho(WireSession &wire, const QByteArray &frame, const char *what)
    {
        if (wire.awaitExactly(frame, AnswerMs))
            return true;
        return fault(QByteArray("no echo of ") + what + ": " + frame), false;
    }

    bool chat(WireSession &wire, const Seat &seat)
    {
        const QByteArray line = Wire::gbk(u"你好，") + QByteArray::number(figures_.chatLines.load());
        wire.send(clientFrame(14, seat.table, seat.seat, line));
        if (!awaitEcho(wire, serverFrame("14", account_.name + Wire::gbk(u"说道：") + line), "a chat line"))
            return false;
        ++figures_.chatLines;
        return true;
    }

    bool act(WireSession &wire, const Seat &seat)
    {
        const int action = 6 + int(random_.bounded(7));
        wire.send(clientFrame(4, seat.table, seat.seat));
        wire.send(clientFrame(5, seat.table, seat.seat, account_.name));
        wire.send(clientFrame(action, seat.table, seat.seat));
        wire.send(clientFrame(13, seat.table, seat.seat));
        if (!awaitEcho(wire, serverFrame("04", seat.digit()), "ready (04)")
            || !awaitEcho(wire, serverFrame("05", account_.name), "a hand's start (05)")
            || !awaitEcho(wire, serverFrame(QByteArray::number(action).rightJustified(2, '0'), seat.digit()),
                          "a game action"))
            return false;
        figures_.actions += 4;
        return true;
    }

    bool settle(WireSession &wire, const Seat &seat)
    {
        // Gains in steps of 20: the house's 5 % of them is whole.
        const qint64 gain = 20 * (qint64(random_.bounded(26)) - 10);
        const qint64 balance = std::max<qint64>(0, account_.counts + gain);
        wire.send(clientFrame(22, seat.table, seat.seat, QByteArray::number(balance)));
        // Frames are handled in order: the profile's answer proves the
        // settlement was handled.
        wire.send(clientFrame(19, 0, 0, account_.name));
        if (!wire.awaitCommand("19", AnswerMs))
            return fault("no answer behind a settlement"), false;
        ++figures_.settlements;
        if (seat.table <= setup_.shape.noPoint)
            return true;
        const qint64 fee = std::max<qint64>(0, balance - account_.counts) * setup_.shape.bonus / 100;
        account_.counts = balance - fee;
        account_.bonus += fee;
        return true;
    }

    void leaveBy(WireSession &wire, Leave leave, const std::optional<Seat> &seat)
    {
        // 02 and 15 need a seat; without one, one of the other ways.
        if (!seat && (leave == Leave::Leave02 || leave == Leave::Quit15))
            leave = Leave(int(Leave::Fin) + random_.bounded(3));
        ++figures_.leaves[int(leave)];
        switch (leave) {
        case Leave::Leave02:
            // The balance it leaves with is the one it has: nothing changes.
            wire.send(clientFrame(2, seat->table, seat->seat, QByteArray::number(account_.counts)));
            if (!wire.awaitClosed(AnswerMs))
                fault("still open after leaving (02)");
            return;
        case Leave::Quit15:
            wire.send(clientFrame(15, seat->table, seat->seat));
            if (!awaitEcho(wire, serverFrame("15", seat->digit()), "quit (15)") || !wire.awaitClosed(AnswerMs))
                fault("still open after quitting (15)");
            return;
        case Leave::Fin:
            wire.closeWithFin();
            return;
        case Leave::Reset:
            wire.closeWithReset();
            return;
        case Leave::HalfFrameReset: {
            // A chat line, a login (its password masked in the traffic line
            // while it arrives) or a settlement, cut anywhere.
            const int table = seat ? seat->table : 1;
            const int at = seat ? seat->seat : 1;
            const QByteArray frames[] = {clientFrame(14, table, at, "half a line"),
                                         clientFrame(16, 0, 0, account_.name + ';' + setup_.password + ';'),
                                         clientFrame(22, table, at, QByteArray::number(account_.counts))};
            const QByteArray &frame = frames[random_.bounded(3)];
            wire.send(frame.left(1 + random_.bounded(int(frame.size()) - 1)));
            QThread::msleep(random_.bounded(20));
            wire.closeWithReset();
            return;
        }
        }
    }

    void fault(const QByteArray &what) { figures_.fault(account_.name + ": " + what); }

    const Setup &setup_;
    Account &account_;
    SoakFigures &figures_;
    QRandomGenerator random_;
};

struct Memory
{
    qint64 startKiB = 0;
    qint64 peakKiB = 0;
    qint64 endKiB = 0;
};

// Runs the clients until the time is up, sampling the server's memory.
Memory runClients(const Setup &setup, std::vector<Account> &accounts, SoakFigures &figures, ServerProcess &server,
                  int seconds)
{
    Memory memory;
    memory.startKiB = memory.peakKiB = server.residentKiB();
    const QDeadlineTimer end(seconds * 1000);
    std::vector<std::unique_ptr<QThread>> threads;
    for (Account &account : accounts) {
        threads.emplace_back(QThread::create([&setup, &account, &figures, end] {
            SoakClient(setup, account, figures).run(end);
        }));
        threads.back()->start();
    }
    for (auto &thread : threads) {
        while (!thread->wait(SampleMs)) {
            memory.peakKiB = std::max(memory.peakKiB, server.residentKiB());
            if (!server.isRunning())
                fatal(QStringLiteral("the server ended during the soak"));
        }
    }
    memory.endKiB = server.residentKiB();
    memory.peakKiB = std::max(memory.peakKiB, memory.endKiB);
    return memory;
}

// A fresh client after everyone left: the greeting, then a table list of
// free seats. Seats of connections that have just closed may still be
// being freed, so the list is asked for again until it is all free.
void checkFreshClient(const Setup &setup, SoakFigures &figures)
{
    WireSession wire(setup.port);
    if (wire.nextFrame(AnswerMs) != setup.greeting)
        return figures.fault("a fresh client got no greeting");
    QByteArray empty;
    for (int i = 0; i < setup.shape.tables * SeatsPerTable; ++i)
        empty += Wire::gbk(u"<空位>") + ';';
    const QByteArray allFree = serverFrame("03", QByteArray::number(setup.shape.tables).rightJustified(2, '0') + '4'
                                                     + QByteArray::number(setup.shape.noPoint).rightJustified(2, '0')
                                                     + empty);
    std::optional<QByteArray> list;
    const QDeadlineTimer deadline(AnswerMs);
    do {
        wire.send(clientFrame(3, 0, 0));
        list = wire.awaitCommand("03", AnswerMs);
    } while (list && *list != allFree && !deadline.hasExpired() && (QThread::msleep(100), true));
    if (list != allFree)
        figures.fault("the table list after the soak is not all free: " + list.value_or("none"));
}

void checkAccounts(const ThrowAwayRoom &room, const std::vector<Account> &accounts, SoakFigures &figures)
{
    const auto stored = room.accounts();
    for (const Account &account : accounts) {
        const ThrowAwayRoom::Account row = stored.value(QString::fromLatin1(account.name));
        if (row.counts != account.counts || row.bonus != account.bonus)
            figures.fault(account.name + ": Counts " + QByteArray::number(row.counts) + " Bonus "
                          + QByteArray::number(row.bonus) + ", expected " + QByteArray::number(account.counts)
                          + " and " + QByteArray::number(account.bonus));
    }
}

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kp-soak"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Many clients against the built server; prints its figures."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("clients"), QStringLiteral("Clients at once (default 200)."),
                      QStringLiteral("n"), QStringLiteral("200")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("How long the clients play (default 60)."),
                      QStringLiteral("s"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("max-rss-mib"),
                      QStringLiteral("The bound on the server's resident memory (default 100; the windowed server "
                                     "holds about 50 after 200 clients for 60 s)."),
                      QStringLiteral("mib"), QStringLiteral("100")});
    ProcessOptions::addTo(parser);
    parser.process(app);
    const int clients = int(numberOption(parser, QStringLiteral("clients"), 1, 1000));
    const int seconds = int(numberOption(parser, QStringLiteral("seconds"), 1, 86400));
    const qint64 maxRssMiB = numberOption(parser, QStringLiteral("max-rss-mib"), 1, 1 << 20);
    const ProcessOptions options = ProcessOptions::parse(parser);

    ThrowAwayRoom room(options, RoomShape{});
    std::vector<Account> accounts(clients);
    QStringList names;
    for (int i = 0; i < clients; ++i) {
        accounts[i].name = "soak" + QByteArray::number(i + 1).rightJustified(3, '0');
        names << QString::fromLatin1(accounts[i].name);
    }
    const Setup setup{room.port(), {}, QByteArray::number(QRandomGenerator::global()->generate64(), 36), room.shape()};
    room.addAccounts(names, QString::fromLatin1(setup.password), StartingBalance);

    ServerProcess server(options.server, room);
    if (!server.start())
        fatal(server.error());
    Setup running = setup;
    running.greeting = server.greeting();
    const int descriptorsBefore = server.settledDescriptors();
    std::printf("kp-soak: %d clients for %d s against %s (%s)\n", clients, seconds, qPrintable(options.server.text()),
                room.isPostgres() ? "PostgreSQL" : "SQLite");
    std::fflush(stdout);

    SoakFigures figures;
    const Memory memory = runClients(running, accounts, figures, server, seconds);
    checkFreshClient(running, figures);
    const int descriptorsAfter = server.waitForDescriptors(descriptorsBefore, AnswerMs);
    if (descriptorsAfter > descriptorsBefore)
        figures.fault(QByteArray("the server holds ") + QByteArray::number(descriptorsAfter)
                      + " descriptors, it held " + QByteArray::number(descriptorsBefore) + " before");
    if (memory.peakKiB > maxRssMiB * 1024)
        figures.fault("the server's resident memory reached " + QByteArray::number(mib(memory.peakKiB), 'f', 1)
                      + " MiB");
    checkAccounts(room, accounts, figures);
    figures.requireEachKindOfWork();
    const QString ending = server.stop(figures.faults);
    const QString integrity = room.checkIntegrity(figures.faults);

    figures.print();
    std::printf("server memory: %.1f MiB at the start, %.1f MiB at most, %.1f MiB at the end (bound %lld MiB)\n",
                mib(memory.startKiB), mib(memory.peakKiB), mib(memory.endKiB), maxRssMiB);
    std::printf("server descriptors: %d before, %d after; %s\n", descriptorsBefore, descriptorsAfter,
                qPrintable(ending));
    std::printf("database: %s\n", qPrintable(integrity));
    return figures.faults.report("kp-soak");
}
