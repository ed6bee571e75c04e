/*
 * Converts Windows-1252 bytes to QString and back: bytes 0x80..0x9F go through the 32-entry table,
 * every other byte is the code point of the same number, and encoding reverses the table through a
 * hash built once.
 */
#include "platform/cp1252.h"

#include <QHash>

namespace pa {

namespace {

// 0x80..0x9F; the five unassigned bytes map to the C1 control of the same number, as Windows does.
const char16_t kAlto[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const QHash<char16_t, char> &inverso()
{
    // Built on first use; the language runs this initialisation once, even when several threads
    // call at the same time.
    static const QHash<char16_t, char> mapa = [] {
        QHash<char16_t, char> m;
        for (int i = 0; i < 32; ++i)
            m.insert(kAlto[i], char(0x80 + i));
        return m;
    }();
    return mapa;
}

} // namespace

QString fromCp1252(const QByteArray &bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        s.append(QChar(b >= 0x80 && b < 0xA0 ? kAlto[b - 0x80] : char16_t(b)));
    }
    return s;
}

QByteArray toCp1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // C1 code points U+0080..U+009F fall through to the hash, which holds only the five
        // unassigned ones, so U+0080 becomes '?'.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
        } else {
            const auto it = inverso().constFind(u);
            out.append(it != inverso().constEnd() ? it.value() : '?');
        }
    }
    return out;
}

} // namespace pa
