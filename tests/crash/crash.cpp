// kp-crash: the built server killed with SIGKILL at random moments while
// several clients stream settlements (22) and prepaid card loads (88), then
// started again, over and over. Per account: acknowledged <= applied <= sent;
// Counts and Bonus moved together (each applied settlement adds its net gain
// to Counts and the house's share to Bonus, nothing else); every card's
// credit matches its mark; a used card stays used (sending it again is
// refused). The clients check what they are told after every restart, the
// database is read after every kill and at the end. Each killed server must
// first have seated every settling client and acknowledged a settlement and
// a card load, and the last one must stop on SIGTERM with status 0. Prints
// its figures; exit status 0 when all held, 1 otherwise.

#include "process/Faults.h"
#include "process/RoomProcess.h"
#include "process/WireSession.h"
#include "support/Wire.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

using Wire::clientFrame;
using Wire::serverFrame;

namespace {

constexpr qint64 StartingBalance = 100000;
// BONUS 5: a gain of 100 keeps 5 for the house and adds 95 to the account.
constexpr int Bonus = 5;
constexpr qint64 Gain = 100;
constexpr qint64 HouseShare = Gain * Bonus / 100;
constexpr qint64 NetGain = Gain - HouseShare;
// Operations a client keeps in flight: a kill finds some of them sent and
// not answered.
constexpr int Window = 4;
constexpr int Tables = 5;
// A loader gets through 20 to 200 cards in a server's life: its share of
// each life is mostly more than it can use.
constexpr int CardsPerKill = 250;

struct Counters
{
    std::atomic<qint64> seatsTaken{0};
    std::atomic<qint64> settlementsSent{0};
    std::atomic<qint64> settlementsAcknowledged{0};
    std::atomic<qint64> cardsSent{0};
    std::atomic<qint64> cardsAcknowledged{0};
    std::atomic<qint64> inFlightCredited{0};
    std::atomic<qint64> inFlightAlreadyUsed{0};
    std::atomic<qint64> usedRefused{0};
    Faults faults;
};

struct Link
{
    quint16 port = 0;
    QByteArray greeting;
    QByteArray password;
};

// Greeted and logged in; the balance the login answered, or nullopt and a
// fault. No server is killed before every settling client has its seat, so
// a login that fails is the server's fault.
std::optional<qint64> logIn(WireSession &wire, const Link &link, const QByteArray &name, Faults &faults)
{
    if (wire.nextFrame(AnswerMs) != link.greeting) {
        faults.add(name + ": no greeting");
        return std::nullopt;
    }
    const std::optional<QByteArray> reply = wire.logIn(name, link.password);
    if (!reply) {
        faults.add(name + ": no answer to the login");
        return std::nullopt;
    }
    bool ok = false;
    const qint64 balance = reply->mid(1).toLongLong(&ok);
    if (!reply->startsWith('1') || !ok) {
        faults.add(name + ": login answered " + *reply);
        return std::nullopt;
    }
    return balance;
}

// An account that only settles hands at its own seat of a counted table.
class SettlingPlayer
{
public:
    SettlingPlayer(QByteArray name, int index) : name_(std::move(name)), table_(index / SeatsPerTable + 1),
                                                 seat_(index % SeatsPerTable + 1) {}

    const QByteArray &name() const { return name_; }

    // One server's life: log in, check what the last one left, sit down,
    // settle until the connection dies.
    void session(const Link &link, Counters &counters, bool streaming)
    {
        WireSession wire(link.port);
        const std::optional<qint64> balance = logIn(wire, link, name_, counters.faults);
        if (!balance || !check(*balance, std::nullopt, counters.faults) || !streaming)
            return;
        wire.send(clientFrame(1, table_, seat_, name_));
        if (!wire.awaitFrame([this](const QByteArray &frame) { return seatListHolds(frame, seat_, name_); }, AnswerMs))
            return counters.faults.add(name_ + ": no seat at table " + QByteArray::number(table_) + ", seat "
                                       + QByteArray::number(seat_));
        ++counters.seatsTaken;
        stream(wire, *balance, counters);
    }

    // Settlements a balance shows, each of which added the same net gain.
    static qint64 applied(qint64 counts) { return (counts - StartingBalance) / NetGain; }

    // The account as stored against what this client sent and was told.
    bool check(qint64 counts, std::optional<qint64> bonus, Faults &faults) const
    {
        const qint64 moved = counts - StartingBalance;
        const qint64 applied = SettlingPlayer::applied(counts);
        QByteArray wrong;
        if (moved % NetGain != 0)
            wrong = "Counts moved by " + QByteArray::number(moved) + ", no whole number of settlements";
        else if (bonus && *bonus != applied * HouseShare)
            wrong = "Bonus " + QByteArray::number(*bonus) + " for " + QByteArray::number(applied) + " settlements";
        else if (!(acknowledged_ <= applied && applied <= sent_))
            wrong = "settlements acknowledged " + QByteArray::number(acknowledged_) + ", applied "
                    + QByteArray::number(applied) + ", sent " + QByteArray::number(sent_);
        if (!wrong.isEmpty())
            faults.add(name_ + ": " + wrong);
        return wrong.isEmpty();
    }

private:
    void stream(WireSession &wire, qint64 balance, Counters &counters)
    {
        // Each settlement reports a gain of 100 over what the one before
        // left; a note to its own seat behind it answers once it is handled.
        const QByteArray answered = serverFrame("99", "*");
        int waiting = 0;
        for (;;) {
            while (waiting < Window) {
                wire.send(clientFrame(22, table_, seat_, QByteArray::number(balance + Gain))
                          + clientFrame(99, table_, seat_));
                balance += NetGain;
                ++sent_;
                ++counters.settlementsSent;
                ++waiting;
            }
            if (!wire.awaitExactly(answered, AnswerMs))
                return;
            --waiting;
            ++acknowledged_;
            ++counters.settlementsAcknowledged;
        }
    }

    QByteArray name_;
    int table_;
    int seat_;
    qint64 sent_ = 0;
    qint64 acknowledged_ = 0;
};

// An account that loads its own prepaid cards, all of one value, an even
// share of them in each server's life: every killed server gets some.
class CardLoader
{
public:
    CardLoader(QByteArray name, qint64 points, QList<ThrowAwayRoom::Card> cards, int lives)
        : name_(std::move(name)), points_(points), cards_(std::move(cards)), share_(int(cards_.size()) / lives) {}

    const QByteArray &name() const { return name_; }

    // One server's life: settle what the last one left open, then load
    // cards until the connection dies. A server that is not killed must
    // answer all of it.
    void session(const Link &link, Counters &counters, bool streaming)
    {
        WireSession wire(link.port);
        if (wire.nextFrame(AnswerMs) != link.greeting) {
            if (!streaming)
                counters.faults.add(name_ + ": no greeting");
            return;
        }
        if (!retryInFlight(wire, counters) || !retryUsed(wire, counters)) {
            if (!streaming)
                counters.faults.add(name_ + ": no answer to a card sent again");
            return;
        }
        if (streaming)
            stream(wire, counters);
    }

    // Cards a balance shows.
    qint64 applied(qint64 counts) const { return (counts - StartingBalance) / points_; }

    // The stored account and marks against what this client sent and was told.
    void check(qint64 counts, qint64 bonus, const QHash<QByteArray, int> &marks, Faults &faults) const
    {
        qint64 used = 0;
        for (int i = 0; i < cards_.size(); ++i) {
            const int mark = marks.value(cards_[i].id, -1);
            used += mark == 1;
            if (confirmed_.contains(i) && mark != 1)
                faults.add(name_ + ": card " + cards_[i].id + " was credited but is not marked used");
            if (i >= next_ && mark != 0)
                faults.add(name_ + ": card " + cards_[i].id + " was never sent but is marked "
                           + QByteArray::number(mark));
        }
        if (counts - StartingBalance != used * points_ || bonus != 0)
            faults.add(name_ + ": Counts " + QByteArray::number(counts) + " Bonus " + QByteArray::number(bonus)
                       + " for " + QByteArray::number(used) + " used cards of " + QByteArray::number(points_));
        if (!(acknowledged_ <= used && used <= next_))
            faults.add(name_ + ": cards acknowledged " + QByteArray::number(acknowledged_) + ", applied "
                       + QByteArray::number(used) + ", sent " + QByteArray::number(next_));
    }

private:
    QByteArray load(int card) const
    {
        return clientFrame(88, 0, 0, name_ + ';' + cards_[card].id + ';' + cards_[card].password + ';');
    }

    QByteArray credited() const { return serverFrame("88", "1" + QByteArray::number(points_)); }

    std::optional<QByteArray> ask(WireSession &wire, int card) const
    {
        wire.send(load(card));
        return wire.awaitCommand("88", AnswerMs);
    }

    // A card sent before the kill and not answered: credited now, or
    // refused because the server that died had already used it.
    bool retryInFlight(WireSession &wire, Counters &counters)
    {
        while (!inFlight_.empty()) {
            const int card = inFlight_.front();
            const std::optional<QByteArray> reply = ask(wire, card);
            if (!reply)
                return false;
            inFlight_.pop_front();
            confirmed_.insert(card);
            if (*reply == credited()) {
                ++acknowledged_;
                ++counters.cardsAcknowledged;
                ++counters.inFlightCredited;
            } else if (*reply == serverFrame("88", "0")) {
                ++counters.inFlightAlreadyUsed;
            } else {
                counters.faults.add(name_ + ": card " + cards_[card].id + " sent again answered " + *reply);
            }
        }
        return true;
    }

    // A card the room has used must be refused, by any later server.
    bool retryUsed(WireSession &wire, Counters &counters)
    {
        if (confirmed_.isEmpty())
            return true;
        const QList<int> cards = confirmed_.values();
        const int card = cards.at(QRandomGenerator::global()->bounded(int(cards.size())));
        const std::optional<QByteArray> reply = ask(wire, card);
        if (!reply)
            return false;
        if (*reply == serverFrame("88", "0"))
            ++counters.usedRefused;
        else
            counters.faults.add(name_ + ": used card " + cards_[card].id + " answered " + *reply);
        return true;
    }

    void stream(WireSession &wire, Counters &counters)
    {
        const int last = next_ + share_;
        for (;;) {
            while (int(inFlight_.size()) < Window && next_ < last) {
                wire.send(load(next_));
                inFlight_.push_back(next_++);
                ++counters.cardsSent;
            }
            if (inFlight_.empty())
                return;
            const std::optional<QByteArray> reply = wire.awaitCommand("88", AnswerMs);
            if (!reply)
                return;
            const int card = inFlight_.front();
            inFlight_.pop_front();
            confirmed_.insert(card);
            if (*reply != credited()) {
                counters.faults.add(name_ + ": new card " + cards_[card].id + " answered " + *reply);
                continue;
            }
            ++acknowledged_;
            ++counters.cardsAcknowledged;
        }
    }

    QByteArray name_;
    qint64 points_;
    QList<ThrowAwayRoom::Card> cards_;
    int share_;
    // Cards below next_ were sent; those in flight have had no answer yet;
    // those confirmed are known to be used (credited, or refused on a retry
    // after a kill).
    int next_ = 0;
    std::deque<int> inFlight_;
    QSet<int> confirmed_;
    qint64 acknowledged_ = 0;
};

struct Players
{
    std::vector<SettlingPlayer> settling;
    std::vector<CardLoader> loading;
};

// Runs every player's session in a thread of its own; returns the threads.
std::vector<std::unique_ptr<QThread>> startSessions(Players &players, const Link &link, Counters &counters,
                                                    bool streaming)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (SettlingPlayer &player : players.settling)
        threads.emplace_back(QThread::create([&, streaming] { player.session(link, counters, streaming); }));
    for (CardLoader &player : players.loading)
        threads.emplace_back(QThread::create([&, streaming] { player.session(link, counters, streaming); }));
    for (auto &thread : threads)
        thread->start();
    return threads;
}

void join(std::vector<std::unique_ptr<QThread>> &threads)
{
    for (auto &thread : threads)
        thread->wait();
}

// What a server's life must have done before it is killed, each on its
// own: a broken settlement path must not pass while cards flow.
class LifeWork
{
public:
    LifeWork(const Players &players, const Counters &counters)
        : settlers_(qint64(players.settling.size())), loaders_(qint64(players.loading.size())), counters_(counters),
          seats_(counters.seatsTaken), settlements_(counters.settlementsAcknowledged),
          cards_(counters.cardsAcknowledged)
    {
    }

    bool done() const { return missing().isEmpty(); }

    QByteArrayList missing() const
    {
        QByteArrayList missing;
        const qint64 seated = counters_.seatsTaken - seats_;
        if (seated < settlers_)
            missing << QByteArray::number(seated) + " of " + QByteArray::number(settlers_)
                           + " settling clients sat down";
        if (settlers_ > 0 && counters_.settlementsAcknowledged == settlements_)
            missing << "no settlement was acknowledged";
        if (loaders_ > 0 && counters_.cardsAcknowledged == cards_)
            missing << "no card load was acknowledged";
        return missing;
    }

private:
    const qint64 settlers_;
    const qint64 loaders_;
    const Counters &counters_;
    const qint64 seats_;
    const qint64 settlements_;
    const qint64 cards_;
};

// One server's life, ended by SIGKILL at a random moment once every
// client is seated and each kind of operation has been acknowledged.
void killedRun(ServerProcess &server, Players &players, const Link &link, Counters &counters, int life,
               int maxDelayMs)
{
    const LifeWork work(players, counters);
    auto threads = startSessions(players, link, counters, true);
    const QDeadlineTimer flowing(AnswerMs);
    while (!work.done() && !flowing.hasExpired())
        QThread::msleep(5);
    const QByteArrayList missing = work.missing();
    QThread::msleep(QRandomGenerator::global()->bounded(maxDelayMs));
    server.kill();
    join(threads);
    for (const QByteArray &what : missing)
        counters.faults.add("server life " + QByteArray::number(life) + ": " + what);
}

void checkStored(const ThrowAwayRoom &room, const Players &players, Counters &counters)
{
    const auto accounts = room.accounts();
    const auto marks = room.cardMarks();
    for (const SettlingPlayer &player : players.settling) {
        const ThrowAwayRoom::Account row = accounts.value(QString::fromLatin1(player.name()));
        player.check(row.counts, row.bonus, counters.faults);
    }
    for (const CardLoader &player : players.loading) {
        const ThrowAwayRoom::Account row = accounts.value(QString::fromLatin1(player.name()));
        player.check(row.counts, row.bonus, marks, counters.faults);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kp-crash"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("SIGKILL the built server during settlements and card loads; prints its figures."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("kills"), QStringLiteral("How many times the server is killed (default 12)."),
                      QStringLiteral("n"), QStringLiteral("12")});
    parser.addOption({QStringLiteral("settlers"), QStringLiteral("Clients that settle hands (default 8, at most 20)."),
                      QStringLiteral("n"), QStringLiteral("8")});
    parser.addOption({QStringLiteral("loaders"), QStringLiteral("Clients that load prepaid cards (default 4)."),
                      QStringLiteral("n"), QStringLiteral("4")});
    parser.addOption({QStringLiteral("cards"),
                      QStringLiteral("Prepaid cards for each loader, shared out over the killed servers "
                                     "(default %1 for each kill).")
                          .arg(CardsPerKill),
                      QStringLiteral("n")});
    parser.addOption({QStringLiteral("max-delay-ms"),
                      QStringLiteral("The longest a server lives once the streams flow (default 1500)."),
                      QStringLiteral("ms"), QStringLiteral("1500")});
    ProcessOptions::addTo(parser);
    parser.process(app);
    const int kills = int(numberOption(parser, QStringLiteral("kills"), 1, 100000));
    const int settlers = int(numberOption(parser, QStringLiteral("settlers"), 0, Tables * SeatsPerTable));
    const int loaders = int(numberOption(parser, QStringLiteral("loaders"), 0, 100));
    const int cards = parser.isSet(QStringLiteral("cards"))
                          ? int(numberOption(parser, QStringLiteral("cards"), 1, 10000000))
                          : CardsPerKill * kills;
    const int maxDelayMs = int(numberOption(parser, QStringLiteral("max-delay-ms"), 1, 600000));
    const ProcessOptions options = ProcessOptions::parse(parser);
    if (settlers + loaders == 0)
        fatal(QStringLiteral("no clients: give --settlers or --loaders"));
    if (loaders > 0 && cards < kills)
        fatal(QStringLiteral("fewer cards than kills: every killed server needs a card from each loader"));

    ThrowAwayRoom room(options, RoomShape{Tables, 0, 10, Bonus});
    const Link link{room.port(), {}, QByteArray::number(QRandomGenerator::global()->generate64(), 36)};
    Players players;
    QStringList names;
    for (int i = 0; i < settlers; ++i) {
        players.settling.emplace_back("settle" + QByteArray::number(i + 1), i);
        names << QString::fromLatin1(players.settling.back().name());
    }
    for (int i = 0; i < loaders; ++i) {
        // A value of its own for each loader's cards.
        const qint64 points = 10 + i;
        players.loading.emplace_back("cards" + QByteArray::number(i + 1), points, room.issueCards(cards, points), kills);
        names << QString::fromLatin1(players.loading.back().name());
    }
    room.addAccounts(names, QString::fromLatin1(link.password), StartingBalance);

    ServerProcess server(options.server, room);
    Link running = link;
    running.greeting = server.greeting();
    Counters counters;
    std::printf("kp-crash: %d kills, %d settling and %d loading clients against %s (%s)\n", kills, settlers, loaders,
                qPrintable(options.server.text()), room.isPostgres() ? "PostgreSQL" : "SQLite");
    std::fflush(stdout);
    QElapsedTimer elapsed;
    elapsed.start();
    for (int kill = 0; kill < kills; ++kill) {
        if (!server.start())
            fatal(server.error());
        killedRun(server, players, running, counters, kill + 1, maxDelayMs);
        // What the killed server left, before the next one starts.
        checkStored(room, players, counters);
    }
    // A last life that is not cut short: every client checks what the
    // killed servers left, then the database is read.
    if (!server.start())
        fatal(server.error());
    auto threads = startSessions(players, running, counters, false);
    join(threads);
    const QString ending = server.stop(counters.faults);
    checkStored(room, players, counters);
    const QString integrity = room.checkIntegrity(counters.faults);

    qint64 settlementsApplied = 0;
    qint64 cardsApplied = 0;
    const auto accounts = room.accounts();
    for (const SettlingPlayer &player : players.settling)
        settlementsApplied += SettlingPlayer::applied(accounts.value(QString::fromLatin1(player.name())).counts);
    for (const CardLoader &player : players.loading)
        cardsApplied += player.applied(accounts.value(QString::fromLatin1(player.name())).counts);
    std::printf("kills %d in %.1f s; %s at the end\n", kills, double(elapsed.elapsed()) / 1000.0, qPrintable(ending));
    std::printf("seats taken %lld\n", counters.seatsTaken.load());
    std::printf("settlements: sent %lld, acknowledged %lld, applied %lld\n", counters.settlementsSent.load(),
                counters.settlementsAcknowledged.load(), settlementsApplied);
    std::printf("card loads: sent %lld, acknowledged %lld, applied %lld\n", counters.cardsSent.load(),
                counters.cardsAcknowledged.load(), cardsApplied);
    std::printf("cards in flight at a kill, sent again: %lld credited then, %lld already used; "
                "used cards sent again and refused: %lld\n",
                counters.inFlightCredited.load(), counters.inFlightAlreadyUsed.load(), counters.usedRefused.load());
    std::printf("database: %s\n", qPrintable(integrity));
    return counters.faults.report("kp-crash");
}
