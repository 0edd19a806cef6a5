// The conversion of an existing room's Jet file: libmdb's reader on a real
// Jet 4 file (dates before 1900 and in year 9999), the mapping of the five
// tables from a reader that gives what a Jet 3 file holds, and kpdb's
// import-jet on files that are no room's.

#include "common/Gbk.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "migrate/JetImport.h"
#include "migrate/JetSource.h"
#include "migrate/MdbJetSource.h"
#include "migrate/RoomDump.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The directory comes from the environment, so the test run has to set KP_FIXTURES_DIR. The tests
// open this file in place as well as copying it, which is why they compare its digest before and
// after.
QString sample()
{
    return qEnvironmentVariable("KP_FIXTURES_DIR") + QStringLiteral("/DateTestDatabase.mdb");
}

// Expected moments are built as local times from calendar fields, with midnight when no time of
// day is given.
QDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// What a reader of a room's Jet file gives: table and column names in the
// engine's own letter case, Jet 3 text as GBK bytes, and the value kinds a
// file may hold where the room expects integers.
class FixtureJet : public JetSource
{
public:
    Engine engine() const override { return engine_; }
    // The names come out in the map's sorted order, in whatever letter case the fixture used.
    // read() looks a table up by exactly that spelling, and an unknown name gives a default Table.
    QStringList tables() override { return tables_.keys(); }
    Table read(const QString &table) override { return tables_.value(table); }

    Engine engine_ = Engine::Jet3;
    QMap<QString, Table> tables_;
};

// A small room in which convert() should find no fault. The tests below change single cells of it,
// so its row and column positions are part of their expectations.
FixtureJet roomFile()
{
    FixtureJet jet;
    // The second row has a null Counts, a Bonus held as a double and an Age held as an integer,
    // and Memo is a column the room does not have. The closing 2 is the declared row count, apart
    // from the rows themselves.
    jet.tables_.insert("userdata", {{"NAME", "pswd", "Counts", "Bonus", "Sex", "Age", "Email", "Oicq", "Tel",
                                     "Handset", "Memo"},
                                    {{Gbk::literal(u"张三"), QByteArray("p,w"), qint64(1500), qint64(7),
                                      Gbk::literal(u"男"), QByteArray("30"), QVariant(), QByteArray(""),
                                      QByteArray("123"), QByteArray("456"), QByteArray("not the room's")},
                                     {QByteArray("bob"), QVariant(), QVariant(), 25.0, QVariant(), qint64(41),
                                      QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}},
                                    2});
    // SYS1 and SYS2 are booleans while SYS3 and SYS4 are integers; the mapping has to bring both
    // kinds to 0 or 1.
    jet.tables_.insert("SYSINI", {{"PORT", "TABLES", "BONUS", "COUNTS", "NOPOINT", "PLAYROOM", "SYS1", "SYS2",
                                   "SYS3", "SYS4"},
                                  {{qint64(2301), qint64(5), qint64(5), qint64(10), qint64(1), Gbk::literal(u"东厅"),
                                    true, false, qint64(0), qint64(1)}},
                                  1});
    jet.tables_.insert("USERREG", {{"ID", "CD"}, {{qint64(1000), QByteArray("Ab1;")}}, 1});
    jet.tables_.insert("SYSLOG", {{"DateTime", "SA", "LOG"},
                                  {{at(1899, 12, 29, 6, 0, 0), QByteArray("001"), Gbk::literal(u"加点")}},
                                  1});
    jet.tables_.insert("Append", {{"CARDID", "PASSWD", "NUMBER", "MARKER", "TIMEIN"},
                                  {{QByteArray("0001"), QByteArray("pw"), qint64(100), true, at(9999, 12, 31, 23, 59, 59)},
                                   {QByteArray("0002"), QByteArray("pw2"), 50.0, QVariant(), QVariant()}},
                                  2});
    return jet;
}

// QJsonObject keeps its keys sorted, so equal rows give equal bytes whatever order their columns
// were filled in. The order of the rows still counts, and a table that is not in the map gives
// "[]".
QByteArray rowsOf(const RoomDump::Tables &tables, const QString &table)
{
    QJsonArray rows;
    for (const QJsonObject &row : tables.value(table))
        rows.append(row);
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

// An unreadable file gives an empty digest, and two of those compare equal. A caller that wants
// proof of an unchanged file has to check that the first digest is not empty.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

} // namespace

class JetImportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void libmdbReadsTheSampleExactly();
    void dayNumbers_data();
    void dayNumbers();
    void roomTablesAreMapped();
    void mappedRowsAreWritten();
    void faultsOfTheFileAreCollected_data();
    void faultsOfTheFileAreCollected();
    void kpdbRefusesWhatIsNoRoomFile_data();
    void kpdbRefusesWhatIsNoRoomFile();
};

void JetImportTest::libmdbReadsTheSampleExactly()
{
    const QByteArray before = digestOf(sample());
    QVERIFY(!before.isEmpty());
    {
        // The reader lives in a block of its own, so that it is destroyed before the second digest
        // is taken and a change made on closing would be noticed too.
        MdbJetSource source(sample());
        QCOMPARE(source.engine(), JetSource::Engine::Jet4);
        QCOMPARE(source.tables(), QStringList{"DateTest"});
        const JetSource::Table table = source.read("DateTest");
        QCOMPARE(table.columns,
                 QStringList({"IDCol", "DateTimeCol", "DateCol", "TimeCol", "LongTextCol", "ShortTextCol"}));
        // The count the file declares and the rows actually read are checked separately, so a row
        // lost while reading shows up.
        QCOMPARE(table.declaredRows, 6);
        QCOMPARE(table.rows.size(), 6);
        // Only the first four rows are compared in full. Row 2 differs between its two text
        // columns and rows 3 and 4 between their three dates, so a mix-up of columns cannot pass.
        const QList<QVariantList> expected = {
            {1, at(2021, 12, 2), at(2021, 12, 2), at(2021, 12, 2), "Hello", "Hello"},
            {2, at(9999, 1, 1), at(9999, 1, 1), at(9999, 1, 1), "Year 9999", "Year 1999"},
            {3, at(1898, 1, 1), at(1899, 1, 1), at(1900, 1, 1), "Pre-1900 years", "Pre-1900 years"},
            {4, at(632, 1, 1), at(633, 1, 1), at(634, 1, 1), "Pre-1000 years", "Pre-1000 years"},
        };
        for (int r = 0; r < expected.size(); ++r) {
            QCOMPARE(table.rows[r].value(0).toLongLong(), expected[r].value(0).toLongLong());
            for (int c = 1; c < 4; ++c)
                QCOMPARE(table.rows[r].value(c).toDateTime(), expected[r].value(c).toDateTime());
            QCOMPARE(table.rows[r].value(4).toString(), expected[r].value(4).toString());
            QCOMPARE(table.rows[r].value(5).toString(), expected[r].value(5).toString());
        }
        // The line break inside a field has to arrive as both characters, CR and LF.
        QCOMPARE(table.rows[5].value(4).toString(), QStringLiteral("New line\r\nin field"));
    }
    QCOMPARE(digestOf(sample()), before);
}

void JetImportTest::dayNumbers_data()
{
    // A Jet date is a double: the whole part counts days from 30 December 1899, the fraction is
    // the part of the day gone by. So 1.5 is one day later at noon, 31 December 12:00.
    QTest::addColumn<double>("days");
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("day zero") << 0.0 << at(1899, 12, 30);
    QTest::newRow("noon of day one") << 1.5 << at(1899, 12, 31, 12);
    // Before day zero the fraction still counts from that day's midnight.
    QTest::newRow("six in the morning of day minus one") << -1.25 << at(1899, 12, 29, 6);
    // 1/86400 has no exact binary form, so cutting the fraction down to whole seconds could give
    // 23:59:58. The expected value needs rounding to the nearest second.
    QTest::newRow("a second before midnight") << 2.0 - 1.0 / 86400 << at(1899, 12, 31, 23, 59, 59);
    // At nearly three million days a double still resolves about 40 microseconds, enough to keep
    // the last second from slipping into the year 10000.
    QTest::newRow("last second of 9999") << 2958465.0 + 86399.0 / 86400 << at(9999, 12, 31, 23, 59, 59);
}

void JetImportTest::dayNumbers()
{
    QFETCH(double, days);
    QFETCH(QDateTime, time);
    QCOMPARE(MdbJetSource::dateTimeOf(days), time);
}

void JetImportTest::roomTablesAreMapped()
{
    FixtureJet jet = roomFile();
    const JetImport::Result result = JetImport::convert(jet);
    QCOMPARE(result.faults, QStringList());
    // The converted rows also have to pass the check in RoomDump, which knows nothing of Jet.
    QCOMPARE(RoomDump::check(result.tables), QStringList());
    // The count is found under the room's own spelling, although the file calls the table
    // "userdata".
    QCOMPARE(result.declaredRows.value("USERDATA"), 2);
    // bob comes first although the file holds him second, so the rows are put in order. His null
    // Counts becomes 0 and his null Pswd an empty text, while a null Email stays null and an empty
    // Oicq stays empty. 25.0 becomes 25, the integer 41 the text "41", and Memo is gone.
    QCOMPARE(rowsOf(result.tables, "USERDATA"),
             QByteArray(R"([{"Age":"41","Bonus":25,"Counts":0,"Email":null,"Handset":null,"Name":"bob",)"
                        R"("Oicq":null,"Pswd":"","Sex":null,"Tel":null},)"
                        R"({"Age":"30","Bonus":7,"Counts":1500,"Email":null,"Handset":"456","Name":"张三",)"
                        R"("Oicq":"","Pswd":"p,w","Sex":"男","Tel":"123"}])"));
    QCOMPARE(rowsOf(result.tables, "SYSINI"),
             QByteArray(R"([{"BONUS":5,"COUNTS":10,"NOPOINT":1,"PLAYROOM":"东厅","PORT":2301,"SYS1":1,"SYS2":0,)"
                        R"("SYS3":0,"SYS4":1,"TABLES":5}])"));
    QCOMPARE(rowsOf(result.tables, "USERREG"), QByteArray(R"([{"CD":"Ab1;","ID":1000}])"));
    QCOMPARE(rowsOf(result.tables, "SYSLOG"),
             QByteArray(R"([{"DATETIME":"1899-12-29T06:00:00","LOG":"加点","SA":"001"}])"));
    // MARKER turns from true into 1 and from null into 0, but a null TIMEIN stays null: the card
    // has no time of use.
    QCOMPARE(rowsOf(result.tables, "APPEND"),
             QByteArray(R"([{"CARDID":"0001","MARKER":1,"NUMBER":100,"PASSWD":"pw","TIMEIN":"9999-12-31T23:59:59"},)"
                        R"({"CARDID":"0002","MARKER":0,"NUMBER":50,"PASSWD":"pw2","TIMEIN":null}])"));
}

void JetImportTest::mappedRowsAreWritten()
{
    FixtureJet jet = roomFile();
    // Under Jet 4 the name and password of the first row are QString instead of bytes; the other
    // cells stay as roomFile() made them, so one table holds both forms.
    jet.engine_ = JetSource::Engine::Jet4;
    JetSource::Table &users = jet.tables_["userdata"];
    users.rows[0][0] = QStringLiteral("张三");
    users.rows[0][1] = QStringLiteral("p,w");
    const JetImport::Result result = JetImport::convert(jet);
    QCOMPARE(result.faults, QStringList());

    QTemporaryDir dir;
    // The temporary QFile closes at the end of the statement and leaves an empty file for Database
    // to open.
    QFile(dir.filePath("kpdb.dat")).open(QIODevice::WriteOnly);
    DatabaseConfig config;
    config.database = dir.filePath("kpdb.dat");
    Database database(config);
    RoomDump::write(database, result.tables);
    const RoomDump::Tables written = RoomDump::read(database);
    // What comes back from the database is compared with what convert() gave, table by table, so a
    // value changed by storage is found even if the conversion was right.
    for (const QString &table : RoomDump::tableNames())
        QCOMPARE(rowsOf(written, table), rowsOf(result.tables, table));
}

void JetImportTest::faultsOfTheFileAreCollected_data()
{
    QTest::addColumn<QString>("table");
    // Row and column are positions in roomFile() counted from 0, while the fault texts count rows
    // from 1. A row of -1 means that the whole table is taken out.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("fault");
    // 0x81 opens a two-byte GBK character, and here no second byte follows.
    QTest::newRow("text that is not GBK") << "userdata" << 0 << 0 << QVariant(QByteArray("\x81"))
                                          << "USERDATA row 1: Name is not GBK text";
    // The fraction is what is refused, not the double: the same fixture holds a Bonus of 25.0 that
    // converts without a fault.
    QTest::newRow("a fraction of a point") << "userdata" << 1 << 2 << QVariant(2.5)
                                           << "USERDATA row 2: Counts holds \"2.5\", which is not a whole number";
    QTest::newRow("a time that is text") << "Append" << 0 << 4 << QVariant(QByteArray("soon"))
                                         << "APPEND row 1: TIMEIN holds \"soon\", which is not a date and time";
    QTest::newRow("no log table") << "SYSLOG" << -1 << 0 << QVariant() << "the Jet file has no table SYSLOG";
}

void JetImportTest::faultsOfTheFileAreCollected()
{
    QFETCH(QString, table);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(QString, fault);
    FixtureJet jet = roomFile();
    if (row < 0)
        jet.tables_.remove(table);
    else
        jet.tables_[table].rows[row][column] = value;
    // The list has to hold exactly this one fault, so a single bad cell may not bring further
    // complaints about the rest of the file.
    QCOMPARE(JetImport::convert(jet).faults, QStringList{fault});
}

void JetImportTest::kpdbRefusesWhatIsNoRoomFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "nothere.mdb" << "kpdb: nothere.mdb does not exist\n";
    QTest::newRow("an SQLite file") << "other.dat" << "kpdb: other.dat is not a Jet database file\n";
    QTest::newRow("a Jet file of no room")
        << sample()
        << QStringLiteral("kpdb: %1 holds none of the room's tables (USERDATA, SYSINI, USERREG, SYSLOG, APPEND): it "
                          "is no room's database; nothing was written\n")
               .arg(sample());
    // The kpdb.dat of this test is a copy of the Jet sample, so the refusal comes from its being
    // the room's database and not from its format.
    QTest::newRow("the room's own database") << "kpdb.dat"
                                             << "kpdb: kpdb.dat is the database this room uses; move the Jet file "
                                                "aside (for example to kpdb.mdb) and convert that into a new kpdb.dat\n";
}

void JetImportTest::kpdbRefusesWhatIsNoRoomFile()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // An empty other.dat serves as the file that is not Jet; its size is checked again at the end,
    // because a refused import may not write to it.
    QFile(dir.filePath("other.dat")).open(QIODevice::WriteOnly);
    QFile::copy(sample(), dir.filePath("kpdb.dat"));
    const QByteArray before = digestOf(sample());

    QProcess kpdb;
    kpdb.setWorkingDirectory(dir.path());
    // The file names in the rows are relative to the temporary directory set above, apart from
    // sample(), which carries its own path.
    kpdb.start(qEnvironmentVariable("KP_TOOLS_DIR") + QStringLiteral("/kpdb"), {"import-jet", file});
    QVERIFY(kpdb.waitForFinished(30000));
    QCOMPARE(kpdb.exitCode(), 1);
    // The whole of standard error is compared, so a second line of output would fail the row.
    QCOMPARE(QString::fromUtf8(kpdb.readAllStandardError()), error);
    QCOMPARE(digestOf(sample()), before);
    QCOMPARE(QFile(dir.filePath("other.dat")).size(), 0);
}

QTEST_MAIN(JetImportTest)
#include "tst_jetimport.moc"
