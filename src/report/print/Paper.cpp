/*
 * Matches the pages of a print job to one paper out of a printer's offer, and words sizes for the
 * spooler and for error messages. choosePaper and lengthLimitFor both reduce the job to one
 * envelope, the greatest width and the greatest height, and compare it with the cut range under
 * the same tolerance, so they agree on which pages are short enough. The resulting PaperChoice
 * then gives sheet and offset page by page. Sizes are never turned, so orientation counts.
 */
#include "report/print/Paper.h"

#include <QStringList>
#include <algorithm>

namespace kalvo::report {

QByteArray jobNameFor(const QString& title)
{
    QByteArray name = title.toUtf8();
    if (name.size() <= kMaxJobNameBytes)
        return name;
    // The first byte left out must start a character, not continue one.
    qsizetype cut = kMaxJobNameBytes;
    // The name is longer than the limit here, so name[cut] exists. With 254 ASCII bytes followed
    // by a two-byte character, byte 255 is a continuation byte, cut steps back to 254 and the
    // whole character goes.
    while (cut > 0 && (uchar(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.truncate(cut);
    return name;
}

QString formatMm(double mm)
{
    // The two fixed decimals guarantee a point, which stops the loop before it eats zeros of the
    // whole number: "100.00" becomes "100." and then "100".
    QString text = QString::number(mm, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

namespace {

QString sizeText(QSizeF mm)
{
    return QStringLiteral("%1 × %2 mm").arg(formatMm(mm.width()), formatMm(mm.height()));
}

bool sameSize(QSizeF page, QSizeF paper)
{
    return qAbs(page.width() - paper.width()) <= kPaperToleranceMm &&
           qAbs(page.height() - paper.height()) <= kPaperToleranceMm;
}

// Takes the paper first, while sameSize takes the page first; both are QSizeF, so the compiler
// does not catch a swap.
bool holds(QSizeF paper, QSizeF page)
{
    return page.width() <= paper.width() + kPaperToleranceMm &&
           page.height() <= paper.height() + kPaperToleranceMm;
}

} // namespace

QString PaperOffer::describe() const
{
    QStringList parts;
    for (const OfferedPaper& paper : papers)
        parts.append(sizeText(paper.sizeMm));
    QString text = parts.join(QStringLiteral(", "));
    if (cut) {
        const QString width =
            qFuzzyCompare(cut->minMm.width(), cut->maxMm.width())
                ? formatMm(cut->maxMm.width())
                : QStringLiteral("%1 to %2").arg(formatMm(cut->minMm.width()),
                                                 formatMm(cut->maxMm.width()));
        const QString range = QStringLiteral("cut %1 mm wide, %2 to %3 mm long")
                                  .arg(width, formatMm(cut->minMm.height()),
                                       formatMm(cut->maxMm.height()));
        text = text.isEmpty() ? range : text + QStringLiteral("; ") + range;
    }
    return text.isEmpty() ? QStringLiteral("no paper at all") : text;
}

NoPaperError::NoPaperError(const QString& printerName, QSizeF pageMm, const QString& offered)
    : PrintError(QStringLiteral("The printer \"%1\" has no paper for a page of %2 without "
                                "shrinking it; it offers %3.")
                     .arg(printerName, sizeText(pageMm), offered)),
      m_printerName(printerName)
{
}

QSizeF PaperChoice::sheetFor(QSizeF pageMm) const
{
    return kind == Kind::Unstated ? pageMm : sizeMm;
}

QPointF PaperChoice::offsetFor(QSizeF pageMm) const
{
    if (kind != Kind::Listed)
        return {};
    // A ticket on a sheet keeps clear of the sheet's unprintable edge where there is room;
    // a page of the sheet's own size brings its own margins.
    const QMarginsF& m = listed.marginsMm;
    // Each axis is decided alone. With 5 mm margins on a 210 mm sheet, an 80 mm page needs 90 mm
    // and moves in by 5; a 210 mm page needs 220 mm and stays at 0.
    const double x =
        pageMm.width() + m.left() + m.right() <= sizeMm.width() + kPaperToleranceMm ? m.left() : 0;
    const double y =
        pageMm.height() + m.top() + m.bottom() <= sizeMm.height() + kPaperToleranceMm ? m.top() : 0;
    return {x, y};
}

QString PaperChoice::spoolerName() const
{
    switch (kind) {
    case Kind::Listed:
        return listed.name;
    case Kind::Cut:
        return QStringLiteral("Custom.%1x%2mm").arg(formatMm(sizeMm.width()),
                                                     formatMm(sizeMm.height()));
    case Kind::Unstated:
        break;
    }
    return {};
}

PaperChoice choosePaper(const PaperOffer& offer, const QList<QSizeF>& pageSizesMm,
                        const QString& printerName)
{
    PaperChoice choice;
    if (offer.isEmpty() || pageSizesMm.isEmpty())
        return choice;
    // Width and height may come from different pages: 80 × 200 and 100 × 150 give 100 × 200, a
    // size that no page need have but that holds them all.
    QSizeF page(0, 0);
    for (QSizeF size : pageSizesMm)
        page = page.expandedTo(size);

    // The default first, then in the printer's order.
    QList<const OfferedPaper*> papers;
    // Bound by reference because the list keeps pointers into offer.papers; the address of a loop
    // copy would dangle.
    for (const OfferedPaper& paper : offer.papers) {
        if (!offer.defaultName.isEmpty() && paper.name == offer.defaultName)
            papers.prepend(&paper);
        else
            papers.append(&paper);
    }
    auto listed = [&](const OfferedPaper* paper) {
        choice.kind = PaperChoice::Kind::Listed;
        choice.listed = *paper;
        choice.sizeMm = paper->sizeMm;
        return choice;
    };

    for (const OfferedPaper* paper : papers) {
        if (sameSize(page, paper->sizeMm))
            return listed(paper);
    }
    if (offer.cut && holds(offer.cut->maxMm, page)) {
        choice.kind = PaperChoice::Kind::Cut;
        // Raises a page shorter than the minimum, so 20 mm becomes 25 where the range starts at
        // 25. The upper bound takes back what the tolerance let through: 80.3 mm on an 80 mm roll
        // asks for 80.
        choice.sizeMm = page.expandedTo(offer.cut->minMm).boundedTo(offer.cut->maxMm);
        return choice;
    }
    const OfferedPaper* smallest = nullptr;
    for (const OfferedPaper* paper : papers) {
        if (!holds(paper->sizeMm, page))
            continue;
        if (paper->name == offer.defaultName)
            return listed(paper);
        const auto area = [](QSizeF s) { return s.width() * s.height(); };
        // The strict comparison keeps the earlier paper in the printer's order when areas are
        // equal.
        if (!smallest || area(paper->sizeMm) < area(smallest->sizeMm))
            smallest = paper;
    }
    if (smallest)
        return listed(smallest);
    throw NoPaperError(printerName, page, offer.describe());
}

std::optional<double> lengthLimitFor(const PaperOffer& offer, const QList<QSizeF>& pageSizesMm)
{
    QSizeF page(0, 0);
    for (QSizeF size : pageSizesMm)
        page = page.expandedTo(size);
    if (page.width() > kMaxPdfPageMm)
        return std::nullopt;
    double limit = kMaxPdfPageMm;
    bool tooLong = page.height() > kMaxPdfPageMm;
    if (offer.cut && page.width() <= offer.cut->maxMm.width() + kPaperToleranceMm) {
        // A page of 80 × 6000 mm with a range up to 80 × 3000 gives 3000. If the range is too
        // narrow for the page, the PDF limit stays.
        limit = std::min(limit, offer.cut->maxMm.height());
        tooLong = tooLong || page.height() > offer.cut->maxMm.height() + kPaperToleranceMm;
    }
    if (!tooLong || limit <= 0)
        return std::nullopt;
    return limit;
}

} // namespace kalvo::report
