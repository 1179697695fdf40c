#pragma once

#include "report/Prepared.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;

namespace kalvo::report::designer {

// Prepared pages as they will print, drawn by the engine's own routine: one page at a time,
// with zoom and page navigation (the buttons, and Page Up, Page Down, Home and End).
class PreviewWindow : public QDialog
{
    Q_OBJECT
public:
    explicit PreviewWindow(QList<PreparedPage> pages, QWidget* parent = nullptr);

    int pageCount() const { return int(m_pages.size()); }
    int currentPage() const { return m_page; } // from 0
    void showPage(int page);

    // How the zoom is chosen: as set, or to show the page as wide as the window, or all of
    // it. A fitting zoom follows the window's size.
    enum class Fit { None, Width, Page };
    // A zoom as set (1 = 100 %); it ends fitting.
    void setZoom(double zoom);
    void setFit(Fit fit);
    Fit fit() const { return m_fit; }
    double zoom() const { return m_zoom; }
    // The page as shown, for tests and screenshots.
    QImage pageImage() const;
    // The room the page has in the window, in pixels, without scroll bars.
    QSize pageArea() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // The zoom that the fit asks for at the window's size.
    double fittingZoom() const;
    void showZoom();

    QList<PreparedPage> m_pages;
    int m_page = 0;
    double m_zoom = 1.0;
    Fit m_fit = Fit::None;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_picture = nullptr;
    QLabel* m_position = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QToolButton* m_first = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_last = nullptr;
};

} // namespace kalvo::report::designer
