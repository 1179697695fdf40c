#include "report/designer/PreviewWindow.h"

#include "common/ui/ScreenFit.h"
#include "report/Render.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kalvo::report::designer {

PreviewWindow::PreviewWindow(QList<PreparedPage> pages, QWidget* parent)
    : QDialog(parent), m_pages(std::move(pages))
{
    setWindowTitle(tr("Preview"));
    setObjectName(QStringLiteral("Preview"));
    resize(fitToScreen(this, QSize(760, 900)));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    const auto button = [&](const QString& text, const QString& tip) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setToolTip(tip);
        bar->addWidget(b);
        return b;
    };
    m_first = button(QStringLiteral("|<"), tr("First page"));
    m_previous = button(QStringLiteral("<"), tr("Previous page"));
    m_position = new QLabel;
    bar->addWidget(m_position);
    m_next = button(QStringLiteral(">"), tr("Next page"));
    m_last = button(QStringLiteral(">|"), tr("Last page"));
    bar->addSpacing(16);
    m_zoomBox = new QComboBox;
    for (int percent : {50, 75, 100, 150, 200, 300})
        m_zoomBox->addItem(QStringLiteral("%1 %").arg(percent), percent / 100.0);
    m_zoomBox->setCurrentIndex(2);
    bar->addWidget(m_zoomBox);
    bar->addStretch(1);
    layout->addLayout(bar);
    auto* scroll = new QScrollArea;
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setBackgroundRole(QPalette::Dark);
    m_picture = new QLabel;
    scroll->setWidget(m_picture);
    layout->addWidget(scroll, 1);

    connect(m_first, &QToolButton::clicked, this, [this] { showPage(0); });
    connect(m_previous, &QToolButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { showPage(m_page + 1); });
    connect(m_last, &QToolButton::clicked, this, [this] { showPage(pageCount() - 1); });
    connect(m_zoomBox, &QComboBox::activated, this,
            [this](int i) { setZoom(m_zoomBox->itemData(i).toDouble()); });
    refresh();
}

void PreviewWindow::showPage(int page)
{
    m_page = qBound(0, page, qMax(0, pageCount() - 1));
    refresh();
}

void PreviewWindow::setZoom(double zoom)
{
    m_zoom = qBound(0.1, zoom, 8.0);
    refresh();
}

QImage PreviewWindow::pageImage() const
{
    if (m_pages.isEmpty())
        return {};
    // A very long roll is drawn smaller rather than as an image of gigabytes.
    const QSizeF mm = m_pages[m_page].sizeMm;
    double dpi = 96.0 * m_zoom;
    const double pixels = mm.width() * mm.height() * (dpi / 25.4) * (dpi / 25.4);
    constexpr double kMaxPixels = 40e6;
    if (pixels > kMaxPixels)
        dpi *= std::sqrt(kMaxPixels / pixels);
    return renderPageToImage(m_pages[m_page], dpi);
}

void PreviewWindow::refresh()
{
    const QImage image = pageImage();
    m_picture->setPixmap(QPixmap::fromImage(image));
    m_picture->resize(image.size());
    m_position->setText(m_pages.isEmpty()
                            ? tr("No pages")
                            : tr("Page %1 of %2").arg(m_page + 1).arg(pageCount()));
    m_first->setEnabled(m_page > 0);
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < pageCount());
    m_last->setEnabled(m_page + 1 < pageCount());
}

} // namespace kalvo::report::designer
