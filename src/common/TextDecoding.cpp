/*
 * Tells UTF-8 from Windows-1252 and turns the bytes into text. The choice is made once for the
 * whole input: isValidUtf8() scans it, and a single malformed sequence sends all of it, valid
 * parts included, to decodeWindows1252(). Empty input counts as valid UTF-8 and gives empty text.
 */
#include "common/TextDecoding.h"

namespace kalvo {

namespace {

// 0x80..0x9F of Windows-1252; the rest of the code page is Latin-1.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98..9F
};

} // namespace

bool isValidUtf8(QByteArrayView bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0; // overlong
            else if (c == 0xED)
                high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90; // overlong
            else if (c == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false; // a continuation byte, C0/C1 (overlong) or F5..FF
        }
        // The sequence takes more + 1 bytes from i, so this must come before p[i + 1] is read.
        // With n = 3, i = 1 and more = 2, two bytes are left where three are needed, and the text
        // is rejected.
        if (n - i <= more)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

QString decodeWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // One byte gives one character, so the sizes match: 0x80 takes entry 0, U+20AC, while 0xE9
        // is outside the table and becomes U+00E9.
        out[i] = (c >= 0x80 && c <= 0x9F) ? QChar(windows1252High[c - 0x80]) : QChar(char16_t(c));
    }
    return text;
}

QString decodeUtf8OrWindows1252(QByteArrayView bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return decodeWindows1252(bytes);
}

} // namespace kalvo
