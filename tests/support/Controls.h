#pragma once
// Reaching and driving the operator's controls in tests.

#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTest>

// A named control inside a scope (a tab, a dialog): several tabs carry
// controls of the same name, so tests look them up below their tab.
template <typename T>
T *find(const QObject *scope, const char *name)
{
    T *child = scope->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("no control %s below %s", name, qPrintable(scope->objectName()));
    return child;
}

// Clicks the named push button below the scope.
inline void click(const QObject *scope, const char *name)
{
    QTest::mouseClick(find<QPushButton>(scope, name), Qt::LeftButton);
}

// Types the text key by key; characters beyond ASCII arrive as key events
// that carry the character, as an input method delivers them.
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
