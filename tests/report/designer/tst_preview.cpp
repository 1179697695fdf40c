// The preview window on prepared pages: moving between pages, and zooms that fit the page to
// the window.

#include "report/designer/PreviewWindow.h"
#include "support/ModalDriver.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QtTest>

using namespace kalvo::report;
using namespace kalvo::report::designer;
using namespace Qt::StringLiterals;

namespace {

// Pages of the sizes given (mm), each with a line of text saying which it is.
QList<PreparedPage> pages(const QList<QSizeF>& sizes)
{
    QList<PreparedPage> made;
    for (const QSizeF& size : sizes) {
        PreparedPage page;
        page.sizeMm = size;
        PreparedItem text;
        text.rect = QRectF(10, 10, 60, 6);
        text.text = u"Page %1"_s.arg(made.size() + 1);
        page.items = {text};
        made.append(page);
    }
    return made;
}

QString position(const PreviewWindow& preview)
{
    return preview.findChild<QLabel*>(u"PagePosition"_s)->text();
}

// The buttons first, previous, next, last, in that order.
QList<QToolButton*> pageButtons(const PreviewWindow& preview)
{
    QList<QToolButton*> buttons = preview.findChildren<QToolButton*>();
    std::sort(buttons.begin(), buttons.end(),
              [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
    return buttons;
}

} // namespace

class PreviewTest : public QObject
{
    Q_OBJECT

private slots:
    // The buttons and the keys move between pages; the label says which page of how many
    // is shown, and a button that would go nowhere is disabled.
    void movesBetweenPages_data()
    {
        QTest::addColumn<QString>("steps"); // buttons by letter (f p n l), keys by name
        QTest::addColumn<int>("page");      // from 1
        QTest::newRow("next") << u"n"_s << 2;
        QTest::newRow("last") << u"l"_s << 3;
        QTest::newRow("last, previous") << u"l p"_s << 2;
        QTest::newRow("last, first") << u"l f"_s << 1;
        QTest::newRow("Page Down twice") << u"PgDn PgDn"_s << 3;
        QTest::newRow("End, Page Up") << u"End PgUp"_s << 2;
        QTest::newRow("End, Home") << u"End Home"_s << 1;
        QTest::newRow("beyond the last") << u"End PgDn"_s << 3;
        QTest::newRow("before the first") << u"PgUp"_s << 1;
    }
    void movesBetweenPages()
    {
        QFETCH(QString, steps);
        QFETCH(int, page);
        PreviewWindow preview(pages({{80, 120}, {80, 140}, {80, 90}}));
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QCOMPARE(position(preview), u"Page 1 of 3"_s);
        const QList<QToolButton*> buttons = pageButtons(preview);
        QCOMPARE(buttons.size(), 4);
        const QHash<QString, Qt::Key> keys{{u"PgDn"_s, Qt::Key_PageDown},
                                           {u"PgUp"_s, Qt::Key_PageUp},
                                           {u"Home"_s, Qt::Key_Home},
                                           {u"End"_s, Qt::Key_End}};
        for (const QString& step : steps.split(u' ')) {
            if (keys.contains(step))
                QTest::keyClick(&preview, keys[step]);
            else if (QToolButton* b = buttons[u"fpnl"_s.indexOf(step)]; b->isEnabled())
                kalvo::test::click(b);
        }
        QCOMPARE(preview.currentPage(), page - 1);
        QCOMPARE(position(preview), u"Page %1 of 3"_s.arg(page));
        QCOMPARE(buttons[0]->isEnabled(), page > 1);
        QCOMPARE(buttons[1]->isEnabled(), page > 1);
        QCOMPARE(buttons[2]->isEnabled(), page < 3);
        QCOMPARE(buttons[3]->isEnabled(), page < 3);
        QVERIFY(preview.isVisible()); // the keys close nothing
    }

    // Page width shows the page as wide as the window (a tall page scrolls); whole page shows
    // all of it. Either follows the window when it changes size, and the next page; a zoom
    // chosen from the list stays what it is.
    void zoomsFitTheWindow_data()
    {
        QTest::addColumn<int>("choice"); // in the zoom list
        QTest::addColumn<bool>("wholeWidth");
        QTest::addColumn<bool>("wholePage");
        QTest::newRow("page width") << 0 << true << false;
        QTest::newRow("whole page") << 1 << false << true;
    }
    void zoomsFitTheWindow()
    {
        QFETCH(int, choice);
        QFETCH(bool, wholeWidth);
        QFETCH(bool, wholePage);
        PreviewWindow preview(pages({{210, 297}, {80, 40}}));
        preview.resize(640, 560);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        auto* zoom = preview.findChild<QComboBox*>(u"Zoom"_s);
        QVERIFY(zoom);
        zoom->setCurrentIndex(choice);
        emit zoom->activated(choice);
        QCOMPARE(preview.fit(), choice == 0 ? PreviewWindow::Fit::Width : PreviewWindow::Fit::Page);
        const auto check = [&] {
            const QSize area = preview.pageArea();
            const QSize image = preview.pageImage().size();
            // Within the window where asked, and filling it in one direction at least.
            QVERIFY2(image.width() <= area.width(),
                     qPrintable(u"%1 in %2"_s.arg(image.width()).arg(area.width())));
            if (wholePage)
                QVERIFY(image.height() <= area.height());
            const int spareWidth = area.width() - image.width();
            const int spareHeight = area.height() - image.height();
            if (wholeWidth)
                QVERIFY2(spareWidth <= 40, qPrintable(QString::number(spareWidth)));
            else
                QVERIFY(qMin(spareWidth, spareHeight) <= 20);
        };
        check();
        if (QTest::currentTestFailed())
            return;
        const double before = preview.zoom();
        preview.resize(900, 700);
        QTRY_VERIFY(preview.pageArea().width() > 800);
        QVERIFY(preview.zoom() > before);
        check();
        if (QTest::currentTestFailed())
            return;
        preview.showPage(1); // a small page: larger to fit
        QVERIFY(preview.zoom() > before);
        check();
        if (QTest::currentTestFailed())
            return;
        // A fixed zoom (150 %) ends fitting.
        const int fixed = zoom->findText(u"150 %"_s);
        zoom->setCurrentIndex(fixed);
        emit zoom->activated(fixed);
        QCOMPARE(preview.zoom(), 1.5);
        preview.resize(640, 560);
        QTRY_VERIFY(preview.pageArea().width() < 700);
        QCOMPARE(preview.zoom(), 1.5);
        QCOMPARE(preview.fit(), PreviewWindow::Fit::None);
    }
};

QTEST_MAIN(PreviewTest)
#include "tst_preview.moc"
