// The program: one window, one thread, no command-line arguments.

#include "console/OperatorPrompt.h"
#include "protocol/HostResolver.h"
#include "server/TMainForm.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    // Qt's own event loop rather than glib's: glib's costs more per socket
    // write and per connection. Read when the application object is made.
    qputenv("QT_NO_GLIB", "1");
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
