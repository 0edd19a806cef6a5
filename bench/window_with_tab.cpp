// The windowed program with a chosen tab in front, for bench/run: the room
// is measured while that tab's views follow it. Its first argument is the
// tab's object name ("TabSheet2": the traffic list); the rest are
// kestravon's own.

#include "server/TMainForm.h"
#include "server/WindowProgram.h"

#include <QTabWidget>
#include <cstdlib>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_with_tab TAB [kestravon's options]\n");
        return 2;
    }
    const QString tab = QString::fromLocal8Bit(argv[1]);
    std::vector<char *> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    arguments.push_back(nullptr);
    int count = argc - 1;
    return WindowProgram::run(count, arguments.data(), [&tab](TMainForm &form) {
        auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl"));
        QWidget *page = pages ? pages->findChild<QWidget *>(tab) : nullptr;
        if (!page) {
            std::fprintf(stderr, "window_with_tab: the window has no tab %s\n", qPrintable(tab));
            std::exit(2);
        }
        pages->setCurrentWidget(page);
    });
}
