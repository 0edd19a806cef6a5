// What a trickle costs a running room: many connections each sending one
// byte per segment (Nagle off, so every byte is a chunk of its own) of long
// chat frames, at a given total rate. Prints the room thread's CPU share
// (the process's main thread, from /proc) and the resident memory before,
// at the end and at its highest.
//
//   bench_trickle --port N --pid PID [--connections 20] [--rate 10000] [--seconds 20]

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The longest frame a client may announce: its buffer, and so its traffic
// line, grows for as long as the frame is still arriving.
const std::string LongChat = [] {
    std::string frame = "9999" "14" "01" "1";
    frame.resize(9999, 'x');
    return frame;
}();

int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Clock ticks the thread has run, user and system.
long threadTicks(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command name, which ends at the last ")".
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

long residentKb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void drain(int fd)
{
    char sink[4096];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Trickles one-byte segments into a running room."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The room's port."), QStringLiteral("N"));
    const QCommandLineOption pidOption(QStringLiteral("pid"), QStringLiteral("The room's process."), QStringLiteral("PID"));
    const QCommandLineOption connectionsOption(QStringLiteral("connections"), QStringLiteral("Connections (20)."),
                                               QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("Bytes per second in all (10000)."),
                                        QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Length of the run (20)."),
                                           QStringLiteral("N"), QStringLiteral("20"));
    parser.addOptions({portOption, pidOption, connectionsOption, rateOption, secondsOption});
    parser.process(app);
    const auto port = static_cast<quint16>(parser.value(portOption).toUInt());
    const qint64 pid = parser.value(pidOption).toLongLong();
    const int connections = std::max(1, parser.value(connectionsOption).toInt());
    const double rate = std::max(1.0, parser.value(rateOption).toDouble());
    const double seconds = std::clamp(parser.value(secondsOption).toDouble(), 1.0, 120.0);
    if (port == 0 || pid <= 0) {
        std::fprintf(stderr, "bench_trickle: --port and --pid are needed\n");
        return 2;
    }

    std::vector<int> sockets;
    for (int i = 0; i < connections; ++i)
        sockets.push_back(connectTo(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int fd : sockets)
        drain(fd);

    const long rssBefore = residentKb(pid);
    long rssPeak = rssBefore;
    const long ticksBefore = threadTicks(pid);
    const Clock::time_point start = Clock::now();
    const auto round = std::chrono::duration<double>(connections / rate);
    std::vector<size_t> position(sockets.size(), 0);
    long sent = 0;
    for (long turn = 0;; ++turn) {
        const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(round * turn);
        if (due - start >= std::chrono::duration<double>(seconds))
            break;
        std::this_thread::sleep_until(due);
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (send(sockets[i], &LongChat[position[i]], 1, MSG_NOSIGNAL) == 1) {
                position[i] = (position[i] + 1) % LongChat.size();
                ++sent;
            }
        }
        if (turn % 64 == 0)
            rssPeak = std::max(rssPeak, residentKb(pid));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long ticks = threadTicks(pid) - ticksBefore;
    const long rssAfter = residentKb(pid);
    rssPeak = std::max(rssPeak, rssAfter);
    for (int fd : sockets)
        close(fd);

    const double cpu = 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / elapsed;
    std::printf("trickle: %d connections, %ld one-byte segments in %.1f s (%.0f B/s)\n", connections, sent, elapsed,
                sent / elapsed);
    std::printf("room thread CPU: %.1f %% (%.1f us per segment)\n", cpu,
                sent ? 1e6 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / double(sent) : 0.0);
    std::printf("resident memory: %ld kB before, %ld kB at the end, %ld kB at most\n", rssBefore, rssAfter, rssPeak);
    return 0;
}
