/*
 * Turns the print options into a job's page list in two stages. The range text is parsed into
 * spans of page numbers first, so unreadable text throws even for a document without pages. The
 * page numbers are then filtered, optionally reversed, and finally multiplied into copies. Numbers
 * count from 1 until a page is selected, and from 0 afterwards.
 */
#include "report/print/PageSequence.h"

#include "report/print/PrintErrors.h"

#include <QStringList>
#include <algorithm>
#include <climits>
#include <vector>

namespace kalvo::report {

namespace {

// Both ends are inclusive; the defaults select the whole document.
struct PageSpan
{
    int first = 1;
    int last = INT_MAX; // INT_MAX: to the end of the document
};

[[noreturn]] void badRange(const QString& text, const QString& why)
{
    throw PageRangeError(QStringLiteral("Page range \"%1\": %2").arg(text, why));
}

// rangeText is the whole option text and serves only the error message; token is the part being
// read.
int pageNumber(const QString& rangeText, const QString& token)
{
    const QString t = token.trimmed();
    bool digitsOnly = !t.isEmpty();
    for (QChar c : t) {
        if (c < u'0' || c > u'9') {
            digitsOnly = false;
            break;
        }
    }
    if (!digitsOnly) {
        badRange(rangeText, t.isEmpty() ? QStringLiteral("a page number is missing.")
                                        : QStringLiteral("\"%1\" is not a page number.").arg(t));
    }
    bool ok = false;
    // An overflowing conversion also returns 0, so only ok tells it from a typed zero.
    const qulonglong value = t.toULongLong(&ok);
    if (value == 0 && ok) {
        badRange(rangeText, QStringLiteral("page numbers start at 1."));
    }
    // Digits that do not fit are a page far beyond any document: past the end, not an error.
    return (!ok || value > INT_MAX) ? INT_MAX : static_cast<int>(value);
}

std::vector<PageSpan> parseRange(const QString& text)
{
    std::vector<PageSpan> spans;
    if (text.trimmed().isEmpty()) {
        spans.push_back(PageSpan{});
        return spans;
    }
    const QStringList entries = text.split(u',');
    for (const QString& raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) {
            badRange(text, QStringLiteral("an entry between commas is empty."));
        }
        const qsizetype dash = entry.indexOf(u'-');
        PageSpan span;
        if (dash < 0) {
            span.first = span.last = pageNumber(text, entry);
        } else {
            if (entry.indexOf(u'-', dash + 1) >= 0) {
                badRange(text, QStringLiteral("\"%1\" is not a range of pages.").arg(entry));
            }
            // With "-5" the left part is empty, so this throws for a missing number; only the end
            // may be left open.
            span.first = pageNumber(text, entry.left(dash));
            const QString end = entry.mid(dash + 1).trimmed();
            span.last = end.isEmpty() ? INT_MAX : pageNumber(text, end);
            if (span.last < span.first) {
                badRange(text, QStringLiteral("\"%1\" runs backwards.").arg(entry));
            }
        }
        spans.push_back(span);
    }
    return spans;
}

} // namespace

QList<int> pageSequence(const PrintOptions& options, int pageCount)
{
    const std::vector<PageSpan> spans = parseRange(options.pageRange);
    QList<int> selected;
    // Walking the document instead of the spans keeps overlapping entries from selecting a page
    // twice, and the work bounded by pageCount even for an open span.
    for (int number = 1; number <= pageCount; ++number) {
        const bool inRange = std::any_of(spans.begin(), spans.end(), [number](const PageSpan& s) {
            return number >= s.first && number <= s.last;
        });
        if (!inRange) {
            continue;
        }
        // Parity goes by page number, not by position in the selection: "2-5" with Odd gives 3 and
        // 5.
        if ((options.pageSet == PrintOptions::PageSet::Odd && number % 2 == 0) ||
            (options.pageSet == PrintOptions::PageSet::Even && number % 2 != 0)) {
            continue;
        }
        selected.append(number - 1);
    }
    // Must come before the copies are made: reversed, uncollated 1 2 with two copies gives 2 2 1
    // 1.
    if (options.reverse) {
        std::reverse(selected.begin(), selected.end());
    }

    const int copies = std::max(options.copies, 1);
    QList<int> sequence;
    sequence.reserve(selected.size() * copies);
    if (options.collate) {
        for (int c = 0; c < copies; ++c) {
            sequence.append(selected);
        }
    } else {
        for (int page : selected) {
            for (int c = 0; c < copies; ++c) {
                sequence.append(page);
            }
        }
    }
    return sequence;
}

} // namespace kalvo::report
