#pragma once
// Keeps a text field within a number of GBK bytes, the unit of every length
// limit on the wire. What would cross the limit is refused: of a typed or
// pasted piece, the characters that do not fit are dropped whole, so a
// double-byte character is never cut in half. A character that GBK lacks
// becomes "?", which is what it would turn into on the wire.

#include <QValidator>

class QLineEdit;

class GbkLengthValidator : public QValidator
{
    Q_OBJECT

public:
    GbkLengthValidator(qsizetype maxBytes, QObject *parent = nullptr);

    // Puts a limit of maxBytes on the edit.
    static void attach(QLineEdit *edit, qsizetype maxBytes);

    State validate(QString &input, int &pos) const override;

    // The text fitted: characters GBK lacks replaced, then characters just
    // before the cursor (the piece just typed or pasted) dropped until the
    // rest fits, then, if it still does not, characters from the end. The
    // cursor moves with the text.
    static QString fit(const QString &text, int &cursor, qsizetype maxBytes);

private:
    qsizetype maxBytes_;
};
