#include "common/SecretMask.h"

#include "common/TextDecoding.h"

#include <QList>
#include <QSet>
#include <algorithm>
#include <vector>

namespace kalvo {

namespace {

// Runs of white space folded to one blank, as QString::simplified() does inside a text.
QString folded(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inSpace = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            if (!inSpace)
                out += u' ';
            inSpace = true;
        } else {
            out += c;
            inSpace = false;
        }
    }
    return out;
}

QString doubled(QString text, QChar c)
{
    return text.replace(c, QString(2, c));
}

// Every spelling of the secret that a message may hold, folded.
QStringList spellings(const QString& secret)
{
    QStringList bases{folded(secret)};
    const QString misread = folded(decodeWindows1252(secret.toUtf8()));
    if (misread != bases.first())
        bases << misread;
    QStringList all;
    for (const QString& base : bases) {
        for (int doublings = 0; doublings < 8; ++doublings) {
            QString s = base;
            if (doublings & 1)
                s = doubled(s, u'\'');
            if (doublings & 2)
                s = doubled(s, u'"');
            if (doublings & 4)
                s = doubled(s, u'\\');
            if (!all.contains(s))
                all << s;
        }
    }
    return all;
}

} // namespace

QString maskSecret(const QString& text, const QString& secret)
{
    if (secret.isEmpty() || text.isEmpty())
        return text;

    // The text folded as the secret is, with where each folded character came from.
    QString plain;
    std::vector<qsizetype> from; // first index in text of each folded character
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace()) {
            if (!plain.isEmpty() && plain.back() == u' ' && text[i - 1].isSpace())
                continue;
            plain += u' ';
        } else {
            plain += text[i];
        }
        from.push_back(i);
    }
    from.push_back(text.size());

    std::vector<bool> hidden(size_t(plain.size()), false);
    auto hideAt = [&](qsizetype at, qsizetype length) {
        std::fill(hidden.begin() + at, hidden.begin() + at + length, true);
    };
    // Every piece of secretPieceLength characters of every spelling, looked up at each
    // place of the text in one pass: the time grows with the text plus the secret, not with
    // their product (a long secret against a long message). Pieces are views into
    // `allSpellings`, which outlives the set.
    const QStringList allSpellings = spellings(secret);
    QSet<QStringView> pieces;
    for (const QString& spelling : allSpellings) {
        if (spelling.size() < secretPieceLength) {
            for (qsizetype at = plain.indexOf(spelling); at >= 0;
                 at = plain.indexOf(spelling, at + 1))
                hideAt(at, spelling.size());
            continue;
        }
        // Every longer piece is made of these, so hiding them hides it too.
        for (qsizetype k = 0; k + secretPieceLength <= spelling.size(); ++k)
            pieces.insert(QStringView(spelling).mid(k, secretPieceLength));
    }
    if (!pieces.isEmpty()) {
        const QStringView view(plain);
        for (qsizetype at = 0; at + secretPieceLength <= view.size(); ++at) {
            if (pieces.contains(view.mid(at, secretPieceLength)))
                hideAt(at, secretPieceLength);
        }
    }

    QString out;
    out.reserve(text.size());
    qsizetype j = 0;
    const auto count = qsizetype(hidden.size());
    while (j < count) {
        if (!hidden[size_t(j)]) {
            out += QStringView(text).mid(from[size_t(j)], from[size_t(j) + 1] - from[size_t(j)]);
            ++j;
            continue;
        }
        while (j < count && hidden[size_t(j)])
            ++j;
        out += maskedSecret;
    }
    return out;
}

} // namespace kalvo
