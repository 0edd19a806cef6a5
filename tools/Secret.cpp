#include "tools/Secret.h"

#include "tools/CommandLine.h"

#include <QScopeGuard>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

termios savedTerminal;

// Ctrl-C at a prompt must not leave the terminal without echo.
void restoreAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One line of standard input without its line end; nullopt at the end of
// the input.
std::optional<QString> readLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

void showPrompt(const QString &prompt)
{
    std::fputs(prompt.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// The echo goes off before the prompt shows, so that nothing typed after
// the prompt can be echoed.
std::optional<QString> askWithoutEcho(const QString &prompt)
{
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        showPrompt(prompt);
        return readLine();
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    const auto previousInt = std::signal(SIGINT, restoreAndDie);
    const auto previousTerm = std::signal(SIGTERM, restoreAndDie);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    const auto restore = qScopeGuard([&] {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
    });
    showPrompt(prompt);
    return readLine();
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
    if (!isatty(STDIN_FILENO))
        return required(readLine());
    const QString first = required(askWithoutEcho(prompt + QStringLiteral(": ")));
    if (askWithoutEcho(QStringLiteral("Again: ")).value_or(QString()) != first)
        throw Failure{QStringLiteral("两次密码不符 (the two passwords differ); nothing was changed")};
    return first;
}

} // namespace Secret
