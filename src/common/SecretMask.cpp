#include "common/SecretMask.h"

#include "common/TextDecoding.h"

#include <QList>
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

// Where a name or a message was cut short: the text ends, a quote closes it, or a character
// was cut in half (the replacement character).
bool cutAt(const QString& plain, qsizetype at)
{
    if (at == plain.size())
        return true;
    const QChar c = plain[at];
    return c == u'"' || c == u'\'' || c == QChar::ReplacementCharacter;
}

// Marks in hidden every whole occurrence of spelling in plain, and its longest prefix of at
// least secretPieceLength characters that ends where the text was cut (cutAt) and starts
// where a word may (not inside a word). One pass over plain with the spelling's prefix
// function: the time grows with the text plus the secret, not with their product.
void hideSpelling(const QString& plain, const QString& spelling, std::vector<bool>& hidden)
{
    const qsizetype length = spelling.size();
    if (length == 0)
        return;
    // border[k]: the longest proper prefix of spelling[0, k) that is also its suffix.
    std::vector<qsizetype> border(size_t(length) + 1, 0);
    for (qsizetype k = 1, b = 0; k < length; ++k) {
        while (b > 0 && spelling[k] != spelling[b])
            b = border[size_t(b)];
        if (spelling[k] == spelling[b])
            ++b;
        border[size_t(k) + 1] = b;
    }
    const auto hide = [&](qsizetype end, qsizetype n) {
        std::fill(hidden.begin() + (end - n), hidden.begin() + end, true);
    };
    const qsizetype shortest = std::min(secretPieceLength, length);
    const auto startsWord = [&](qsizetype at) {
        return at == 0 || !plain[at - 1].isLetterOrNumber();
    };
    qsizetype matched = 0; // the longest prefix of spelling ending here
    for (qsizetype at = 0; at <= plain.size(); ++at) {
        if (cutAt(plain, at)) {
            for (qsizetype n = matched; n >= shortest; n = border[size_t(n)]) {
                if (startsWord(at - n)) {
                    hide(at, n);
                    break;
                }
            }
        }
        if (at == plain.size())
            break;
        while (matched > 0 && (matched == length || plain[at] != spelling[matched]))
            matched = border[size_t(matched)];
        if (plain[at] == spelling[matched])
            ++matched;
        if (matched == length)
            hide(at + 1, length);
    }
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
    for (const QString& spelling : spellings(secret))
        hideSpelling(plain, spelling, hidden);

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
