#pragma once

#include <QByteArrayView>
#include <QString>

namespace kalvo {

// Text bytes from a source that does not say how it encoded them (a SQL_ASCII sales
// database, config.db written by an older program): read as UTF-8 when the bytes are valid
// UTF-8, otherwise as Windows-1252, the ANSI code page such programs wrote in. Every byte
// gives a character, so nothing is ever lost to U+FFFD.
QString decodeUtf8OrWindows1252(QByteArrayView bytes);

// True when bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes) noexcept;

// Windows-1252 as its code page defines it; the five bytes it leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the C1 control characters of the same number.
QString decodeWindows1252(QByteArrayView bytes);

} // namespace kalvo
