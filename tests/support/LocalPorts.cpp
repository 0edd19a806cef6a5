/*
 * Finds free ports by trying to listen on random ones, and learns who listens by matching two
 * views under /proc. The kernel's socket tables give the inodes listening on a port, and the links
 * in a process's fd directory give the inodes it holds. One inode in both sets means the process
 * itself is the listener.
 */
#include "support/LocalPorts.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>

#include <unistd.h>

namespace LocalPorts {

namespace {

// The inodes of the sockets listening on the port, from the kernel's tables.
QSet<QByteArray> listeningSockets(quint16 port)
{
    constexpr int LocalAddress = 1;
    constexpr int State = 3;
    constexpr int Inode = 9;
    const QByteArray listening = "0A";
    // The tables print the port as four upper-case hex digits after the address, so 20000 is
    // looked up as ":4E20".
    const QByteArray portSuffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QSet<QByteArray> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QByteArrayList fields = line.simplified().split(' ');
            // The size test also passes over the empty piece after the last newline; the heading
            // row fails on its state column.
            if (fields.size() > Inode && fields[State] == listening && fields[LocalAddress].endsWith(portSuffix))
                inodes.insert(fields[Inode]);
        }
    }
    return inodes;
}

} // namespace

bool listen(QTcpServer &server, const QHostAddress &address)
{
    // The ephemeral range starts at 32768 (net.ipv4.ip_local_port_range).
    constexpr int Low = 20000;
    // bounded() leaves out its upper end, so 32767 is the highest port tried.
    constexpr int High = 32768;
    for (int attempt = 0; attempt < 200; ++attempt)
        if (server.listen(address, quint16(QRandomGenerator::global()->bounded(Low, High))))
            return true;
    return false;
}

quint16 unclaimedPort()
{
    QTcpServer probe;
    // The port is read while the probe still listens; the probe's destruction on return then frees
    // it for the caller.
    return listen(probe) ? probe.serverPort() : 0;
}

bool listensOn(qint64 pid, quint16 port)
{
    const QSet<QByteArray> inodes = listeningSockets(port);
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds + QLatin1Char('/') + fd);
        // readlink adds no terminator and gives -1 for a descriptor closed since the listing,
        // which becomes an empty link below. For "socket:[4711]" the cuts leave "4711".
        const ssize_t size = ::readlink(path.constData(), target, sizeof target - 1);
        const QByteArray link(target, size > 0 ? size : 0);
        if (link.startsWith("socket:[") && inodes.contains(link.mid(8).chopped(1)))
            return true;
    }
    return false;
}

} // namespace LocalPorts
