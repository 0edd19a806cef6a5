#pragma once
// A length limit in GBK bytes for a line edit: an edit that would make the
// text longer than the limit loses the characters it inserted last, so a
// typed character that would cross the limit is refused and a pasted text is
// cut where it no longer fits. Characters GBK lacks count as one byte.

#include <QValidator>

class QLineEdit;

class GbkLengthGuard : public QValidator
{
    Q_OBJECT

public:
    GbkLengthGuard(int maxBytes, QObject *parent);

    // Puts a guard of maxBytes on the edit.
    static void attach(QLineEdit *edit, int maxBytes);

    State validate(QString &input, int &pos) const override;

private:
    int maxBytes_;
};
