#pragma once
// kpdb's dialogue with the operator: prompts on standard error, answers
// from standard input, one line each.

#include <QString>
#include <optional>

namespace Terminal {

// Whether standard input is a terminal, where someone can answer.
bool isInteractive();
void showPrompt(const QString &prompt);
// One line of standard input without its line end; nullopt at the end of
// the input.
std::optional<QString> readLine();

} // namespace Terminal
