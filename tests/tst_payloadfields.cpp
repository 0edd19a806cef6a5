// Taking the fields of account and card messages, and the decimal integers
// that balances and cards carry.

#include "common/DecimalInteger.h"
#include "protocol/PayloadFields.h"
#include "support/Wire.h"

#include <QTest>
#include <stdexcept>

// Checks how a message's payload is cut into fields and how the decimal numbers in such messages
// are read. The cutting depends on the command: take returns a fixed number of fields for it,
// filling up with empty ones when the payload ends early, and fieldCount has to agree with that
// number. The integer tests fix a narrow grammar of an optional minus and one to ten digits within
// 32 bits. requireDecimalInteger is the strict variant, which throws an exception naming the value
// instead of returning an empty optional.
class PayloadFieldsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void take_data();
    void take();
    void decimalInteger_data();
    void decimalInteger();
    void requiredNumberNamesWhatFailed();
};

void PayloadFieldsTest::take_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArrayList>("fields");

    QTest::newRow("16 as clients send it") << 16 << QByteArray("bob;pw;") << QByteArrayList{"bob", "pw"};
    // The last field is the rest of the payload without its final character, whatever that
    // character is: "pw" becomes "p".
    QTest::newRow("16 last field loses its final character") << 16 << QByteArray("bob;pw") << QByteArrayList{"bob", "p"};
    // Only the first separator splits. The rest is "p;w;", and dropping its final character leaves
    // the inner separator in the password.
    QTest::newRow("16 password holding ;") << 16 << QByteArray("bob;p;w;") << QByteArrayList{"bob", "p;w"};
    QTest::newRow("16 name without ;") << 16 << QByteArray("bob") << QByteArrayList{"bob", ""};
    QTest::newRow("16 nothing after the name") << 16 << QByteArray("bob;") << QByteArrayList{"bob", ""};
    QTest::newRow("16 empty") << 16 << QByteArray() << QByteArrayList{"", ""};
    QTest::newRow("16 only separators") << 16 << QByteArray(";;") << QByteArrayList{"", ""};
    QTest::newRow("16 GBK text") << 16 << Wire::gbk(u"张三;密码;")
                                 << QByteArrayList{Wire::gbk(u"张三"), Wire::gbk(u"密码")};

    QTest::newRow("17 whole") << 17 << QByteArray("bob;pw;M;20;e@x;123;456;789;")
                              << QByteArrayList{"bob", "pw", "M", "20", "e@x", "123", "456", "789"};
    // The second of eight fields is not the last one, so it takes the remaining text whole and
    // keeps its "w"; the six behind it are empty.
    QTest::newRow("17 missing ; ends the fields") << 17 << QByteArray("bob;pw")
                                                  << QByteArrayList{"bob", "pw", "", "", "", "", "", ""};
    // Here "h" is the eighth field, so the rule of the dropped final character applies and nothing
    // is left of it.
    QTest::newRow("17 last field without closing character") << 17 << QByteArray("a;b;c;d;e;f;g;h")
                                                             << QByteArrayList{"a", "b", "c", "d", "e", "f", "g", ""};
    QTest::newRow("17 last field keeps inner ;") << 17 << QByteArray("a;b;c;d;e;f;g;1;2;")
                                                 << QByteArrayList{"a", "b", "c", "d", "e", "f", "g", "1;2"};
    QTest::newRow("17 apostrophes") << 17 << QByteArray("o'neil;p'w;;;;;;;")
                                    << QByteArrayList{"o'neil", "p'w", "", "", "", "", "", ""};

    // An empty field in the middle keeps its place, so the values behind it do not move up.
    QTest::newRow("18 empty new password") << 18 << QByteArray("bob;old;;M;20;e;q;t;h;")
                                           << QByteArrayList{"bob", "old", "", "M", "20", "e", "q", "t", "h"};
    QTest::newRow("18 cut after the new password") << 18 << QByteArray("bob;old;new")
                                                   << QByteArrayList{"bob", "old", "new", "", "", "", "", "", ""};

    // The payload is one field and nothing is cut, not even a closing separator.
    QTest::newRow("19 whole payload, ; and all") << 19 << QByteArray("bob;x;") << QByteArrayList{"bob;x;"};
    QTest::newRow("19 empty") << 19 << QByteArray() << QByteArrayList{""};

    QTest::newRow("88 as clients send it") << 88 << QByteArray("bob;C1;pw;") << QByteArrayList{"bob", "C1", "pw"};
    QTest::newRow("88 ignores what follows the third ;") << 88 << QByteArray("bob;C1;pw;tail")
                                                         << QByteArrayList{"bob", "C1", "pw"};
    // Unlike 16, the last field ends at its separator or at the end of the payload, so no
    // character is lost here.
    QTest::newRow("88 third ; missing") << 88 << QByteArray("bob;C1;pw") << QByteArrayList{"bob", "C1", "pw"};
    QTest::newRow("88 password missing") << 88 << QByteArray("bob;C1") << QByteArrayList{"bob", "C1", ""};
    QTest::newRow("88 empty") << 88 << QByteArray() << QByteArrayList{"", "", ""};

    // The list itself is empty, which differs from a list holding one empty field as for 19.
    QTest::newRow("other commands have no fields") << 22 << QByteArray("1500") << QByteArrayList{};
}

void PayloadFieldsTest::take()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArrayList, fields);
    QCOMPARE(PayloadFields::take(command, payload), fields);
    // Holds for short payloads too: command 17 with "bob;pw" still yields eight fields.
    QCOMPARE(PayloadFields::fieldCount(command), fields.size());
}

void PayloadFieldsTest::decimalInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("balance") << QByteArray("1500") << true << 1500;
    QTest::newRow("negative") << QByteArray("-1500") << true << -1500;
    QTest::newRow("minus zero") << QByteArray("-0") << true << 0;
    QTest::newRow("ten digits with zeros") << QByteArray("0000001500") << true << 1500;
    QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647;
    // The minus is not counted among the ten digits. The LL suffix is there because 2147483648
    // does not fit an int before the sign is applied.
    QTest::newRow("smallest") << QByteArray("-2147483648") << true << int(-2147483648LL);

    // Where valid is false the value is a filler that is not compared.
    QTest::newRow("above 32 bits") << QByteArray("2147483648") << false << 0;
    QTest::newRow("below 32 bits") << QByteArray("-2147483649") << false << 0;
    // Ten digits pass the length rule, yet the number is above 2147483647, so both rules are
    // needed.
    QTest::newRow("ten nines") << QByteArray("9999999999") << false << 0;
    // The value would be 1500, but the limit counts digits, leading zeros included.
    QTest::newRow("eleven digits") << QByteArray("00000001500") << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("only minus") << QByteArray("-") << false << 0;
    QTest::newRow("double minus") << QByteArray("--1") << false << 0;
    QTest::newRow("leading blank") << QByteArray(" 1500") << false << 0;
    QTest::newRow("trailing blank") << QByteArray("1500 ") << false << 0;
    QTest::newRow("plus sign") << QByteArray("+1500") << false << 0;
    QTest::newRow("carriage return") << QByteArray("1500\r") << false << 0;
    QTest::newRow("fraction") << QByteArray("1030.0") << false << 0;
    QTest::newRow("exponent") << QByteArray("1e3") << false << 0;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << false << 0;
    QTest::newRow("full-width digits") << Wire::gbk(u"１５") << false << 0;
}

void PayloadFieldsTest::decimalInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::optional<qint32> parsed = DecimalInteger::parse(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, value);
}

void PayloadFieldsTest::requiredNumberNamesWhatFailed()
{
    QCOMPARE(DecimalInteger::require("-20", QStringLiteral("x")), -20);
    try {
        DecimalInteger::require("1500\r", QStringLiteral("The balance of table 2, seat 1"));
        QFAIL("a carriage return passed as a number");
    } catch (const std::invalid_argument &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The balance of table 2, seat 1 is not a decimal integer"));
    }
}

QTEST_MAIN(PayloadFieldsTest)
#include "tst_payloadfields.moc"
