/*
 * Tests a fixed-point money type whose raw value is an integer count of ten-thousandths, so raw
 * 125000 is 12,50 and results past the qint64 limits are refused. Most slots come in pairs: a
 * _data slot fills a table of rows, and its partner fetches each row and checks one operation. The
 * operations covered are parsing comma- or point-decimal text, conversion from double, SQL and
 * display text, rounding, and multiplication by a quantity. The Refused slots and arithmetic()
 * expect the caught error type on overflow, NaN, infinity and out-of-range arguments.
 */
#include "core/util/currency.h"
#include "core/util/errors.h"

#include <QDate>
#include <QVariant>
#include <QtTest>
#include <cmath>
#include <limits>

class TstCurrency : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseOrThrow();
    void fromDouble_data();
    void fromDouble();
    void fromDoubleRefused();
    void toSqlLiteral_data();
    void toSqlLiteral();
    void toString_data();
    void toString();
    void roundedTo_data();
    void roundedTo();
    void roundedToRefused();
    void multiply_data();
    void multiply();
    void multiplyRefused();
    void arithmetic();
    void fromVariant();
};

// Limits of the raw integer; as ten-thousandths they are 922337203685477,5807 and
// -922337203685477,5808.
static constexpr qint64 kMax = std::numeric_limits<qint64>::max();
static constexpr qint64 kMin = std::numeric_limits<qint64>::min();
// Checked at compile time, so fromRaw, raw, the default constructor and operator< must stay usable
// in constant expressions; the default value is zero.
static_assert(Currency::fromRaw(125000).raw() == 125000 && Currency().raw() == 0);
static_assert(Currency::fromRaw(1) < Currency::fromRaw(2));

void TstCurrency::parse_data()
{
    // ok says whether parse must succeed; raw is the expected count of ten-thousandths and is
    // ignored on failure rows.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("raw");

    // Either ',' or '.' may be the decimal mark, with the other grouping thousands: 1.234,56 and
    // 1,234.56 both give 12345600.
    QTest::newRow("comma decimal") << "12,50" << true << qint64(125000);
    QTest::newRow("point decimal") << "12.5" << true << qint64(125000);
    QTest::newRow("smallest negative") << "-0.0001" << true << qint64(-1);
    QTest::newRow("grouped br") << "1.234,56" << true << qint64(12345600);
    QTest::newRow("grouped us") << "1,234.56" << true << qint64(12345600);
    // A repeated separator with groups of exactly three digits is grouping, so 1.234.567 is
    // 1234567 units; groups of other sizes, as in 1.23,45 or 1,2,3, are refused.
    QTest::newRow("grouped only") << "1.234.567" << true << qint64(12345670000);
    QTest::newRow("blanks around") << " 7 " << true << qint64(70000);
    QTest::newRow("plus sign") << "+3" << true << qint64(30000);
    QTest::newRow("no integer part") << ",5" << true << qint64(5000);
    QTest::newRow("negative grouped") << "-1.000,0001" << true << qint64(-10000001);
    // Decimals past the fourth are accepted only when they are zeros: 0,500000 is 5000, but
    // 1,00001 fails.
    QTest::newRow("extra zero decimals") << "0,500000" << true << qint64(5000);
    QTest::newRow("max") << "922337203685477,5807" << true << kMax;
    QTest::newRow("min") << "-922337203685477,5808" << true << kMin;
    QTest::newRow("zero") << "0" << true << qint64(0);

    QTest::newRow("five decimals") << "1,00001" << false << qint64(0);
    // One past either limit must fail rather than wrap.
    QTest::newRow("overflow by one") << "922337203685477,5808" << false << qint64(0);
    QTest::newRow("overflow many digits") << "99999999999999999999" << false << qint64(0);
    QTest::newRow("overflow negative") << "-922337203685477,5809" << false << qint64(0);
    // Blanks around the number are allowed but not inside it, and no exponent, currency symbol,
    // second sign or trailing letter may appear.
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("blank") << "   " << false << qint64(0);
    QTest::newRow("sign only") << "-" << false << qint64(0);
    QTest::newRow("separator only") << "," << false << qint64(0);
    QTest::newRow("letters") << "abc" << false << qint64(0);
    QTest::newRow("trailing junk") << "12a" << false << qint64(0);
    QTest::newRow("inner blank") << "1 234" << false << qint64(0);
    QTest::newRow("exponent") << "1e5" << false << qint64(0);
    QTest::newRow("double sign") << "--1" << false << qint64(0);
    QTest::newRow("bad group size") << "1.23,45" << false << qint64(0);
    QTest::newRow("two decimal separators") << "1.000,000.5" << false << qint64(0);
    QTest::newRow("repeated comma, bad groups") << "1,2,3" << false << qint64(0);
    QTest::newRow("currency symbol") << "R$ 5" << false << qint64(0);
}

void TstCurrency::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(qint64, raw);
    // parse reports failure as an empty optional rather than throwing; c is dereferenced only on
    // rows expected to succeed.
    const std::optional<Currency> c = Currency::parse(text);
    QCOMPARE(c.has_value(), ok);
    if (ok)
        QCOMPARE(c->raw(), raw);
}

void TstCurrency::parseOrThrow()
{
    // parseOrThrow throws where parse returns empty; the message must start with "Desculpe, " and
    // quote the rejected text.
    QCOMPARE(Currency::parseOrThrow(u"12,50").raw(), 125000);
    try {
        Currency::parseOrThrow(u"12,345678");
        QFAIL("no exception");
    } catch (const EBrenvo &e) {
        QVERIFY(e.message().startsWith(QStringLiteral("Desculpe, ")));
        QVERIFY(e.message().contains(QStringLiteral("\"12,345678\"")));
    }
}

void TstCurrency::fromDouble_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("raw");
    // Doubles round to the nearest ten-thousandth, ties away from zero: 0.00005 gives 1, -0.00005
    // gives -1, and 0.000049 gives 0.
    QTest::newRow("12.5") << 12.5 << qint64(125000);
    // 2.345 and 0.1+0.2 have no exact binary form, yet must land on 23450 and 3000.
    QTest::newRow("decimal intent of 2.345") << 2.345 << qint64(23450);
    QTest::newRow("half of the last place") << 0.00005 << qint64(1);
    QTest::newRow("negative half") << -0.00005 << qint64(-1);
    QTest::newRow("below the half") << 0.000049 << qint64(0);
    QTest::newRow("1.00005") << 1.00005 << qint64(10001);
    QTest::newRow("0.1+0.2") << 0.1 + 0.2 << qint64(3000);
    QTest::newRow("tiny") << 1e-9 << qint64(0);
    // Near the top of the range: 922337203685477 × 10000 = 9223372036854770000 still fits in
    // qint64; negative zero must give raw 0.
    QTest::newRow("large") << 922337203685477.0 << qint64(9223372036854770000);
    QTest::newRow("negative zero") << -0.0 << qint64(0);
}

void TstCurrency::fromDouble()
{
    QFETCH(double, value);
    QFETCH(qint64, raw);
    QCOMPARE(Currency::fromDouble(value).raw(), raw);
}

void TstCurrency::fromDoubleRefused()
{
    // NaN, infinity and values whose × 10000 leaves qint64 must throw; 1e15 gives 1e19, above
    // about 9.22e18.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromDouble(std::numeric_limits<double>::quiet_NaN()));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromDouble(std::numeric_limits<double>::infinity()));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromDouble(1e15));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromDouble(-1e300));
}

void TstCurrency::toSqlLiteral_data()
{
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<QString>("text");
    // SQL text uses '.' with no grouping, drops trailing zeros and writes zero as 0.
    QTest::newRow("12.5") << qint64(125000) << "12.5";
    QTest::newRow("-0.0001") << qint64(-1) << "-0.0001";
    QTest::newRow("0") << qint64(0) << "0";
    QTest::newRow("125") << qint64(1250000) << "125";
    QTest::newRow("0.05") << qint64(500) << "0.05";
    QTest::newRow("no grouping") << qint64(12345678900) << "1234567.89";
    QTest::newRow("max") << kMax << "922337203685477.5807";
    QTest::newRow("min") << kMin << "-922337203685477.5808";
}

void TstCurrency::toSqlLiteral()
{
    QFETCH(qint64, raw);
    QFETCH(QString, text);
    QCOMPARE(Currency::fromRaw(raw).toSqlLiteral(), text);
    // The literal reads back to the same value.
    QCOMPARE(Currency::parse(text)->raw(), raw);
}

void TstCurrency::toString_data()
{
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<QString>("text");
    // Display text has ',' decimals, '.' groups and exactly two decimals, rounding half away from
    // zero: raw -50 is -0,005 and shows -0,01, while raw -49 shows 0,00 with no sign.
    QTest::newRow("12,50") << qint64(125000) << "12,50";
    QTest::newRow("grouped") << qint64(12345678900) << "1.234.567,89";
    QTest::newRow("half cent away from zero") << qint64(-50) << "-0,01";
    QTest::newRow("below half cent") << qint64(-49) << "0,00";
    QTest::newRow("half cent up") << qint64(123450) << "12,35";
    QTest::newRow("zero") << qint64(0) << "0,00";
    QTest::newRow("thousand") << qint64(10000000) << "1.000,00";
    // max ends in ,5807 and min in ,5808; both round to ,58.
    QTest::newRow("max") << kMax << "922.337.203.685.477,58";
    QTest::newRow("min") << kMin << "-922.337.203.685.477,58";
}

void TstCurrency::toString()
{
    QFETCH(qint64, raw);
    QFETCH(QString, text);
    QCOMPARE(Currency::fromRaw(raw).toString(), text);
}

void TstCurrency::roundedTo_data()
{
    // decimals runs from 0 to 4; halfUp true rounds half away from zero and false cuts toward
    // zero. At 2 decimals the step is 100 raw, so 123450 gives 123500 or 123400.
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("halfUp");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("12,345 half up") << qint64(123450) << 2 << true << qint64(123500);
    QTest::newRow("12,345 cut") << qint64(123450) << 2 << false << qint64(123400);
    QTest::newRow("-12,345 half up") << qint64(-123450) << 2 << true << qint64(-123500);
    QTest::newRow("-12,345 cut") << qint64(-123450) << 2 << false << qint64(-123400);
    QTest::newRow("12,3449 half up") << qint64(123449) << 2 << true << qint64(123400);
    QTest::newRow("12,3499 cut") << qint64(123499) << 2 << false << qint64(123400);
    QTest::newRow("0,005 half up") << qint64(50) << 2 << true << qint64(100);
    QTest::newRow("0,0049 half up") << qint64(49) << 2 << true << qint64(0);
    QTest::newRow("2,5 to units") << qint64(25000) << 0 << true << qint64(30000);
    QTest::newRow("2,9999 cut to units") << qint64(29999) << 0 << false << qint64(20000);
    QTest::newRow("-2,5 to units") << qint64(-25000) << 0 << true << qint64(-30000);
    QTest::newRow("four decimals unchanged") << qint64(12345) << 4 << true << qint64(12345);
    QTest::newRow("one decimal") << qint64(12500) << 1 << true << qint64(13000);
    // kMax ends in 07, below half a step, so it rounds down by 7; kMin cut toward zero rises by
    // its trailing 08.
    QTest::newRow("max to cents") << kMax << 2 << true << kMax - 7;
    QTest::newRow("min cut") << kMin << 2 << false << kMin + 8;
}

void TstCurrency::roundedTo()
{
    QFETCH(qint64, raw);
    QFETCH(int, decimals);
    QFETCH(bool, halfUp);
    QFETCH(qint64, expected);
    QCOMPARE(Currency::fromRaw(raw).roundedTo(decimals, halfUp).raw(), expected);
}

void TstCurrency::roundedToRefused()
{
    // kMax rounded to whole units would pass the limit and must throw; 5 and -1 decimals are out
    // of range.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::max().roundedTo(0, true));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromRaw(1).roundedTo(5, true));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromRaw(1).roundedTo(-1, false));
}

void TstCurrency::multiply_data()
{
    // A raw price times a double quantity, rounded to the nearest raw unit with ties away from
    // zero: 3 × 0.5 = 1.5 gives 2, and 1 × 0.49 gives 0.
    QTest::addColumn<qint64>("price");
    QTest::addColumn<double>("quantity");
    QTest::addColumn<qint64>("expected");
    // 0.1 and 1.1 have no exact double, yet 3,35 × 0.1 must be 3350 and 1,1 × 1.1 must be 12100.
    QTest::newRow("0,10 x 3") << qint64(1000) << 3.0 << qint64(3000);
    QTest::newRow("1,00 x 0.1") << qint64(10000) << 0.1 << qint64(1000);
    QTest::newRow("0,30 x 0.1") << qint64(3000) << 0.1 << qint64(300);
    QTest::newRow("12,00 x 0.333") << qint64(120000) << 0.333 << qint64(39960);
    QTest::newRow("3,35 x 0.1") << qint64(33500) << 0.1 << qint64(3350);
    QTest::newRow("19,99 x 1.5") << qint64(199900) << 1.5 << qint64(299850);
    QTest::newRow("1,1 x 1.1") << qint64(11000) << 1.1 << qint64(12100);
    QTest::newRow("0,0001 x 0.5 half away") << qint64(1) << 0.5 << qint64(1);
    QTest::newRow("-0,0001 x 0.5 half away") << qint64(-1) << 0.5 << qint64(-1);
    QTest::newRow("0,0003 x 0.5") << qint64(3) << 0.5 << qint64(2);
    QTest::newRow("0,0001 x 0.49") << qint64(1) << 0.49 << qint64(0);
    // 0.275 kg at 45,90: 459000 × 0.275 = 126225, which is 12,6225.
    QTest::newRow("kg 0.275 x 45,90") << qint64(459000) << 0.275 << qint64(126225);
    QTest::newRow("negative quantity") << qint64(125000) << -2.0 << qint64(-250000);
    QTest::newRow("tiny quantity") << qint64(10000) << 1e-30 << qint64(0);
    QTest::newRow("large quantity") << qint64(1) << 1e18 << qint64(1000000000000000000);
    // kMax × 1.0 must come back exact although kMax has no exact double; a zero quantity gives
    // zero even from kMax.
    QTest::newRow("max x 1") << kMax << 1.0 << kMax;
    QTest::newRow("min x 1") << kMin << 1.0 << kMin;
    QTest::newRow("zero quantity") << kMax << 0.0 << qint64(0);
}

void TstCurrency::multiply()
{
    QFETCH(qint64, price);
    QFETCH(double, quantity);
    QFETCH(qint64, expected);
    QCOMPARE((Currency::fromRaw(price) * quantity).raw(), expected);
    // Both operand orders must give the same product.
    QCOMPARE((quantity * Currency::fromRaw(price)).raw(), expected);
}

void TstCurrency::multiplyRefused()
{
    // Products past the range throw, including kMin × -1, whose magnitude is one more than kMax,
    // NaN and infinity quantities, and integer multipliers.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::max() * 2.0);
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromRaw(1) * 1e300);
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::min() * -1.0);
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromRaw(1) * std::numeric_limits<double>::quiet_NaN());
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromRaw(1) * std::numeric_limits<double>::infinity());
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::max() * qint64(2));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, 3 * Currency::min());
}

void TstCurrency::arithmetic()
{
    // a is 12,50 and b is -0,0001.
    const Currency a = Currency::fromRaw(125000), b = Currency::fromRaw(-1);
    QCOMPARE((a + b).raw(), 124999);
    QCOMPARE((a - b).raw(), 125001);
    QCOMPARE((-a).raw(), -125000);
    QCOMPARE(b.abs().raw(), 1);
    QCOMPARE(abs(b).raw(), 1);
    QCOMPARE((a * 3).raw(), 375000);
    QCOMPARE((qsizetype(2) * a).raw(), 250000);
    QCOMPARE((a * quint64(2)).raw(), 250000);
    // Zero times the largest quint64 is 0, but 12,50 times it overflows and must throw.
    QCOMPARE((Currency() * std::numeric_limits<quint64>::max()).raw(), 0);
    QVERIFY_THROWS_EXCEPTION(EBrenvo, a * std::numeric_limits<quint64>::max());
    Currency c = a;
    c += a;
    // c is 125000 + 125000 - (-1) = 250001.
    c -= b;
    QCOMPARE(c.raw(), 250001);
    // fromUnits takes whole units: 12 becomes 120000, and adding 5000 gives 125000.
    QVERIFY(b < a && a > b && a != b && a == Currency::fromUnits(12) + Currency::fromRaw(5000));
    QVERIFY(Currency() == Currency::fromRaw(0) && Currency().isZero());
    QCOMPARE(Currency::fromRaw(125000).toDouble(), 12.5);

    // Each operator checks overflow: kMin has no positive counterpart for negation or abs, and
    // fromUnits(kMax / 1000) × 10000 exceeds qint64.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::max() + Currency::fromRaw(1));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::min() - Currency::fromRaw(1));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, -Currency::min());
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::min().abs());
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromUnits(kMax / 1000));
}

void TstCurrency::fromVariant()
{
    // A null variant, even one typed as double, reads as zero; integers count as whole units,
    // doubles are rounded, and strings go through the parser.
    QCOMPARE(Currency::fromVariant(QVariant()).raw(), 0);
    QCOMPARE(Currency::fromVariant(QVariant(QMetaType(QMetaType::Double))).raw(), 0);
    QCOMPARE(Currency::fromVariant(QVariant(5)).raw(), 50000);
    QCOMPARE(Currency::fromVariant(QVariant(qlonglong(-2))).raw(), -20000);
    QCOMPARE(Currency::fromVariant(QVariant(12.5)).raw(), 125000);
    QCOMPARE(Currency::fromVariant(QVariant(QStringLiteral("12.3400"))).raw(), 123400);
    // Text that does not parse and types with no numeric meaning, such as a date, must throw.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromVariant(QVariant(QStringLiteral("x"))));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, Currency::fromVariant(QVariant(QDate(2024, 1, 1))));
}

// Runs every private slot as a console test; the moc include is needed because TstCurrency is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TstCurrency)
#include "tst_currency.moc"
