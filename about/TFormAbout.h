#pragma once
// The about box: the program's title, version, the systems it runs on, who
// made it and a link to its web page. Shown modally from the main window.

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;

class TFormAbout : public QDialog
{
    Q_OBJECT

public:
    // Hands an address to the system's browser; tests put a recorder here so
    // that no browser is ever started.
    using UrlOpener = std::function<void(const QUrl &)>;

    static const QColor LinkColour;
    static const QColor LinkHoverColour;

    explicit TFormAbout(QWidget *parent = nullptr);

    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
    static QUrl webAddress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QLabel *addLine(const QString &text, int pointSize = 0);
    void setLinkColour(const QColor &colour);
    void LHttpMouseMove();
    void FormMouseMove();
    void LHttpClick();
    void BitBtn1Click();

    UrlOpener opener_;
    QLabel *LHttp = nullptr;
};
