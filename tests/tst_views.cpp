// The player and log views: the totals above the player grid, the grids'
// columns, the refresh at start-up and on the buttons, and the snapshot that
// leaves no statement open.

#include "console/SnapshotGrid.h"
#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "support/Controls.h"
#include "support/TestRoom.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {
// Reads the three labels in the fixed order accounts, points, bonus, so that one list comparison
// checks them all. The tests call it as ::captions, because the column fetched in totals() is a
// local variable of the same name and would hide it.
QStringList captions(const TMainForm &form)
{
    const QWidget *tab = find<QWidget>(&form, "TabSheet3");
    return {find<QLabel>(tab, "LAllName")->text(), find<QLabel>(tab, "LAllCounts")->text(),
            find<QLabel>(tab, "LAllBonus")->text()};
}

SnapshotGrid *grid(const TMainForm &form, const char *name)
{
    return find<SnapshotGrid>(&form, name);
}

// Titles are read from the model in column order, so comparing the list also checks the number of
// columns: an extra or missing one changes its length.
QStringList titles(const SnapshotGrid *grid)
{
    QStringList shown;
    for (int i = 0; i < grid->model()->columnCount(); ++i)
        shown << grid->model()->headerData(i, Qt::Horizontal).toString();
    return shown;
}

// data() without a role asks for the display text, so cells compare as the strings a user sees,
// such as "7" for a balance of 7.
QStringList row(const SnapshotGrid *grid, int index)
{
    QStringList values;
    for (int i = 0; i < grid->model()->columnCount(); ++i)
        values << grid->model()->index(index, i).data().toString();
    return values;
}

// Numbering starts at 0 in each call, so two calls with one line each store the same text twice.
// Tests that call it repeatedly can therefore tell the lines apart by their count alone.
void addLogLines(TestRoom &room, int lines)
{
    for (int i = 0; i < lines; ++i)
        room.execute(QStringLiteral("INSERT INTO SYSLOG (DATETIME, SA, LOG) VALUES ('2004-01-02 03:04:05', '001', ?)"),
                     {QStringLiteral("第%1条").arg(i)});
}
} // namespace

// Qt Test runs totals() once for each row of totals_data(). Every test builds a TestRoom of its
// own, so accounts, log lines and dropped tables do not reach the next test.
class ViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void totals_data();
    void totals();
    void startupFillsPlayersButNotLog();
    void playerGridColumnsNeverShowPassword();
    void logGridColumns();
    void changesShowOnlyAfterRefresh();
    void failedRefreshEnablesButtonAgain();
    void refreshLeavesNoStatementOpen();
};

void ViewsTest::totals_data()
{
    QTest::addColumn<QList<QStringList>>("accounts"); // name, counts, bonus
    QTest::addColumn<QStringList>("captions");
    // With no accounts the number of users reads 0, but the two sums show the bare prefix and no
    // 0.
    QTest::newRow("no accounts") << QList<QStringList>{}
                                 << QStringList{QStringLiteral("用户总数:0"), QStringLiteral("用户总点数:"), QStringLiteral("总红点:")};
    // 100 and -20 make 80, so a negative balance has to lower the sum; 3 and 4 make the bonus 7.
    QTest::newRow("two accounts") << QList<QStringList>{{"alice", "100", "3"}, {"bob", "-20", "4"}}
                                  << QStringList{QStringLiteral("用户总数:2"), QStringLiteral("用户总点数:80"), QStringLiteral("总红点:7")};
}

void ViewsTest::totals()
{
    QFETCH(QList<QStringList>, accounts);
    QFETCH(QStringList, captions);
    TestRoom room;
    for (const QStringList &account : accounts) {
        room.addAccount(account[0], QStringLiteral("pw"), account[1].toLongLong());
        // addAccount() is given no bonus here, so the bonus is written afterwards to the row of
        // that name.
        room.execute(QStringLiteral("UPDATE USERDATA SET Bonus = ? WHERE Name = ?"), {account[2].toLongLong(), account[0]});
    }
    // Activation does the first refresh, so the accounts have to be stored before this call.
    TMainForm &form = room.activatedForm();
    QCOMPARE(::captions(form), captions);
    QCOMPARE(grid(form, "DBGrid1")->rowCount(), accounts.size());
    // The prefix comes back from where it is kept, never from the caption.
    click(&form, "BtnFlash");
    QVERIFY(room.settled());
    // The first refresh has to be finished before this click, hence the check above. After the
    // second one the captions must still equal those from start-up, without a repeated prefix or
    // number.
    click(&form, "BtnFlash");
    QVERIFY(room.settled());
    QCOMPARE(::captions(form), captions);
}

void ViewsTest::startupFillsPlayersButNotLog()
{
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 5);
    addLogLines(room, 3);
    // form() gives the window before activation: the account is already stored, yet the captions
    // hold bare prefixes and the grid has no row.
    TMainForm &form = room.form();
    QCOMPARE(::captions(form), (QStringList{QStringLiteral("用户总数:"), QStringLiteral("用户总点数:"), QStringLiteral("总红点:")}));
    QCOMPARE(grid(form, "DBGrid1")->rowCount(), 0);

    // The returned reference is not needed, since the checks below go on with the window fetched
    // above and see it filled.
    room.activatedForm();
    QCOMPARE(::captions(form), (QStringList{QStringLiteral("用户总数:1"), QStringLiteral("用户总点数:5"), QStringLiteral("总红点:0")}));
    QCOMPARE(grid(form, "DBGrid1")->rowCount(), 1);
    QVERIFY(find<QPushButton>(&form, "BtnFlash")->isEnabled());
    // Three log lines are in the table by now, so an empty grid shows that start-up did not read
    // them.
    QCOMPARE(grid(form, "DBGrid2")->rowCount(), 0);

    click(&form, "BtnFlashLog");

    QVERIFY(room.settled());
    QCOMPARE(grid(form, "DBGrid2")->rowCount(), 3);
    QCOMPARE(row(grid(form, "DBGrid2"), 0), (QStringList{"2004-01-02 03:04:05", "001", QStringLiteral("第0条")}));
    QVERIFY(find<QPushButton>(&form, "BtnFlashLog")->isEnabled());
}

void ViewsTest::playerGridColumnsNeverShowPassword()
{
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"), 7);
    // There is no WHERE clause because alice is the single account here.
    room.execute(QStringLiteral("UPDATE USERDATA SET Sex = '女', Age = '20', Email = 'a@b', Oicq = '123', Tel = '010',"
                                " Handset = '139', Bonus = 2"));
    TMainForm &form = room.activatedForm();
    const SnapshotGrid *players = grid(form, "DBGrid1");
    // The whole title list is compared, so a password column under any title would fail here, as
    // would its value in the row below.
    QCOMPARE(titles(players), (QStringList{QStringLiteral("姓名"), QStringLiteral("点数"), QStringLiteral("红点"),
                                           QStringLiteral("性别"), QStringLiteral("年龄"), QStringLiteral("Email"),
                                           QStringLiteral("Oicq"), QStringLiteral("电话"), QStringLiteral("手机")}));
    QCOMPARE(row(players, 0), (QStringList{"alice", "7", "2", QStringLiteral("女"), "20", "a@b", "123", "010", "139"}));
    QCOMPARE(players->columnWidth(2), 50);
    QCOMPARE(players->model()->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    // Editing is ruled out twice: the model does not flag the cell as editable, and the view has
    // no trigger that would open an editor.
    QVERIFY(!(players->model()->flags(players->model()->index(0, 0)) & Qt::ItemIsEditable));
    QCOMPARE(players->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void ViewsTest::logGridColumns()
{
    TestRoom room;
    TMainForm &form = room.activatedForm();
    const SnapshotGrid *log = grid(form, "DBGrid2");
    QCOMPARE(titles(log), (QStringList{QStringLiteral("时间"), QStringLiteral("管理员"), QStringLiteral("操作日志")}));
    QCOMPARE((QList<int>{log->columnWidth(0), log->columnWidth(1), log->columnWidth(2)}), (QList<int>{60, 60, 300}));
    QCOMPARE(log->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void ViewsTest::changesShowOnlyAfterRefresh()
{
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 5);
    TMainForm &form = room.activatedForm();
    // bob goes straight into the database while the window is open, so the player grid must keep
    // its single row until BtnFlash is clicked.
    room.addAccount(QStringLiteral("bob"), QStringLiteral("pw"), 6);
    addLogLines(room, 1);
    click(&form, "BtnFlashLog");
    QVERIFY(room.settled());
    // One line was stored before the log refresh and one after it: the table now holds two lines
    // while the grid must still show one.
    addLogLines(room, 1);
    QCOMPARE(grid(form, "DBGrid1")->rowCount(), 1);
    QCOMPARE(::captions(form).first(), QStringLiteral("用户总数:1"));
    QCOMPARE(grid(form, "DBGrid2")->rowCount(), 1);
    click(&form, "BtnFlash");
    QVERIFY(room.settled());
    click(&form, "BtnFlashLog");
    QVERIFY(room.settled());
    QCOMPARE(grid(form, "DBGrid1")->rowCount(), 2);
    QCOMPARE(::captions(form).first(), QStringLiteral("用户总数:2"));
    QCOMPARE(grid(form, "DBGrid2")->rowCount(), 2);
}

void ViewsTest::failedRefreshEnablesButtonAgain()
{
    TestRoom room;
    room.addAccount(QStringLiteral("alice"), QStringLiteral("pw"), 5);
    TMainForm &form = room.activatedForm();
    const QStringList before = ::captions(form);
    // Without the tables both refresh queries fail, which is the case where a button could be left
    // disabled.
    room.execute(QStringLiteral("DROP TABLE USERDATA"));
    room.execute(QStringLiteral("DROP TABLE SYSLOG"));
    click(&form, "BtnFlash");
    QVERIFY(room.settled());
    click(&form, "BtnFlashLog");
    QVERIFY(room.settled());
    // Each failed refresh adds one text. The players' error is the first, because that refresh had
    // settled before the log's button was clicked.
    QCOMPARE(form.errorDisplay().texts().size(), 2);
    QVERIFY(form.errorDisplay().texts().first().contains(QStringLiteral("QueryTableUser")));
    QVERIFY(find<QPushButton>(&form, "BtnFlash")->isEnabled());
    QVERIFY(find<QPushButton>(&form, "BtnFlashLog")->isEnabled());
    // A failed refresh keeps the earlier snapshot: captions and grid still show alice although her
    // table is gone.
    QCOMPARE(::captions(form), before);
    QCOMPARE(grid(form, "DBGrid1")->rowCount(), 1);
}

void ViewsTest::refreshLeavesNoStatementOpen()
{
    // More rows than any lazy grid fetches at once: a half-read statement
    // would hold SQLite's read lock and the write below would fail busy.
    TestRoom room;
    // One recursive statement makes 2000 accounts, p1 to p2000, whose points equal their number.
    room.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                                " INSERT INTO USERDATA (Name, Pswd, Counts) SELECT 'p' || i, 'pw', i FROM n"));
    addLogLines(room, 300);
    TMainForm &form = room.activatedForm();
    click(&form, "BtnFlashLog");
    QVERIFY(room.settled());
    QCOMPARE(grid(form, "DBGrid1")->rowCount(), 2000);
    QCOMPARE(grid(form, "DBGrid2")->rowCount(), 300);
    // execute() returns the number of changed rows, so 2000 means that the write got through and
    // reached every account.
    QCOMPARE(room.execute(QStringLiteral("UPDATE USERDATA SET Counts = 0")), 2000);
    QCOMPARE(room.execute(QStringLiteral("DELETE FROM SYSLOG")), 300);
    // The last row still shows 2000 points although the table now holds 0, so the grid works on
    // its own copy of the data.
    QCOMPARE(row(grid(form, "DBGrid1"), 1999).at(1), QStringLiteral("2000"));
    QCOMPARE(grid(form, "DBGrid2")->rowCount(), 300);
}

// The class with Q_OBJECT stands in this source file, so its moc output has to be included below
// the class definition.
QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
