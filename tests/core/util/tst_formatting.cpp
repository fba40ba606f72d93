/*
 * Checks the program's number and date formatters against tables of pattern, input and expected
 * text. The default settings use a comma for decimals, a dot for groups, and "/" and ":" in dates
 * and times. Each *_data slot fills a table that QtTest runs through the matching slot once per
 * row. formatFloat also runs through FormatCurrency each row whose value Currency can hold
 * exactly, so the double and fixed-point formatters must agree. otherSettings takes its separators
 * from a FormatSettings value instead. Refused patterns and values must throw EBrenvo.
 */
#include "core/util/errors.h"
#include "core/util/formatting.h"

#include <QtTest>
#include <cmath>
#include <limits>

class TstFormatting : public QObject {
    Q_OBJECT

private slots:
    void formatFloat_data();
    void formatFloat();
    void formatFloatRefused_data();
    void formatFloatRefused();
    void formatCurrency_data();
    void formatCurrency();
    void generalFormat_data();
    void generalFormat();
    void formatDateTime_data();
    void formatDateTime();
    void formatDateTimeRefused();
    void otherSettings();
};

void TstFormatting::formatFloat_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    // Code formats: at least as many digits as "0"s from the first "0" on, grouped.
    QTest::newRow("code small") << "#,#00,000" << 12.0 << "00.012";
    QTest::newRow("code zero") << "#,#00,000" << 0.0 << "00.000";
    QTest::newRow("code five digits") << "#,#00,000" << 12345.0 << "12.345";
    QTest::newRow("code more digits than places") << "#,#00,000" << 1234567890.0 << "1.234.567.890";
    // The sign goes before the padded digits: -1234 gives "-01.234".
    QTest::newRow("code negative") << "#,#00,000" << -1234.0 << "-01.234";
    QTest::newRow("#00,000") << "#00,000" << 1234.0 << "01.234";
    QTest::newRow("#000") << "#000" << 5.0 << "005";
    // Digits beyond the placeholders are all kept; zeros set a minimum, not a width.
    QTest::newRow("#000 longer") << "#000" << 1234.0 << "1234";
    QTest::newRow("#000 negative") << "#000" << -7.0 << "-007";
    // With no decimal places kept, 12.5 rounds half away from zero to 13.
    QTest::newRow("#000 half") << "#000" << 12.5 << "013";
    QTest::newRow("#0000") << "#0000" << 42.0 << "0042";
    QTest::newRow("#00") << "#00" << 7.0 << "07";
    QTest::newRow("##0 zero") << "##0" << 0.0 << "0";
    QTest::newRow("#0") << "#0" << 0.0 << "0";
    QTest::newRow("000") << "000" << 5.0 << "005";

    // Amounts with a negative section.
    QTest::newRow("amount") << ",0.00;-,0.00" << 1234.5 << "1.234,50";
    QTest::newRow("amount negative") << ",0.00;-,0.00" << -1234.5 << "-1.234,50";
    QTest::newRow("amount zero") << ",0.00;-,0.00" << 0.0 << "0,00";
    // Negative zero, and any value that rounds to zero at the pattern's places, uses the first
    // section, so no "-" appears.
    QTest::newRow("amount negative zero") << ",0.00;-,0.00" << -0.0 << "0,00";
    QTest::newRow("amount rounds to zero, no sign") << ",0.00;-,0.00" << -0.001 << "0,00";
    QTest::newRow("amount negative half") << ",0.00;-,0.00" << -0.005 << "-0,01";
    QTest::newRow("amount 2.345") << ",0.00;-,0.00" << 2.345 << "2,35";
    QTest::newRow("amount -2.345") << ",0.00;-,0.00" << -2.345 << "-2,35";
    // Rounding works on the decimal value, not the nearest double. 2.675 and 1.005 are stored
    // slightly below the half, yet they give 2,68 and 1,01.
    QTest::newRow("amount 2.675") << ",0.00;-,0.00" << 2.675 << "2,68";
    QTest::newRow("amount 1.005") << ",0.00;-,0.00" << 1.005 << "1,01";
    QTest::newRow("amount large") << ",0.00;-,0.00" << 1234567.891 << "1.234.567,89";
    QTest::newRow("amount large negative") << ",0.00;-,0.00" << -9876543210.5 << "-9.876.543.210,50";
    // 999.995 rounds to 1000.00, and the carried digit opens a new thousands group.
    QTest::newRow("amount carry into group") << ",0.00;-,0.00" << 999.995 << "1.000,00";
    QTest::newRow("amount millions negative") << ",0.00;-,0.00" << -1000000.0 << "-1.000.000,00";
    // A third section is used for zero. Here the negative section wraps the number in brackets
    // with no minus.
    QTest::newRow("brackets") << ",0.00;(,0.00);-" << -3.0 << "(3,00)";

    // Weighed quantities: brackets for negatives, "-" for zero.
    QTest::newRow("kg") << ",0.000;(,0.000);-" << 1.5 << "1,500";
    QTest::newRow("kg negative") << ",0.000;(,0.000);-" << -1.5 << "(1,500)";
    QTest::newRow("kg zero") << ",0.000;(,0.000);-" << 0.0 << "-";
    // The section is chosen after rounding to three places. ±0.0004 becomes 0,000 and takes the
    // "-" zero section, while 0.0005 rounds up to 0,001.
    QTest::newRow("kg tiny negative uses zero section") << ",0.000;(,0.000);-" << -0.0004 << "-";
    QTest::newRow("kg tiny positive uses zero section") << ",0.000;(,0.000);-" << 0.0004 << "-";
    QTest::newRow("kg half") << ",0.000;(,0.000);-" << 0.0005 << "0,001";
    QTest::newRow("kg grouped") << ",0.000;(,0.000);-" << 1234.5678 << "1.234,568";
    // -1234.5675 rounds away from zero to 1.234,568 inside the brackets.
    QTest::newRow("kg grouped negative") << ",0.000;(,0.000);-" << -1234.5675 << "(1.234,568)";

    // Counted quantities: decimals only when there are any.
    QTest::newRow("qty whole") << ",0.##;-,0.##" << 2.0 << "2";
    QTest::newRow("qty half") << ",0.##;-,0.##" << 2.5 << "2,5";
    QTest::newRow("qty rounded") << ",0.##;-,0.##" << 2.345 << "2,35";
    QTest::newRow("qty rounded to whole") << ",0.##;-,0.##" << 2.999 << "3";
    QTest::newRow("qty negative") << ",0.##;-,0.##" << -2.5 << "-2,5";
    QTest::newRow("qty zero") << ",0.##;-,0.##" << 0.0 << "0";
    QTest::newRow("qty grouped") << ",0.##;-,0.##" << 1234.5 << "1.234,5";
    // -0.001 rounds to zero, so it takes the first section without a sign.
    QTest::newRow("qty tiny negative") << ",0.##;-,0.##" << -0.001 << "0";
    // "00##" keeps between two and four decimals.
    QTest::newRow("unit price") << ",0.00##;-,0.00##" << 1.5 << "1,50";
    QTest::newRow("unit price four decimals") << ",0.00##;-,0.00##" << 1.2345 << "1,2345";
    QTest::newRow("unit price rounded") << ",0.00##;-,0.00##" << 1.23456 << "1,2346";
    QTest::newRow("unit price grouped") << ",0.00##;-,0.00##" << 1234.0 << "1.234,00";

    // Rounding at the half goes away from zero, on the decimal value.
    QTest::newRow("0.5") << "0" << 0.5 << "1";
    QTest::newRow("-0.5") << "0" << -0.5 << "-1";
    QTest::newRow("1.5") << "0" << 1.5 << "2";
    QTest::newRow("2.5") << "0" << 2.5 << "3";
    QTest::newRow("0.05") << "0.0" << 0.05 << "0,1";
    QTest::newRow("0.15") << "0.0" << 0.15 << "0,2";
    QTest::newRow("0.25") << "0.0" << 0.25 << "0,3";
    QTest::newRow("1.015") << "0.00" << 1.015 << "1,02";
    QTest::newRow("0.285") << "0.00" << 0.285 << "0,29";
    // The double sum is not exactly 0.3, and asking for 17 places shows its last digit.
    QTest::newRow("0.1+0.2") << "0.00000000000000000" << 0.1 + 0.2 << "0,30000000000000004";
    // Rounding 999.5 to 1000 also adds the group separator.
    QTest::newRow("grouping carry") << ",0" << 999.5 << "1.000";

    // Literals, quoted text and placeholders.
    QTest::newRow("percent") << ",0.00\"%\";-,0.00\"%\"" << 12.5 << "12,50%";
    QTest::newRow("percent negative") << ",0.00\"%\";-,0.00\"%\"" << -3.0 << "-3,00%";
    QTest::newRow("percent one decimal") << ",0.0\"%\";-,0.0\"%\"" << 7.25 << "7,3%";
    // The quoted ".", "/" and "-" are copied as text, so these dots are not decimal points. The
    // digits fill the "0" placeholders from the right across them.
    QTest::newRow("company register") << "00\".\"000\".\"000\"/\"0000\"-\"00" << 12345678000195.0
                                      << "12.345.678/0001-95";
    // Every "0" is filled, so 123 gets leading zeros through all the literals.
    QTest::newRow("person register") << "000\".\"000\".\"000\"-\"00" << 123.0 << "000.000.001-23";
    // The minus goes before the first digit, after any leading literal.
    QTest::newRow("sign after literal") << "\"R$ \",0.00" << -5.0 << "R$ -5,00";
    QTest::newRow("single quotes") << "'Total: '0" << 42.0 << "Total: 42";
    // A quoted ";" does not split sections. The first section "0;0" puts 1 and 2 on either side of
    // it, and "x" is not used.
    QTest::newRow("quoted semicolon") << "0\";\"0;x" << 12.0 << "1;2";
    QTest::newRow("plain literal characters") << "x0x" << 7.0 << "x7x";
    // With "#" before the point, no integer zero is written for 0.5.
    QTest::newRow("optional integer") << "#.##" << 0.5 << ",5";
    // When no decimals remain, the decimal separator is left out too.
    QTest::newRow("no decimals left") << "0.##" << 5.0 << "5";
    QTest::newRow("zero section literal") << "0.00;-0.00;\"zero\"" << 0.0 << "zero";
    // 0.001 rounds to 0,00 and so takes the zero section.
    QTest::newRow("zero section after rounding") << "0.00;-0.00;\"zero\"" << 0.001 << "zero";
    // An empty negative section falls back to the first section with a "-" added.
    QTest::newRow("empty negative section") << "0.00;;\"zero\"" << -1.0 << "-1,00";
    // An empty zero section falls back to the first section.
    QTest::newRow("empty zero section") << "0;(0);" << 0.0 << "0";
    // With two sections, -0.4 rounds to zero and takes the first section, not the brackets.
    QTest::newRow("negative section only sign") << "0;(0)" << -0.4 << "0";
    // A section with no placeholders is output as its literal text alone.
    QTest::newRow("section without placeholders") << "\"sim\";\"não\"" << -2.0 << "não";

    // Scientific notation.
    QTest::newRow("sci") << "0.00E+00" << 12345.0 << "1,23E+04";
    QTest::newRow("sci small") << "0.00E+00" << 0.00012345 << "1,23E-04";
    // "E-" writes a sign only for negative exponents.
    QTest::newRow("sci E-") << "0.0E-0" << 1234.0 << "1,2E3";
    QTest::newRow("sci zero") << "0.00E+00" << 0.0 << "0,00E+00";
    QTest::newRow("sci negative") << "0.00E+00" << -12345.0 << "-1,23E+04";
    // Two integer zeros give a two-digit mantissa: 12345 becomes 12,3 times 10^3.
    QTest::newRow("sci two integer digits") << "00.0E+0" << 12345.0 << "12,3E+3";
    // 9.99 rounds to 10,0, which is renormalized to 1,0 with the exponent raised by one.
    QTest::newRow("sci carry") << "0.0E+0" << 9.99 << "1,0E+1";
    // The exponent letter keeps the case written in the pattern.
    QTest::newRow("sci lower case") << "0.0e+00" << 1500.0 << "1,5e+03";

    // Empty pattern or first section, or too many integer digits: general format.
    QTest::newRow("empty pattern") << "" << 1234.5 << "1234,5";
    QTest::newRow("empty first section") << ";(0)" << 7.5 << "7,5";
    // 1e19 has 20 integer digits, more than 18, so the general format "1E19" is used.
    QTest::newRow("beyond 18 integer digits") << ",0.00" << 1e19 << "1E19";
}

void TstFormatting::formatFloat()
{
    QFETCH(QString, pattern);
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatFloat(pattern, value), expected);

    // The money formatter gives the same text whenever the value is a money value.
    if (std::fabs(value) < 9e14) {
        const Currency c = Currency::fromDouble(value);
        if (c.toDouble() == value)
            QCOMPARE(FormatCurrency(pattern, c), expected);
    }
}

void TstFormatting::formatFloatRefused_data()
{
    QTest::addColumn<QString>("pattern");
    // Unclosed quotes, more than three sections, a second decimal point, a decimal point after the
    // exponent and a second exponent are each refused.
    QTest::newRow("open double quote") << ",0.00\"%";
    QTest::newRow("open single quote") << "0.00;'abc";
    QTest::newRow("four sections") << "0;0;0;0";
    QTest::newRow("two decimal points") << "0.00.00";
    QTest::newRow("digits after exponent") << "0E+00.0";
    QTest::newRow("two exponents") << "0E+0E+0";
}

void TstFormatting::formatFloatRefused()
{
    QFETCH(QString, pattern);
    try {
        FormatFloat(pattern, 1.0);
        QFAIL("no exception");
    } catch (const EBrenvo &e) {
        // The message starts with the user-error prefix and the whole pattern in quotes. QVERIFY2
        // prints the actual message if the check fails.
        QVERIFY2(e.message().startsWith(QStringLiteral("Desculpe, o formato \"") + pattern),
                 qPrintable(e.message()));
    }
    // FormatCurrency refuses the same patterns.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, FormatCurrency(pattern, Currency::fromRaw(1)));
}

void TstFormatting::formatCurrency_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<QString>("expected");
    // Raw values are in ten-thousandths, so 125000 is 12.5.
    QTest::newRow("amount") << ",0.00;-,0.00" << qint64(125000) << "12,50";
    // 23450 is exactly 2.345, so the half rounds away from zero to 2,35 with no binary error
    // involved.
    QTest::newRow("half cent") << ",0.00;-,0.00" << qint64(23450) << "2,35";
    QTest::newRow("half cent negative") << ",0.00;-,0.00" << qint64(-23450) << "-2,35";
    // -49 is -0.0049, which rounds to zero and prints without a sign.
    QTest::newRow("below half cent negative") << ",0.00;-,0.00" << qint64(-49) << "0,00";
    // The most negative raw value, -922337203685477.5808, formats without overflow and rounds to
    // ,58.
    QTest::newRow("min") << ",0.00;-,0.00" << std::numeric_limits<qint64>::min()
                         << "-922.337.203.685.477,58";
    // At four places the largest raw value prints every digit, more than a double can hold
    // exactly.
    QTest::newRow("max exact") << ",0.0000" << std::numeric_limits<qint64>::max()
                               << "922.337.203.685.477,5807";
    // With an empty pattern, trailing zeros are dropped and all digits are kept, unlike
    // FloatToStr's 15-digit limit below.
    QTest::newRow("general") << "" << qint64(125000) << "12,5";
    QTest::newRow("general smallest") << "" << qint64(-1) << "-0,0001";
    QTest::newRow("general max") << "" << std::numeric_limits<qint64>::max() << "922337203685477,5807";
    // 12340000 is 1234, padded to five digits by the code pattern.
    QTest::newRow("code") << "#,#00,000" << qint64(12340000) << "01.234";
}

void TstFormatting::formatCurrency()
{
    QFETCH(QString, pattern);
    QFETCH(qint64, raw);
    QFETCH(QString, expected);
    QCOMPARE(FormatCurrency(pattern, Currency::fromRaw(raw)), expected);
}

void TstFormatting::generalFormat_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    // FloatToStr keeps 15 significant digits, so 1/3 gives fifteen 3s. A value that needs a 16th
    // integer digit, such as 1e15, switches to "1E15", with no "+" or padding in the exponent.
    QTest::newRow("whole") << 125.0 << "125";
    QTest::newRow("decimal") << -12.5 << "-12,5";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("third") << 1.0 / 3.0 << "0,333333333333333";
    QTest::newRow("fifteen digits") << 123456789012345.0 << "123456789012345";
    QTest::newRow("sixteen digits") << 1e15 << "1E15";
    QTest::newRow("large") << 1e20 << "1E20";
    // Small values stay in fixed form down to 1e-4; 1e-5 is written in scientific form.
    QTest::newRow("1e-4 fixed") << 0.0001 << "0,0001";
    QTest::newRow("1e-5 scientific") << 0.00001 << "1E-5";
    QTest::newRow("small with decimals") << -1.5e-7 << "-1,5E-7";
}

void TstFormatting::generalFormat()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(FloatToStr(value), expected);
}

void TstFormatting::formatDateTime_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("value");
    QTest::addColumn<QString>("expected");
    // A Tuesday afternoon.
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    // Midnight shows "c" leaving the time out when it is zero.
    const QDateTime midnight(QDate(2024, 3, 5), QTime(0, 0));

    // "nn" is minutes, and "mmm" is the short lower-case month name.
    QTest::newRow("hh:nn") << "hh:nn" << t << "14:07";
    QTest::newRow("dd/mmm") << "dd/mmm" << t << "05/mar";
    QTest::newRow("dd/mmm/yyyy") << "dd/mmm/yyyy" << t << "05/mar/2024";
    QTest::newRow("dd/mm/yyyy hh:nn") << "dd/mm/yyyy hh:nn" << t << "05/03/2024 14:07";
    QTest::newRow("dd/mmm/yyyy hh:nn") << "dd/mmm/yyyy hh:nn" << t << "05/mar/2024 14:07";
    QTest::newRow("dd/mm/yyyy") << "dd/mm/yyyy" << t << "05/03/2024";
    QTest::newRow("yyyymmdd") << "yyyymmdd" << t << "20240305";
    QTest::newRow("yyyymmddhhnnss") << "yyyymmddhhnnss" << t << "20240305140709";
    QTest::newRow("yyyymmddhhnnsszzz") << "yyyymmddhhnnsszzz" << t << "20240305140709045";
    QTest::newRow("yyyymmddhhnn ") << "yyyymmddhhnn " << t << "202403051407 ";
    QTest::newRow("ddd, dd/mmm/yyyy hh:nn") << "ddd, dd/mmm/yyyy hh:nn" << t << "ter, 05/mar/2024 14:07";
    // An "m" right after an hour token means minutes; elsewhere it means month.
    QTest::newRow("m after hh is minutes") << "ddd, dd/mmm/yyyy hh:mm" << t << "ter, 05/mar/2024 14:07";
    // Only the first "m" run after "hh" is read as minutes; the later "mm" is the month again.
    QTest::newRow("m after h, later m month") << "hh:mm dd/mm" << t << "14:07 05/03";
    QTest::newRow("m before h is month") << "mm/hh" << t << "03/14";
    // Single letters give no leading zeros.
    QTest::newRow("short forms") << "d/m/yy h:n:s" << t << "5/3/24 14:7:9";
    // Four "d"s or four "m"s give the full day or month name. Text in single quotes is copied as
    // it is.
    QTest::newRow("long names") << "dddd, d 'de' mmmm" << t << "terça-feira, 5 de março";
    QTest::newRow("saturday") << "ddd dddd" << QDateTime(QDate(2024, 3, 9), QTime(0, 0)) << "sáb sábado";
    QTest::newRow("sunday") << "ddd dddd" << QDateTime(QDate(2024, 3, 10), QTime(0, 0)) << "dom domingo";
    QTest::newRow("december short")
        << "mmm" << QDateTime(QDate(2024, 12, 1), QTime(0, 0)) << "dez";
    QTest::newRow("february long") << "mmmm" << QDateTime(QDate(2024, 2, 1), QTime(0, 0)) << "fevereiro";
    // Five "d"s write the short date, and six write the long date.
    QTest::newRow("short date") << "ddddd" << t << "05/03/2024";
    QTest::newRow("long date") << "dddddd" << t << "terça-feira, 5 de março de 2024";
    // "c" writes the short date and the long time, and leaves the time out at midnight. An empty
    // pattern acts as "c".
    QTest::newRow("c") << "c" << t << "05/03/2024 14:07:09";
    QTest::newRow("c at midnight") << "c" << midnight << "05/03/2024";
    QTest::newRow("empty pattern") << "" << t << "05/03/2024 14:07:09";
    // "t" gives hours and minutes, and "tt" adds seconds.
    QTest::newRow("t") << "t" << t << "14:07";
    QTest::newRow("tt") << "tt" << t << "14:07:09";
    // "z" and "zz" give milliseconds unpadded; three or more "z"s pad to three digits.
    QTest::newRow("milliseconds") << "z|zz|zzz|zzzz" << t << "45|45|045|045";
    // An am/pm marker switches the hour before it to a 12-hour clock and writes the marker in the
    // case given. Midnight becomes 12.
    QTest::newRow("am/pm") << "h:nn am/pm" << t << "2:07 pm";
    QTest::newRow("AM/PM midnight") << "hh:nn AM/PM" << QDateTime(QDate(2024, 3, 5), QTime(0, 30))
                                    << "12:30 AM";
    QTest::newRow("a/p") << "h a/p" << t << "2 p";
    // "ampm" gives "PM" here.
    QTest::newRow("ampm") << "hh ampm" << t << "02 PM";
    // The marker changes only the nearest hour token before it, so the first "hh" stays at 14.
    QTest::newRow("marker after the next hour does not count") << "hh hh am/pm" << t << "14 02 pm";
    QTest::newRow("quoted literals") << "'dia' d \"às\" hh:nn" << t << "dia 5 às 14:07";
    // Letters inside quotes are not read as tokens.
    QTest::newRow("quoted letters stay") << "'hh:mm'" << t << "hh:mm";
    QTest::newRow("two-digit year") << "yy" << QDateTime(QDate(2005, 1, 1), QTime(0, 0)) << "05";
    // "yyyy" pads early years to four digits, while "yy" keeps the last two.
    QTest::newRow("early year") << "yyyy" << QDateTime(QDate(33, 1, 1), QTime(0, 0)) << "0033";
    QTest::newRow("other characters") << "dd-mm.yyyy x" << t << "05-03.2024 x";
}

void TstFormatting::formatDateTime()
{
    QFETCH(QString, pattern);
    QFETCH(QDateTime, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatDateTime(pattern, value), expected);
}

void TstFormatting::formatDateTimeRefused()
{
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7));
    // Unclosed quotes, an invalid QDateTime and a year beyond four digits are refused.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, FormatDateTime(QStringLiteral("dd/mm 'abc"), t));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, FormatDateTime(QStringLiteral("\"hh"), t));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, FormatDateTime(QStringLiteral("dd/mm/yyyy"), QDateTime()));
    QVERIFY_THROWS_EXCEPTION(EBrenvo,
                             FormatDateTime(QStringLiteral("yyyy"), QDateTime(QDate(10000, 1, 1), QTime(0, 0))));
    // FormatFloat refuses NaN and infinity.
    QVERIFY_THROWS_EXCEPTION(EBrenvo, FormatFloat(QStringLiteral("0"), std::nan("")));
    QVERIFY_THROWS_EXCEPTION(EBrenvo, FormatFloat(QStringLiteral("0"), -std::numeric_limits<double>::infinity()));
}

void TstFormatting::otherSettings()
{
    // fs is a separate value, so the changes below leave untouched the default settings used by
    // the calls without fs.
    FormatSettings fs = FormatSettings::brazil();
    fs.decimalSeparator = u'.';
    fs.thousandSeparator = u',';
    fs.dateSeparator = u'-';
    fs.timeSeparator = u'.';
    fs.shortDateFormat = QStringLiteral("yyyy/mm/dd");
    QCOMPARE(FormatFloat(QStringLiteral(",0.00"), 1234.5, fs), QStringLiteral("1,234.50"));
    // The "/" and ":" in a pattern stand for the settings' date and time separators, so they
    // become "-" and ".".
    QCOMPARE(FormatDateTime(QStringLiteral("dd/mm hh:nn"), QDateTime(QDate(2024, 3, 5), QTime(14, 7)), fs),
             QStringLiteral("05-03 14.07"));
    // DateToStr uses shortDateFormat with the date separator: "yyyy/mm/dd" gives "2024-03-05".
    QCOMPARE(DateToStr(QDate(2024, 3, 5), fs), QStringLiteral("2024-03-05"));
    QCOMPARE(DateToStr(QDate(2024, 3, 5)), QStringLiteral("05/03/2024"));
    QCOMPARE(TimeToStr(QTime(8, 5, 3)), QStringLiteral("08:05:03"));
    // DateTimeToStr writes the seconds even when they are zero.
    QCOMPARE(DateTimeToStr(QDateTime(QDate(2024, 3, 5), QTime(8, 5))), QStringLiteral("05/03/2024 08:05:00"));
    // CurrToStr uses the general form, so 12.5 keeps no trailing zero and uses the "." from fs.
    QCOMPARE(CurrToStr(Currency::fromRaw(125000), fs), QStringLiteral("12.5"));
}

QTEST_GUILESS_MAIN(TstFormatting)
#include "tst_formatting.moc"
