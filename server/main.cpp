// The program: one window, one thread, no command-line arguments.

#include "console/OperatorPrompt.h"
#include "protocol/HostResolver.h"
#include "server/TMainForm.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTabWidget>

int main(int argc, char *argv[])
{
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
    // bench/run measures the room with a given tab in front ("TabSheet2":
    // the traffic list); nothing else reads this variable.
    const QString tab = qEnvironmentVariable("KP_BENCH_TAB");
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl"));
    if (QWidget *page = tab.isEmpty() || !pages ? nullptr : pages->findChild<QWidget *>(tab))
        pages->setCurrentWidget(page);
    form.show();
    return app.exec();
}
