// Masking a secret in texts built by others: whole, folded, cut, doubled or misread, no piece
// of four characters or more stays.

#include "common/SecretMask.h"

#include <QTest>

using namespace kalvo;
using namespace Qt::StringLiterals;

namespace {

// The first piece of secretPieceLength characters of secret (folded) found in text.
QString leakedPiece(const QString& text, const QString& secret)
{
    const QString s = secret.simplified();
    for (qsizetype k = 0; k + secretPieceLength <= s.size(); ++k) {
        if (text.contains(s.mid(k, secretPieceLength)))
            return s.mid(k, secretPieceLength);
    }
    return {};
}

} // namespace

class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void mask_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("masked");

        const QString pw = u"Kitchen  Pass'\\word"_s;
        QTest::newRow("whole") << u"user \"Kitchen  Pass'\\word\" failed"_s << pw
                               << u"user \"********\" failed"_s;
        QTest::newRow("blanks folded")
            << u"user \"Kitchen Pass'\\word\" failed"_s << pw << u"user \"********\" failed"_s;
        QTest::newRow("tab and newline for the blanks")
            << u"user \"Kitchen\t\nPass'\\word\" failed"_s << pw << u"user \"********\" failed"_s;
        QTest::newRow("quote doubled")
            << u"literal 'Kitchen  Pass''\\word'"_s << pw << u"literal '********'"_s;
        QTest::newRow("backslash doubled")
            << u"E'Kitchen Pass''\\\\word'"_s << pw << u"E'********'"_s;
        QTest::newRow("cut by the server") << u"database \"Kitchen Pa\" does not exist"_s << pw
                                           << u"database \"********\" does not exist"_s;
        QTest::newRow("cut inside a character")
            << u"role \"Kitchen Pass'\\wor\uFFFD\" does not exist"_s << pw
            << u"role \"********\uFFFD\" does not exist"_s;
        QTest::newRow("a piece in the middle") << u"x chen Pass y"_s << pw << u"x ******** y"_s;
        QTest::newRow("every occurrence") << u"Kitchen, Kitchen"_s << pw << u"********, ********"_s;
        QTest::newRow("three characters stay")
            << u"Kit, ass and wor"_s << pw << u"Kit, ass and wor"_s;
        QTest::newRow("letter case differs") << u"KITCHEN"_s << pw << u"KITCHEN"_s;
        QTest::newRow("double quotes doubled")
            << u"role \"a\"\"b\"\"cd\" failed"_s << u"a\"b\"cd"_s << u"role \"********\" failed"_s;
        QTest::newRow("UTF-8 read as Windows-1252")
            << u"database \"kÃ¼che-42\" failed"_s << u"küche-42"_s
            << u"database \"********\" failed"_s;
        QTest::newRow("short secret whole only")
            << u"ab abc xabcx"_s << u"abc"_s << u"ab ******** x********x"_s;
        QTest::newRow("empty secret") << u"anything"_s << QString() << u"anything"_s;
        QTest::newRow("blanks around the text stay")
            << u"a  b  Kitchen,  c"_s << pw << u"a  b  ********,  c"_s;
    }

    void mask()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QFETCH(QString, masked);
        const QString result = maskSecret(text, secret);
        QCOMPARE(result, masked);
        if (secret.size() >= secretPieceLength)
            QCOMPARE(leakedPiece(result, secret), QString());
    }

    void longSecretCutAt63Bytes()
    {
        // A 100-character secret that a server cut to a name of 63 bytes, in the middle of a
        // two-byte character: no piece of it remains.
        const QString secret = u"Kitchen  Pass'\\word "_s + QString(80, u'ü');
        const QByteArray cut = secret.simplified().toUtf8().left(63);
        const QString message =
            u"password authentication failed for user \""_s + QString::fromUtf8(cut) + u"\""_s;
        const QString result = maskSecret(message, secret);
        QCOMPARE(leakedPiece(result, secret), QString());
        // "word" of the secret takes "password" with it: a piece is a piece.
        QVERIFY2(result.contains(u"authentication failed for user \"********"_s),
                 qPrintable(result));
    }
};

QTEST_APPLESS_MAIN(TestSecretMask)
#include "tst_secretmask.moc"
