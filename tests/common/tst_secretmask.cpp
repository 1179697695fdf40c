// Masking a secret in texts built by others: whole, folded, cut, doubled or misread, nothing of
// it stays; ordinary words that share letters with it stay readable.

#include "common/SecretMask.h"

#include <QTest>

using namespace kalvo;
using namespace Qt::StringLiterals;

namespace {

// The first piece of secretPieceLength characters of secret (folded) found in text.
QString leakedPiece(const QString& text, const QString& secret)
{
    // Folds the secret the way a server or log may have folded it: simplified() trims the ends and
    // turns each run of blanks into one, so "Kitchen  Pass'\word" is searched for as "Kitchen
    // Pass'\word".
    const QString s = secret.simplified();
    // The window moves one character at a time, so a leaked piece is found wherever in the secret
    // it begins. A folded secret shorter than one piece gives no round at all and so no leak.
    for (qsizetype k = 0; k + secretPieceLength <= s.size(); ++k) {
        if (text.contains(s.mid(k, secretPieceLength)))
            return s.mid(k, secretPieceLength);
    }
    return {};
}

} // namespace

// Each data row is one call of maskSecret compared with the exact text it must give back, so a
// mask that hides too much fails here just as one that hides too little.
class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void mask_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("masked");

        // Two blanks, a single quote and one backslash (doubled here by C++ only): the characters
        // that folding and SQL quoting change, gathered in one secret.
        const QString pw = u"Kitchen  Pass'\\word"_s;
        QTest::newRow("whole") << u"user \"Kitchen  Pass'\\word\" failed"_s << pw
                               << u"user \"********\" failed"_s;
        QTest::newRow("blanks folded")
            << u"user \"Kitchen Pass'\\word\" failed"_s << pw << u"user \"********\" failed"_s;
        QTest::newRow("tab and newline for the blanks")
            << u"user \"Kitchen\t\nPass'\\word\" failed"_s << pw << u"user \"********\" failed"_s;
        QTest::newRow("quote doubled")
            << u"literal 'Kitchen  Pass''\\word'"_s << pw << u"literal '********'"_s;
        // Three changes at once: the blanks are folded, the quote is doubled and so is the
        // backslash, as in a PostgreSQL E'' literal.
        QTest::newRow("backslash doubled")
            << u"E'Kitchen Pass''\\\\word'"_s << pw << u"E'********'"_s;
        // Only a beginning of the secret is left, but the closing quote right after it marks it as
        // a cut name, so it is masked.
        QTest::newRow("cut by the server") << u"database \"Kitchen Pa\" does not exist"_s << pw
                                           << u"database \"********\" does not exist"_s;
        // The replacement character stands for the bytes of a cut character. It counts as the end
        // of the cut secret, yet stays in the text after the mask.
        QTest::newRow("cut inside a character")
            << u"role \"Kitchen Pass'\\wor\uFFFD\" does not exist"_s << pw
            << u"role \"********\uFFFD\" does not exist"_s;
        // The end of the text closes a cut secret just as a quote does.
        QTest::newRow("a prefix cut at the end") << u"for user Kitchen  Pa"_s << pw
                                                 << u"for user ********"_s;
        // Three letters are too little to be taken for the secret, whether a quote or the end of
        // the text follows.
        QTest::newRow("three characters stay")
            << u"role \"Kit\" and \"Kit"_s << pw << u"role \"Kit\" and \"Kit"_s;
        QTest::newRow("letter case differs") << u"KITCHEN"_s << pw << u"KITCHEN"_s;
        QTest::newRow("double quotes doubled")
            << u"role \"a\"\"b\"\"cd\" failed"_s << u"a\"b\"cd"_s << u"role \"********\" failed"_s;
        // The two UTF-8 bytes of ü, C3 BC, read as Windows-1252 give the two characters Ã and ¼.
        // The secret must be found in that form too.
        QTest::newRow("UTF-8 read as Windows-1252")
            << u"database \"kÃ¼che-42\" failed"_s << u"küche-42"_s
            << u"database \"********\" failed"_s;
        // The beginning "ab" stays, but the whole secret is masked even inside a word.
        QTest::newRow("short secret whole only")
            << u"ab abc xabcx"_s << u"abc"_s << u"ab ******** x********x"_s;
        // An empty string is found at every position of a text, so an empty secret has to leave
        // the text alone.
        QTest::newRow("empty secret") << u"anything"_s << QString() << u"anything"_s;
        QTest::newRow("blanks around the text stay")
            << u"a  b  Kitchen  Pass'\\word,  c"_s << pw << u"a  b  ********,  c"_s;
    }

    void mask()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QFETCH(QString, masked);
        const QString result = maskSecret(text, secret);
        QCOMPARE(result, masked);
        // A second check that does not rely on the expected text of the row. It is skipped for
        // secrets shorter than a piece and for rows with "stay" in their name, so renaming a row
        // can switch it on or off.
        if (secret.size() >= secretPieceLength && !QByteArray(QTest::currentDataTag()).contains("stay"))
            QCOMPARE(leakedPiece(result, secret), QString());
    }

    // Words of the message that share letters with the secret are not the secret: the mask
    // leaves them, and still hides the secret itself.
    void ordinaryWordsStay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("masked");
        // The secret ends in "pass" and "password" begins with it; an end of the secret alone is
        // no reason to mask.
        QTest::newRow("password with wrongpass")
            << u"password authentication failed for user \"kitchen\""_s << u"wrongpass"_s
            << u"password authentication failed for user \"kitchen\""_s;
        QTest::newRow("a database beside hiddenpw")
            << u"database sales_kitchen does not exist"_s << u"hiddenpw"_s
            << u"database sales_kitchen does not exist"_s;
        QTest::newRow("a piece in the middle") << u"x chen Pass y"_s << u"Kitchen  Pass'\\word"_s
                                               << u"x chen Pass y"_s;
        // The same beginning as in a cut name, but a comma or a full stop follows instead of a
        // quote or the end of the text.
        QTest::newRow("a prefix not cut") << u"Kitchen, Kitchen."_s << u"Kitchen  Pass'\\word"_s
                                          << u"Kitchen, Kitchen."_s;
        // "wordy" begins the secret and a quote follows it, but letters stand right before it, so
        // it is part of another word.
        QTest::newRow("a prefix inside a word")
            << u"role \"passwordy\""_s << u"wordy-secret"_s << u"role \"passwordy\""_s;
        QTest::newRow("the secret among them")
            << u"pass wrongpass password"_s << u"wrongpass"_s << u"pass ******** password"_s;
    }
    void ordinaryWordsStay()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QFETCH(QString, masked);
        QCOMPARE(maskSecret(text, secret), masked);
    }

    void longSecretCutAt63Bytes()
    {
        // A 100-character secret that a server cut to a name of 63 bytes, in the middle of a
        // two-byte character: no piece of it remains.
        const QString secret = u"Kitchen  Pass'\\word "_s + QString(80, u'ü');
        // Taken from the UTF-8 form, so that 63 counts bytes and not characters; each ü takes two
        // of them.
        const QByteArray cut = secret.simplified().toUtf8().left(63);
        const QString message =
            u"password authentication failed for user \""_s + QString::fromUtf8(cut) + u"\""_s;
        const QString result = maskSecret(message, secret);
        // "password" of the message is the message's own word, not a piece of the secret.
        QCOMPARE(leakedPiece(result.mid(result.indexOf(u"for user"_s)), secret), QString());
        QVERIFY2(result.contains(u"password authentication failed for user \"********"_s),
                 qPrintable(result));
    }
};

QTEST_APPLESS_MAIN(TestSecretMask)
#include "tst_secretmask.moc"
