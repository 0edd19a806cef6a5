#pragma once
// The operator's message boxes: a plain message with one OK button, and a
// Yes/No confirmation where any answer but Yes abandons the action. Tests
// answer them with a scripted prompt instead of a modal box.

#include <QString>

class QWidget;

class OperatorPrompt
{
public:
    virtual ~OperatorPrompt() = default;
    virtual void tell(QWidget *parent, const QString &text) = 0;
    virtual bool confirm(QWidget *parent, const QString &text) = 0;
};

class MessageBoxPrompt : public OperatorPrompt
{
public:
    void tell(QWidget *parent, const QString &text) override;
    bool confirm(QWidget *parent, const QString &text) override;
};
