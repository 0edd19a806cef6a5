// The audit of operator changes through the operations, on SQLite and (with
// tests/start-postgres.sh) PostgreSQL: one SYSLOG row and one audit line per
// change, written in the change's transaction; nothing for a change that
// fails or for a room that does not keep the audit.

#include "common/ServerSettings.h"
#include "data/AdminStore.h"
#include "data/CardStore.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
#include "operations/AccountOperations.h"
#include "operations/OperatorAudit.h"
#include "operations/OperatorDesk.h"
#include "operations/PointsOperations.h"
#include "operations/SettingsOperations.h"
#include "support/MissingService.h"
#include "support/ScratchPostgres.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Handed to runOnEachBackend in main and read by each Room as it opens its database, so the same
// tests serve both backends.
bool onPostgres = false;
// The texts expected in changes() spell this number out as 2301, so the two have to be changed
// together.
constexpr qint64 Port = 2301;
// The new password in each case that sets one, for administrator, player, card or account, so that
// one search at the end of a case shows whether a password got into the log.
const QString NewPassword = QStringLiteral("n3w-s3cret");

// The audit lines the process logs, as they are written.
QStringList auditLines;
// The handler that was in place before keepAuditLines; initTestCase fills it in, and whatever is
// not an audit line is passed on to it.
QtMessageHandler otherLines = nullptr;

void keepAuditLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Category and level must both match: a warning from the audit category still goes to the
    // usual output and is not counted as an audit line.
    if (qstrcmp(context.category, "kestravon.audit") == 0 && type == QtInfoMsg)
        auditLines << text;
    else
        otherLines(type, context, text);
}

// A room with its SYSINI row, administrator 002 (password "old"), and alice
// with 100 points and bob with 50.
struct Room
{
    Room()
    {
        database = std::make_unique<Database>(ScratchPostgres::freshDatabase(onPostgres, postgres, dir.path()),
                                              Schema::upgrade);
        Schema::createMissing(*database);
        query = std::make_unique<QueryObject>(*database, QStringLiteral("Query"));
        desk = std::make_unique<OperatorDesk>(*query);
        // Known starting values for the parameters case, which changes BONUS and COUNTS and leaves
        // NOPOINT as it is.
        ServerSettings settings;
        settings.TABLES = 4;
        settings.BONUS = 5;
        settings.COUNTS = 10;
        settings.NOPOINT = 1;
        RoomStore(*query).insert(Port, settings);
        AdminStore(*query).setPassword(QStringLiteral("002"), QStringLiteral("old"));
        for (const auto &[name, counts] : {std::pair{"alice", 100}, std::pair{"bob", 50}})
            query->execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts) VALUES (?, 'pw', ?)"),
                           {QString::fromLatin1(name), counts});
        // Two unused cards: voiding c2 alone gives 1, voiding all gives 2, and c9 names a card
        // that does not exist.
        for (const QByteArray card : {"c1", "c2"})
            CardStore(*query).add(card, "pw", 100);
        // Comes last, so that neither the set-up above nor the case before it leaves lines that
        // would count for the change under test.
        auditLines.clear();
    }
    ~Room()
    {
        // Taken down in the reverse of the order they were built in, since the desk works on the
        // query object and the query object on the database.
        desk.reset();
        query.reset();
        database.reset();
    }

    // The first column of the result as text. It is read before close(), and the statement is
    // closed because the desk uses the same QueryObject for its own work.
    QString scalar(const QString &sql)
    {
        query->run(sql);
        const QString text = query->text(0);
        query->close();
        return text;
    }
    QString counts(const char *name)
    {
        return scalar(QStringLiteral("SELECT Counts FROM USERDATA WHERE Name = '%1'").arg(QLatin1String(name)));
    }
    // Each row becomes DATETIME|SA|LOG, the form the pattern in the first test takes apart. The
    // rows come in no set order, which is enough for tests that expect one row or none.
    QStringList logRows()
    {
        QStringList rows;
        for (const QSqlRecord &row : query->snapshot(QStringLiteral("SELECT DATETIME, SA, LOG FROM SYSLOG")))
            rows << row.value(0).toString() + QLatin1Char('|') + row.value(1).toString() + QLatin1Char('|')
                        + row.value(2).toString();
        return rows;
    }

    // Members are destroyed from the last to the first, so the directory and the scratch database
    // declared here outlive the connection that uses them.
    QTemporaryDir dir;
    std::optional<ScratchPostgres> postgres;
    std::unique_ptr<Database> database;
    std::unique_ptr<QueryObject> query;
    std::unique_ptr<OperatorDesk> desk;
};

using Action = std::function<void(OperatorDesk &, const OperatorAudit::Actor &)>;

// Looks the account up right before the change, so that the operation is given the balance the row
// holds at that moment, 100 for alice in a new Room.
PointsOperations::Seen seen(OperatorDesk &desk, const char *name)
{
    return PointsOperations::lookUp(desk, QString::fromLatin1(name));
}

// BONUS 5 to 7, COUNTS 10 to 20, NOPOINT left at 1, switches 0 1 0 1.
void saveParameters(OperatorDesk &desk, const OperatorAudit::Actor &actor, qint64 port)
{
    // The operation takes this as well, but the tests judge by SYSINI and the log and do not read
    // it afterwards.
    ServerSettings live;
    // In the first three pairs the number repeats what Room stored and the text is the value
    // entered for it.
    const SettingsOperations::ParameterEdits edits{{5, QStringLiteral("7")},
                                                   {10, QStringLiteral("20")},
                                                   {1, QStringLiteral("1")},
                                                   {0, 1, 0, 1}};
    SettingsOperations::saveParameters(desk, actor, port, edits, live);
}

// One entry serves three tests: with the audit on, with SYSLOG dropped and with the audit off. The
// name only says which case failed.
struct Case
{
    const char *name;
    Action change;
    // The LOG column alone, compared exactly; time and operator are checked by the pattern in the
    // test.
    QString log;
    // The audit line without its "001: " prefix, which the test adds.
    QString line;
};

// One change of every kind, what it leaves in SYSLOG.LOG and the audit line.
QList<Case> changes()
{
    using namespace PointsOperations;
    // Each entry runs in a Room of its own, so every figure follows from alice's 100, bob's 50 and
    // the two cards, not from the entry above: 100 + 30 = 130, 100 - 40 = 60, and 100 - 25 and 50
    // + 25 both make 75. A new kind of change added here is covered by all three tests, but the
    // one with SYSLOG dropped also needs a check that its own data stayed as it was.
    return {
        {"credit", [](OperatorDesk &q, const Actor &a) { credit(q, a, seen(q, "alice"), QStringLiteral("30")); },
         QStringLiteral("用户 alice 加 30 点，余额 130"), QStringLiteral("credited 30 points to \"alice\", balance 130")},
        {"debit", [](OperatorDesk &q, const Actor &a) { debit(q, a, seen(q, "alice"), QStringLiteral("40")); },
         QStringLiteral("用户 alice 减 40 点，余额 60"), QStringLiteral("debited 40 points from \"alice\", balance 60")},
        {"transfer",
         [](OperatorDesk &q, const Actor &a) {
             transfer(q, a, seen(q, "alice"), seen(q, "bob"), QStringLiteral("25"));
         },
         QStringLiteral("用户 alice 转移 25 点到 bob，余额 75 和 75"),
         QStringLiteral("moved 25 points from \"alice\" to \"bob\", balances 75 and 75")},
        {"administrator password",
         [](OperatorDesk &q, const Actor &a) {
             SettingsOperations::changePassword(q, a, QStringLiteral("002"), QStringLiteral("old"), NewPassword,
                                                NewPassword);
         },
         QStringLiteral("管理员 002 修改密码"), QStringLiteral("set a new password for administrator 002")},
        {"player password",
         [](OperatorDesk &q, const Actor &a) { AccountOperations::setPassword(q, a, QStringLiteral("alice"), NewPassword); },
         QStringLiteral("用户 alice 修改密码"), QStringLiteral("set a new password for the account \"alice\"")},
        {"parameters", [](OperatorDesk &q, const Actor &a) { saveParameters(q, a, Port); },
         QStringLiteral("端口 2301 参数修改：百分率 7，几点游戏 20，不计点桌数 1，开关 0 1 0 1"),
         QStringLiteral("saved the parameters of port 2301: house percentage 7, level 20, tables without points 1,"
                        " switches 0 1 0 1")},
        {"cards",
         [](OperatorDesk &q, const Actor &a) {
             // Gives the new cards the names 1, 2 and 3, which do not collide with c1 and c2 of
             // the Room.
             int serial = 0;
             AccountOperations::issueCards(q, a, 3, 100, [&] {
                 return AccountOperations::NewCard{QByteArray::number(++serial), NewPassword.toLatin1()};
             });
         },
         QStringLiteral("发卡 3 张，每张 100 点"), QStringLiteral("issued 3 cards of 100 points each")},
        {"tables",
         [](OperatorDesk &q, const Actor &a) { QVERIFY(SettingsOperations::saveTables(q, a, Port, 4).saved); },
         QStringLiteral("端口 2301 桌数改为 4"), QStringLiteral("saved 4 tables for the room of port 2301")},
        {"cards voided",
         [](OperatorDesk &q, const Actor &a) {
             // A failed check in here leaves only the lambda; the failure is recorded and the
             // calling test goes on. A DatabaseError passes through the macro to the caller, which
             // the test without SYSLOG relies on.
             QCOMPARE(AccountOperations::voidCards(q, a, {QStringLiteral("c2")}).count, 1);
         },
         QStringLiteral("作废 1 张卡：c2"), QStringLiteral("voided 1 cards: c2")},
        {"every new card voided",
         [](OperatorDesk &q, const Actor &a) {
             QCOMPARE(AccountOperations::voidAllCards(q, a), 2);
         },
         QStringLiteral("作废全部新卡 2 张"), QStringLiteral("voided all 2 new cards")},
        {"new account",
         [](OperatorDesk &q, const Actor &a) { AccountOperations::add(q, a, QStringLiteral("carol"), NewPassword, 500); },
         QStringLiteral("新用户 carol，点数 500"), QStringLiteral("added the account \"carol\" with 500 points")},
        {"account removed",
         [](OperatorDesk &q, const Actor &a) { AccountOperations::remove(q, a, QStringLiteral("bob")); },
         QStringLiteral("删除用户 bob，余额 50"), QStringLiteral("removed the account \"bob\", whose balance was 50")},
    };
}

// Number 001 makes the change while the password case alters 002, so a row that named the account
// changed instead of the operator would be noticed. The true turns the audit on; the last test
// passes false.
const OperatorAudit::Actor Administrator = OperatorAudit::Actor::administrator(QStringLiteral("001"), true);

} // namespace

class AuditTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test installs a message handler of its own when a run starts, before this slot is called,
    // so one installed in main would be displaced. Other messages still reach the test log through
    // the handler kept here.
    void initTestCase() { otherLines = qInstallMessageHandler(keepAuditLines); }
    void everyKindOfChangeLeavesOneRowAndOneLine();
    void aChangeThatFailsLeavesNothing();
    void aLogThatCannotBeWrittenUndoesTheChange();
    void aRoomWithoutTheSettingWritesNothing();
};

void AuditTest::everyKindOfChangeLeavesOneRowAndOneLine()
{
    // Checks the form of the time, not its value, then the operator 001, and captures the rest as
    // the LOG text.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\|001\\|(.*)$"));
    for (const Case &change : changes()) {
        Room room;
        change.change(*room.desk, Administrator);
        const QStringList rows = room.logRows();
        QVERIFY2(rows.size() == 1, change.name);
        const QRegularExpressionMatch row = stamp.match(rows.first());
        QVERIFY2(row.hasMatch(), qPrintable(rows.first()));
        QCOMPARE(row.captured(1), change.log);
        // The whole list is compared, so a second line for the same change fails as well as a
        // wrong one.
        QCOMPARE(auditLines, QStringList{QStringLiteral("001: ") + change.line});
        // Holds even if the expected texts in changes() are edited: no entry may come to accept a
        // password in the log.
        QVERIFY2(!rows.first().contains(NewPassword) && !auditLines.first().contains(NewPassword), change.name);
    }
}

void AuditTest::aChangeThatFailsLeavesNothing()
{
    using namespace PointsOperations;
    // Each action checks for itself that the change was refused; the loop below then checks that
    // nothing was left behind.
    const QList<std::pair<const char *, Action>> refused{
        {"debit beyond the balance",
         [](OperatorDesk &q, const Actor &a) { QVERIFY(!debit(q, a, seen(q, "alice"), QStringLiteral("500")).done()); }},
        {"credit beyond 32 bits",
         [](OperatorDesk &q, const Actor &a) {
             // 100 + 2147483600 = 2147483700, just past the largest signed 32-bit value,
             // 2147483647.
             QVERIFY(!credit(q, a, seen(q, "alice"), QStringLiteral("2147483600")).done());
         }},
        {"transfer beyond the balance",
         [](OperatorDesk &q, const Actor &a) {
             // One point more than alice has, so the refusal is tested right at the limit.
             QVERIFY(!transfer(q, a, seen(q, "alice"), seen(q, "bob"), QStringLiteral("101")).done());
         }},
        {"wrong current password",
         [](OperatorDesk &q, const Actor &a) {
             // Differs from the stored "old" only in case, so this also shows that the
             // administrator's password is compared with case.
             QVERIFY(!SettingsOperations::changePassword(q, a, QStringLiteral("002"), QStringLiteral("OLD"),
                                                         NewPassword, NewPassword)
                          .changed);
         }},
        {"parameters of a port without its row", [](OperatorDesk &q, const Actor &a) { saveParameters(q, a, Port + 1); }},
        {"a void naming a card that is not there",
         [](OperatorDesk &q, const Actor &a) {
             // c1 exists and c9 does not. The answer names the missing card, and the count below
             // shows that c1 was not voided on its own.
             QCOMPARE(AccountOperations::voidCards(q, a, {QStringLiteral("c1"), QStringLiteral("c9")}).refused,
                      QStringLiteral("c9"));
             QCOMPARE(CardStore(q.query()).totals().unused, QStringLiteral("2"));
         }},
        {"password of a missing account",
         [](OperatorDesk &q, const Actor &a) {
             QCOMPARE(AccountOperations::setPassword(q, a, QStringLiteral("nobody"), NewPassword), 0);
         }},
    };
    for (const auto &[name, change] : refused) {
        Room room;
        change(*room.desk, Administrator);
        QVERIFY2(room.logRows().isEmpty(), name);
        QVERIFY2(auditLines.isEmpty(), name);
        // Checked for every refusal, so a transfer that took points from one side only would show
        // here too.
        QCOMPARE(room.counts("alice"), QStringLiteral("100"));
        QCOMPARE(room.counts("bob"), QStringLiteral("50"));
    }
}

void AuditTest::aLogThatCannotBeWrittenUndoesTheChange()
{
    // Every change of the table, against a room whose SYSLOG is gone: the
    // change fails with the log and leaves no trace either.
    for (const Case &change : changes()) {
        Room room;
        // Dropped only after the Room is complete, so the first statement to miss the table is the
        // change's own log entry.
        room.query->execute(QStringLiteral("DROP TABLE SYSLOG"));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, change.change(*room.desk, Administrator));
        QVERIFY2(auditLines.isEmpty(), change.name);
        QCOMPARE(room.counts("alice"), QStringLiteral("100"));
        QCOMPARE(room.counts("bob"), QStringLiteral("50"));
        // One string covers three changes: the count shows that carol was not added and bob not
        // removed, and with lowest and highest password both "pw" no account has another one.
        QCOMPARE(room.scalar(QStringLiteral("SELECT COUNT(*) || ',' || MIN(Pswd) || ',' || MAX(Pswd) FROM USERDATA")),
                 QStringLiteral("2,pw,pw"));
        QCOMPARE(AdminStore(*room.query).password(QStringLiteral("002")), QStringLiteral("old"));
        QCOMPARE(room.scalar(QStringLiteral("SELECT BONUS FROM SYSINI")), QStringLiteral("5"));
        // Still two cards, both with MARKER 0. The three cards of the issuing case would have made
        // the count 5.
        QCOMPARE(room.scalar(QStringLiteral("SELECT COUNT(*) || ',' || SUM(MARKER) FROM APPEND")), QStringLiteral("2,0"));
        // The connection goes on: the next statement is not inside a broken transaction.
        QVERIFY(PointsOperations::credit(*room.desk, OperatorAudit::Actor::kpdb(false), seen(*room.desk, "alice"),
                                         QStringLiteral("1"))
                    .done());
    }
}

void AuditTest::aRoomWithoutTheSettingWritesNothing()
{
    // The same administrator as in the other tests; only the audit flag differs.
    const OperatorAudit::Actor unaudited = OperatorAudit::Actor::administrator(QStringLiteral("001"), false);
    for (const Case &change : changes()) {
        Room room;
        change.change(*room.desk, unaudited);
        QVERIFY2(room.logRows().isEmpty(), change.name);
        QVERIFY2(auditLines.isEmpty(), change.name);
    }
    // As before the audit: a room whose SYSLOG is gone changes points all the same.
    Room room;
    room.query->execute(QStringLiteral("DROP TABLE SYSLOG"));
    // Succeeds only because an unaudited change does not write to SYSLOG at all; with the audit
    // on, the same missing table makes the transfer throw.
    QVERIFY(PointsOperations::transfer(*room.desk, unaudited, seen(*room.desk, "alice"), seen(*room.desk, "bob"),
                                       QStringLiteral("10"))
                .done());
    // bob's 50 and the 10 moved to him.
    QCOMPARE(room.counts("bob"), QStringLiteral("60"));
}

int main(int argc, char *argv[])
{
    // Has to exist before the first Room opens a database, because Qt loads its SQL drivers as
    // plugins through the application object.
    QCoreApplication app(argc, argv);
    AuditTest test;
    return MissingService::runOnEachBackend(test, argc, argv, onPostgres);
}
#include "tst_audit.moc"
