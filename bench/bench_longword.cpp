// A long unbroken word in a narrow can-grow text box, prepared and drawn onto a PDF page, at two
// lengths: the long one eight times the short one. Breaking the word is linear when the long
// word takes about eight times as long; the figure printed last is that time per character
// of the long word against the short one's (1 is linear, 8 would be quadratic). A second
// pair does the same in a box of width 0, where every character is a line of its own.
#include "report/Dataset.h"
#include "report/Model.h"
#include "report/Render.h"
#include "report/Report.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>

using namespace kalvo::report;

namespace {

double prepareAndWrite(int length, double widthMm)
{
    ReportDefinition def;
    Page page = newDefaultPage();
    page.continuous = true;
    TextObject text = newDefaultText(QStringLiteral("[Word]"));
    text.canGrow = true;
    Band band;
    band.kind = BandKind::ReportTitle;
    band.name = QStringLiteral("Title");
    band.height = 5;
    band.canGrow = true;
    band.objects = {ReportObject{QStringLiteral("Word"), QRectF(0, 0, widthMm, 5), text}};
    page.bands = {band};
    def.pages = {page};
    def.variables = {
        Variable{QStringLiteral("Word"), QStringLiteral("'%1'").arg(QString(length, u'W'))}};
    Report report;
    report.setDefinition(def);
    QElapsedTimer timer;
    timer.start();
    report.prepare();
    // Drawn onto an ordinary page: the text runs past its bottom, which costs the same.
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kPdfResolution);
    QPainter painter(&writer);
    renderPage(painter, report.preparedPages().value(0));
    painter.end();
    return timer.nsecsElapsed() / 1e6;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const int shortLength = argc > 1 ? QByteArray(argv[1]).toInt() : 2500;
    const int longLength = shortLength * 8;
    const int rounds = 5;
    prepareAndWrite(100, 20); // warm-up: fonts
    for (const double width : {20.0, 0.0}) {
        QList<double> shortTimes, longTimes;
        // Interleaved, so that a busy machine slows both alike.
        for (int i = 0; i < rounds; ++i) {
            shortTimes.append(prepareAndWrite(shortLength, width));
            longTimes.append(prepareAndWrite(longLength, width));
        }
        const double s = median(shortTimes);
        const double l = median(longTimes);
        std::printf("box %.0f mm: %d characters %.1f ms, %d characters %.1f ms (median of %d)\n",
                    width, shortLength, s, longLength, l, rounds);
        std::printf("box %.0f mm: time per character, long/short ratio: %.2f\n", width,
                    (l / longLength) / (s / shortLength));
    }
    return 0;
}
