/*
 * Blocks keystrokes on a control through an event filter that holds a predicate: a key press the
 * predicate picks is swallowed before the control sees it, and other events pass on. Both public
 * functions install such a filter with their own predicate and switch off input methods, whose
 * text does not arrive as key presses.
 */
#include "console/KeyFilters.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <functional>

namespace {
class KeyPressFilter : public QObject
{
public:
    KeyPressFilter(std::function<bool(const QKeyEvent &)> discard, QObject *parent)
        : QObject(parent)
        , discard_(std::move(discard))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && discard_(static_cast<const QKeyEvent &>(*event)))
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(const QKeyEvent &)> discard_;
};

// Tab and Shift+Tab move the focus to the next control; they are no typing,
// whatever text the key event carries.
bool movesFocus(const QKeyEvent &key)
{
    // Tab with Ctrl or Alt is not counted as a focus move and is judged by its text like other
    // keys.
    return (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab)
        && !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

bool isDigitOrBackspace(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QChar(8);
}

bool isNotDigitOrBackspace(const QKeyEvent &key)
{
    // Delete is an editing key, not a typed character, though some
    // platforms give it the text DEL.
    if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete || movesFocus(key))
        return false;
    const QString text = key.text();
    // Empty text satisfies all_of, so arrows and other keys without text pass.
    return !std::all_of(text.begin(), text.end(), isDigitOrBackspace);
}

bool changesSpinText(const QKeyEvent &key)
{
    if (movesFocus(key))
        return false;
    switch (key.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    // The page keys move a spin box by ten steps at once, so they are discarded along with the
    // typing keys.
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        // Shortcuts are matched separately because their key events may carry no text, as with
        // Shift+Insert for paste.
        return !key.text().isEmpty() || key.matches(QKeySequence::Paste) || key.matches(QKeySequence::Cut)
            || key.matches(QKeySequence::Undo) || key.matches(QKeySequence::Redo);
    }
}
} // namespace

namespace KeyFilters {

void digitsOnly(QLineEdit *edit)
{
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->installEventFilter(new KeyPressFilter(isNotDigitOrBackspace, edit));
}

void noTyping(QAbstractSpinBox *spin)
{
    spin->setAttribute(Qt::WA_InputMethodEnabled, false);
    // The context menu could change the text by mouse, which a key filter would not notice.
    spin->setContextMenuPolicy(Qt::NoContextMenu);
    spin->installEventFilter(new KeyPressFilter(changesSpinText, spin));
}

} // namespace KeyFilters
