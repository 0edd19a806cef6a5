// The program: one window, one thread, no command-line arguments.

#include "common/EventLoop.h"
#include "console/OperatorPrompt.h"
#include "protocol/HostResolver.h"
#include "server/TMainForm.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    EventLoop::useQtDispatcher();
    QApplication app(argc, argv);
    // The application's name is its title: a display name would be appended
    // to every window title.
    QApplication::setApplicationName(QStringLiteral("梭哈服务器"));
    QApplication::setQuitOnLastWindowClosed(false);

    MessageBoxPrompt prompt;
    SystemHostResolver resolver;
    TMainForm::Services services;
    services.prompt = &prompt;
    services.resolver = &resolver;
    services.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();

    TMainForm form(services);
    form.show();
    return app.exec();
}
