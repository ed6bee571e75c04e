/*
 * Formats and parses numbers and dates for the station using the process-wide separators in
 * formatSettings(). formatFloat splits a pattern into sections with splitSections, reads each one
 * into a Section with parseSection, and applySection renders the value from the exact decimal
 * digits that decimalDigits produces. roundHalfAway uses the same digits, so a shown value and a
 * rounded value agree. The text-to-number helpers go the other way and accept only digits, signs,
 * exponent letters and the decimal separator.
 */
#include "platform/format.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <cmath>
#include <cstdio>

namespace pa {

FormatSettings &formatSettings()
{
    // Function-local static: it is created on the first call, and every caller shares and may
    // change the same object.
    static FormatSettings s;
    return s;
}

namespace {

// |value| as decimal digits rounded to `decimals` places, halves away from zero, taken from its
// 15-significant-digit form so binary noise (0.1 + 0.2) never tips a rounding.
void decimalDigits(double value, int decimals, QString &intPart, QString &fracPart)
{
    char buf[64];
    // "%.14e" gives one digit before the point and 14 after it, that is 15 significant digits plus
    // an exponent; for example 0.125 gives "1.25000000000000e-01".
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    // d.dddddddddddddde+XX
    QString mant;
    mant += QLatin1Char(buf[0]);
    const char *p = buf + 2;
    while (*p && *p != 'e')
        mant += QLatin1Char(*p++);
    // The exponent places the decimal point. For 0.125, exp -1 gives pointPos 0 over the digits
    // "125000000000000". Values below 0.1 get leading zeros put in front.
    const int exp = *p ? std::atoi(p + 1) : 0;
    // digits with the decimal point after position pointPos
    int pointPos = exp + 1;
    QString digits = mant;
    if (pointPos <= 0) {
        digits = QString(-pointPos, u'0') + digits;
        pointPos = 0;
    }
    if (digits.size() < pointPos)
        digits += QString(pointPos - digits.size(), u'0');
    const int keep = pointPos + decimals;
    if (digits.size() < keep)
        digits += QString(keep - digits.size(), u'0');
    // Only the first dropped digit decides, and halves go away from zero because the sign was
    // already removed: 0.125 to 2 places keeps "12", sees '5' and becomes "13".
    const bool roundUp = digits.size() > keep && digits[keep] >= u'5';
    digits.truncate(keep);
    if (roundUp) {
        int i = keep - 1;
        for (; i >= 0; --i) {
            if (digits[i] == u'9') {
                digits[i] = u'0';
            } else {
                digits[i] = QChar(digits[i].unicode() + 1);
                break;
            }
        }
        // A carry out of every digit adds a new leading one and moves the point: 9.995 to 2 places
        // turns "999" into "1000", giving intPart "10" and fracPart "00".
        if (i < 0) {
            digits.prepend(u'1');
            ++pointPos;
        }
    }
    intPart = digits.left(pointPos);
    fracPart = digits.mid(pointPos);
    while (intPart.size() > 1 && intPart[0] == u'0')
        intPart.remove(0, 1);
    // A zero integer part comes back empty, so the section's '0' count alone decides whether a "0"
    // is shown (",5" with "#.##", "0,50" with "0.00").
    if (intPart == QLatin1String("0"))
        intPart.clear();
}

// intZeros counts the integer places that must show a digit, fracZeros the decimals always shown,
// fracMax the most decimals kept; prefix and suffix are the literal text before the first and
// after the last placeholder.
struct Section {
    QString prefix, suffix;
    int intZeros = 0, fracZeros = 0, fracMax = 0;
    bool grouping = false, hasPoint = false, hasPlaceholder = false;
};

Section parseSection(const QString &pat)
{
    Section s;
    bool afterPoint = false, seenPlaceholder = false, seenZero = false;
    QString pendingLiteral;
    for (int i = 0; i < pat.size(); ++i) {
        const QChar c = pat[i];
        // Literal text before any placeholder goes to the prefix. Literal text after a placeholder
        // waits in pendingLiteral and becomes the suffix only if no further placeholder follows.
        if (c == u'"' || c == u'\'') {
            const int end = pat.indexOf(c, i + 1);
            const QString lit = pat.mid(i + 1, (end < 0 ? pat.size() : end) - i - 1);
            (seenPlaceholder ? pendingLiteral : s.prefix) += lit;
            i = end < 0 ? pat.size() : end;
        } else if (c == u'0' || c == u'#') {
            seenPlaceholder = true;
            pendingLiteral.clear(); // literals between placeholders are not carried
            if (afterPoint) {
                ++s.fracMax;
                if (c == u'0')
                    s.fracZeros = s.fracMax;
            } else if (c == u'0' || seenZero) {
                seenZero = true;
                ++s.intZeros;
            }
        } else if (c == u'.' && !afterPoint) {
            afterPoint = true;
            s.hasPoint = true;
            pendingLiteral.clear();
        } else if (c == u',' && !afterPoint) {
            s.grouping = true;
        } else {
            (seenPlaceholder ? pendingLiteral : s.prefix) += c;
        }
    }
    s.suffix = pendingLiteral;
    s.hasPlaceholder = seenPlaceholder;
    return s;
}

QStringList splitSections(const QString &pattern)
{
    QStringList out;
    QString cur;
    QChar quote;
    // A ';' inside quotes stays in its section, and the quote characters are kept so parseSection
    // still sees the quoted text as literal. The split always yields at least one section, even
    // for an empty pattern.
    for (QChar c : pattern) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u';') {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << cur;
    return out;
}

QString applySection(const Section &s, double value, bool withSign)
{
    // A section with no '0' or '#' prints only its literal text.
    if (!s.hasPlaceholder)
        return s.prefix;
    QString ip, fp;
    decimalDigits(value, s.fracMax, ip, fp);
    // Trailing zeros are dropped down to fracZeros: 1.5 with "0.0##" gives "1,5", not "1,500".
    while (fp.size() > s.fracZeros && fp.endsWith(u'0'))
        fp.chop(1);
    if (ip.size() < s.intZeros)
        ip = QString(s.intZeros - ip.size(), u'0') + ip;
    const FormatSettings &fs = formatSettings();
    if (s.grouping) {
        // Separators go in from the right, so the earlier positions stay valid: "1234567" gets one
        // at index 4, then at index 1, giving "1.234.567".
        for (int i = int(ip.size()) - 3; i > 0; i -= 3)
            ip.insert(i, fs.thousandSeparator);
    }
    QString out = ip;
    if (!fp.isEmpty())
        out += fs.decimalSeparator + fp;
    // The minus sign is left off when every shown digit is zero, so -0.001 with "0.00" gives
    // "0,00".
    const bool isZero = !std::any_of(out.begin(), out.end(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    return (withSign && value < 0 && !isZero ? QStringLiteral("-") : QString()) + s.prefix + out + s.suffix;
}

} // namespace

QString formatFloat(const QString &pattern, double value)
{
    if (std::isnan(value) || std::isinf(value))
        return std::isnan(value) ? QStringLiteral("NAN") : value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    const QStringList sections = splitSections(pattern);
    const Section first = parseSection(sections[0]);
    // The zero section is chosen when the value rounds to zero at the first section's decimals,
    // not its own. For example, -0.001 with "0.00;(0.00);-" gives "-".
    if (sections.size() >= 3 && !sections[2].isEmpty()) {
        QString ip, fp;
        decimalDigits(value, first.fracMax, ip, fp);
        if (ip.isEmpty() && !fp.contains(QRegularExpression(QStringLiteral("[1-9]"))))
            return applySection(parseSection(sections[2]), 0, false);
    }
    // The negative section gets the magnitude and adds no sign of its own; any minus must be
    // written as a literal in that section.
    if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
        return applySection(parseSection(sections[1]), -value, false);
    return applySection(first, value, true);
}

QString formatNumberPlain(double value)
{
    char buf[64];
    // For example, 12.5 gives "12,5", 1e20 gives "1E20" and 1e-7 gives "1E-7".
    std::snprintf(buf, sizeof buf, "%.15g", value);
    QString s = QString::fromLatin1(buf);
    s.replace(u'.', formatSettings().decimalSeparator);
    s.replace(QLatin1String("e+"), QLatin1String("E"));
    s.replace(QLatin1String("e-"), QLatin1String("E-"));
    return s;
}

QString qtDatePattern(const QString &hostPattern)
{
    // In the host's patterns "mm" right after an hour is minutes, elsewhere it is the month; "nn" is minutes.
    QString p = hostPattern;
    // Every "mm" first becomes the month, then the one right after "hh:" goes back to minutes:
    // "dd/mm/yyyy hh:mm" becomes "dd/MM/yyyy hh:mm".
    p.replace(QLatin1String("mm"), QLatin1String("MM"));
    p.replace(QLatin1String("hh:MM"), QLatin1String("hh:mm"));
    p.replace(QLatin1String("nn"), QLatin1String("mm"));
    p.replace(QLatin1String("zzz"), QLatin1String("zzz"));
    return p;
}

QString formatDateShort(const QDate &d)
{
    return d.isValid() ? d.toString(qtDatePattern(formatSettings().shortDateFormat)) : QString();
}

QString formatDateTimeShort(const QDateTime &dt)
{
    if (!dt.isValid())
        return QString();
    QString s = formatDateShort(dt.date());
    if (dt.time() != QTime(0, 0))
        s += u' ' + dt.time().toString(QStringLiteral("hh:mm:ss"));
    return s;
}

double textToFloat(const QString &text, bool *ok)
{
    const FormatSettings &fs = formatSettings();
    QString s = text.trimmed();
    *ok = false;
    if (s.isEmpty())
        return 0;
    for (QChar c : s)
        if (!(c.isDigit() || c == u'+' || c == u'-' || c == u'e' || c == u'E' || c == fs.decimalSeparator))
            return 0;
    if (fs.decimalSeparator != u'.')
        s.replace(fs.decimalSeparator, u'.');
    return s.toDouble(ok);
}

QString aparaControle(const QString &text)
{
    qsizetype i = 0, j = text.size();
    // Every code unit up to 32 (space and all C0 controls) is trimmed from both ends; the same
    // characters inside the text stay.
    while (i < j && text.at(i).unicode() <= 32)
        ++i;
    while (j > i && text.at(j - 1).unicode() <= 32)
        --j;
    return text.mid(i, j - i);
}

QString SomenteNumeros(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            out += c;
    return out;
}

double TextoParaReal(const QString &text, double dflt)
{
    // With any other decimal separator the text is not examined and dflt is returned.
    if (formatSettings().decimalSeparator != u',')
        return dflt;
    QString s = text;
    // For example, "1.234,5" becomes "1234,5", which reads as 1234.5.
    s.remove(u'.');
    bool ok = false;
    const double v = textToFloat(s, &ok);
    return ok ? v : dflt;
}

double roundHalfAway(double value, int decimals)
{
    if (std::isnan(value) || std::isinf(value))
        return value;
    QString ip, fp;
    decimalDigits(value, decimals, ip, fp);
    // Rebuilds the rounded value from its decimal digits: 1.0005 to 3 places gives ip "1" and fp
    // "001", so the result is 1 + 1/1000. The sign is put back afterwards.
    const double r = (ip.isEmpty() ? 0.0 : ip.toDouble()) + (fp.isEmpty() ? 0.0 : fp.toDouble() / std::pow(10.0, fp.size()));
    return value < 0 ? -r : r;
}

} // namespace pa
