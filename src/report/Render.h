#pragma once

#include "report/Prepared.h"

#include <QFont>
#include <QImage>
#include <QTextLayout>
#include <functional>

class QPainter;

namespace kalvo::report {

// The font a FontSpec stands for. Hinting is off so that a text measures and breaks the same
// on a 96 dpi preview, a 203 dpi receipt printer and a PDF.
QFont toQFont(const FontSpec& fontSpec);

// Text laid out the one way that measuring (preparation) and drawing share: it wraps at word
// boundaries and breaks inside a word only when the word alone is wider than the line, so no
// part of an item name ever runs past its box and off the paper. Widths and heights are in the
// device's units. A word wider than the line is broken here (breakWord) before the text is
// laid out, each piece a line of its own: left to itself the layout breaks such a word in
// time that grows with the square of its length.
class TextBlock
{
public:
    TextBlock(const QString& text, const QFont& font, QPaintDevice* device, double width,
              Qt::Alignment alignment, bool wordWrap);
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;

    double height() const { return m_height; }
    // Draws with the painter's pen, the first line's top at topLeft.
    void draw(QPainter& painter, QPointF topLeft) const;

private:
    QTextLayout m_layout;
    double m_height = 0;
};

// Where a word too wide for a line of the given width is broken: the end of each piece but
// the last, each piece as many characters as fit (at least one character, and never half
// a surrogate pair). advance measures a piece. The search costs O(n log L) characters
// measured for a word of n characters and lines of L, however narrow the line: each piece is
// found by doubling a probe from one character and then halving between the last probe that
// fitted and the first that did not.
QList<qsizetype> breakWord(QStringView word, double width,
                           const std::function<double(QStringView)>& advance);

// The items an object of the template prints as, in rect (millimetres, page coordinates):
// its text (given, with its expressions already replaced) or its line, rectangle or picture
// (given decoded), then a text's frame as lines. Preparation and the design page both build
// their items with it, so that the designer draws an object as it prints.
void appendObjectItems(const ReportObject& object, const QRectF& rect, const QString& text,
                       const QImage& image, QList<PreparedItem>& items);

// The one drawing routine for preview, PDF and printer: maps millimetres to device units
// from the resolution of the painter's device and draws the page with its top-left corner at
// the painter's origin. Any transform already on the painter (a preview's zoom) applies on
// top.
void renderPage(QPainter& painter, const PreparedPage& page);
// The same for some items only.
void renderItems(QPainter& painter, const QList<PreparedItem>& items);

// Where on the page (millimetres) an item may leave ink as renderItems draws it on device:
// its box, widened by its pen, and for a text its lines as laid out there, which run out of
// a box too small for them.
QRectF paintedArea(const PreparedItem& item, QPaintDevice* device);

// A page as an image at the given resolution, white background.
QImage renderPageToImage(const PreparedPage& page, double dpi = 96.0);

// The resolution of the PDFs the report writes (exportPdf() in ReportPrinting.h), and of
// the device that can-grow text is measured with by default.
inline constexpr int kPdfResolution = 1200;

} // namespace kalvo::report
