/*
 * Checks the platform's number and date formatting. This covers formatFloat patterns with '.' for
 * grouping and ',' as the decimal separator, parsing text into numbers, rounding halves away from
 * zero, and day numbers counted from 30 Dec 1899. Each case is a value checked against the exact
 * text or number expected.
 */
#include "platform/datetime.h"
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pa;

TEST(Format, NumberPatterns)
{
    // 999.995 rounds to 1000,00 and the carry adds a group, giving "1.000,00". 0.1 + 0.2 prints
    // "0,300" because rounding works on the decimal form. A pattern with ';' sections picks
    // positive;negative;zero, and quoted text is copied as it stands.
    struct Case { const char *pattern; double value; const char *expected; };
    const Case cases[] = {
        {"#,##0.00", 1234567.891, "1.234.567,89"},
        {"#,##0.00", 50, "50,00"},
        {"#,##0.00", 0.125, "0,13"},       // halves away from zero, on the decimal form
        {"#,##0.00", -0.125, "-0,13"},
        {"#,##0.00", -0.001, "0,00"},      // no sign on a zero result
        {"#,##0.00", 999.995, "1.000,00"}, // carry through the grouping
        {"00000000", 123, "00000123"},
        {"00000000", 123.5, "00000124"},
        {"000", 7, "007"},
        {"0.000 Kg", 12.3456, "12,346 Kg"},
        {"0.000 Kg", 0.1 + 0.2, "0,300 Kg"},
        {"0.###", 1.5, "1,5"},
        {"0.###", 2, "2"},
        {"#", 0, ""},
        {"0;(0)", -5, "(5)"},
        {"0.00;-0.00;'zero'", 0, "zero"},
        {"'R$ '#,##0.00", 1500, "R$ 1.500,00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatFloat(QString::fromUtf8(c.pattern), c.value).toStdString(), c.expected)
            << c.pattern << " " << c.value;
}

TEST(Format, TextToNumber)
{
    // TextoParaReal returns its second argument when the text is not a number, as with "12a", an
    // empty string or "nan".
    EXPECT_DOUBLE_EQ(TextoParaReal(QStringLiteral("1.234,5"), -1), 1234.5);
    EXPECT_DOUBLE_EQ(TextoParaReal(QStringLiteral("0000012345"), -1), 12345);
    EXPECT_DOUBLE_EQ(TextoParaReal(QStringLiteral(" 42 "), -1), 42);
    EXPECT_DOUBLE_EQ(TextoParaReal(QStringLiteral("12a"), -1), -1);
    EXPECT_DOUBLE_EQ(TextoParaReal(QString(), -7), -7);
    EXPECT_DOUBLE_EQ(TextoParaReal(QStringLiteral("nan"), -1), -1);
    bool ok = true;
    textToFloat(QStringLiteral("1.5"), &ok); // '.' is not the decimal separator here
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(textToFloat(QStringLiteral("-01234"), &ok), -1234);
    EXPECT_TRUE(ok);
    textToFloat(QStringLiteral("12 34"), &ok);
    EXPECT_FALSE(ok);
    // SomenteNumeros keeps only the digits, so "12.345,6 kg" becomes "123456".
    EXPECT_EQ(SomenteNumeros(QStringLiteral("12.345,6 kg")), QStringLiteral("123456"));
    EXPECT_EQ(SomenteNumeros(QStringLiteral("abc")), QString());
}

TEST(Format, RoundingHalfAway)
{
    EXPECT_DOUBLE_EQ(roundHalfAway(1.2345, 3), 1.235);
    EXPECT_DOUBLE_EQ(roundHalfAway(0.7345, 3), 0.735);
    // -1.0005 goes to -1.001, because the half moves away from zero on the negative side too.
    EXPECT_DOUBLE_EQ(roundHalfAway(-1.0005, 3), -1.001);
    EXPECT_DOUBLE_EQ(roundHalfAway(2.5, 0), 3);
}

TEST(Format, DayNumbers)
{
    EXPECT_DOUBLE_EQ(toDayNumber(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0);
    // 30 Dec 1899 is day 0, so 1 Jan 1900 is day 2, and 18:00 adds 0.75.
    EXPECT_DOUBLE_EQ(toDayNumber(QDateTime(QDate(1900, 1, 1), QTime(18, 0))), 2.75);
    EXPECT_DOUBLE_EQ(toDayNumber(QDateTime(QDate(2026, 12, 15), QTime(3, 0))), 46371.125);
    EXPECT_EQ(fromDayNumber(46371.125), QDateTime(QDate(2026, 12, 15), QTime(3, 0)));
    // a round trip keeps milliseconds
    const QDateTime t(QDate(2024, 2, 29), QTime(23, 59, 59, 999));
    EXPECT_EQ(fromDayNumber(toDayNumber(t)), t);
    EXPECT_EQ(formatDateTimeShort(QDateTime(QDate(2026, 1, 5), QTime(0, 0))), QStringLiteral("05/01/2026"));
    EXPECT_EQ(formatDateTimeShort(QDateTime(QDate(2026, 1, 5), QTime(7, 8, 9))), QStringLiteral("05/01/2026 07:08:09"));
}
