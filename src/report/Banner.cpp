/*
 * Makes room at the top of a page by shifting its items and bands down and raising its height by
 * the same amount, then sets one centred text line in that strip.
 */
#include "report/Banner.h"

namespace kalvo::report {

QList<PreparedPage> withBanner(QList<PreparedPage> pages, const QString& text)
{
    if (text.isEmpty())
        return pages;
    for (PreparedPage& page : pages) {
        for (PreparedItem& item : page.items)
            item.rect.translate(0, kBannerHeightMm);
        for (PreparedBand& band : page.bands)
            band.top += kBannerHeightMm;
        page.sizeMm.setHeight(page.sizeMm.height() + kBannerHeightMm);

        PreparedItem line;
        line.kind = PreparedItem::Kind::Text;
        line.objectName = QStringLiteral("Banner");
        line.rect = QRectF(0, 0.5, page.sizeMm.width(), kBannerHeightMm - 1.0);
        line.text = text;
        line.font.pointSize = 11;
        line.font.bold = true;
        line.hAlign = HAlign::Center;
        line.vAlign = VAlign::Center;
        line.wordWrap = false;
        // Added after the shift above, so the line keeps its place in the strip, from 0.5 to 6.5
        // mm.
        page.items.prepend(line);
    }
    return pages;
}

} // namespace kalvo::report
