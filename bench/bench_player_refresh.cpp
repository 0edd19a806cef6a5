// How long the player view's refresh takes over a large room: a fresh SQLite
// room with 100,000 accounts (or the number given as the first argument),
// the player tab shown offscreen, and its "刷新" run several times. Prints
// the time of the refresh itself and of the refresh with the repaint that
// follows it.

#include "common/ServerSettings.h"
#include "console/ConsoleContext.h"
#include "console/OperatorPrompt.h"
#include "console/PlayerViewPage.h"
#include "common/Gbk.h"
#include "data/AccountStore.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"
#include "operations/OperatorDesk.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int Runs = 10;

// The whole fill is one transaction, because a commit for each account would make SQLite sync to
// disk each time. The accounts share one profile and differ in name and in the last argument,
// which runs from 0 to 4999 and then starts again, so account 5000 gets 0.
void fillRoom(Database &database, int count)
{
    Schema::createMissing(database);
    QueryObject query(database, QStringLiteral("Fill"));
    AccountStore accounts(query);
    const Profile profile{Gbk::literal(u"男"), "25", "player@example.com", "12345678", "010-1234567", "13900000000"};
    TransactionGuard transaction(database);
    for (int i = 0; i < count; ++i)
        accounts.create(QStringLiteral("玩家%1").arg(i), QStringLiteral("pw"), profile, i % 5000);
    transaction.commit();
}

// Takes the list by value so that sorting leaves the caller's order alone. The list must not be
// empty. With ten runs the median printed is element 5, the upper of the two middle values.
void report(const char *what, QList<double> millis)
{
    std::sort(millis.begin(), millis.end());
    std::printf("%-22s min %8.1f ms   median %8.1f ms   max %8.1f ms\n", what, millis.first(), millis[millis.size() / 2],
                millis.last());
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int accounts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kpdb.dat"));
    QFile(path).open(QIODevice::WriteOnly);
    DatabaseConfig config;
    config.database = path;
    Database database(config);
    QElapsedTimer clock;
    clock.start();
    fillRoom(database, accounts);
    std::printf("accounts %d, room filled in %.1f s\n", accounts, clock.elapsed() / 1000.0);

    QueryObject query(database, QStringLiteral("Query"));
    OperatorDesk desk(query);
    ServerSettings settings;
    const qint64 port = 0;
    MessageBoxPrompt prompt;
    bool failed = false;
    ConsoleContext console{desk, prompt, settings, port, [&](const std::function<void()> &step) {
                               try {
                                   step();
                                   return true;
                               } catch (const DatabaseError &error) {
                                   std::fprintf(stderr, "refresh failed: %s\n", qPrintable(error.text()));
                               }
                               failed = true;
                               return false;
                           },
                           OperatorAudit::Actor::window(false)};
    PlayerViewPage page(console);
    page.resize(468, 420);
    page.show();

    QList<double> refresh;
    QList<double> withPaint;
    for (int run = 0; run < Runs && !failed; ++run) {
        clock.restart();
        page.BtnFlashClick();
        refresh << clock.nsecsElapsed() / 1e6;
        QApplication::processEvents();
        page.repaint();
        withPaint << clock.nsecsElapsed() / 1e6;
    }
    if (failed)
        return 1;
    std::printf("totals shown: %s  %s  %s\n", qPrintable(page.findChild<QLabel *>(QStringLiteral("LAllName"))->text()),
                qPrintable(page.findChild<QLabel *>(QStringLiteral("LAllCounts"))->text()),
                qPrintable(page.findChild<QLabel *>(QStringLiteral("LAllBonus"))->text()));
    report("refresh", refresh);
    report("refresh and repaint", withPaint);
    return 0;
}
