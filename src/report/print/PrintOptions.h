#pragma once

#include <QString>

namespace kalvo::report {

// How a document is to be printed: which pages, how many copies, on which printer. The
// print library reads them (pageSequence(), printDocument()); a report template stores them
// with the report, and loading a template resets them to these defaults before the file's
// own values are read. showDialog is the template's wish for a print dialog, which this
// library never opens.
struct PrintOptions
{
    enum class PageSet { All, Odd, Even };

    int copies = 1;
    bool collate = true;
    // Pages to print, as the operator writes them: "1,3-5"; empty means every page.
    QString pageRange;
    PageSet pageSet = PageSet::All;
    bool reverse = false;
    bool showDialog = true;
    QString printerName = QStringLiteral("Default");

    friend bool operator==(const PrintOptions&, const PrintOptions&) = default;
};

} // namespace kalvo::report
