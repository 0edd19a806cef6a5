#pragma once
// A hop on loopback between a test's connection and its PostgreSQL server
// that can cut the connection at a chosen statement: when a chunk the client
// sends holds the armed text, the hop either forwards it, waits for the
// server's answer and drops that (a commit whose answer never came), or
// drops the chunk itself (a statement that never reached the server); then
// it closes both sides. Every later connection passes unharmed. The hop
// runs on a thread of its own while the test's statements block.

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <thread>

class AnswerCutter
{
public:
    enum class Cut { AnswerLost, NeverSent };

    explicit AnswerCutter(quint16 serverPort);
    ~AnswerCutter();
    AnswerCutter(const AnswerCutter &) = delete;
    AnswerCutter &operator=(const AnswerCutter &) = delete;

    quint16 port() const { return port_; }
    // The next chunk that holds `text` is cut as told, once.
    void arm(const QByteArray &text, Cut cut);
    // Whether the armed cut was made.
    bool cutMade() const { return cutMade_; }

private:
    void serve();
    // Relays one connection until either side closes or it is cut.
    void relay(int client);
    // Whether the chunk holds the armed text; disarms when it does.
    bool takeArmed(const QByteArray &chunk, Cut &cut);

    quint16 serverPort_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::mutex mutex_;
    QByteArray armed_;
    Cut cut_ = Cut::AnswerLost;
    std::atomic<bool> cutMade_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
