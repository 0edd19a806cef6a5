/*
 * Cuts a line edit's text to a byte limit whenever Qt validates it. The text is split into
 * characters with their GBK sizes, characters are marked as dropped until the total fits, and the
 * kept ones are joined again. The cursor decides which characters go first.
 */
#include "console/GbkLengthValidator.h"

#include "common/Gbk.h"

#include <QLineEdit>
#include <vector>

namespace {
// One character of the text: where it starts, how many QChars it takes (2
// for a surrogate pair), whether GBK lacks it and how many bytes it takes in
// GBK ("?" for one that GBK lacks).
struct Character
{
    int start;
    int size;
    bool lacking;
    qsizetype bytes;
};

std::vector<Character> charactersOf(const QString &text)
{
    std::vector<Character> characters;
    for (int i = 0; i < text.size();) {
        const int size = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const std::optional<QByteArray> bytes = Gbk::encode(text.mid(i, size));
        characters.push_back({i, size, !bytes, bytes ? bytes->size() : 1});
        i += size;
    }
    return characters;
}
} // namespace

GbkLengthValidator::GbkLengthValidator(qsizetype maxBytes, QObject *parent)
    : QValidator(parent), maxBytes_(maxBytes)
{
}

void GbkLengthValidator::attach(QLineEdit *edit, qsizetype maxBytes)
{
    // The edit is the validator's parent and deletes it; setValidator alone takes no ownership.
    edit->setValidator(new GbkLengthValidator(maxBytes, edit));
}

QValidator::State GbkLengthValidator::validate(QString &input, int &pos) const
{
    input = fit(input, pos, maxBytes_);
    // The text was already corrected in place, so there is nothing left to reject.
    return Acceptable;
}

QString GbkLengthValidator::fit(const QString &text, int &cursor, qsizetype maxBytes)
{
    const std::vector<Character> characters = charactersOf(text);
    const int count = int(characters.size());
    qsizetype total = 0;
    int beforeCursor = 0;
    for (const Character &character : characters) {
        total += character.bytes;
        if (character.start < cursor)
            ++beforeCursor;
    }
    std::vector<bool> kept(characters.size(), true);
    auto drop = [&](int i) {
        kept[i] = false;
        total -= characters[i].bytes;
    };
    // With a limit of 5, "abcdef" and the cursor at 3, the total is 6, so "c" goes and "abdef"
    // remains with the cursor at 2.
    for (int i = beforeCursor - 1; i >= 0 && total > maxBytes; --i)
        drop(i);
    // Reached with bytes still to shed only when everything before the cursor is gone, as when the
    // cursor is at 0.
    for (int i = count - 1; i >= beforeCursor && total > maxBytes; --i)
        drop(i);

    QString fitted;
    int fittedCursor = 0;
    for (int i = 0; i < count; ++i) {
        if (!kept[i])
            continue;
        const Character &character = characters[i];
        // The "?" takes the one byte that was counted for a lacking character, so the total stays
        // exact.
        fitted += character.lacking ? QStringView(u"?") : QStringView(text).mid(character.start, character.size);
        if (i < beforeCursor)
            fittedCursor = int(fitted.size());
    }
    cursor = fittedCursor;
    return fitted;
}
