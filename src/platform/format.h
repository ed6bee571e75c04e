#pragma once
// The plant workstations' formatting: ',' decimal separator, '.' thousands separator,
// short dates dd/mm/yyyy. Every text the station shows or stores is formatted through here.

#include <QDateTime>
#include <QString>

namespace pa {

struct FormatSettings {
    QChar decimalSeparator = u',';
    QChar thousandSeparator = u'.';
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
};

// Process-wide settings, read by every formatter; set once at load time.
FormatSettings &formatSettings();

// The number pattern language of the host: sections "pos;neg;zero", '0' digit, '#' optional digit,
// '.' decimal point, ',' anywhere in the integer part turns on thousands grouping, quoted or other
// characters are literal ("#,##0.00", "00000000", "0.000 Kg"). Halves round away from zero.
QString formatFloat(const QString &pattern, double value);

// A number as plain text with the process decimal separator and no grouping ("12,5").
QString formatNumberPlain(double value);

// Date / date-time text in the short date format; time shown only when not midnight ("dd/mm/yyyy hh:mm:ss").
QString formatDateShort(const QDate &d);
QString formatDateTimeShort(const QDateTime &dt);
// The short-date pattern (host spelling: "mm" is month in dates, "nn" minutes) as a Qt pattern.
QString qtDatePattern(const QString &hostPattern);

// Text to number with the process decimal separator; leading/trailing blanks ignored, anything
// else stray fails. Returns ok=false on failure.
double textToFloat(const QString &text, bool *ok);

// Blanks and control characters (framing such as STX/ETX, CR, LF, NUL) off both ends.
QString aparaControle(const QString &text);

// Only the characters '0' to '9' of the text, in order.
QString SomenteNumeros(const QString &text);

// With ',' as decimal separator, every '.' is dropped before converting; a failed conversion gives dflt.
double TextoParaReal(const QString &text, double dflt);

// Rounds to the given decimals, halves away from zero, on the value's shortest decimal form
// (so 0.125 -> 0.13 and 1.0005 -> 1.001 as an operator would expect).
double roundHalfAway(double value, int decimals);

} // namespace pa
