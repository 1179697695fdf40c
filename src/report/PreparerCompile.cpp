/*
 * Turns the template into compiled bands before any layout starts. The constructor goes page by
 * page and band by band; each expression is handed to the script engine, and only the number it
 * returns is kept for evaluation later. Fonts and pictures are built here once as well, not per
 * record. The compiled structures point into the report definition instead of copying it, so the
 * definition must outlive the Preparer and keep its lists unchanged.
 */
#include "report/BandLayout.h"
#include "report/Expressions.h"
#include "report/Preparer.h"
#include "report/Render.h"
#include "report/ReportError.h"

namespace kalvo::report::detail {

Preparer::Preparer(const ReportDefinition& definition, ExpressionEngine& js, QPaintDevice* device,
                   const QList<const Dataset*>& datasets)
    : m_js(js), m_device(device), m_datasets(datasets)
{
    m_dpmm = device->logicalDpiY() / 25.4;
    for (const Page& page : definition.pages)
        m_pages.append(compilePage(page, definition));
}

CompiledBand Preparer::compileBand(const Band& band, const ReportDefinition& definition)
{
    CompiledBand c;
    c.band = &band;
    if (band.kind == BandKind::GroupHeader) {
        // A condition may be written in brackets: [City] is compiled as City. Blanks around it are
        // dropped first, and [] counts as no condition.
        QString condition = band.condition.trimmed();
        if (condition.startsWith(u'[') && condition.endsWith(u']'))
            condition = condition.mid(1, condition.size() - 2);
        if (condition.isEmpty())
            throw ReportError(
                ReportError::Kind::ScriptError,
                QStringLiteral("The group header %1 has no condition.").arg(band.name));
        c.condition = compileIn(condition, band.name);
    }
    if (band.kind == BandKind::MasterData && !band.dataset.isEmpty()) {
        // The index found here later picks from the datasets given to the constructor, so both
        // lists must have the same order. Without a dataset name the index stays -1 and the band
        // is printed once.
        for (qsizetype i = 0; i < definition.datasets.size(); ++i) {
            if (definition.datasets[i].compare(band.dataset, Qt::CaseInsensitive) == 0)
                c.dataset = int(i);
        }
        if (c.dataset < 0)
            throw ReportError(ReportError::Kind::UnknownDataset,
                              QStringLiteral("The band %1 runs over the dataset \"%2\", which "
                                             "the report does not use.")
                                  .arg(band.name, band.dataset));
    }
    for (const ReportObject& object : band.objects) {
        CompiledObject o;
        o.object = &object;
        if (const auto* text = std::get_if<TextObject>(&object.content)) {
            o.font = toQFont(text->font);
            QList<TextSegment> segments;
            try {
                segments = splitText(text->text);
            } catch (const ReportError& e) {
                throw ReportError(e.kind(), QStringLiteral("%1: %2").arg(object.name, e.message()));
            }
            // Pieces keep the order of the text, so that textOf can join them again with the
            // values filled in.
            for (const TextSegment& s : segments) {
                if (s.isExpression)
                    o.pieces.append({QString(), compileIn(s.text, object.name)});
                else
                    o.pieces.append({s.text, -1});
            }
        } else if (const auto* picture = std::get_if<PictureObject>(&object.content)) {
            // Data that cannot be decoded gives a null image, which renderItems skips.
            o.image = QImage::fromData(picture->data);
        }
        c.objects.append(o);
    }
    return c;
}

int Preparer::compileIn(const QString& expression, const QString& where)
{
    // A plain text search: the name inside a string literal sets the flag too.
    if (expression.contains(QStringLiteral("totalpages"), Qt::CaseInsensitive))
        m_usesTotalPages = true;
    try {
        return m_js.compile(expression);
    } catch (const ReportError& e) {
        throw ReportError(e.kind(), QStringLiteral("%1: %2").arg(where, e.message()));
    }
}

CompiledPage Preparer::compilePage(const Page& page, const ReportDefinition& definition)
{
    // The designer places the bands by the same arrangement (BandLayout.h).
    const BandArrangement a = arrangeBands(page);
    CompiledPage c;
    c.page = &page;
    const auto compileAll = [&](const QList<int>& bands, QList<CompiledBand>& into) {
        for (int band : bands)
            into.append(compileBand(page.bands[band], definition));
    };
    compileAll(a.titles, c.titles);
    compileAll(a.pageHeaders, c.pageHeaders);
    compileAll(a.groupHeaders, c.groupHeaders);
    compileAll(a.masters, c.masters);
    compileAll(a.groupFooters, c.groupFooters);
    compileAll(a.summaries, c.summaries);
    compileAll(a.pageFooters, c.pageFooters);
    return c;
}

} // namespace kalvo::report::detail
