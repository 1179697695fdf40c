#pragma once

// What Report::prepare() and the two source files of the Preparer share, and no caller
// needs: PreparerCompile.cpp (the bands compiled before anything is laid out) and
// PreparerLayout.cpp (the pages laid out over the data).

#include "report/Model.h"
#include "report/Prepared.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

class QPaintDevice;

namespace kalvo::report {

class Dataset;
class ExpressionEngine;

namespace detail {

struct CompiledObject
{
    const ReportObject* object = nullptr;
    struct Piece
    {
        QString literal;
        int expression = -1;
    };
    QList<Piece> pieces; // text objects
    QFont font;
    QImage image;
};

struct CompiledBand
{
    const Band* band = nullptr;
    QList<CompiledObject> objects;
    int condition = -1; // group header
    int dataset = -1;   // master data: index into the bound datasets, -1 for none
};

struct CompiledPage
{
    const Page* page = nullptr;
    QList<CompiledBand> titles, pageHeaders, groupHeaders, masters, groupFooters, summaries,
        pageFooters;
};

// One run of the bands over the data. Everything is compiled before the first page is laid
// out, so that a compile error leaves no page behind.
class Preparer
{
public:
    Preparer(const ReportDefinition& definition, ExpressionEngine& js, QPaintDevice* device,
             const QList<const Dataset*>& datasets);

    bool usesTotalPages() const { return m_usesTotalPages; }

    // Appends pages to out. On an expression failure the page being built is closed and
    // kept, and the error goes on.
    void run(QList<PreparedPage>& out, int totalPages);

private:
    CompiledBand compileBand(const Band& band, const ReportDefinition& definition);
    int compileIn(const QString& expression, const QString& where);
    CompiledPage compilePage(const Page& page, const ReportDefinition& definition);

    // --- laying out -------------------------------------------------------------------

    double measureHeight(const CompiledObject& o, const TextObject& t, const QString& text) const;

    // The values of a band's expressions, per object, per piece (empty for a literal).
    using BandValues = QList<QStringList>;

    void evaluateBand(const CompiledBand& band, BandValues& values, bool again);
    static QString textOf(const CompiledObject& o, const QStringList& values);
    double buildBand(const CompiledBand& band, QList<PreparedItem>& items);
    double layoutBand(const CompiledBand& band, const BandValues& values,
                      QList<PreparedItem>& items);
    void place(const CompiledBand& band, QList<PreparedItem>& items, double height, double top);
    void emitBand(const CompiledBand& band);
    void startPage(bool first);
    void emitFixed(const CompiledBand& band);
    void finishPage();
    void closeContinuous();
    void runPage(const CompiledPage& page);
    void runMaster(const CompiledBand& master, const QList<CompiledBand>& headers,
                   const QList<CompiledBand>& footers);

    ExpressionEngine& m_js;
    QPaintDevice* m_device;
    QList<const Dataset*> m_datasets;
    double m_dpmm = 1;
    QList<CompiledPage> m_pages;
    bool m_usesTotalPages = false;

    QList<PreparedPage>* m_out = nullptr;
    const CompiledPage* m_page = nullptr;
    PreparedPage* m_current = nullptr;
    int m_totalPages = 0;
    int m_pageNumber = 0;
    int m_record = -1;
    double m_y = 0;
    double m_left = 0;
    double m_bottomLimit = 0;
    double m_contentTop = 0;
};

} // namespace detail
} // namespace kalvo::report
