/*
 * Logs the texts and takes answers from the front of a queue that answer() extends.
 */
#include "support/ScriptedPrompt.h"

void ScriptedPrompt::tell(QWidget *, const QString &text)
{
    told << text;
}

bool ScriptedPrompt::confirm(QWidget *, const QString &text)
{
    asked << text;
    return answers_.isEmpty() ? false : answers_.takeFirst();
}

void ScriptedPrompt::answer(std::initializer_list<bool> answers)
{
    answers_.append(QList<bool>(answers));
}
