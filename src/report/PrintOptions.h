#pragma once

#include <QString>

namespace kalvo::report {

// The print settings a template stores. Loading a template resets them to these defaults
// before the file's own values are read.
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
