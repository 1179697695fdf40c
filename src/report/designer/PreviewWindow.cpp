/*
 * Shows prepared pages one at a time as an image in a scroll area, with buttons, keys and a zoom
 * box to move about. A change of page or zoom sets m_page, m_zoom and m_fit and then calls
 * refresh(), which redraws the image and brings the position text, the buttons and the zoom box
 * into line. While a fit is chosen, m_zoom is derived from the page's size and the scroll area's,
 * again after a page change or a resize.
 */
#include "report/designer/PreviewWindow.h"

#include "common/ui/ScreenFit.h"
#include "report/Render.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kalvo::report::designer {

namespace {

// The preview draws at 96 dots per inch times the zoom.
constexpr double kScreenDpi = 96.0;
// Room around a fitted page, in pixels.
constexpr int kFitMargin = 8;

// The zoom box: the fits first, then fixed zooms.
const QList<double> kZooms{0.5, 0.75, 1.0, 1.5, 2.0, 3.0};
// These must match the order in which the constructor fills the zoom box; the fixed zooms follow
// from index 2.
constexpr int kFitWidthItem = 0;
constexpr int kFitPageItem = 1;

} // namespace

PreviewWindow::PreviewWindow(QList<PreparedPage> pages, QWidget* parent)
    : QDialog(parent), m_pages(std::move(pages))
{
    setWindowTitle(tr("Preview"));
    setObjectName(QStringLiteral("Preview"));
    resize(fitToScreen(this, QSize(760, 900)));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    const auto button = [&](QStyle::StandardPixmap icon, const QString& tip) {
        auto* b = new QToolButton;
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    m_first = button(QStyle::SP_MediaSkipBackward, tr("First page (Home)"));
    m_previous = button(QStyle::SP_MediaSeekBackward, tr("Previous page (Page Up)"));
    m_position = new QLabel;
    m_position->setObjectName(QStringLiteral("PagePosition"));
    // Wide enough for three-digit page numbers, so the buttons beside it do not shift while
    // paging.
    m_position->setMinimumWidth(
        m_position->fontMetrics().horizontalAdvance(tr("Page %1 of %2").arg(888).arg(888)));
    m_position->setAlignment(Qt::AlignCenter);
    bar->addWidget(m_position);
    m_next = button(QStyle::SP_MediaSeekForward, tr("Next page (Page Down)"));
    m_last = button(QStyle::SP_MediaSkipForward, tr("Last page (End)"));
    bar->addSpacing(16);
    m_zoomBox = new QComboBox;
    m_zoomBox->setObjectName(QStringLiteral("Zoom"));
    m_zoomBox->addItem(tr("Page width"));
    m_zoomBox->addItem(tr("Whole page"));
    // The factor is kept as item data (0.75 for "75 %"): the activated handler reads it back, and
    // showZoom() finds the item by it.
    for (double zoom : kZooms)
        m_zoomBox->addItem(QStringLiteral("%1 %").arg(qRound(zoom * 100)), zoom);
    bar->addWidget(m_zoomBox);
    bar->addStretch(1);
    layout->addLayout(bar);
    m_scroll = new QScrollArea;
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->installEventFilter(this);
    m_picture = new QLabel;
    m_scroll->setWidget(m_picture);
    layout->addWidget(m_scroll, 1);

    connect(m_first, &QToolButton::clicked, this, [this] { showPage(0); });
    connect(m_previous, &QToolButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { showPage(m_page + 1); });
    connect(m_last, &QToolButton::clicked, this, [this] { showPage(pageCount() - 1); });
    // activated comes from the user's choice, not from setCurrentIndex(), so showZoom() can move
    // the index without starting another zoom change.
    connect(m_zoomBox, &QComboBox::activated, this, [this](int i) {
        if (i == kFitWidthItem)
            setFit(Fit::Width);
        else if (i == kFitPageItem)
            setFit(Fit::Page);
        else
            setZoom(m_zoomBox->itemData(i).toDouble());
    });
    refresh();
}

void PreviewWindow::showPage(int page)
{
    // The buttons and keys may ask for one past either end: -1 becomes 0, and with 3 pages 3
    // becomes 2. Without pages the upper bound is held at 0.
    m_page = qBound(0, page, qMax(0, pageCount() - 1));
    // Pages of one report may differ in size (a roll's page is as long as its content).
    if (m_fit != Fit::None)
        m_zoom = fittingZoom();
    refresh();
}

void PreviewWindow::setZoom(double zoom)
{
    m_fit = Fit::None;
    m_zoom = qBound(0.1, zoom, 8.0);
    refresh();
}

void PreviewWindow::setFit(Fit fit)
{
    // Set first, because fittingZoom() reads m_fit. Fit::None keeps the zoom last in use.
    m_fit = fit;
    if (fit != Fit::None)
        m_zoom = fittingZoom();
    refresh();
}

QSize PreviewWindow::pageArea() const
{
    // Measured as if no scroll bars were shown, so a fitting zoom does not depend on a bar that it
    // makes appear or vanish itself.
    return m_scroll->maximumViewportSize();
}

double PreviewWindow::fittingZoom() const
{
    if (m_pages.isEmpty())
        return m_zoom;
    const QSizeF mm = m_pages[m_page].sizeMm;
    if (mm.width() <= 0 || mm.height() <= 0)
        return m_zoom;
    const double pixelsPerMm = kScreenDpi / 25.4;
    // An A4 page is about 794 by 1123 pixels at zoom 1. In a room of 800 by 900 its width fits at
    // 1.008, but it is then too tall, so a 16 pixel scroll bar brings the zoom to 784 / 794, about
    // 0.99. The whole page fits at 900 / 1123, about 0.80.
    QSize room = pageArea() - QSize(2 * kFitMargin, 2 * kFitMargin);
    const double byWidth = room.width() / (mm.width() * pixelsPerMm);
    if (m_fit == Fit::Width) {
        // A page taller than the window scrolls: its scroll bar takes from the width.
        if (mm.height() * pixelsPerMm * byWidth > room.height())
            room.rwidth() -= m_scroll->verticalScrollBar()->sizeHint().width();
        return qBound(0.1, room.width() / (mm.width() * pixelsPerMm), 8.0);
    }
    const double byHeight = room.height() / (mm.height() * pixelsPerMm);
    return qBound(0.1, qMin(byWidth, byHeight), 8.0);
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A fitting zoom follows the window's size.
    if (watched == m_scroll && event->type() == QEvent::Resize && m_fit != Fit::None) {
        const double zoom = fittingZoom();
        // Skips the redraw when the fit has not moved, as when a window that limits the page by
        // its height is only made wider.
        if (!qFuzzyCompare(zoom, m_zoom)) {
            m_zoom = zoom;
            refresh();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_PageUp:
        showPage(m_page - 1);
        break;
    case Qt::Key_PageDown:
        showPage(m_page + 1);
        break;
    case Qt::Key_Home:
        showPage(0);
        break;
    case Qt::Key_End:
        showPage(pageCount() - 1);
        break;
    default:
        // Other keys keep their usual meaning in a dialog, such as Escape to close it.
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
}

QImage PreviewWindow::pageImage() const
{
    if (m_pages.isEmpty())
        return {};
    // A very long roll is drawn smaller rather than as an image of gigabytes.
    const QSizeF mm = m_pages[m_page].sizeMm;
    double dpi = kScreenDpi * m_zoom;
    const double pixels = mm.width() * mm.height() * (dpi / 25.4) * (dpi / 25.4);
    constexpr double kMaxPixels = 40e6;
    // The pixel count grows with the square of the resolution, hence the root. An A4 page at zoom
    // 8 would need 57 million pixels, so 768 dpi falls to about 643; m_zoom and the zoom box keep
    // the value asked for.
    if (pixels > kMaxPixels)
        dpi *= std::sqrt(kMaxPixels / pixels);
    return renderPageToImage(m_pages[m_page], dpi);
}

void PreviewWindow::showZoom()
{
    if (m_fit == Fit::Width) {
        m_zoomBox->setCurrentIndex(kFitWidthItem);
        return;
    }
    if (m_fit == Fit::Page) {
        m_zoomBox->setCurrentIndex(kFitPageItem);
        return;
    }
    const int fixed = m_zoomBox->findData(m_zoom);
    if (fixed >= 0) {
        m_zoomBox->setCurrentIndex(fixed);
        return;
    }
    // A zoom of its own (set by a test or a caller) is shown as such.
    m_zoomBox->setCurrentIndex(-1);
    m_zoomBox->setPlaceholderText(QStringLiteral("%1 %").arg(qRound(m_zoom * 100)));
}

void PreviewWindow::refresh()
{
    const QImage image = pageImage();
    m_picture->setPixmap(QPixmap::fromImage(image));
    // The scroll area leaves its widget's size alone by default, so the label must take the
    // image's size for the scroll range to be right.
    m_picture->resize(image.size());
    m_position->setText(m_pages.isEmpty() ? tr("No pages")
                                          : tr("Page %1 of %2").arg(m_page + 1).arg(pageCount()));
    // Without pages m_page is 0 and pageCount() is 0, so all four buttons are disabled.
    m_first->setEnabled(m_page > 0);
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < pageCount());
    m_last->setEnabled(m_page + 1 < pageCount());
    showZoom();
}

} // namespace kalvo::report::designer
