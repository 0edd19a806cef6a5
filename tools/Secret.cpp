/*
 * Obtains a new password from a terminal with the echo off or from piped input. Entries pass
 * through required, except the repeated one, which is only compared with the first. askWithoutEcho
 * and the signal handler share savedTerminal, so it is filled before the handler is installed.
 */
#include "tools/Secret.h"

#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Terminal.h"

#include <QScopeGuard>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

termios savedTerminal;

// Ctrl-C at a prompt must not leave the terminal without echo.
void restoreAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    // With the default action back, the raised signal ends the process, so the parent sees a death
    // by signal and not a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The echo goes off before the prompt shows, so that nothing typed after
// the prompt can be echoed.
std::optional<QString> askWithoutEcho(const QString &prompt)
{
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        Terminal::showPrompt(prompt);
        return Terminal::readLine();
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // ECHONL still shows the newline of Enter, so the next prompt starts on its own line.
    quiet.c_lflag |= ECHONL;
    const auto previousInt = std::signal(SIGINT, restoreAndDie);
    const auto previousTerm = std::signal(SIGTERM, restoreAndDie);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    const auto restore = qScopeGuard([&] {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
    });
    Terminal::showPrompt(prompt);
    return Terminal::readLine();
}

QString required(const std::optional<QString> &password)
{
    if (!password || password->isEmpty())
        throw Failure{QStringLiteral("no password given; an empty password is refused")};
    return *password;
}

} // namespace

namespace Secret {

QString read(const QString &prompt)
{
    if (!Terminal::isInteractive())
        return required(Terminal::readLine());
    const QString first = required(askWithoutEcho(prompt + QStringLiteral(": ")));
    // End of input at the repeat counts as an empty entry, which cannot equal first because
    // required refused an empty one.
    if (askWithoutEcho(QStringLiteral("Again: ")).value_or(QString()) != first)
        throw Failure{Texts::glossed(QStringLiteral("两次密码不符")) + QStringLiteral("; nothing was changed")};
    return first;
}

} // namespace Secret
