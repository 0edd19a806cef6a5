#pragma once
// The tray icon that draws a short text as its picture: a carriage return
// (code 13) breaks it into an upper and a lower line, each centred. Where the
// platform has no tray, the icon is kept but never shown, and the window is
// minimised instead of hidden.

#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

class TextTrayIcon : public QObject
{
    Q_OBJECT

public:
    TextTrayIcon(bool available, QObject *parent = nullptr);

    bool isAvailable() const { return available_; }
    void setText(const QString &text);
    QString text() const { return text_; }
    void setHint(const QString &hint);
    QString hint() const { return hint_; }
    void setMenu(QMenu *menu);
    void show();

Q_SIGNALS:
    void clicked();

private:
    void redraw();

    bool available_;
    QSystemTrayIcon *icon_;
    QString text_;
    QString hint_;
};
