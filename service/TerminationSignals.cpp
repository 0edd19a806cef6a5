/*
 * Carries signals from the handler to the event loop through a socket pair, one byte for each
 * signal. The handler does nothing but write; readSignal() runs later on the loop and emits
 * hangUp() or terminationRequested(). The pair is global because a handler receives no object.
 */
#include "service/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] is written by the handler, [1] read by the notifier.
int signalPair[2] = {-1, -1};
constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onSignal(int signalNumber)
{
    // write() may change errno while the interrupted code has yet to read its own.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pair (a storm of signals) loses the extra bytes, not the first.
    [[maybe_unused]] const ssize_t written = ::write(signalPair[0], &byte, 1);
    errno = savedErrno;
}
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPair) != 0)
        qFatal("socketpair for signal handling failed: %s", strerror(errno));
    ::fcntl(signalPair[0], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(signalPair[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    // Handlers are installed last, once the pair they write to exists.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : Handled)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default actions return before the descriptors close, so no handler writes to a closed one.
    for (int signalNumber : Handled)
        std::signal(signalNumber, SIG_DFL);
    ::close(signalPair[0]);
    ::close(signalPair[1]);
    signalPair[0] = signalPair[1] = -1;
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    // Takes one byte; the notifier fires again while more wait.
    if (::read(signalPair[1], &byte, 1) != 1)
        return;
    if (byte == SIGHUP)
        Q_EMIT hangUp();
    else
        Q_EMIT terminationRequested(byte);
}
