// Typed field input without widgets: the arithmetic of numeric fields, the zero and
// empty rules, date completion and the system's date range, and the edit masks.
#include "core/db/fieldinput.h"
#include "core/util/errors.h"

#include <QtTest>

class TstFieldInput : public QObject {
    Q_OBJECT
private slots:
    // Expressions are read left to right with no operator precedence. For example, "2+3*4-1" is
    // ((2+3)*4)-1 = 19 and "10+5*2" is (10+5)*2 = 30.
    void arithmetic_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("plain") << QStringLiteral("42") << 42.0;
        QTest::newRow("decimal comma") << QStringLiteral("12,5") << 12.5;
        QTest::newRow("blanks removed") << QStringLiteral(" 1 0 + 5 ") << 15.0;
        QTest::newRow("left to right") << QStringLiteral("10+5*2") << 30.0;
        QTest::newRow("no precedence") << QStringLiteral("2+3*4-1") << 19.0;
        // A sign written right after an operator belongs to the next number. So "5*-3" is 5 times
        // -3, and "5--3" is 5 minus -3.
        QTest::newRow("sign after operator") << QStringLiteral("5*-3") << -15.0;
        QTest::newRow("leading sign") << QStringLiteral("-5+3") << -2.0;
        QTest::newRow("minus negative") << QStringLiteral("5--3") << 8.0;
        // With + and -, a percent is taken of the value so far: 100+10% is 100 + 10 = 110 and
        // 100-10% is 90. With * and /, it is used as a fraction: 200*10% is 200*0.1 = 20 and
        // 200/50% is 200/0.5 = 400.
        QTest::newRow("percent added") << QStringLiteral("100+10%") << 110.0;
        QTest::newRow("percent taken") << QStringLiteral("100-10%") << 90.0;
        QTest::newRow("percent factor") << QStringLiteral("200*10%") << 20.0;
        QTest::newRow("percent divisor") << QStringLiteral("200/50%") << 400.0;
        // A percent with nothing before it is just the fraction. "50%" gives 0.5, and "10%+5"
        // gives 0.1 + 5 = 5.1.
        QTest::newRow("percent alone") << QStringLiteral("50%") << 0.5;
        QTest::newRow("percent first") << QStringLiteral("10%+5") << 5.1;
        QTest::newRow("division") << QStringLiteral("7/2") << 3.5;
    }
    void arithmetic()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        // QCOMPARE on doubles is a fuzzy comparison, so results such as 5.1 need not match bit for
        // bit.
        QCOMPARE(EvaluateArithmeticInput(text), expected);
    }

    // Each row must be refused with an EBrenvo whose message contains the given fragment. A dot is
    // not accepted as a decimal separator, and an operator or percent sign without an operand is
    // an error.
    void arithmeticRefusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("letters") << QStringLiteral("12a") << QStringLiteral("não é um valor numérico válido");
        QTest::newRow("dot is not the decimal separator") << QStringLiteral("1.5") << QStringLiteral("não é um valor numérico válido");
        QTest::newRow("two separators") << QStringLiteral("1,5,2") << QStringLiteral("não é um valor numérico válido");
        QTest::newRow("trailing operator") << QStringLiteral("5+") << QStringLiteral("não é um valor numérico válido");
        QTest::newRow("leading operator") << QStringLiteral("*5") << QStringLiteral("não é um valor numérico válido");
        QTest::newRow("lonely percent") << QStringLiteral("5+%") << QStringLiteral("não é um valor numérico válido");
        QTest::newRow("division by zero") << QStringLiteral("5/0") << QStringLiteral("divisão por zero");
        // Seventeen factors of nearly 1e20 give about 1e340, which is beyond the largest double
        // (about 1.8e308). So the product overflows instead of dividing by zero.
        QTest::newRow("overflow") << QStringLiteral("99999999999999999999*99999999999999999999*99999999999999999999*"
                                                    "99999999999999999999*99999999999999999999*99999999999999999999*"
                                                    "99999999999999999999*99999999999999999999*99999999999999999999*"
                                                    "99999999999999999999*99999999999999999999*99999999999999999999*"
                                                    "99999999999999999999*99999999999999999999*99999999999999999999*"
                                                    "99999999999999999999*99999999999999999999")
                                  << QStringLiteral("fora do intervalo");
    }
    void arithmeticRefusals()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // QFAIL is reached only when the text was accepted. Every refusal is also required to
        // begin with "Desculpe, ".
        try {
            EvaluateArithmeticInput(text);
            QFAIL("accepted");
        } catch (const EBrenvo &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Desculpe, ")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    // Empty text, a lone dot and a zero, typed or computed as in "5-5", give a null field.
    // keepZero rescues only a real zero: the dot row is null even with keepZero set.
    void numericField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("keepZero");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<double>("value");
        // Kinds travel through the data table as int and are cast back to TInputKind when fetched.
        const int integer = int(TInputKind::Integer), real = int(TInputKind::Float);
        QTest::newRow("empty clears") << QString() << real << false << true << 0.0;
        QTest::newRow("dot clears") << QStringLiteral(" . ") << real << true << true << 0.0;
        QTest::newRow("zero clears") << QStringLiteral("0") << integer << false << true << 0.0;
        QTest::newRow("computed zero clears") << QStringLiteral("5-5") << real << false << true << 0.0;
        QTest::newRow("kept zero") << QStringLiteral("0") << integer << true << false << 0.0;
        // Integer fields round halves away from zero: 5/2 = 2.5 becomes 3, and -5/2 = -2.5 becomes
        // -3. A Float field keeps 2.5.
        QTest::newRow("integer rounds half away") << QStringLiteral("5/2") << integer << false << false << 3.0;
        QTest::newRow("negative integer rounds") << QStringLiteral("-5/2") << integer << false << false << -3.0;
        QTest::newRow("float keeps fraction") << QStringLiteral("5/2") << real << false << false << 2.5;
    }
    void numericField()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(bool, keepZero);
        QFETCH(bool, isNull);
        QFETCH(double, value);
        const TNumericInput r = NumericFieldInput(text, TInputKind(kind), keepZero);
        QCOMPARE(r.isNull, isNull);
        // The value column is only meaningful for non-null rows. Null rows carry a placeholder 0.0
        // that is not checked.
        if (!isNull)
            QCOMPARE(r.value, value);
    }

    // Each kind has its own bounds. For Smallint, 32767 passes and 40000 is refused; Integer
    // refuses 3000000000, which is above 2147483647; Currency refuses 1e15*1000 = 1e18.
    void numericRanges()
    {
        QVERIFY_THROWS_EXCEPTION(EBrenvo, NumericFieldInput(QStringLiteral("40000"), TInputKind::Smallint));
        QCOMPARE(NumericFieldInput(QStringLiteral("32767"), TInputKind::Smallint).value, 32767.0);
        QVERIFY_THROWS_EXCEPTION(EBrenvo, NumericFieldInput(QStringLiteral("3000000000"), TInputKind::Integer));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, NumericFieldInput(QStringLiteral("1000000000000000*1000"), TInputKind::Currency));
        // The Currency sum is compared with the same double sum 0.1 + 0.2, not with a decimal 0.3.
        QCOMPARE(NumericFieldInput(QStringLiteral("0,1+0,2"), TInputKind::Currency).value, 0.1 + 0.2);
    }

    // The first argument is the value and the second the tag. A zero becomes null only when the
    // tag is 0; KeepZeroTagBit and the tag 3 both keep it, and a non-zero value is not nulled.
    void zeroRule()
    {
        QVERIFY(ZeroBecomesNull(0, 0));
        QVERIFY(!ZeroBecomesNull(0, KeepZeroTagBit));
        QVERIFY(!ZeroBecomesNull(0, 3));
        QVERIFY(!ZeroBecomesNull(2, 0));
    }

    // Missing parts of a date come from the reference date 18/03/2025 passed in dates(). "25/12"
    // gets 2025, and "7/__/____" gets month 3 and year 2025.
    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QDateTime>("expected");
        const int date = int(TInputKind::Date), dateTime = int(TInputKind::DateTime), time = int(TInputKind::Time);
        QTest::newRow("full") << QStringLiteral("25/12/2024") << date << QDateTime(QDate(2024, 12, 25), QTime(0, 0));
        QTest::newRow("day and month") << QStringLiteral("25/12") << date << QDateTime(QDate(2025, 12, 25), QTime(0, 0));
        QTest::newRow("mask blanks") << QStringLiteral("25/12/____") << date << QDateTime(QDate(2025, 12, 25), QTime(0, 0));
        QTest::newRow("day only, masked") << QStringLiteral("7/__/____") << date << QDateTime(QDate(2025, 3, 7), QTime(0, 0));
        // Two-digit years are placed near the reference: 30 becomes 2030 and 80 becomes 1980.
        QTest::newRow("two-digit year, near") << QStringLiteral("01/02/30") << date << QDateTime(QDate(2030, 2, 1), QTime(0, 0));
        QTest::newRow("two-digit year, past") << QStringLiteral("01/02/80") << date << QDateTime(QDate(1980, 2, 1), QTime(0, 0));
        // These two rows are the inclusive ends of the accepted range, 01/01/1900 and 06/06/2079.
        QTest::newRow("first valid day") << QStringLiteral("01/01/1900") << date << QDateTime(QDate(1900, 1, 1), QTime(0, 0));
        QTest::newRow("last valid day") << QStringLiteral("06/06/2079") << date << QDateTime(QDate(2079, 6, 6), QTime(0, 0));
        // A bare number is a day count from 30/12/1899, so 45000 lands on 15/03/2023. The decimal
        // part of "45000,5" is half a day, 12:00.
        QTest::newRow("day serial") << QStringLiteral("45000") << date << QDateTime(QDate(2023, 3, 15), QTime(0, 0));
        QTest::newRow("serial with time") << QStringLiteral("45000,5") << dateTime << QDateTime(QDate(2023, 3, 15), QTime(12, 0));
        QTest::newRow("date and time") << QStringLiteral("25/12/2024 13:45") << dateTime << QDateTime(QDate(2024, 12, 25), QTime(13, 45));
        // A time-only field carries the base day 30/12/1899.
        QTest::newRow("time field") << QStringLiteral("13:45") << time << QDateTime(QDate(1899, 12, 30), QTime(13, 45));
        QTest::newRow("time with seconds") << QStringLiteral("07:05:09") << time << QDateTime(QDate(1899, 12, 30), QTime(7, 5, 9));
    }
    void dates()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QDateTime, expected);
        // The reference date is fixed so that completing the day, month and year gives the same
        // result on any day the test runs.
        const TDateInput r = DateFieldInput(text, TInputKind(kind), QDate(2025, 3, 18));
        QVERIFY(!r.isNull);
        QCOMPARE(r.value, expected);
    }

    void emptyDates()
    {
        // A lone dot and masks left blank, filled with underscores or spaces, count as an empty
        // date rather than an error.
        for (const QString &t : {QString(), QStringLiteral("."), QStringLiteral("__/__/____"), QStringLiteral("  /  /    ")})
            QVERIFY2(DateFieldInput(t, TInputKind::Date, QDate(2025, 3, 18)).isNull, qPrintable(t));
    }

    // Out-of-range messages begin with "Perdão," and show the date rewritten as dd/mm/yyyy:
    // "7/6/2079" appears as "07/06/2079". Impossible dates begin with "Desculpe,".
    void dateRefusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const int date = int(TInputKind::Date), time = int(TInputKind::Time);
        QTest::newRow("before 1900") << QStringLiteral("31/12/1899") << date
                                     << QStringLiteral("Perdão, \"31/12/1899\" não está no intervalo de datas válidas para o "
                                                       "sistema, de 01/Jan/1900 a 06/Jun/2079.");
        QTest::newRow("after 6 June 2079") << QStringLiteral("7/6/2079") << date
                                           << QStringLiteral("Perdão, \"07/06/2079\" não está no intervalo de datas válidas "
                                                             "para o sistema, de 01/Jan/1900 a 06/Jun/2079.");
        // The serial 1 is 31/12/1899, one day before the first valid date, so it fails the range
        // check rather than the parse.
        QTest::newRow("small serial") << QStringLiteral("1") << date
                                      << QStringLiteral("Perdão, \"31/12/1899\" não está no intervalo");
        QTest::newRow("no such day") << QStringLiteral("31/02/2024") << date
                                     << QStringLiteral("Desculpe, \"31/02/2024\" não é uma data válida.");
        QTest::newRow("letters") << QStringLiteral("ontem") << date << QStringLiteral("não é uma data válida");
        QTest::newRow("bad time") << QStringLiteral("25:10") << time << QStringLiteral("não é uma hora válida");
    }
    void dateRefusals()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, message);
        try {
            DateFieldInput(text, TInputKind(kind), QDate(2025, 3, 18));
            QFAIL("accepted");
        } catch (const EBrenvo &e) {
            // Some rows give a full message and others only a fragment. Since contains() also
            // covers a full message at the start, the fragment rows pass too.
            QVERIFY2(e.message().startsWith(message) || e.message().contains(message), qPrintable(e.message()));
        }
    }

    // No reference date is given here, so the default is used. The 30/12/1899 base of a time must
    // not trip the 1900 lower bound.
    void timesAreNotRangeChecked()
    {
        // A time carries the day 30/12/1899, before the system's first date.
        QVERIFY(!DateFieldInput(QStringLiteral("00:00"), TInputKind::Time).isNull);
    }

    // The date mask follows the order and year length of shortDateFormat, not its letters.
    // "d/m/yyyy" still gives two-digit day and month fields, and "yy" shortens the year to 99.
    void masks()
    {
        FormatSettings fs = FormatSettings::brazil();
        QCOMPARE(DateEditMask(fs), QStringLiteral("99/99/9999;1;_"));
        fs.shortDateFormat = QStringLiteral("d/m/yyyy");
        QCOMPARE(DateEditMask(fs), QStringLiteral("99/99/9999;1;_"));
        fs.shortDateFormat = QStringLiteral("d/m/yy");
        QCOMPARE(DateEditMask(fs), QStringLiteral("99/99/99;1;_"));
        // With a year-first format and '-' as the separator, the mask puts the year first but
        // still writes '/' between the fields.
        fs.shortDateFormat = QStringLiteral("yyyy-mm-dd");
        fs.dateSeparator = u'-';
        QCOMPARE(DateEditMask(fs), QStringLiteral("9999/99/99;1;_"));
        // The time and date-time masks take no settings. Every mask ends in the same ";1;_"
        // suffix, and '_' matches the blanks seen in the masked date inputs.
        QCOMPARE(ShortTimeEditMask(), QStringLiteral("99:99;1;_"));
        QCOMPARE(LongTimeEditMask(), QStringLiteral("99:99:99;1;_"));
        QCOMPARE(DateTimeEditMask(), QStringLiteral("99/99/9999 99:99;1;_"));
    }
};

QTEST_GUILESS_MAIN(TstFieldInput)
#include "tst_fieldinput.moc"
