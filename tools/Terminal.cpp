/*
 * Asks and reads for the operator, keeping an empty line apart from the end of input.
 */
#include "tools/Terminal.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace Terminal {

bool isInteractive()
{
    return isatty(STDIN_FILENO);
}

void showPrompt(const QString &prompt)
{
    std::fputs(prompt.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

std::optional<QString> readLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // Piped input with CRLF line ends would otherwise leave a CR in a password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace Terminal
