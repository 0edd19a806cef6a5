#pragma once
// Answers the operator's message boxes from a script and records every text.

#include "console/OperatorPrompt.h"

#include <QList>
#include <QStringList>

class ScriptedPrompt : public OperatorPrompt
{
public:
    void tell(QWidget *parent, const QString &text) override;
    bool confirm(QWidget *parent, const QString &text) override;

    // Answers for the next confirmations, in order; when none is left, No.
    void answer(std::initializer_list<bool> answers);

    QStringList told;
    QStringList asked;

private:
    QList<bool> answers_;
};
