/*
 * Lays the compiled bands out over the data, page by page. For each template page runPage opens an
 * output page, runs the master bands, adds the summaries and closes it; runMaster steps through
 * the records and opens and closes groups. Row and line number are set in the script engine before
 * a band is evaluated, since expressions read them from there. A band is evaluated, laid out
 * relative to its own top and then placed at m_y, the next free position. m_current is the open
 * page, set by startPage and cleared by finishPage.
 */
#include "report/BandLayout.h"
#include "report/Dataset.h"
#include "report/Expressions.h"
#include "report/Preparer.h"
#include "report/Render.h"
#include "report/ReportError.h"

#include <limits>

namespace kalvo::report::detail {

namespace {

// Tolerance in mm for positions that are sums of floating-point heights, so that a band ending
// exactly at the limit still fits.
constexpr double kEpsilon = 1e-6;

} // namespace

void Preparer::run(QList<PreparedPage>& out, int totalPages)
{
    m_out = &out;
    m_totalPages = totalPages;
    m_pageNumber = 0;
    try {
        for (const CompiledPage& page : m_pages)
            runPage(page);
    } catch (const ReportError&) {
        // The failed band has added nothing to the page, as items are placed only after all its
        // expressions succeeded. A fixed page already has its size; a continuous one gets its
        // height only on closing.
        if (m_current) {
            if (m_page->page->continuous)
                closeContinuous();
        }
        m_current = nullptr;
        throw;
    }
}

double Preparer::measureHeight(const CompiledObject& o, const TextObject& t,
                               const QString& text) const
{
    const double widthMm = qMax(0.0, o.object->geometry.width() - 2 * kTextPaddingMm);
    const TextBlock block(text, o.font, m_device, widthMm * m_dpmm, Qt::AlignLeft, t.wordWrap);
    return block.height() / m_dpmm;
}

// Evaluates the band's expressions, all of them; again: only those that run no script
// (fields, built-ins such as [Page]), for a band laid out a second time on a new page.
// An expression with script code runs once per band, so that a script's counters and
// sums see each record once.
void Preparer::evaluateBand(const CompiledBand& band, BandValues& values, bool again)
{
    // The second pass overwrites single entries, so it must be given the list that the first pass
    // filled.
    if (!again)
        values = BandValues(band.objects.size());
    for (qsizetype i = 0; i < band.objects.size(); ++i) {
        const CompiledObject& o = band.objects[i];
        QStringList& v = values[i];
        if (!again)
            v.resize(o.pieces.size());
        for (qsizetype p = 0; p < o.pieces.size(); ++p) {
            const int expression = o.pieces[p].expression;
            if (expression < 0 || (again && !m_js.isPure(expression)))
                continue;
            try {
                v[p] = m_js.evaluateText(expression);
            } catch (const ReportError& e) {
                throw ReportError(ReportError::Kind::ExpressionFailed,
                                  QStringLiteral("The report stopped at %1 in band %2%3: %4.")
                                      .arg(o.object->name, band.band->name,
                                           m_record >= 0
                                               ? QStringLiteral(", record %1").arg(m_record + 1)
                                               : QString(),
                                           e.message()));
            }
        }
    }
}

QString Preparer::textOf(const CompiledObject& o, const QStringList& values)
{
    QString text;
    for (qsizetype p = 0; p < o.pieces.size(); ++p)
        text += o.pieces[p].expression < 0 ? o.pieces[p].literal : values.value(p);
    return text;
}

// Builds a band's items relative to its top; returns its height.
double Preparer::buildBand(const CompiledBand& band, QList<PreparedItem>& items)
{
    BandValues values;
    evaluateBand(band, values, false);
    return layoutBand(band, values, items);
}

double Preparer::layoutBand(const CompiledBand& band, const BandValues& values,
                            QList<PreparedItem>& items)
{
    // An object's box as designed, relative to the band's top, with the height it gains and the
    // distance it is pushed down.
    struct Placed
    {
        QRectF design;
        double grow = 0;
        double shift = 0;
    };
    const qsizetype n = band.objects.size();
    QList<QString> texts(n);
    QList<Placed> placed(n);
    for (qsizetype i = 0; i < n; ++i) {
        const CompiledObject& o = band.objects[i];
        placed[i].design = o.object->geometry;
        if (const auto* t = std::get_if<TextObject>(&o.object->content)) {
            texts[i] = textOf(o, values[i]);
            if (t->canGrow) {
                const double h = measureHeight(o, *t, texts[i]);
                placed[i].grow = qMax(0.0, h - o.object->geometry.height());
            }
        }
    }
    // An object that grows pushes down what lies below it and overlaps it sideways.
    QList<qsizetype> order(n);
    for (qsizetype i = 0; i < n; ++i)
        order[i] = i;
    // From top to bottom, so that the shift of everything above an object is final when the object
    // reads it.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return placed[a].design.top() < placed[b].design.top();
    });
    for (qsizetype a = 0; a < n; ++a) {
        Placed& o = placed[order[a]];
        for (qsizetype b = 0; b < a; ++b) {
            const Placed& above = placed[order[b]];
            if (above.grow <= 0 && above.shift <= 0)
                continue;
            const bool below = above.design.bottom() <= o.design.top() + kEpsilon;
            const bool overlaps = above.design.left() < o.design.right() - kEpsilon &&
                                  o.design.left() < above.design.right() - kEpsilon;
            // The largest push counts, not the sum of all. If A grows by 4 mm, B below it shifts
            // by 4; if B itself grows by 3, C below B shifts by 7.
            if (below && overlaps)
                o.shift = qMax(o.shift, above.shift + above.grow);
        }
    }
    double height = band.band->height;
    for (qsizetype i = 0; i < n; ++i) {
        const CompiledObject& o = band.objects[i];
        QRectF r = placed[i].design.translated(m_left, placed[i].shift);
        r.setHeight(r.height() + placed[i].grow);
        // A band that may not grow keeps its designed height even if its objects run past it. One
        // that may: with a height of 10 mm and an object from 3 to 8 mm that grows by 4, the band
        // becomes 12 mm high.
        if (band.band->canGrow && (placed[i].grow > 0 || placed[i].shift > 0))
            height = qMax(height, r.bottom());
        appendObjectItems(*o.object, r, texts[i], o.image, items);
    }
    return height;
}

void Preparer::place(const CompiledBand& band, QList<PreparedItem>& items, double height,
                     double top)
{
    // Only the vertical offset is missing here, as layoutBand has already added the left margin.
    // The items are moved out, so the caller's list must not be used afterwards.
    for (PreparedItem& item : items) {
        item.rect.translate(0, top);
        m_current->items.append(std::move(item));
    }
    m_current->bands.append({band.band->name, band.band->kind, top, height});
}

void Preparer::emitBand(const CompiledBand& band)
{
    QList<PreparedItem> items;
    BandValues values;
    evaluateBand(band, values, false);
    double height = layoutBand(band, values, items);
    const Page& page = *m_page->page;
    // With the limit at 270 mm and m_y at 265, a band of 5 mm stays and one of 6 mm goes to a new
    // page. The second test keeps a band taller than the page from starting new pages for ever:
    // directly below the headers it is placed whatever its height.
    if (!page.continuous && m_y + height > m_bottomLimit + kEpsilon &&
        m_y > m_contentTop + kEpsilon) {
        // The old page's footers must be built before startPage raises the page number.
        finishPage();
        startPage(false);
        // Laid out again on its new page, so that [Page] and the like say where it
        // landed; what ran script code keeps the value it had.
        evaluateBand(band, values, true);
        items.clear();
        height = layoutBand(band, values, items);
    }
    place(band, items, height, m_y);
    m_y += height;
}

void Preparer::startPage(bool first)
{
    const Page& page = *m_page->page;
    m_out->append(PreparedPage());
    // Points into the output list, so it holds only until the next page is appended.
    m_current = &m_out->last();
    m_current->sizeMm = QSizeF(page.width, page.continuous ? 0.0 : page.height);
    ++m_pageNumber;
    // Must come before the titles and headers are evaluated, or they would show the previous
    // page's number.
    m_js.setPageNumbers(m_pageNumber, m_totalPages);
    m_y = page.margins.top;
    double footer = 0;
    // Footers are evaluated only when the page is finished, so their designed heights are reserved
    // here.
    for (const CompiledBand& b : m_page->pageFooters)
        footer += b.band->height;
    m_bottomLimit =
        page.continuous ? std::numeric_limits<double>::infinity() : pageFooterTop(page, footer);
    if (first) {
        for (const CompiledBand& b : m_page->titles)
            emitFixed(b);
    }
    for (const CompiledBand& b : m_page->pageHeaders)
        emitFixed(b);
    // Where the first band below titles and headers goes; emitBand compares m_y with it to see
    // whether the page is still empty.
    m_contentTop = m_y;
}

// A band that belongs to this page whatever its height (title, headers, footers).
void Preparer::emitFixed(const CompiledBand& band)
{
    QList<PreparedItem> items;
    const double height = buildBand(band, items);
    place(band, items, height, m_y);
    m_y += height;
}

void Preparer::finishPage()
{
    const Page& page = *m_page->page;
    if (page.continuous) {
        for (const CompiledBand& b : m_page->pageFooters)
            emitFixed(b);
        closeContinuous();
    } else {
        // All footers are built before one is placed, because their total height decides where the
        // first begins: with heights of 8 and 5 mm the block is 13 mm high and the second footer
        // starts 8 mm below the first.
        QList<QList<PreparedItem>> built;
        QList<double> heights;
        double total = 0;
        for (const CompiledBand& b : m_page->pageFooters) {
            built.append(QList<PreparedItem>());
            heights.append(buildBand(b, built.last()));
            total += heights.last();
        }
        double top = pageFooterTop(page, total);
        for (qsizetype i = 0; i < built.size(); ++i) {
            place(m_page->pageFooters[i], built[i], heights[i], top);
            top += heights[i];
        }
    }
    // Tells run that no page is open.
    m_current = nullptr;
}

void Preparer::closeContinuous()
{
    m_current->sizeMm.setHeight(m_y + m_page->page->margins.bottom);
}

void Preparer::runPage(const CompiledPage& page)
{
    m_page = &page;
    m_left = page.page->margins.left;
    m_record = -1;
    // Titles and page headers printed before the data read the first record. A dataset that no
    // master band runs over stays there; one that was run over is left at its last record, which
    // the summaries then read.
    for (int d = 0; d < m_datasets.size(); ++d)
        m_js.setRow(d, 0);
    m_js.setLine(0);
    startPage(true);
    bool firstMaster = true;
    for (const CompiledBand& master : page.masters) {
        // Groups belong to the first master band; later ones run without headers and footers.
        runMaster(master, firstMaster ? page.groupHeaders : QList<CompiledBand>(),
                  firstMaster ? page.groupFooters : QList<CompiledBand>());
        firstMaster = false;
    }
    m_record = -1;
    for (const CompiledBand& b : page.summaries)
        emitBand(b);
    finishPage();
}

void Preparer::runMaster(const CompiledBand& master, const QList<CompiledBand>& headers,
                         const QList<CompiledBand>& footers)
{
    if (master.dataset < 0) {
        m_js.setLine(1);
        emitBand(master);
        return;
    }
    const int d = master.dataset;
    const int rows = m_datasets[d]->rowCount();
    const qsizetype levels = headers.size();
    // Footers sit below the data, the innermost first: footer i closes header
    // (levels - 1 - i).
    auto footerOf = [&](qsizetype level) -> const CompiledBand* {
        // With two levels, footer 0 closes header 1 and footer 1 closes header 0. A header without
        // a footer gets nullptr, and a footer without a header is not printed.
        const qsizetype i = levels - 1 - level;
        return i >= 0 && i < footers.size() ? &footers[i] : nullptr;
    };
    auto closeGroups = [&](qsizetype from) {
        for (qsizetype k = levels - 1; k >= from; --k) {
            if (const CompiledBand* f = footerOf(k))
                emitBand(*f);
        }
    };
    QList<QJSValue> last(levels);
    int line = 0;
    for (int r = 0; r < rows; ++r) {
        m_record = r;
        m_js.setRow(d, r);
        m_js.setLine(line + 1);
        QList<QJSValue> values(levels);
        // The outermost level whose condition changed; levels means none did. The first record
        // starts at 0, which opens all groups without comparing against the still empty last
        // values.
        qsizetype changed = r == 0 ? 0 : levels;
        // Each condition is evaluated even after a change was found, as the next record is
        // compared with the full set.
        for (qsizetype k = 0; k < levels; ++k) {
            try {
                values[k] = m_js.evaluate(headers[k].condition);
            } catch (const ReportError& e) {
                throw ReportError(
                    ReportError::Kind::ExpressionFailed,
                    QStringLiteral("The report stopped at the condition of %1, "
                                   "record %2: %3.")
                        .arg(headers[k].band->name, QString::number(r + 1), e.message()));
            }
            if (changed == levels && !ExpressionEngine::sameValue(values[k], last[k]))
                changed = k;
        }
        if (r > 0 && changed < levels) {
            // The footers of the closing groups still see that group's last record.
            m_record = r - 1;
            m_js.setRow(d, r - 1);
            m_js.setLine(line);
            // Grouped by country and city, a new city gives changed = 1 and closes only the city;
            // a new country gives 0 and closes the city first, then the country.
            closeGroups(changed);
            m_record = r;
            m_js.setRow(d, r);
        }
        if (changed < levels) {
            // Line numbers restart whenever a group opens, an inner one included; without groups
            // they run through all records.
            line = 0;
            m_js.setLine(1);
            for (qsizetype k = changed; k < levels; ++k)
                emitBand(headers[k]);
        }
        last = values;
        m_js.setLine(++line);
        emitBand(master);
    }
    // The last record is still current, so the closing footers see it. Without records no header
    // was printed and nothing is closed.
    if (rows > 0)
        closeGroups(0);
    m_record = -1;
}

} // namespace kalvo::report::detail
