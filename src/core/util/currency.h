#pragma once
// Money: a signed 64-bit count of ten-thousandths (12.50 is 125000). Values are kept
// exact; they are divided by 10000 only for display and for SQL literals.
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <compare>
#include <limits>
#include <optional>
#include <type_traits>

class QVariant;

class Currency {
public:
    // One unit (1,00) in ten-thousandths.
    static constexpr qint64 Scale = 10000;

    constexpr Currency() = default;

    static constexpr Currency fromRaw(qint64 tenThousandths)
    {
        Currency c;
        c.m_raw = tenThousandths;
        return c;
    }
    constexpr qint64 raw() const { return m_raw; }

    static constexpr Currency max() { return fromRaw(std::numeric_limits<qint64>::max()); }
    static constexpr Currency min() { return fromRaw(std::numeric_limits<qint64>::min()); }

    // Whole units, checked (throws EBrenvo when out of range).
    static Currency fromUnits(qint64 units);

    // The nearest ten-thousandth of v, halves away from zero. v is taken by its shortest
    // decimal form, so 2.345 is 2,345 and not 2,34499999... Throws EBrenvo on NaN,
    // infinity or a value out of range.
    static Currency fromDouble(double v);
    double toDouble() const;

    // A value read from the database: NULL is zero, integers are whole units, doubles go
    // through fromDouble(), texts through parseOrThrow(). Other types throw EBrenvo.
    static Currency fromVariant(const QVariant &value);

    // Exact parsing of decimal text: optional blanks around, optional sign, digits with
    // an optional decimal separator ("," or ".") and at most 4 decimals. When both "."
    // and "," occur, the last one is the decimal separator and the other one groups
    // thousands ("1.234,56", "1,234.56"); a grouping separator must then sit between
    // groups of three digits. A single "." or "," is always the decimal separator.
    // Anything else (more than 4 decimals unless the extra ones are zeros, junk, empty
    // text, overflow) is refused.
    static std::optional<Currency> parse(QStringView text);
    // As parse(), but refusal raises EBrenvo with a Portuguese message.
    static Currency parseOrThrow(QStringView text);

    // SQL literal: "." decimal, no grouping, trailing zeros trimmed ("12.5", "-0.0001",
    // "0", "125").
    QString toSqlLiteral() const;
    // Display: 2 decimals rounded half away from zero, "," decimal, "." thousands
    // ("1.234,50", "-0,01").
    QString toString() const;

    // To `decimals` decimals (0..4): halves away from zero when roundHalfUp, otherwise
    // cut off toward zero. Item totals are brought to the currency decimals this way.
    Currency roundedTo(int decimals, bool roundHalfUp) const;

    bool isZero() const { return m_raw == 0; }
    Currency abs() const; // checked: abs(min()) throws

    // Checked arithmetic: overflow throws EBrenvo.
    Currency operator+(Currency o) const;
    Currency operator-(Currency o) const;
    Currency operator-() const;
    Currency &operator+=(Currency o) { return *this = *this + o; }
    Currency &operator-=(Currency o) { return *this = *this - o; }

    // Price times a quantity: the exact product of the money value and the decimal value
    // of the quantity (its shortest decimal form, so 0.1 is exactly one tenth), rounded
    // to the nearest ten-thousandth with halves away from zero. Overflow or a
    // non-finite quantity throws EBrenvo.
    Currency operator*(double quantity) const;
    friend Currency operator*(double quantity, Currency c) { return c * quantity; }
    // Times a whole number (any integer type), exact and checked.
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    Currency operator*(T n) const
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(qint64)) {
            if (n > T(std::numeric_limits<qint64>::max())) {
                if (m_raw == 0)
                    return Currency();
                raiseOverflow();
            }
        }
        return timesInteger(qint64(n));
    }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    friend Currency operator*(T n, Currency c)
    {
        return c * n;
    }

    constexpr auto operator<=>(const Currency &) const = default;
    constexpr bool operator==(const Currency &) const = default;

    // Throws the EBrenvo of a value beyond the range of money values.
    [[noreturn]] static void raiseOverflow();

private:
    Currency timesInteger(qint64 n) const;

    qint64 m_raw = 0;
};

inline Currency abs(Currency c) { return c.abs(); }
