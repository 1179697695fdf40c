#pragma once

// The paper a job asks for, chosen from what the printer offers. Pure: no spooler, no I/O,
// so that the rules are tested on their own; CupsSpooler.cpp reads the offer from CUPS.

#include "report/print/PrintErrors.h"

#include <QByteArray>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace kalvo::report {

// The largest page a PDF can hold: 14,400 units of 1/72 inch a side.
inline constexpr double kMaxPdfPageMm = 5080.0;

// What IPP allows a job name (name(MAX)): 255 octets of UTF-8.
inline constexpr int kMaxJobNameBytes = 255;

// How far a page may exceed or miss a paper and still count as its size: PWG names sizes in
// hundredths of a millimetre and PPDs in points, so the same paper comes back a little
// different from each.
inline constexpr double kPaperToleranceMm = 0.5;

// The job name for a title: the title's UTF-8 cut to kMaxJobNameBytes at a character
// boundary. A longer name is refused by the spooler only after a long stall.
QByteArray jobNameFor(const QString& title);

// A paper of fixed size that the printer lists: a sheet, or a roll's fixed length.
struct OfferedPaper
{
    QString name;        // the spooler's name for it, e.g. "iso_a4_210x297mm"
    QSizeF sizeMm;       // width × length
    QMarginsF marginsMm; // the edge the printer cannot print on

    friend bool operator==(const OfferedPaper&, const OfferedPaper&) = default;
};

// Paper the printer cuts to any size within a range: a roll cut to the ticket's length.
struct PaperRange
{
    QSizeF minMm;
    QSizeF maxMm;

    friend bool operator==(const PaperRange&, const PaperRange&) = default;
};

// Everything a printer says it can print on. Empty for a queue that takes documents as
// they are (a raw queue), which is then told nothing about paper.
struct PaperOffer
{
    QList<OfferedPaper> papers;
    std::optional<PaperRange> cut;
    QString defaultName; // the printer's default paper, when it names one of papers

    bool isEmpty() const { return papers.isEmpty() && !cut; }
    // For error messages: "80 × 200 mm, 210 × 297 mm; cut 80 mm wide, 25 to 3000 mm long".
    QString describe() const;
};

// The paper a job is printed on.
struct PaperChoice
{
    enum class Kind {
        Unstated, // nothing said: every page goes out at its own size
        Listed,   // one of the printer's papers (listed)
        Cut,      // cut to sizeMm from the printer's range
    };
    Kind kind = Kind::Unstated;
    OfferedPaper listed; // Kind::Listed: the paper as the printer offers it
    QSizeF sizeMm;       // Listed and Cut: the paper's size

    // The sheet a page of pageMm goes on: the paper, or the page itself when nothing is
    // stated.
    QSizeF sheetFor(QSizeF pageMm) const;
    // Where that page's top-left corner sits on its sheet: the paper's top-left corner, moved
    // inside the printer's unprintable edge along each side where the page still fits.
    QPointF offsetFor(QSizeF pageMm) const;
    // How the spooler names the paper in a job, e.g. "iso_a4_210x297mm" or
    // "Custom.80x123mm"; empty when nothing is stated.
    QString spoolerName() const;
};

// No paper of the printer holds the page at its own size. Shrinking a page to fit would
// make a kitchen ticket's text unreadably small without anyone noticing, so the job is
// refused instead and the lines stay unprinted until the template or the printer is mended.
class NoPaperError : public PrintError
{
public:
    NoPaperError(const QString& printerName, QSizeF pageMm, const QString& offered);
    const QString& printerName() const noexcept { return m_printerName; }

private:
    QString m_printerName;
};

// Chooses one paper that holds every page of a job at its own size, without scaling:
//  1. nothing offered: nothing stated (the pages go as they are);
//  2. a listed paper of the largest page's size (the printer's default first);
//  3. paper cut from the printer's range to the largest page's size (a roll cut to the
//     ticket's length), kept within the range;
//  4. the printer's default paper if it holds the page, otherwise the smallest listed
//     paper that does.
// "Holds" and "of the size" allow kPaperToleranceMm. Throws NoPaperError naming the
// printer, the page size and what it offers when nothing holds the page.
PaperChoice choosePaper(const PaperOffer& offer, const QList<QSizeF>& pageSizesMm,
                        const QString& printerName);

// The length to cut pages to when one of them is longer than the printer takes at its own
// size: longer than the longest paper it cuts (when its range holds the widest page's width;
// a page too wide for it is no matter of length), or than a PDF page can be (kMaxPdfPageMm).
// Nothing when every page fits, or when cutting would not help (a page no wider than the
// range but too wide for a PDF). Pages within kPaperToleranceMm of the longest cut count as
// fitting, as choosePaper counts them.
std::optional<double> lengthLimitFor(const PaperOffer& offer, const QList<QSizeF>& pageSizesMm);

// A length in millimetres to the hundredth, without trailing zeros: "80", "123.5", "79.72".
QString formatMm(double mm);

} // namespace kalvo::report
