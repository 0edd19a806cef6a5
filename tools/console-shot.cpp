// Saves a picture of the main window as it looks in the room of the working
// directory, for the documentation: console-shot FILE.png [TAB]
// (TAB counts from 0). Runs with any platform plugin, offscreen included;
// Chinese text needs a CJK font such as WenQuanYi Micro Hei.

#include "common/EventLoop.h"
#include "console/OperatorPrompt.h"
#include "protocol/HostResolver.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    // The window pictured as it runs in the room.
    EventLoop::useQtDispatcher();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("梭哈服务器"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fprintf(stderr, "usage: console-shot FILE.png [TAB]\n");
        return 2;
    }
    MessageBoxPrompt prompt;
    SystemHostResolver resolver;
    RoomHost host(resolver);
    TMainForm form(host, TMainForm::Services{&prompt});
    if (arguments.size() == 3)
        form.findChild<QTabWidget *>(QStringLiteral("PageControl"))->setCurrentIndex(arguments[2].toInt());
    form.show();
    // Long enough for the activation steps and a few status ticks.
    QTimer::singleShot(1600, &app, [&] {
        const bool saved = form.grab().save(arguments[1]);
        if (!saved)
            std::fprintf(stderr, "console-shot: cannot write %s\n", qPrintable(arguments[1]));
        app.exit(saved ? 0 : 1);
    });
    return app.exec();
}
