// Text bytes of unknown encoding: UTF-8 when they are valid UTF-8, Windows-1252 otherwise.

#include "common/TextDecoding.h"

#include <QTest>

using namespace kalvo;
using namespace Qt::StringLiterals;

// The validity check and the decoded text are tested on the same bytes, because the first decides
// which of the two encodings the second uses.
class TestTextDecoding : public QObject
{
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("validUtf8");

        QTest::newRow("ASCII") << QByteArray("Nasi Goreng") << u"Nasi Goreng"_s << true;
        QTest::newRow("empty") << QByteArray() << QString() << true;
        QTest::newRow("UTF-8 é") << QByteArray("caf\xc3\xa9") << u"café"_s << true;
        // One character beyond the basic plane, so the expected text holds two UTF-16 units.
        QTest::newRow("UTF-8 four bytes")
            << QByteArray("\xf0\x9f\x8d\x9c") << QString::fromUcs4(U"\U0001F35C") << true;
        // E9 would open a three-byte sequence in UTF-8, but nothing follows it.
        QTest::newRow("1252 é") << QByteArray("caf\xe9") << u"café"_s << false;
        QTest::newRow("1252 euro, quotes, dash")
            << QByteArray("\x80 \x93x\x94 \x96") << u"€ “x” –"_s << false;
        // The five bytes the code page leaves undefined keep their number as C1 controls.
        QTest::newRow("1252 undefined bytes")
            << QByteArray("\x81\x8d\x8f\x90\x9d")
            << QString(QChar(0x81)) + QChar(0x8D) + QChar(0x8F) + QChar(0x90) + QChar(0x9D)
            << false;
        QTest::newRow("1252 0x9F and 0xFF") << QByteArray("\x9f\xff") << u"Ÿÿ"_s << false;
        // One bad byte makes the whole value 1252, valid sequences included.
        QTest::newRow("mixed") << QByteArray("\xc3\xa9\xe9") << u"Ã©é"_s << false;
        // C3 announces a second byte that never comes.
        QTest::newRow("cut sequence") << QByteArray("ab\xc3") << u"abÃ"_s << false;
        // C0 AF would be "/" written in two bytes; UTF-8 allows only the shortest form, so it is
        // not valid.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << u"À¯"_s << false;
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << u"à€¯"_s << false;
        // ED A0 80 would be U+D800, a surrogate, which UTF-8 may not hold.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << u"í\u00a0\u20ac"_s << false;
        // F4 90 80 80 would be U+110000, one past the last code point.
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << u"ô\u0090\u20ac\u20ac"_s << false;
        QTest::newRow("lone continuation") << QByteArray("a\xa9") << u"a©"_s << false;
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, validUtf8);
        QCOMPARE(isValidUtf8(bytes), validUtf8);
        QCOMPARE(decodeUtf8OrWindows1252(bytes), text);
    }

    void everyByteOfTheCodePage()
    {
        // Each byte is one character; 0x00..0x7F and 0xA0..0xFF are Latin-1.
        for (int b = 0; b < 256; ++b) {
            // Built from a count and a byte, so that 0x00 is a real byte and not the end of a
            // literal.
            const QString one = decodeWindows1252(QByteArray(1, char(b)));
            QCOMPARE(one.size(), 1);
            if (b < 0x80 || b >= 0xA0)
                QCOMPARE(one.at(0).unicode(), char16_t(b));
        }
        // These two comparisons and the 1252 rows of decode_data together cover the range
        // 0x80..0x9F, which the loop checks for length only.
        QCOMPARE(decodeWindows1252("\x8a\x8c\x8e\x9a\x9c\x9e"), u"ŠŒŽšœž"_s);
        QCOMPARE(decodeWindows1252("\x82\x83\x84\x85\x86\x87\x88\x89\x8b\x91\x92\x95\x97\x98"
                                   "\x99\x9b"),
                 u"‚ƒ„…†‡ˆ‰‹‘’•—˜™›"_s);
    }
};

QTEST_APPLESS_MAIN(TestTextDecoding)
#include "tst_textdecoding.moc"
