// Whether a room keeps up with steady client traffic and holds its memory
// over a long run. A real room (temporary directory, SQLite kpdb.dat, the main
// window offscreen, listening on a free loopback port below the ephemeral
// range) and its clients share one event loop:
//
//   1. chat relay: five tables of four logged-in, seated players, each
//      sending chat frames with a few always in flight, until every player
//      has heard every line of its table;
//   2. connection churn: cycles of connect, greeting, login, sit, quit and
//      the server's close, one lane per seat, with the process's resident
//      memory sampled along the way.
//
//   bench_room_traffic [chats per player] [churn cycles]

#include "common/Gbk.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "support/LiveRoom.h"
#include "support/Wire.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int Tables = 5;
constexpr int Seats = 4;
// Chats a player may have sent without hearing its own line back: at most 8 x 20 = 160 in the
// whole room.
constexpr int ChatsInFlight = 8;
constexpr int PhaseTimeoutMs = 120000;
const QByteArray Password = QByteArrayLiteral("pw");

// Table 2, seat 3 gives "bench23". The constructor of Bench creates the accounts by this same
// function, so the logins match them.
QByteArray accountName(int table, int seat)
{
    return "bench" + QByteArray::number(table) + QByteArray::number(seat);
}

int failures = 0;

// Every fault is counted for the exit code, but only the first ten are printed, so a broken run
// does not flood stderr.
void fail(const QByteArray &what)
{
    if (++failures <= 10)
        std::fprintf(stderr, "FAULT: %s\n", what.constData());
}

// A client socket that hands over whole server frames, cut by their four
// length digits, and tells when the connection has gone.
class FrameClient
{
public:
    // Called without a check, so it must be set before the event loop runs and delivers the first
    // frame.
    std::function<void(const QByteArray &)> onFrame;
    std::function<void()> onClosed;

    explicit FrameClient(quint16 port) : socket_(new QTcpSocket)
    {
        QObject::connect(socket_, &QTcpSocket::readyRead, [this] { readFrames(); });
        QObject::connect(socket_, &QTcpSocket::disconnected, [this] {
            // The last bytes may arrive together with the close. They are read first so that the
            // answer to a quit is seen before onClosed judges the ending.
            readFrames();
            if (onClosed)
                onClosed();
        });
        socket_->connectToHost(QHostAddress::LocalHost, port);
    }
    ~FrameClient()
    {
        // The socket may be inside one of its own signals right now.
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        socket_->abort();
        // The socket has no parent, so this is what frees it, and that needs a later pass of the
        // event loop or an explicit send of deferred deletes.
        socket_->deleteLater();
    }
    FrameClient(const FrameClient &) = delete;
    FrameClient &operator=(const FrameClient &) = delete;

    void send(const QByteArray &bytes)
    {
        socket_->write(bytes);
        bytesSent += bytes.size();
    }

    // Counts bytes handed to the socket, which may still be waiting in its buffer; bytesReceived
    // grows only when a frame is complete.
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;

private:
    // Delivers each complete frame and keeps an incomplete tail for the next call. The smallest
    // legal frame is 6 bytes, four of length and two of command; toInt() gives 0 for text that is
    // not a number, so a garbled header fails the same test.
    void readFrames()
    {
        buffer_ += socket_->readAll();
        qsizetype used = 0;
        while (buffer_.size() - used >= 4) {
            const int length = buffer_.mid(used, 4).toInt();
            if (length < 6) {
                fail("unreadable server frame: " + buffer_.mid(used, 16));
                socket_->abort();
                return;
            }
            if (buffer_.size() - used < length)
                break;
            bytesReceived += length;
            // mid() makes a copy, so the frame handed over does not depend on the buffer being
            // trimmed afterwards.
            onFrame(buffer_.mid(used, length));
            used += length;
        }
        buffer_.remove(0, used);
    }

    QTcpSocket *socket_;
    QByteArray buffer_;
};

// One player's way through the room: greeting, login, sit down at its seat,
// chat, quit. Every step waits for the server's answer to the one before.
class Player
{
public:
    std::function<void()> onSeated;
    std::function<void(bool own)> onChatHeard;
    std::function<void()> onGone;

    // The body passed to handle() still starts with the two command digits, which is why the tests
    // there compare with "161" or "15" plus the seat. Since the callbacks capture this, a Player
    // must stay at one address, and its owners keep it in a unique_ptr.
    Player(quint16 port, int table, int seat)
        : table_(table), seat_(seat), name_(accountName(table, seat)),
          ownLinePrefix_("14" + name_ + Gbk::literal(u"说道：")), client_(port)
    {
        client_.onFrame = [this](const QByteArray &frame) { handle(frame.mid(4, 2), frame.mid(4)); };
        client_.onClosed = [this] { closed(); };
    }

    void chat(const QByteArray &message) { client_.send(Wire::clientFrame(14, table_, seat_, message)); }
    void quit()
    {
        // Set before the frame is sent: from here on chat lines and other table news are ignored
        // and only the answer to this quit counts.
        step_ = Step::Quitting;
        client_.send(Wire::clientFrame(15, table_, seat_));
    }
    const FrameClient &client() const { return client_; }

private:
    enum class Step { Greeting, Login, Sit, Seated, Quitting, Gone };

    // A frame is judged by the step the player is in. A wrong one is recorded as a fault, yet the
    // next request is still sent, so the run goes on and the fault shows in the exit code.
    void handle(const QByteArray &command, const QByteArray &body)
    {
        switch (step_) {
        case Step::Greeting:
            expect(command == "90", body);
            client_.send(Wire::clientFrame(16, 0, 0, name_ + ';' + Password + ';'));
            step_ = Step::Login;
            break;
        case Step::Login:
            expect(body.startsWith("161"), body);
            client_.send(Wire::clientFrame(1, table_, seat_, name_));
            step_ = Step::Sit;
            break;
        case Step::Sit:
            expect(command == "01", body);
            step_ = Step::Seated;
            if (onSeated)
                onSeated();
            break;
        case Step::Seated:
            // Other frames are normal here, such as new seat lists while the rest of the table
            // sits down.
            if (command == "14" && onChatHeard)
                onChatHeard(body.startsWith(ownLinePrefix_));
            break;
        case Step::Quitting:
            // Someone else's quit at the table carries another seat digit and does not count. Once
            // true the flag stays true, whatever frames follow.
            quitAcknowledged_ = quitAcknowledged_ || body == "15" + QByteArray::number(seat_);
            break;
        case Step::Gone:
            break;
        }
    }

    void expect(bool ok, const QByteArray &body)
    {
        if (!ok)
            fail(name_ + " at an unexpected frame: " + body.left(40));
    }

    void closed()
    {
        if (step_ == Step::Gone)
            return;
        // A connection lost at any other moment is a fault, but onGone is still called, so whoever
        // counts departures does not wait for the timeout.
        if (step_ != Step::Quitting || !quitAcknowledged_)
            fail(name_ + " lost its connection before its quit was acknowledged");
        step_ = Step::Gone;
        if (onGone)
            onGone();
    }

    int table_;
    int seat_;
    QByteArray name_;
    // Initialised from name_, so it must stay declared after it. For table 1, seat 2 it is
    // "14bench12" followed by the GBK text for "says", which marks this player's own lines.
    QByteArray ownLinePrefix_;
    FrameClient client_;
    Step step_ = Step::Greeting;
    bool quitAcknowledged_ = false;
};

// Runs the event loop until finish() is called; false when the phase timed out.
class Phase
{
public:
    bool run()
    {
        // The timer is tied to loop_, so it is dropped with the Phase if the phase ends sooner.
        QTimer::singleShot(PhaseTimeoutMs, &loop_, [this] { loop_.exit(1); });
        // Checking finished_ first covers a finish() made before run(); without it the loop would
        // then wait for the full timeout.
        return finished_ || loop_.exec() == 0;
    }
    void finish()
    {
        finished_ = true;
        loop_.exit(0);
    }

private:
    QEventLoop loop_;
    bool finished_ = false;
};

struct Memory
{
    long residentKb = 0;
    size_t heapInUse = 0;

    static Memory now()
    {
        Memory memory;
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        // A line such as "VmRSS:   12345 kB" loses its first six characters, is trimmed and split
        // at the blank, leaving 12345.
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                memory.residentKb = line.mid(6).trimmed().split(' ').first().toLong();
        }
        memory.heapInUse = mallinfo2().uordblks;
        return memory;
    }
};

class Bench
{
public:
    Bench() : room_(settings(), LiveRoom::View::Window), port_(room_.room.serverPort())
    {
        for (int table = 1; table <= Tables; ++table) {
            for (int seat = 1; seat <= Seats; ++seat)
                room_.room.addAccount(QString::fromLatin1(accountName(table, seat)), QString::fromLatin1(Password), 1000);
        }
    }

    // Runs the loop until the server has no connection left and every socket
    // deleted later is gone.
    void settle()
    {
        if (!QTest::qWaitFor([this] { return room_.host.protocolServer().connectionCount() == 0; }, PhaseTimeoutMs))
            fail("connections stayed open after every player had gone");
        // Client sockets are released with deleteLater(), so without this step dead sockets could
        // still be counted as memory in use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits until the room is quiet first.
    void printMemory(const char *when)
    {
        settle();
        const Memory memory = Memory::now();
        std::printf("  %-26s VmRSS %7ld kB   heap in use %7zu kB   traffic lines %5d   connections %d\n", when,
                    memory.residentKb, memory.heapInUse / 1024, trafficLines(), room_.host.protocolServer().connectionCount());
    }

    // Seats all 20 players, then times only the chatting: logins and seating are over before the
    // clock starts and before the byte counters are noted. It returns false if a phase times out.
    // The callbacks refer to locals of this function, which works because the players are
    // destroyed with it and cut their signals first.
    bool chatRelay(int chatsPerPlayer, const char *when)
    {
        std::vector<std::unique_ptr<Player>> players;
        Phase seated;
        int seatedCount = 0;
        for (int table = 1; table <= Tables; ++table) {
            for (int seat = 1; seat <= Seats; ++seat) {
                auto &player = *players.emplace_back(std::make_unique<Player>(port_, table, seat));
                player.onSeated = [&] {
                    if (++seatedCount == Tables * Seats)
                        seated.finish();
                };
            }
        }
        if (!seated.run()) {
            fail("the players did not all sit down");
            return false;
        }

        // The server sends a line to all four seats, the sender included. With 2000 chats each
        // that is 5 x 4 x 2000 = 40,000 lines sent and 160,000 heard.
        const qint64 expectedHeard = qint64(Tables) * Seats * chatsPerPlayer * Seats;
        qint64 heard = 0;
        Phase relayed;
        const qint64 bytesSentBefore = total(players, &FrameClient::bytesSent);
        const qint64 bytesReceivedBefore = total(players, &FrameClient::bytesReceived);
        QElapsedTimer clock;
        clock.start();
        for (auto &owner : players) {
            Player &player = *owner;
            // Shared, because the sending and the hearing callbacks both use this count after the
            // loop body that created it has ended.
            auto sent = std::make_shared<int>(0);
            auto sendNext = [&player, sent] { player.chat(chatLine((*sent)++)); };
            player.onChatHeard = [&, sent, sendNext](bool own) {
                // Hearing its own line is what lets a player send the next, so the number in
                // flight stays level and the room sets the pace. Lines of the other three only add
                // to heard.
                if (own && *sent < chatsPerPlayer)
                    sendNext();
                if (++heard == expectedHeard)
                    relayed.finish();
            };
            // These are only queued here. Nothing is delivered until relayed.run(), by which time
            // every player has its onChatHeard.
            for (int i = 0; i < std::min(ChatsInFlight, chatsPerPlayer); ++i)
                sendNext();
        }
        const bool done = relayed.run();
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!done)
            fail("chat lines went missing: heard " + QByteArray::number(heard) + " of " + QByteArray::number(expectedHeard));

        const qint64 framesSent = qint64(Tables) * Seats * chatsPerPlayer;
        const qint64 bytesIn = total(players, &FrameClient::bytesSent) - bytesSentBefore;
        const qint64 bytesOut = total(players, &FrameClient::bytesReceived) - bytesReceivedBefore;
        std::printf("chat relay %s: %d tables x %d players, %d chats each, %d in flight per player\n", when, Tables,
                    Seats, chatsPerPlayer, ChatsInFlight);
        std::printf("  chat frames received by the server   %9lld   (%.0f frames/s)\n", framesSent, framesSent / seconds);
        std::printf("  chat lines relayed to players        %9lld   (%.0f frames/s)\n", heard, heard / seconds);
        std::printf("  bytes clients -> server              %9lld   (%.2f MB/s)\n", bytesIn, bytesIn / seconds / 1e6);
        std::printf("  bytes server -> clients              %9lld   (%.2f MB/s)\n", bytesOut, bytesOut / seconds / 1e6);
        std::printf("  elapsed                              %9.3f s\n", seconds);
        return done && leaveAll(players);
    }

    // Memory is sampled between steps, when the room is quiet, so that the
    // samples compare like with like.
    bool connectionChurn(int cycles)
    {
        constexpr int Steps = 10;
        // Long enough to fill the traffic list, after which memory should be flat.
        const int warmUp = std::max(cycles / Steps, TMainForm::TrafficLines / 3);
        std::printf("connection churn: connect, greeting, login 16, sit 01, quit 15, closed; %d lanes (one per seat)\n",
                    Tables * Seats);
        if (!churn(warmUp))
            return false;
        char label[64];
        std::snprintf(label, sizeof label, "after warm-up (%d cycles)", warmUp);
        printMemory(label);

        const Memory start = Memory::now();
        Memory half = start;
        double seconds = 0;
        int completed = 0;
        for (int step = 1; step <= Steps; ++step) {
            // Computed from the total each time, so rounding does not add up and the last step
            // ends exactly at cycles: 15 cycles give targets 1, 3, 4 and so on up to 15. The wider
            // type keeps the product from overflowing.
            const int target = qint64(cycles) * step / Steps;
            QElapsedTimer clock;
            clock.start();
            if (!churn(target - completed))
                return false;
            // Read before printMemory(), so the time spent waiting for the room to settle is not
            // part of the rate.
            const double stepSeconds = clock.nsecsElapsed() / 1e9;
            seconds += stepSeconds;
            std::snprintf(label, sizeof label, "after %d cycles (%.0f/s)", target, (target - completed) / stepSeconds);
            completed = target;
            printMemory(label);
            if (step == Steps / 2)
                half = Memory::now();
        }
        const Memory end = Memory::now();
        // The cycles run after the sample in half, by the same rounding as the targets: 10,000 -
        // 5,000 = 5,000.
        const int secondHalf = cycles - cycles * (Steps / 2) / Steps;
        std::printf("  %d cycles in %.3f s: %.0f cycles/s\n", cycles, seconds, cycles / seconds);
        std::printf("  growth per cycle, warm-up to end:   VmRSS %+8.1f bytes   heap in use %+8.1f bytes\n",
                    (end.residentKb - start.residentKb) * 1024.0 / cycles,
                    (double(end.heapInUse) - double(start.heapInUse)) / cycles);
        std::printf("  growth per cycle, second half:      VmRSS %+8.1f bytes   heap in use %+8.1f bytes\n",
                    (end.residentKb - half.residentKb) * 1024.0 / secondHalf,
                    (double(end.heapInUse) - double(half.heapInUse)) / secondHalf);
        std::printf("  The traffic list keeps at most %d lines (about four per cycle: three received chunks and\n"
                    "  the login's database mark); once it is full, memory should stay flat: steady growth after\n"
                    "  that point is a leak.\n",
                    TMainForm::TrafficLines);
        return true;
    }

private:
    static ServerSettings settings()
    {
        ServerSettings settings = TestRoom::defaultSettings();
        settings.TABLES = Tables;
        settings.NOPOINT = 0;
        return settings;
    }

    static QByteArray chatLine(int i)
    {
        return Gbk::literal(u"大家好，这一手跟不跟？第") + QByteArray::number(i) + Gbk::literal(u"句");
    }

    // One byte counter of FrameClient summed over the players.
    static qint64 total(const std::vector<std::unique_ptr<Player>> &players, qint64 FrameClient::*counter)
    {
        qint64 sum = 0;
        for (const auto &player : players)
            sum += player->client().*counter;
        return sum;
    }

    // Each player's connection must end before this returns true. Departures are counted even when
    // a player reports a fault, and that fault still reaches the exit code through failures.
    bool leaveAll(std::vector<std::unique_ptr<Player>> &players)
    {
        Phase gone;
        size_t goneCount = 0;
        for (auto &player : players) {
            player->onGone = [&] {
                if (++goneCount == players.size())
                    gone.finish();
            };
            player->quit();
        }
        if (!gone.run())
            fail("the chat players did not all get their quit closed");
        return goneCount == players.size();
    }

    // Runs cycles through every seat's lane.
    bool churn(int cycles)
    {
        Phase phase;
        QObject pending; // cancels the replacements still queued when the run ends
        int started = 0;
        int completed = 0;
        std::vector<std::unique_ptr<Player>> lanes(Tables * Seats);
        std::function<void(int)> startCycle = [&](int lane) {
            // Counts starts, not completions: near the end some lanes stop while others finish,
            // and no surplus player is begun.
            if (started == cycles)
                return;
            ++started;
            // Lane 6, for example, is table 6 / 4 + 1 = 2 and seat 6 % 4 + 1 = 3.
            auto player = std::make_unique<Player>(port_, lane / Seats + 1, lane % Seats + 1);
            Player &current = *player;
            current.onSeated = [&current] { current.quit(); };
            current.onGone = [&, lane] {
                if (++completed == cycles)
                    phase.finish();
                else
                    // The player is inside its own socket's signal: replace it
                    // from the loop.
                    QTimer::singleShot(0, &pending, [&startCycle, lane] { startCycle(lane); });
            };
            // Destroys the lane's previous player, which is why a replacement must come from the
            // event loop and not from that player's own callback.
            lanes[lane] = std::move(player);
        };
        for (int lane = 0; lane < Tables * Seats; ++lane)
            startCycle(lane);
        const bool done = phase.run();
        if (!done)
            fail("churn stopped after " + QByteArray::number(completed) + " of " + QByteArray::number(cycles) + " cycles");
        return done;
    }

    int trafficLines() const
    {
        return static_cast<int>(room_.host.trafficList()->size());
    }

    // Declared before port_, because the constructor reads the port from the room it has just set
    // up.
    LiveRoom room_;
    quint16 port_;
};

// A missing argument gives the fallback; one that is zero, negative or not a number becomes 1.
int argument(int argc, char **argv, int index, int fallback)
{
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // keeps the figures in order with faults on stderr
    const int chatsPerPlayer = argument(argc, argv, 1, 2000);
    const int cycles = argument(argc, argv, 2, 10000);

    // Created after QApplication, since it opens the main window.
    Bench bench;
    bench.printMemory("room listening");
    // The relay runs twice: while the traffic list fills, and once it is full
    // (the state of a room that has run for a while).
    const bool relayed = bench.chatRelay(chatsPerPlayer, "(traffic list filling)");
    bench.printMemory("after chat relay");
    // Each phase runs only if the one before succeeded, and the memory figures are printed either
    // way.
    const bool churned = relayed && bench.connectionChurn(cycles);
    const bool relayedFull = churned && bench.chatRelay(chatsPerPlayer, "(traffic list full)");
    bench.printMemory("after the second chat relay");
    if (failures > 0)
        std::printf("%d fault(s), see stderr\n", failures);
    // Success needs the last relay to finish, which implies the earlier phases did, and no fault
    // recorded anywhere.
    return relayedFull && failures == 0 ? 0 : 1;
}
