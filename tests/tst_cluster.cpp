// A room's database on several PostgreSQL servers: [DB] Options as read
// from info.ini and as they reach libpq, the defaults a list of hosts gets,
// the host that last worked tried first, which answers of a server drop the
// connection for a fresh one (the connection lost, a server that takes no
// writes) and which fail only the statement, and a write whose commit was
// cut off counted once.

#include "common/RoomConfig.h"
#include "data/AccountStore.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/HostOrder.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"
#include "data/DatabaseWorker.h"
#include "data/WriteOnce.h"
#include "operations/OperatorDesk.h"
#include "operations/PointsOperations.h"
#include "support/AnswerCutter.h"
#include "support/MissingService.h"
#include "support/ScratchPostgres.h"
#include "support/Wait.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace {

// Writes the bytes unchanged as info.ini in the test's directory and parses them with the room's
// own loader, so a test decides the exact text, quotes and backslashes included. A later call with
// the same directory replaces the file, and the returned settings do not depend on it any more.
RoomConfig loadIni(const QTemporaryDir &dir, const QByteArray &text)
{
    QFile ini(dir.filePath(QStringLiteral("info.ini")));
    // The byte count is compared as well, because a partly written file would still parse and
    // would test something else. qFatal ends the whole run: QVERIFY returns without a value and so
    // does not fit a function that returns one.
    if (!ini.open(QIODevice::WriteOnly) || ini.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(ini.fileName()));
    // Closing flushes QFile's buffer. The loader opens the file by name, and before the flush it
    // could find it empty or cut short.
    ini.close();
    return RoomConfig::load(ini.fileName());
}

// Gives the reason why a test cannot run, or an empty text when a server is there; the tests hand
// it to REQUIRE_SERVICE before they create a scratch database.
QString missingServer()
{
    return ScratchPostgres::available() ? QString()
                                        : QStringLiteral("no PostgreSQL server (eval \"$(tests/start-postgres.sh)\")");
}

// The room's [DB] section for the scratch database, with the hosts and the
// options given, read as the room and kpdb read it.
RoomConfig roomOn(const QTemporaryDir &dir, const ScratchPostgres &postgres, const QString &hosts,
                  const QString &options = {})
{
    const DatabaseConfig server = postgres.config();
    // Each arg call fills the lowest markers still open: the first pair takes %1 and %2, the port
    // %3, the last pair %4 and %5. The calls must therefore keep this order, and a database name
    // or host list must not itself hold a percent sign followed by a digit, which a later call
    // would fill in.
    const QString text = QStringLiteral("[DB]\nDriver=postgres\nDatabase=%1\nHost=%2\nPort=%3\nUser=%4\nOptions=%5\n")
                             .arg(server.database, hosts)
                             .arg(server.port)
                             .arg(server.user, options);
    RoomConfig room = loadIni(dir, text.toUtf8());
    // The password goes into the loaded settings directly, as the text above has no place for it.
    room.database.password = server.password;
    return room;
}

// A statement on the server's maintenance database, as an operator runs it.
void onServer(const QString &sql, const QVariantList &values = {})
{
    // Connects to the database named postgres instead of the scratch one, so the statement does
    // not depend on the state of the database it changes or whose sessions it ends.
    DatabaseConfig config = ScratchPostgres::config(QStringLiteral("postgres"));
    // The room's usual limit is 250 ms, as optionsReachTheServer reads it back.
    // pg_terminate_backend below may wait up to 10 seconds for a session to end, so this
    // connection needs a longer one.
    config.statementWait = std::chrono::seconds(30);
    Database admin(config);
    QueryObject(admin, QStringLiteral("Admin")).execute(sql, values);
}

// Reads the first column of the first row as text, whatever its SQL type, so callers compare with
// "1" and not with 1. It goes through the connection of the Database given, which matters where a
// test asks for the backend's process id.
QString scalar(Database &database, const QString &sql)
{
    QueryObject query(database, QStringLiteral("Query"));
    query.run(sql);
    return query.text(0);
}

// The room's tables on the scratch database, with alice's 100 points.
void withAlice(const ScratchPostgres &postgres)
{
    // Goes straight to the server and not through a cutter, so that creating the tables and the
    // account cannot use up a cut meant for the write under test.
    Database direct(postgres.config());
    Schema::createMissing(direct);
    QueryObject query(direct, QStringLiteral("Query"));
    AccountStore(query).create(QStringLiteral("alice"), QStringLiteral("pw"), {}, 100);
}

// The scratch database reached through the cutter, on one connection.
DatabaseConfig through(const AnswerCutter &cutter, const ScratchPostgres &postgres)
{
    // Only the port changes: host, database, user and password stay those of the scratch database,
    // and the cutter passes the traffic on to the real port it was constructed with.
    DatabaseConfig hop = postgres.config();
    hop.port = cutter.port();
    // One connection gives a DatabaseWorker a single lane, so the statement that the cutter waits
    // for can travel on no other.
    hop.connections = 1;
    return hop;
}

// What a server does to the room's connection before its next statement.
enum class Provocation { None, ReadOnlySession, SessionEnded };

} // namespace
// QTest keeps a column's values by their Qt metatype, which addColumn and QFETCH both look up. The
// macro specialises a Qt template and so has to stand outside the unnamed namespace that holds the
// enum.
Q_DECLARE_METATYPE(Provocation)
Q_DECLARE_METATYPE(AnswerCutter::Cut)

class ClusterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest pairs a slot with the one of the same name plus _data, calls that first and then runs
    // the test once for each of its rows. The pairing goes by name, so a pair need not stand
    // together in this list.
    void optionsAreReadOrRefused_data();
    void optionsAreReadOrRefused();
    void optionsOfAnotherDriverAreIgnored();
    void portIsOneNumberForEveryHost_data();
    void deadServerNoticedOnEveryTcpConnection_data();
    void deadServerNoticedOnEveryTcpConnection();
    void portIsOneNumberForEveryHost();
    void optionsReachTheServer();
    void severalHostsTakeOnlyAWritableServer();
    void answersOfTheServer_data();
    void answersOfTheServer();
    void lastGoodHostGoesFirst_data();
    void lastGoodHostGoesFirst();
    void writeCountsOnceAcrossACut_data();
    void writeCountsOnceAcrossACut();
    void operatorsCreditCountsOnceAcrossACut_data();
    void operatorsCreditCountsOnceAcrossACut();
};

// A row with an empty refusal expects the options to be accepted exactly as listed in taken. In
// the other rows taken is left empty and only the refusal is compared.
void ClusterTest::optionsAreReadOrRefused_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<ConnectionOptions>("taken");
    QTest::addColumn<QString>("refusal");
    // Builds the pair expected after parsing, with the quotes and escapes already removed from the
    // value.
    const auto option = [](const char *keyword, const char *value) {
        return ConnectionOption{QLatin1String(keyword), QString::fromUtf8(value)};
    };
    // The two spaces after the first pair must not produce an empty entry, and the list has to
    // come back in the order written.
    QTest::newRow("libpq keywords") << QByteArray("target_session_attrs=read-write  tcp_user_timeout=2000 sslmode=prefer")
                                    << ConnectionOptions{option("target_session_attrs", "read-write"),
                                                         option("tcp_user_timeout", "2000"), option("sslmode", "prefer")}
                                    << QString();
    // The doubled backslashes are C++ escapes: info.ini holds room \'seven\' between single
    // quotes, and the parsed value is room 'seven'. The spaces around the equals sign, on both
    // sides in the first pair and after it in the second, belong to neither keyword nor value.
    QTest::newRow("quoted, spaced, escaped")
        << QByteArray("application_name = 'room \\'seven\\'' keepalives_idle= 3")
        << ConnectionOptions{option("application_name", "room 'seven'"), option("keepalives_idle", "3")} << QString();
    // One entry with the value 1 is expected, not both entries left for libpq to sort out.
    QTest::newRow("a keyword twice: the later stands")
        << QByteArray("connect_timeout=5 connect_timeout=1") << ConnectionOptions{option("connect_timeout", "1")}
        << QString();
    // The valid sslmode in front does not save the line: one keyword that is not taken refuses the
    // whole of Options.
    QTest::newRow("password") << QByteArray("sslmode=require password=hunter2") << ConnectionOptions{}
                              << QStringLiteral("info.ini: [DB] Options: password is not taken here: the password comes "
                                                "from the environment variable KP_DB_PASSWORD, never from info.ini");
    QTest::newRow("host") << QByteArray("host=db2") << ConnectionOptions{}
                          << QStringLiteral("info.ini: [DB] Options: host is not taken here: the servers are [DB] Host, "
                                            "a list apart by commas");
    // libpq's options keyword carries server settings. Taking it here would let this row's value
    // of 0 switch off the statement limit that the room relies on to bound its waits.
    QTest::newRow("the room's server options")
        << QByteArray("options='-c statement_timeout=0'") << ConnectionOptions{}
        << QStringLiteral("info.ini: [DB] Options: options is not taken here: the room sets the server's options "
                          "itself (lock_timeout, statement_timeout)");
    // The keyword lacks the final s of target_session_attrs. The expected text stops before the
    // list of accepted keywords because the test compares only the beginning and then looks into
    // the list separately.
    QTest::newRow("unknown keyword") << QByteArray("target_session_attr=read-write") << ConnectionOptions{}
                                     << QStringLiteral("info.ini: [DB] Options: target_session_attr is not a connection "
                                                       "keyword of libpq; accepted keywords: ");
    QTest::newRow("no value") << QByteArray("sslmode") << ConnectionOptions{}
                              << QStringLiteral("info.ini: [DB] Options: \"sslmode\" is not keyword=value");
    QTest::newRow("open quote") << QByteArray("application_name='room") << ConnectionOptions{}
                                << QStringLiteral("info.ini: [DB] Options: the value of application_name lacks its "
                                                  "closing quote");
    // Qt's driver treats a semicolon as the separator between options and turns it into a space,
    // even inside quotes, so this path would reach libpq as a different one. Refusing it here
    // names the real cause instead of a failure to open a file.
    QTest::newRow("a semicolon") << QByteArray("sslrootcert='/etc/a;b'") << ConnectionOptions{}
                                 << QStringLiteral("info.ini: [DB] Options: the value of sslrootcert holds a ';', which "
                                                   "Qt's PostgreSQL driver cannot pass on");
}

// A refused Options keeps the room from its database, as an unknown Driver
// does, with a text that says what to do instead.
void ClusterTest::optionsAreReadOrRefused()
{
    QFETCH(QByteArray, options);
    QFETCH(ConnectionOptions, taken);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const RoomConfig room = loadIni(dir, "[DB]\nDriver=postgres\nOptions=" + options + "\n");
    // Checked for both kinds of row: a refusal has to be an error that stops the room and not a
    // mere warning.
    QCOMPARE(room.configWarnings, QStringList());
    if (refusal.isEmpty()) {
        QCOMPARE(room.configError, QString());
        // Compares keywords, values and their order.
        QCOMPARE(room.database.options, taken);
        return;
    }
    // Only the beginning is compared, as the refusal of an unknown keyword goes on with the list
    // of accepted ones.
    QVERIFY2(room.configError.startsWith(refusal), qPrintable(room.configError));
    // The refusal may name the keyword password but not repeat its value, since such texts are
    // shown and logged. Only the password row holds this value; the other rows pass here by their
    // nature.
    QVERIFY2(!room.configError.contains(QLatin1String("hunter2")), qPrintable(room.configError));
    // currentDataTag returns a plain char pointer. Comparing it with a QByteArray compares the
    // characters, where two pointers would be compared by address.
    if (QTest::currentDataTag() == QByteArray("unknown keyword")) {
        // Section 1 is what follows the label. Split at the commas, it is tested for whole
        // keywords, so that a keyword which merely contains the word host does not count as host.
        const QStringList accepted = room.configError.section(QLatin1String("accepted keywords: "), 1).split(QLatin1String(", "));
        QVERIFY2(accepted.contains(QLatin1String("target_session_attrs")) && !accepted.contains(QLatin1String("password"))
                     && !accepted.contains(QLatin1String("host")),
                 qPrintable(room.configError));
    }
    // Constructing the Database does not report the refusal; the error comes when a connection is
    // first asked for. That is why only connection() stands inside the check.
    Database database(room.database);
    QVERIFY_THROWS_EXCEPTION(DatabaseError, database.connection());
}

// There is no Driver line, and password=x would be refused under Driver=postgres. Here Options is
// not judged at all: one warning, no error, and nothing kept.
void ClusterTest::optionsOfAnotherDriverAreIgnored()
{
    QTemporaryDir dir;
    const RoomConfig room = loadIni(dir, "[DB]\nDatabase=kpdb.dat\nOptions=password=x\n");
    QCOMPARE(room.configError, QString());
    QCOMPARE(room.configWarnings, QStringList{QStringLiteral("info.ini: [DB] Options are libpq's and apply to "
                                                             "Driver=postgres only; they are ignored")});
    QVERIFY(room.database.options.isEmpty());
}

// A taken value of 0 means that no port was set, which leaves PostgreSQL's default in force; told
// says whether a warning has to go with it.
void ClusterTest::portIsOneNumberForEveryHost_data()
{
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<int>("taken");
    QTest::addColumn<bool>("told");
    // Spaces around the number are dropped and do not make it invalid.
    QTest::newRow("a port") << QByteArray(" 5433 ") << 5433 << false;
    // An empty Port gives the same 0 as an unusable one, but without a warning, since nothing the
    // operator wrote is being ignored.
    QTest::newRow("left out") << QByteArray("") << 0 << false;
    QTest::newRow("one per host") << QByteArray("5432,5433") << 0 << true;
    // The largest port is 65535. Squeezed into 16 bits, 70000 would become 70000 - 65536 = 4464, a
    // valid port that nobody asked for.
    QTest::newRow("beyond 16 bits") << QByteArray("70000") << 0 << true;
    QTest::newRow("zero") << QByteArray("0") << 0 << true;
    QTest::newRow("a name") << QByteArray("postgres") << 0 << true;
}

// A Port the room cannot use is told, never quietly swapped for 5432.
void ClusterTest::portIsOneNumberForEveryHost()
{
    QFETCH(QByteArray, port);
    QFETCH(int, taken);
    QFETCH(bool, told);
    QTemporaryDir dir;
    // The hosts a and b are not connected to; two are listed because the port has to serve a list
    // as well.
    const RoomConfig room = loadIni(dir, "[DB]\nDriver=postgres\nHost=a,b\nPort=" + port + "\n");
    QCOMPARE(room.database.port, taken);
    // The warning quotes the value as the operator wrote it, such as 5432,5433. The text is built
    // for each row but compared only where told is set.
    const QStringList expected{QStringLiteral("info.ini: [DB] Port=%1 is not a port number from 1 to 65535 (one port "
                                              "serves every host of Host=); PostgreSQL's default port is used")
                                   .arg(QString::fromUtf8(port))};
    QCOMPARE(room.configWarnings, told ? expected : QStringList());
}

// Each row adds its own lines to a [DB] section and names the entries that must and must not be in
// the text handed to libpq.
void ClusterTest::deadServerNoticedOnEveryTcpConnection_data()
{
    QTest::addColumn<QByteArray>("db");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // tcp_user_timeout counts milliseconds and the keepalive times count seconds. By the keepalive
    // figures alone, a silent link is given up after about 2 seconds idle plus 2 probes 1 second
    // apart, so about 4 seconds; data sent but not acknowledged is given up after 2.
    const QStringList timeouts{QStringLiteral("tcp_user_timeout='2000'"), QStringLiteral("keepalives_idle='2'"),
                               QStringLiteral("keepalives_interval='1'"), QStringLiteral("keepalives_count='2'")};
    const QString writable = QStringLiteral("target_session_attrs='read-write'");
    // With one host no writable server is demanded, because there is no other to turn to. The
    // timeouts are there all the same.
    QTest::newRow("one host") << QByteArray("Host=db1\n") << timeouts << QStringList{writable};
    QTest::newRow("several hosts") << QByteArray("Host=db1,db2\n") << (timeouts + QStringList{writable}) << QStringList();
    // The room's value has to be gone, not merely followed by the operator's, so the outcome does
    // not hang on which of two entries libpq would use.
    QTest::newRow("the operator's value wins")
        << QByteArray("Host=db1\nOptions=tcp_user_timeout=9000\n") << QStringList{QStringLiteral("tcp_user_timeout='9000'")}
        << QStringList{QStringLiteral("tcp_user_timeout='2000'")};
}

// A cut link to the one server of a room fails the statement within seconds
// (and a held write waits for the server) instead of the kernel's minutes.
void ClusterTest::deadServerNoticedOnEveryTcpConnection()
{
    QFETCH(QByteArray, db);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QTemporaryDir dir;
    const RoomConfig room = loadIni(dir, "[DB]\nDriver=postgres\n" + db);
    // Splitting at spaces works because none of the values in these rows holds one. The entries
    // are then compared whole, with their quotes.
    const QStringList options = postgresConnectOptions(room.database).split(QLatin1Char(' '));
    for (const QString &option : present)
        QVERIFY2(options.contains(option), qPrintable(options.join(' ')));
    for (const QString &option : absent)
        QVERIFY2(!options.contains(option), qPrintable(options.join(' ')));
}

// The operator's options reach the server alongside the room's own limits.
void ClusterTest::optionsReachTheServer()
{
    REQUIRE_SERVICE(missingServer());
    QTemporaryDir dir;
    ScratchPostgres postgres;
    QVERIFY(postgres.created());
    // The quoted name is unquoted by the loader, quoted again for libpq and finally read back from
    // the server, so a mistake in either direction shows in the first comparison below.
    Database database(roomOn(dir, postgres, QStringLiteral("127.0.0.1"),
                             QStringLiteral("application_name='room \\'seven\\'' connect_timeout=3"))
                          .database);
    QCOMPARE(scalar(database, QStringLiteral("SELECT current_setting('application_name')")), QStringLiteral("room 'seven'"));
    // This is the room's own limit. It would be missing if the operator's options had replaced the
    // room's instead of joining them.
    QCOMPARE(scalar(database, QStringLiteral("SELECT current_setting('statement_timeout')")), QStringLiteral("250ms"));
}

// With several hosts only a server that takes writes is connected to, as
// after a failover the old primary may come back as a standby; the
// operator's target_session_attrs wins over that default.
void ClusterTest::severalHostsTakeOnlyAWritableServer()
{
    REQUIRE_SERVICE(missingServer());
    QTemporaryDir dir;
    ScratchPostgres postgres;
    QVERIFY(postgres.created());
    // The database default applies to sessions opened from now on, and each connection below is a
    // new one. To libpq such a server looks like a standby: target_session_attrs=read-write turns
    // down a session whose transactions are read-only by default.
    onServer(QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on").arg(postgres.name()));
    // Opens a connection with fresh settings and a fresh Database on each call, so no earlier
    // connection can answer for it. An empty result means connected; otherwise it is the error's
    // text.
    const auto opens = [&](const QString &hosts, const QString &options) {
        Database database(roomOn(dir, postgres, hosts, options).database);
        try {
            database.connection();
            return QString();
        } catch (const DatabaseError &error) {
            return error.text();
        }
    };
    // A single host that is read-only is still accepted, the counterpart of the "one host" row
    // above.
    QCOMPARE(opens(QStringLiteral("127.0.0.1"), QString()), QString());
    // Naming one server twice is enough: what brings in the demand for a writable server is the
    // length of the list, not how many different machines are in it.
    const QString refused = opens(QStringLiteral("127.0.0.1,127.0.0.1"), QString());
    QVERIFY2(refused.startsWith(QStringLiteral("Cannot open the database %1: ").arg(postgres.name()))
                 && refused.contains(QLatin1String("read-only")),
             qPrintable(refused));
    QCOMPARE(opens(QStringLiteral("127.0.0.1,127.0.0.1"), QStringLiteral("target_session_attrs=any")), QString());
}

// The table has one column n as its primary key and holds the row 0 before a statement runs. Each
// statement has one placeholder, which the test fills with 1.
void ClusterTest::answersOfTheServer_data()
{
    QTest::addColumn<Provocation>("provocation");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<bool>("freshConnection");
    const QString insert = QStringLiteral("INSERT INTO answers (n) VALUES (?)");
    // Each answer is tried alone and inside a transaction, since a lost transaction has to be
    // started again as a whole and not from its last statement.
    for (const bool transaction : {false, true}) {
        const char *where = transaction ? " in a transaction" : "";
        // addRow formats the row's name like printf, so one line names both variants.
        QTest::addRow("wrong server: read-only (25006)%s", where)
            << Provocation::ReadOnlySession << insert << transaction << true;
        QTest::addRow("lost: session ended (57P01)%s", where)
            << Provocation::SessionEnded << insert << transaction << true;
        // The statement inserts 1 and 0 together, and 0 is already there. PostgreSQL undoes the
        // whole statement, so the later count of n = 1 also shows that the valid half was not
        // kept.
        QTest::addRow("failed: unique violation (23505)%s", where)
            << Provocation::None << QStringLiteral("INSERT INTO answers (n) VALUES (?), (0)") << transaction << false;
        // 1 + 2147483647 = 2147483648, one more than the largest value of an integer column.
        QTest::addRow("failed: out of range (22003)%s", where)
            << Provocation::None << QStringLiteral("INSERT INTO answers (n) VALUES (? + 2147483647)") << transaction
            << false;
        QTest::addRow("failed: undefined table (42P01)%s", where)
            << Provocation::None << QStringLiteral("INSERT INTO missing (n) VALUES (?)") << transaction << false;
        // Two seconds of sleep are far beyond the limit of 250 ms, so the server cancels the
        // statement itself and the connection stays usable.
        QTest::addRow("failed: statement timeout (57014)%s", where)
            << Provocation::None << QStringLiteral("SELECT pg_sleep(2), ?") << transaction << false;
    }
}

// Through the data layer: an answer that means the connection is lost or
// the server is the wrong one drops the connection, and the statement runs
// on a fresh one (written once); an answer about the statement fails it and
// keeps the connection.
void ClusterTest::answersOfTheServer()
{
    QFETCH(Provocation, provocation);
    QFETCH(QString, statement);
    QFETCH(bool, inTransaction);
    QFETCH(bool, freshConnection);
    REQUIRE_SERVICE(missingServer());
    ScratchPostgres postgres;
    QVERIFY(postgres.created());
    int openings = 0;
    // The callback runs as a connection is opened, so openings counts connections, including those
    // the data layer opens on its own.
    Database database(postgres.config(), [&](Database &) { ++openings; });
    QueryObject query(database, QStringLiteral("Query"));
    query.execute(QStringLiteral("CREATE TABLE answers (n integer PRIMARY KEY)"));
    query.execute(QStringLiteral("INSERT INTO answers (n) VALUES (?)"), {0});
    // The process id stands for the server session: the same id afterwards means the same
    // connection.
    const QString pid = scalar(database, QStringLiteral("SELECT pg_backend_pid()"));

    // Sent past the data layer, straight on its connection, so that the layer first learns of the
    // read-only session from the answer to its next statement.
    if (provocation == Provocation::ReadOnlySession)
        QVERIFY(QSqlQuery(database.connection()).exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY")));
    // Waits up to 10000 ms until the session has really ended. Without the wait the next statement
    // could still be served by it and the row would prove nothing.
    if (provocation == Provocation::SessionEnded)
        onServer(QStringLiteral("SELECT pg_terminate_backend(?, 10000)"), {pid.toInt()});

    const auto run = [&] { query.execute(statement, {1}); };
    // An empty optional means that the statement went through, which an empty text could not tell
    // from an error without words.
    std::optional<QString> failure;
    try {
        // The two colons are needed because the fetched bool of the same name hides the function.
        // The work passed in may run a second time on a fresh connection, so it holds nothing but
        // the statement; the 0 it returns is not used.
        if (inTransaction)
            ::inTransaction(database, [&](TransactionGuard &) {
                run();
                return 0;
            });
        else
            run();
    } catch (const ConnectionLost &error) {
        // Handled apart from other errors because no row expects it: here a lost connection has to
        // be replaced and the statement carried out.
        QFAIL(qPrintable(QStringLiteral("the connection was given up: ") + error.text()));
    } catch (const DatabaseError &error) {
        failure = error.text();
    }
    // Both reads use the Database under test and come before openings is compared, so a connection
    // that had to be reopened only now would be counted too.
    const QString pidAfter = scalar(database, QStringLiteral("SELECT pg_backend_pid()"));
    const QString written = scalar(database, QStringLiteral("SELECT count(*) FROM answers WHERE n = 1"));
    // One fresh connection, for the statement: none to roll back a
    // transaction that went with the old one.
    QCOMPARE(openings, freshConnection ? 2 : 1);
    if (freshConnection) {
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QVERIFY(pidAfter != pid);
        // A count of 1 shows that the repeated insert neither got lost nor ran twice.
        QCOMPARE(written, QStringLiteral("1"));
    } else {
        QVERIFY(failure);
        QCOMPARE(pidAfter, pid);
        QCOMPARE(written, QStringLiteral("0"));
    }
}

void ClusterTest::lastGoodHostGoesFirst_data()
{
    // An empty worked stands for a HostOrder that has been told of no host yet.
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("worked");
    QTest::addColumn<QString>("tried");
    QTest::newRow("none worked yet") << "db1,db2,db3" << "" << "db1,db2,db3";
    QTest::newRow("the first") << "db1,db2,db3" << "db1" << "db1,db2,db3";
    // Only the named host moves; db1 and db2 keep their order behind it.
    QTest::newRow("the last") << "db1,db2,db3" << "db3" << "db3,db1,db2";
    // The host that worked is given without a space, yet the entry is found and moves together
    // with its leading space: " db2" comes first, then "db1" and " db3".
    QTest::newRow("spaced list") << "db1, db2, db3" << "db2" << " db2,db1, db3";
    // A host that has left the list is not put back into it.
    QTest::newRow("one no longer listed") << "db1,db2" << "db9" << "db1,db2";
}

void ClusterTest::lastGoodHostGoesFirst()
{
    QFETCH(QString, hosts);
    QFETCH(QString, worked);
    QFETCH(QString, tried);
    HostOrder order;
    if (!worked.isEmpty())
        order.worked(worked);
    QCOMPARE(order.ordered(hosts), tried);
}

// Two kinds of cut, asked for or not, and two forms of the write make eight rows. The column stood
// says whether the server had committed the first attempt, which follows from the cut alone.
void ClusterTest::writeCountsOnceAcrossACut_data()
{
    QTest::addColumn<AnswerCutter::Cut>("cut");
    QTest::addColumn<bool>("askFirst");
    QTest::addColumn<bool>("stood");
    QTest::addColumn<bool>("oneStatement");
    QTest::newRow("commit's answer lost, asked for") << AnswerCutter::Cut::AnswerLost << true << true << false;
    QTest::newRow("commit's answer lost, run again") << AnswerCutter::Cut::AnswerLost << false << true << false;
    QTest::newRow("commit never arrived, asked for") << AnswerCutter::Cut::NeverSent << true << false << false;
    QTest::newRow("commit never arrived, run again") << AnswerCutter::Cut::NeverSent << false << false << false;
    // The write as one statement that stores its identity itself (a seat's
    // balance): its own answer is the commit's.
    QTest::newRow("one statement's answer lost, asked for") << AnswerCutter::Cut::AnswerLost << true << true << true;
    QTest::newRow("one statement's answer lost, run again") << AnswerCutter::Cut::AnswerLost << false << true << true;
    QTest::newRow("one statement never arrived, asked for") << AnswerCutter::Cut::NeverSent << true << false << true;
    QTest::newRow("one statement never arrived, run again") << AnswerCutter::Cut::NeverSent << false << false << true;
}

// A credit whose COMMIT (or whose one statement) the server got or never got
// while its answer was lost: the next run finds out which, and the account
// is credited once.
void ClusterTest::writeCountsOnceAcrossACut()
{
    QFETCH(AnswerCutter::Cut, cut);
    QFETCH(bool, askFirst);
    QFETCH(bool, stood);
    QFETCH(bool, oneStatement);
    REQUIRE_SERVICE(missingServer());
    ScratchPostgres postgres;
    QVERIFY(postgres.created());
    // Reads past the cutter on a connection of its own, so it sees only what was committed. The
    // text is the balance and the number of stored identities, so 110/1 means credited and
    // recorded.
    const auto balance = [&] {
        Database direct(postgres.config());
        return scalar(direct, QStringLiteral("SELECT Counts || '/' || (SELECT count(*) FROM KPWRITES) FROM USERDATA"));
    };
    withAlice(postgres);
    AnswerCutter cutter(quint16(postgres.config().port));
    const DatabaseConfig hop = through(cutter, postgres);
    Database database(hop);
    QueryObject query(database, QStringLiteral("ADOQuery"));
    int runs = 0;
    // The body counts its own runs and may be run again, so whatever it does must belong to the
    // one transaction. A credit that is not Done throws; returning would record the write as made.
    const auto credit = [&] {
        ++runs;
        if (oneStatement)
            WriteOnce::inOneStatement(query, "1");
        if (AccountStore(query).credit(QStringLiteral("alice"), 10) != AccountStore::Change::Done)
            throw DatabaseError(QStringLiteral("not credited"));
        return QByteArray("1");
    };
    // The identity ties the two attempts together. With a new one for the second attempt, a first
    // write that stood would be unknown and alice would end at 120.
    const QString identity = WriteOnce::newIdentity();
    // Opened before the cutter is armed, so the opening traffic is over and the cut falls on the
    // write.
    database.connection();
    // The one statement's EXECUTE carries the identity among its values.
    cutter.arm(oneStatement ? identity.toLatin1() : QByteArray("COMMIT"), cut);
    QVERIFY_THROWS_EXCEPTION(CommitUnknown, WriteOnce::write(query, identity, false, credit));
    // Makes sure that the error above came from the planned cut and not from some other failure.
    QVERIFY(cutter.cutMade());
    // Balance and identity have to agree: 100 + 10 with one identity if the commit stood, or the
    // old 100 with none.
    QCOMPARE(balance(), stood ? QStringLiteral("110/1") : QStringLiteral("100/0"));

    // The cut has been used up, so this attempt gets its answers, with the same identity as the
    // first. When it is not asked for, a write that stood still has its body run a second time,
    // and the balance stays 110 all the same.
    const WriteOnce::Written again = WriteOnce::write(query, identity, askFirst, credit);
    QCOMPARE(again.earlier, stood);
    QCOMPARE(again.outcome, QByteArray("1"));
    QCOMPARE(balance(), QStringLiteral("110/1"));
    // Asked for, a write that stood is not run at all.
    QCOMPARE(runs, askFirst && stood ? 1 : 2);
}

// Both rows end in the same database state. They differ in the line logged, which is how an
// operator learns whether the first commit had counted.
void ClusterTest::operatorsCreditCountsOnceAcrossACut_data()
{
    QTest::addColumn<AnswerCutter::Cut>("cut");
    QTest::addColumn<QString>("told");
    QTest::newRow("commit's answer lost")
        << AnswerCutter::Cut::AnswerLost
        << QStringLiteral("An operator's change had been written before the connection was lost, though its commit was"
                          " never answered: counted once, not written again");
    QTest::newRow("commit never arrived")
        << AnswerCutter::Cut::NeverSent
        << QStringLiteral("An operator's change was written once after the connection was lost during its commit,"
                          " which had not stood");
}

// An operator's audited credit through a room's desk whose commit was cut
// off: the desk runs it again, and the balance, the audit row and the
// identity are there once; the view hears the credit done and the log
// which way it went.
void ClusterTest::operatorsCreditCountsOnceAcrossACut()
{
    QFETCH(AnswerCutter::Cut, cut);
    QFETCH(QString, told);
    REQUIRE_SERVICE(missingServer());
    ScratchPostgres postgres;
    QVERIFY(postgres.created());
    withAlice(postgres);
    AnswerCutter cutter(quint16(postgres.config().port));
    const DatabaseConfig hop = through(cutter, postgres);
    // No function to run on opening is passed, as withAlice has already created the current
    // tables.
    DatabaseWorker worker(hop, {});
    OperatorDesk desk(worker, QStringLiteral("Query"));
    QStringList log;
    // Collects the lines that the desk reports, so the test can require exactly one of them.
    desk.setTell([&log](const QString &text) { log << text; });
    cutter.arm("COMMIT", cut);

    QObject view;
    std::optional<PointsOperations::Outcome> outcome;
    // The first function does the work on the desk's lane and the second takes the answer on
    // behalf of view. The work captures nothing from the test, so running it again starts from the
    // same input.
    desk.change(
        [](OperatorDesk &lane) {
            return PointsOperations::credit(lane, OperatorAudit::Actor::window(true), {QStringLiteral("alice"), true, "100"},
                                            QStringLiteral("10"));
        },
        &view, [&outcome](const Answer<PointsOperations::Outcome> &answer) { outcome = answer.value(); });
    // The answer function is what fills the outcome. The lines below read through the optional,
    // which must not happen while it is empty.
    QVERIFY(Wait::until([&] { return outcome.has_value(); }));
    QVERIFY(cutter.cutMade());
    QVERIFY(outcome->done());
    QCOMPARE(outcome->message, std::nullopt);
    QCOMPARE(log, QStringList{told});
    Database direct(postgres.config());
    // 100 + 10 points, one audit row, one identity. A second run that counted would show as 120
    // with two audit rows.
    QCOMPARE(scalar(direct, QStringLiteral("SELECT Counts || '/' || (SELECT count(*) FROM SYSLOG) || '/' ||"
                                           " (SELECT count(*) FROM KPWRITES) FROM USERDATA")),
             QStringLiteral("110/1/1"));
}

// Provides a main with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(ClusterTest)
#include "tst_cluster.moc"
