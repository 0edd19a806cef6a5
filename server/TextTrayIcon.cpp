/*
 * Paints a short text into a 32-pixel square and shows it as the tray icon. A changed text is
 * painted again through redraw(), while clicks on the icon are passed on as clicked().
 */
#include "server/TextTrayIcon.h"

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {
constexpr int IconSize = 32;
// The colours of the room's tray text: blue letters on a title-bar blue with
// a maroon border.
const QColor TextColour(0, 0, 255);
const QColor Background(185, 209, 234);
const QColor Border(128, 0, 0);

QPixmap drawText(const QString &text)
{
    QPixmap pixmap(IconSize, IconSize);
    pixmap.fill(Background);
    QPainter painter(&pixmap);
    painter.setPen(Border);
    // The outline reaches one pixel beyond the width and height given, so 31 keeps the border
    // inside the 32 pixels.
    painter.drawRect(0, 0, IconSize - 1, IconSize - 1);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(TextColour);
    const QStringList lines = text.split(QLatin1Char('\r'));
    const int lineHeight = 16;
    // One line starts at (32 - 16) / 2 = 8 and two start at 0; three would start at -8 and lose
    // part of the first and last.
    const int top = (IconSize - lineHeight * int(lines.size())) / 2;
    for (int i = 0; i < lines.size(); ++i) {
        // Offset one pixel to the right, none down.
        const QRect slot(1, top + i * lineHeight, IconSize, lineHeight);
        painter.drawText(slot, Qt::AlignHCenter | Qt::AlignVCenter, lines[i]);
    }
    return pixmap;
}
} // namespace

TextTrayIcon::TextTrayIcon(bool available, QObject *parent)
    : QObject(parent)
    , available_(available)
    , icon_(new QSystemTrayIcon(this))
    , text_(QStringLiteral("Kv"))
{
    setObjectName(QStringLiteral("TextTrayIcon"));
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click counts; a double click and a context-menu request arrive with other
        // reasons.
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT clicked();
    });
    redraw();
}

void TextTrayIcon::setText(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    redraw();
}

void TextTrayIcon::setHint(const QString &hint)
{
    hint_ = hint;
    icon_->setToolTip(hint);
}

void TextTrayIcon::setMenu(QMenu *menu)
{
    icon_->setContextMenu(menu);
}

void TextTrayIcon::show()
{
    if (available_)
        icon_->show();
}

void TextTrayIcon::redraw()
{
    icon_->setIcon(QIcon(drawText(text_)));
}
