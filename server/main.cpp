// The program: one window, one thread, no command-line arguments.

#include "console/OperatorPrompt.h"
#include "protocol/HostResolver.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "web/WebConsole.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The application's name is its title: a display name would be appended
    // to every window title.
    QApplication::setApplicationName(QStringLiteral("梭哈服务器"));
    QApplication::setQuitOnLastWindowClosed(false);

    MessageBoxPrompt prompt;
    SystemHostResolver resolver;
    RoomHost host(resolver);
    TMainForm::Services services;
    services.prompt = &prompt;
    services.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();

    TMainForm form(host, services);
    QString webError;
    const std::unique_ptr<WebConsole> web = WebConsole::fromIni(host, QStringLiteral("./info.ini"), &webError);
    if (!webError.isEmpty())
        form.errorText(webError, ErrorSource::Network);
    form.show();
    return app.exec();
}
