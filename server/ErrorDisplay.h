#pragma once
// The general error display. It never opens a modal box inside a handler: a
// nested event loop there would let a disconnect or a Stop free the very
// connection the handler is using, and a failing database under traffic would
// stack boxes without end. Texts are collected (newest last, bounded) in one
// non-modal window that is raised from a queued call, and each goes to
// standard error as well.

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

class ErrorDisplay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MaxTexts = 200;

    explicit ErrorDisplay(QWidget *parent = nullptr);

    void report(const QString &text);
    const QStringList &texts() const { return texts_; }

private:
    void raiseWindow();

    QPlainTextEdit *list_;
    QStringList texts_;
    bool raisePending_ = false;
};
