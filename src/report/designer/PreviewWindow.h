#pragma once

#include "report/Prepared.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;

namespace kalvo::report::designer {

// Prepared pages as they will print, drawn by the engine's own routine: one page at a time,
// with zoom and page navigation.
class PreviewWindow : public QDialog
{
    Q_OBJECT
public:
    explicit PreviewWindow(QList<PreparedPage> pages, QWidget* parent = nullptr);

    int pageCount() const { return int(m_pages.size()); }
    int currentPage() const { return m_page; } // from 0
    void showPage(int page);
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    // The page as shown, for tests and screenshots.
    QImage pageImage() const;

private:
    void refresh();

    QList<PreparedPage> m_pages;
    int m_page = 0;
    double m_zoom = 1.0;
    QLabel* m_picture = nullptr;
    QLabel* m_position = nullptr;
    QComboBox* m_zoomBox = nullptr;
    QToolButton* m_first = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_last = nullptr;
};

} // namespace kalvo::report::designer
