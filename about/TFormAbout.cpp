#include "about/TFormAbout.h"

#include "common/Rounding.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

const QColor TFormAbout::LinkColour(0, 0, 255);
const QColor TFormAbout::LinkHoverColour(255, 0, 0);

TFormAbout::TFormAbout(QWidget *parent)
    : QDialog(parent), opener_([](const QUrl &address) { QDesktopServices::openUrl(address); })
{
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("关于梭哈"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(426, 270);
    setMouseTracking(true);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("Image1"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    auto *title = addLine(QStringLiteral("梭哈服务器"), 20);
    title->setObjectName(QStringLiteral("LTitle"));
    auto *header = new QHBoxLayout;
    header->addWidget(icon);
    header->addWidget(title, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(addLine(QStringLiteral("Kestravon 版本 %1").arg(QStringLiteral(KP_VERSION))));
    layout->addWidget(addLine(QStringLiteral("五张梭哈牌室服务器：桌位、牌局转发、聊天、积分与点卡")));
    layout->addWidget(addLine(QStringLiteral("支持系统：Linux（Debian 12，Qt 6）")));
    layout->addWidget(addLine(QStringLiteral("作者：Kestravon 开发组")));
    layout->addWidget(addLine(QStringLiteral("联系：请访问下方网页")));

    LHttp = addLine(webAddress().toString());
    LHttp->setObjectName(QStringLiteral("LHttp"));
    LHttp->setCursor(Qt::PointingHandCursor);
    LHttp->installEventFilter(this);
    setLinkColour(LinkColour);
    layout->addWidget(LHttp);
    layout->addStretch();

    auto *ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TFormAbout::BitBtn1Click);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // A move over a child without mouse tracking would be dropped there; the
    // children pass theirs on, so that leaving the link anywhere in the box
    // turns it blue again.
    for (QWidget *child : findChildren<QWidget *>())
        child->setMouseTracking(true);

    // Centred on the screen by the main window's rule; shown later, it stays
    // where it was put.
    move(centredOrigin(QGuiApplication::primaryScreen()->size(), frameGeometry().size()));
}

QUrl TFormAbout::webAddress()
{
    return QUrl(QStringLiteral("https://kestravon.example/"));
}

// The label becomes a child of the dialog, which deletes it. A pointSize of 0 keeps the inherited
// font, and a positive one also makes the text bold.
QLabel *TFormAbout::addLine(const QString &text, int pointSize)
{
    auto *label = new QLabel(text, this);
    if (pointSize > 0) {
        QFont font = label->font();
        font.setPointSize(pointSize);
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

void TFormAbout::setLinkColour(const QColor &colour)
{
    // palette() gives a palette to copy, not to edit in place, so the changed copy has to be set
    // back.
    QPalette palette = LHttp->palette();
    palette.setColor(QPalette::WindowText, colour);
    LHttp->setPalette(palette);
}

bool TFormAbout::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true ends the event here. Passed on, it could reach mouseMoveEvent() of the dialog
    // and turn the link blue while the pointer is still on it.
    if (watched == LHttp && event->type() == QEvent::MouseMove) {
        LHttpMouseMove();
        return true;
    }
    // The link acts on release, and for the left button only; other releases take the normal path.
    if (watched == LHttp && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        LHttpClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormAbout::mouseMoveEvent(QMouseEvent *event)
{
    FormMouseMove();
    QDialog::mouseMoveEvent(event);
}

void TFormAbout::LHttpMouseMove()
{
    setLinkColour(LinkHoverColour);
}

void TFormAbout::FormMouseMove()
{
    setLinkColour(LinkColour);
}

void TFormAbout::LHttpClick()
{
    opener_(webAddress());
}

void TFormAbout::BitBtn1Click()
{
    accept();
}
