#pragma once

// Reads an ESC/POS stream back as a receipt printer would print it: the raster commands into
// an image of the paper, and every other command it knows into a list. A byte no command
// explains ends the reading with an error, as garbage on the paper would.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

namespace kalvo::test {

struct EscPosPaper
{
    // The paper as printed: white 255, black 0; as wide as the widest raster, as long as
    // every raster and feed in dots.
    QImage image;
    // The commands in order: "init", "raster 72x256", "feed 24", "feed lines 4",
    // "cut partial", "cut full", "beep 3 2".
    QStringList commands;
    // Where each cut fell, in rows of paper from the top.
    QList<int> cutsAt;
    // The row after the last raster row: where the printed ticket ends, before any feed.
    int rasterEnd = 0;
    int beeps = 0;
    QString error;

    int width() const { return image.width(); }
    int length() const { return image.height(); }
    bool black(int x, int y) const { return qGray(image.pixel(x, y)) < 128; }
    // The smallest rectangle holding every black dot; null on a blank paper.
    QRect ink() const
    {
        QRect box;
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                if (row[x] < 128)
                    box = box.united(QRect(x, y, 1, 1));
            }
        }
        return box;
    }
    int commandCount(const QString& prefix) const
    {
        int n = 0;
        for (const QString& command : commands)
            n += command.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

inline EscPosPaper decodeEscPos(const QByteArray& bytes)
{
    struct Raster
    {
        int y;
        int widthBytes;
        int rows;
        qsizetype at;
    };
    EscPosPaper paper;
    QList<Raster> rasters;
    int y = 0;
    int widest = 0;
    qsizetype i = 0;
    const auto byte = [&](qsizetype at) { return uchar(bytes.at(at)); };
    const auto need = [&](qsizetype n) {
        if (i + n <= bytes.size())
            return true;
        paper.error = QStringLiteral("the stream ends inside a command at byte %1").arg(i);
        return false;
    };
    while (i < bytes.size() && paper.error.isEmpty()) {
        const uchar c = byte(i);
        if (c == 0x1b && need(2)) {
            const uchar op = byte(i + 1);
            if (op == '@') {
                paper.commands << QStringLiteral("init");
                i += 2;
            } else if (op == 'J' && need(3)) {
                paper.commands << QStringLiteral("feed %1").arg(byte(i + 2));
                y += byte(i + 2);
                i += 3;
            } else if (op == 'd' && need(3)) {
                // One line of the printer's default spacing, 1/6 inch, is about 34 dots.
                paper.commands << QStringLiteral("feed lines %1").arg(byte(i + 2));
                y += byte(i + 2) * 34;
                i += 3;
            } else if (op == 'B' && need(4)) {
                paper.commands << QStringLiteral("beep %1 %2").arg(byte(i + 2)).arg(byte(i + 3));
                ++paper.beeps;
                i += 4;
            } else if (paper.error.isEmpty()) {
                paper.error = QStringLiteral("unknown command ESC 0x%1 at byte %2")
                                  .arg(op, 2, 16, QLatin1Char('0'))
                                  .arg(i);
            }
        } else if (c == 0x1d && need(2)) {
            const uchar op = byte(i + 1);
            if (op == 'v' && need(8)) {
                if (byte(i + 2) != '0' || byte(i + 3) > 3) {
                    paper.error = QStringLiteral("GS v with a bad mode at byte %1").arg(i);
                    break;
                }
                const int widthBytes = byte(i + 4) | (byte(i + 5) << 8);
                const int rows = byte(i + 6) | (byte(i + 7) << 8);
                if (!need(8 + qsizetype(widthBytes) * rows))
                    break;
                paper.commands << QStringLiteral("raster %1x%2").arg(widthBytes).arg(rows);
                rasters.append({y, widthBytes, rows, i + 8});
                widest = std::max(widest, widthBytes * 8);
                y += rows;
                paper.rasterEnd = y;
                i += 8 + qsizetype(widthBytes) * rows;
            } else if (op == 'V' && need(3)) {
                const uchar m = byte(i + 2);
                if (m == 0 || m == 48 || m == 1 || m == 49) {
                    paper.commands << (m == 0 || m == 48 ? QStringLiteral("cut full")
                                                         : QStringLiteral("cut partial"));
                    i += 3;
                } else if ((m == 65 || m == 66) && need(4)) {
                    paper.commands << (m == 65 ? QStringLiteral("cut full")
                                               : QStringLiteral("cut partial"));
                    y += byte(i + 3);
                    i += 4;
                } else {
                    paper.error = QStringLiteral("GS V with a bad mode at byte %1").arg(i);
                    break;
                }
                paper.cutsAt.append(y);
            } else if (paper.error.isEmpty()) {
                paper.error = QStringLiteral("unknown command GS 0x%1 at byte %2")
                                  .arg(op, 2, 16, QLatin1Char('0'))
                                  .arg(i);
            }
        } else if (paper.error.isEmpty()) {
            paper.error = QStringLiteral("byte 0x%1 at %2 is no command")
                              .arg(c, 2, 16, QLatin1Char('0'))
                              .arg(i);
        }
    }
    paper.image = QImage(std::max(widest, 1), std::max(y, 1), QImage::Format_Grayscale8);
    paper.image.fill(255);
    for (const Raster& r : rasters) {
        for (int row = 0; row < r.rows; ++row) {
            uchar* line = paper.image.scanLine(r.y + row);
            const uchar* bits =
                reinterpret_cast<const uchar*>(bytes.constData()) + r.at + qsizetype(row) * r.widthBytes;
            for (int x = 0; x < r.widthBytes * 8; ++x) {
                if (bits[x >> 3] & (0x80 >> (x & 7)))
                    line[x] = 0;
            }
        }
    }
    return paper;
}

} // namespace kalvo::test
