// The general error display: collects texts without ever blocking the
// handler that reports them.

#include "server/ErrorDisplay.h"
#include "support/Wait.h"

#include <QTest>

class ErrorDisplayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportNeverBlocksAndShowsLater();
    void keepsTheNewestTexts();
};

void ErrorDisplayTest::reportNeverBlocksAndShowsLater()
{
    ErrorDisplay display;
    display.report(QStringLiteral("first"));
    display.report(QStringLiteral("second"));
    // Nothing opens inside the reporting handler: the window comes up from
    // the event loop, once, and never modal.
    QVERIFY(!display.isVisible());
    QVERIFY(Wait::until([&] { return display.isVisible(); }));
    QVERIFY(!display.isModal());
    QCOMPARE(display.texts(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

void ErrorDisplayTest::keepsTheNewestTexts()
{
    ErrorDisplay display;
    for (int i = 1; i <= ErrorDisplay::MaxTexts + 50; ++i)
        display.report(QString::number(i));
    QCOMPARE(display.texts().size(), ErrorDisplay::MaxTexts);
    QCOMPARE(display.texts().first(), QStringLiteral("51"));
    QCOMPARE(display.texts().last(), QString::number(ErrorDisplay::MaxTexts + 50));
}

QTEST_MAIN(ErrorDisplayTest)
#include "tst_errordisplay.moc"
