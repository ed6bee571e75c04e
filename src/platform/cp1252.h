#pragma once
// Windows-1252, the plant's single-byte code page: the controllers speak it and label files are written
// in it. Qt has no such codec without ICU, so the mapping lives here: bytes 0x80..0x9F carry the
// typographic characters (€, –, curly quotes...), the rest is Latin-1.

#include <QByteArray>
#include <QString>

namespace pa {

QString fromCp1252(const QByteArray &bytes);
// Characters outside the code page become '?', as the platform's conversion does.
QByteArray toCp1252(const QString &text);

} // namespace pa
