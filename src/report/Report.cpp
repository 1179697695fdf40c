#include "report/Report.h"

#include "report/BandLayout.h"

#include "report/Dataset.h"
#include "report/Expressions.h"
#include "report/Render.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <limits>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kalvo::report {

struct Report::DefaultDevice
{
    QBuffer buffer;
    QPdfWriter writer{&buffer};
    DefaultDevice() { writer.setResolution(kPdfResolution); }
};

Report::Report() = default;
Report::~Report() = default;

void Report::clear()
{
    m_definition = ReportDefinition();
    m_fileName.clear();
    m_pages.clear();
}

Report::LoadResult Report::loadFromFile(const QString& path, bool raiseIfNotFound)
{
    clear();
    const QFileInfo info(path);
    QByteArray data;
    try {
        data = readTemplateFile(path);
    } catch (const ReportError& e) {
        if (e.kind() == ReportError::Kind::TemplateNotFound && !raiseIfNotFound)
            return LoadResult::NotFound;
        throw;
    }
    loadFromData(data, info.absoluteFilePath());
    return LoadResult::Loaded;
}

void Report::loadFromData(const QByteArray& data, const QString& fileName)
{
    clear();
    try {
        m_definition = readTemplate(data);
    } catch (const ReportError& e) {
        m_definition = ReportDefinition();
        throw ReportError(
            e.kind(),
            QStringLiteral("%1\nFile: %2").arg(e.message(), QDir::toNativeSeparators(fileName)),
            e.line(), e.column());
    }
    m_fileName = fileName;
}

namespace {

// Puts from in the place of to in one step: whoever opens to sees the old file or the new
// one, never a part.
bool replaceFile(const QString& from, const QString& to, QString* error)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = QStringLiteral("error %1").arg(GetLastError());
    return false;
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        // The new name in the folder survives a power cut as well.
        const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

} // namespace

void Report::saveToFile(const QString& path)
{
    // Refuses, listing them, the values the reader would refuse.
    const QByteArray data = writeTemplate(m_definition);

    // A link to the template stays a link: the file it names is the one replaced.
    const QFileInfo info(path);
    QString target = info.absoluteFilePath();
    if (info.isSymLink())
        target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    const QFileInfo targetInfo(target);
    const QString kept =
        targetInfo.exists() ? QStringLiteral(" The file as it was is kept.") : QString();
    const auto failed = [&](const QString& why) {
        return ReportError(ReportError::Kind::TemplateWriteFailed,
                           QStringLiteral("The report template %1 cannot be saved: %2.%3")
                               .arg(QDir::toNativeSeparators(path), why, kept));
    };
    if (targetInfo.isDir())
        throw failed(QStringLiteral("it is a directory"));

    // Written beside the old file, read back with the reader, and only then put in its place.
    QTemporaryFile temp(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!temp.open())
        throw failed(temp.errorString());
    if (temp.write(data) != data.size() || !temp.flush())
        throw failed(temp.errorString());
#ifdef Q_OS_UNIX
    if (::fsync(temp.handle()) != 0)
        throw failed(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    // The old file's permissions, or those of a file anybody on the machine may read (the
    // service may run as another user than the designer).
    const QFileDevice::Permissions permissions =
        targetInfo.exists() ? targetInfo.permissions()
                            : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther;
    temp.setPermissions(permissions);
    temp.close();

    const QString readBack = [&]() -> QString {
        try {
            const QByteArray written = readTemplateFile(temp.fileName());
            if (written != data)
                return QStringLiteral("the file written does not hold what was written");
            // What the reader makes of the file must save as the very same file: nothing
            // lost, nothing that the next load reads differently.
            if (writeTemplate(readTemplate(written)) != data)
                return QStringLiteral("the file written does not read back as it was saved");
            return {};
        } catch (const ReportError& e) {
            return QStringLiteral("the file written does not read back (%1)").arg(e.message());
        }
    }();
    if (!readBack.isEmpty())
        throw failed(readBack);

    QString error;
    if (!replaceFile(temp.fileName(), target, &error))
        throw failed(error);
    temp.setAutoRemove(false);
    m_fileName = info.absoluteFilePath();
}

void Report::setVariable(const QString& name, const QString& expression)
{
    report::setVariable(m_definition.variables, name, expression);
}

QString Report::variable(const QString& name) const
{
    const int i = findVariable(m_definition.variables, name);
    return i < 0 ? QString() : m_definition.variables[i].expression;
}

void Report::registerDataset(const QString& name, const Dataset* dataset)
{
    unregisterDataset(name);
    m_datasets.append({name, dataset});
}

void Report::unregisterDataset(const QString& name)
{
    m_datasets.removeIf(
        [&](const Registered& r) { return r.name.compare(name, Qt::CaseInsensitive) == 0; });
}

QString Report::jobTitle() const
{
    if (!m_definition.name.isEmpty())
        return m_definition.name;
    return QDir::toNativeSeparators(m_fileName);
}

QPaintDevice* Report::measureDevice()
{
    if (m_measureDevice)
        return m_measureDevice;
    if (!m_defaultDevice)
        m_defaultDevice = std::make_unique<DefaultDevice>();
    return &m_defaultDevice->writer;
}

namespace {

constexpr double kEpsilon = 1e-6;

struct CompiledObject
{
    const ReportObject* object = nullptr;
    struct Piece
    {
        QString literal;
        int expression = -1;
    };
    QList<Piece> pieces; // text objects
    QFont font;
    QImage image;
};

struct CompiledBand
{
    const Band* band = nullptr;
    QList<CompiledObject> objects;
    int condition = -1; // group header
    int dataset = -1;   // master data: index into the bound datasets, -1 for none
};

struct CompiledPage
{
    const Page* page = nullptr;
    QList<CompiledBand> titles, pageHeaders, groupHeaders, masters, groupFooters, summaries,
        pageFooters;
};

// One run of the bands over the data. Everything is compiled before the first page is laid
// out, so that a compile error leaves no page behind.
class Preparer
{
public:
    Preparer(const ReportDefinition& definition, ExpressionEngine& js, QPaintDevice* device,
             const QList<const Dataset*>& datasets)
        : m_js(js), m_device(device), m_datasets(datasets)
    {
        m_dpmm = device->logicalDpiY() / 25.4;
        for (const Page& page : definition.pages)
            m_pages.append(compilePage(page, definition));
    }

    bool usesTotalPages() const { return m_usesTotalPages; }

    // Appends pages to out. On an expression failure the page being built is closed and
    // kept, and the error goes on.
    void run(QList<PreparedPage>& out, int totalPages)
    {
        m_out = &out;
        m_totalPages = totalPages;
        m_pageNumber = 0;
        try {
            for (const CompiledPage& page : m_pages)
                runPage(page);
        } catch (const ReportError&) {
            if (m_current) {
                if (m_page->page->continuous)
                    closeContinuous();
            }
            m_current = nullptr;
            throw;
        }
    }

private:
    CompiledBand compileBand(const Band& band, const ReportDefinition& definition)
    {
        CompiledBand c;
        c.band = &band;
        if (band.kind == BandKind::GroupHeader) {
            QString condition = band.condition.trimmed();
            if (condition.startsWith(u'[') && condition.endsWith(u']'))
                condition = condition.mid(1, condition.size() - 2);
            if (condition.isEmpty())
                throw ReportError(
                    ReportError::Kind::ScriptError,
                    QStringLiteral("The group header %1 has no condition.").arg(band.name));
            c.condition = compileIn(condition, band.name);
        }
        if (band.kind == BandKind::MasterData && !band.dataset.isEmpty()) {
            for (qsizetype i = 0; i < definition.datasets.size(); ++i) {
                if (definition.datasets[i].compare(band.dataset, Qt::CaseInsensitive) == 0)
                    c.dataset = int(i);
            }
            if (c.dataset < 0)
                throw ReportError(ReportError::Kind::UnknownDataset,
                                  QStringLiteral("The band %1 runs over the dataset \"%2\", which "
                                                 "the report does not use.")
                                      .arg(band.name, band.dataset));
        }
        for (const ReportObject& object : band.objects) {
            CompiledObject o;
            o.object = &object;
            if (const auto* text = std::get_if<TextObject>(&object.content)) {
                o.font = toQFont(text->font);
                QList<TextSegment> segments;
                try {
                    segments = splitText(text->text);
                } catch (const ReportError& e) {
                    throw ReportError(e.kind(),
                                      QStringLiteral("%1: %2").arg(object.name, e.message()));
                }
                for (const TextSegment& s : segments) {
                    if (s.isExpression)
                        o.pieces.append({QString(), compileIn(s.text, object.name)});
                    else
                        o.pieces.append({s.text, -1});
                }
            } else if (const auto* picture = std::get_if<PictureObject>(&object.content)) {
                o.image = QImage::fromData(picture->data);
            }
            c.objects.append(o);
        }
        return c;
    }

    int compileIn(const QString& expression, const QString& where)
    {
        if (expression.contains(QStringLiteral("totalpages"), Qt::CaseInsensitive))
            m_usesTotalPages = true;
        try {
            return m_js.compile(expression);
        } catch (const ReportError& e) {
            throw ReportError(e.kind(), QStringLiteral("%1: %2").arg(where, e.message()));
        }
    }

    CompiledPage compilePage(const Page& page, const ReportDefinition& definition)
    {
        // The designer places the bands by the same arrangement (BandLayout.h).
        const BandArrangement a = arrangeBands(page);
        CompiledPage c;
        c.page = &page;
        const auto compileAll = [&](const QList<int>& bands, QList<CompiledBand>& into) {
            for (int band : bands)
                into.append(compileBand(page.bands[band], definition));
        };
        compileAll(a.titles, c.titles);
        compileAll(a.pageHeaders, c.pageHeaders);
        compileAll(a.groupHeaders, c.groupHeaders);
        compileAll(a.masters, c.masters);
        compileAll(a.groupFooters, c.groupFooters);
        compileAll(a.summaries, c.summaries);
        compileAll(a.pageFooters, c.pageFooters);
        return c;
    }

    // --- laying out -------------------------------------------------------------------

    double measureHeight(const CompiledObject& o, const TextObject& t, const QString& text) const
    {
        const double widthMm = qMax(0.0, o.object->geometry.width() - 2 * kTextPaddingMm);
        const TextBlock block(text, o.font, m_device, widthMm * m_dpmm, Qt::AlignLeft, t.wordWrap);
        return block.height() / m_dpmm;
    }

    // The values of a band's expressions, per object, per piece (empty for a literal).
    using BandValues = QList<QStringList>;

    // Evaluates the band's expressions, all of them; again: only those that run no script
    // (fields, built-ins such as [Page]), for a band laid out a second time on a new page.
    // An expression with script code runs once per band, so that a script's counters and
    // sums see each record once.
    void evaluateBand(const CompiledBand& band, BandValues& values, bool again)
    {
        if (!again)
            values = BandValues(band.objects.size());
        for (qsizetype i = 0; i < band.objects.size(); ++i) {
            const CompiledObject& o = band.objects[i];
            QStringList& v = values[i];
            if (!again)
                v.resize(o.pieces.size());
            for (qsizetype p = 0; p < o.pieces.size(); ++p) {
                const int expression = o.pieces[p].expression;
                if (expression < 0 || (again && !m_js.isPure(expression)))
                    continue;
                try {
                    v[p] = m_js.evaluateText(expression);
                } catch (const ReportError& e) {
                    throw ReportError(ReportError::Kind::ExpressionFailed,
                                      QStringLiteral("The report stopped at %1 in band %2%3: %4.")
                                          .arg(o.object->name, band.band->name,
                                               m_record >= 0
                                                   ? QStringLiteral(", record %1").arg(m_record + 1)
                                                   : QString(),
                                               e.message()));
                }
            }
        }
    }

    static QString textOf(const CompiledObject& o, const QStringList& values)
    {
        QString text;
        for (qsizetype p = 0; p < o.pieces.size(); ++p)
            text += o.pieces[p].expression < 0 ? o.pieces[p].literal : values.value(p);
        return text;
    }

    // Builds a band's items relative to its top; returns its height.
    double buildBand(const CompiledBand& band, QList<PreparedItem>& items)
    {
        BandValues values;
        evaluateBand(band, values, false);
        return layoutBand(band, values, items);
    }

    double layoutBand(const CompiledBand& band, const BandValues& values,
                      QList<PreparedItem>& items)
    {
        struct Placed
        {
            QRectF design;
            double grow = 0;
            double shift = 0;
        };
        const qsizetype n = band.objects.size();
        QList<QString> texts(n);
        QList<Placed> placed(n);
        for (qsizetype i = 0; i < n; ++i) {
            const CompiledObject& o = band.objects[i];
            placed[i].design = o.object->geometry;
            if (const auto* t = std::get_if<TextObject>(&o.object->content)) {
                texts[i] = textOf(o, values[i]);
                if (t->canGrow) {
                    const double h = measureHeight(o, *t, texts[i]);
                    placed[i].grow = qMax(0.0, h - o.object->geometry.height());
                }
            }
        }
        // An object that grows pushes down what lies below it and overlaps it sideways.
        QList<qsizetype> order(n);
        for (qsizetype i = 0; i < n; ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return placed[a].design.top() < placed[b].design.top();
        });
        for (qsizetype a = 0; a < n; ++a) {
            Placed& o = placed[order[a]];
            for (qsizetype b = 0; b < a; ++b) {
                const Placed& above = placed[order[b]];
                if (above.grow <= 0 && above.shift <= 0)
                    continue;
                const bool below = above.design.bottom() <= o.design.top() + kEpsilon;
                const bool overlaps = above.design.left() < o.design.right() - kEpsilon &&
                                      o.design.left() < above.design.right() - kEpsilon;
                if (below && overlaps)
                    o.shift = qMax(o.shift, above.shift + above.grow);
            }
        }
        double height = band.band->height;
        for (qsizetype i = 0; i < n; ++i) {
            const CompiledObject& o = band.objects[i];
            QRectF r = placed[i].design.translated(m_left, placed[i].shift);
            r.setHeight(r.height() + placed[i].grow);
            if (band.band->canGrow && (placed[i].grow > 0 || placed[i].shift > 0))
                height = qMax(height, r.bottom());
            appendObjectItems(*o.object, r, texts[i], o.image, items);
        }
        return height;
    }

    void place(const CompiledBand& band, QList<PreparedItem>& items, double height, double top)
    {
        for (PreparedItem& item : items) {
            item.rect.translate(0, top);
            m_current->items.append(std::move(item));
        }
        m_current->bands.append({band.band->name, band.band->kind, top, height});
    }

    void emitBand(const CompiledBand& band)
    {
        QList<PreparedItem> items;
        BandValues values;
        evaluateBand(band, values, false);
        double height = layoutBand(band, values, items);
        const Page& page = *m_page->page;
        if (!page.continuous && m_y + height > m_bottomLimit + kEpsilon &&
            m_y > m_contentTop + kEpsilon) {
            finishPage();
            startPage(false);
            // Laid out again on its new page, so that [Page] and the like say where it
            // landed; what ran script code keeps the value it had.
            evaluateBand(band, values, true);
            items.clear();
            height = layoutBand(band, values, items);
        }
        place(band, items, height, m_y);
        m_y += height;
    }

    void startPage(bool first)
    {
        const Page& page = *m_page->page;
        m_out->append(PreparedPage());
        m_current = &m_out->last();
        m_current->sizeMm = QSizeF(page.width, page.continuous ? 0.0 : page.height);
        ++m_pageNumber;
        m_js.setPageNumbers(m_pageNumber, m_totalPages);
        m_y = page.margins.top;
        double footer = 0;
        for (const CompiledBand& b : m_page->pageFooters)
            footer += b.band->height;
        m_bottomLimit = page.continuous ? std::numeric_limits<double>::infinity()
                                        : pageFooterTop(page, footer);
        if (first) {
            for (const CompiledBand& b : m_page->titles)
                emitFixed(b);
        }
        for (const CompiledBand& b : m_page->pageHeaders)
            emitFixed(b);
        m_contentTop = m_y;
    }

    // A band that belongs to this page whatever its height (title, headers, footers).
    void emitFixed(const CompiledBand& band)
    {
        QList<PreparedItem> items;
        const double height = buildBand(band, items);
        place(band, items, height, m_y);
        m_y += height;
    }

    void finishPage()
    {
        const Page& page = *m_page->page;
        if (page.continuous) {
            for (const CompiledBand& b : m_page->pageFooters)
                emitFixed(b);
            closeContinuous();
        } else {
            QList<QList<PreparedItem>> built;
            QList<double> heights;
            double total = 0;
            for (const CompiledBand& b : m_page->pageFooters) {
                built.append(QList<PreparedItem>());
                heights.append(buildBand(b, built.last()));
                total += heights.last();
            }
            double top = pageFooterTop(page, total);
            for (qsizetype i = 0; i < built.size(); ++i) {
                place(m_page->pageFooters[i], built[i], heights[i], top);
                top += heights[i];
            }
        }
        m_current = nullptr;
    }

    void closeContinuous() { m_current->sizeMm.setHeight(m_y + m_page->page->margins.bottom); }

    void runPage(const CompiledPage& page)
    {
        m_page = &page;
        m_left = page.page->margins.left;
        m_record = -1;
        for (int d = 0; d < m_datasets.size(); ++d)
            m_js.setRow(d, 0);
        m_js.setLine(0);
        startPage(true);
        bool firstMaster = true;
        for (const CompiledBand& master : page.masters) {
            runMaster(master, firstMaster ? page.groupHeaders : QList<CompiledBand>(),
                      firstMaster ? page.groupFooters : QList<CompiledBand>());
            firstMaster = false;
        }
        m_record = -1;
        for (const CompiledBand& b : page.summaries)
            emitBand(b);
        finishPage();
    }

    void runMaster(const CompiledBand& master, const QList<CompiledBand>& headers,
                   const QList<CompiledBand>& footers)
    {
        if (master.dataset < 0) {
            m_js.setLine(1);
            emitBand(master);
            return;
        }
        const int d = master.dataset;
        const int rows = m_datasets[d]->rowCount();
        const qsizetype levels = headers.size();
        // Footers sit below the data, the innermost first: footer i closes header
        // (levels - 1 - i).
        auto footerOf = [&](qsizetype level) -> const CompiledBand* {
            const qsizetype i = levels - 1 - level;
            return i >= 0 && i < footers.size() ? &footers[i] : nullptr;
        };
        auto closeGroups = [&](qsizetype from) {
            for (qsizetype k = levels - 1; k >= from; --k) {
                if (const CompiledBand* f = footerOf(k))
                    emitBand(*f);
            }
        };
        QList<QJSValue> last(levels);
        int line = 0;
        for (int r = 0; r < rows; ++r) {
            m_record = r;
            m_js.setRow(d, r);
            m_js.setLine(line + 1);
            QList<QJSValue> values(levels);
            qsizetype changed = r == 0 ? 0 : levels;
            for (qsizetype k = 0; k < levels; ++k) {
                try {
                    values[k] = m_js.evaluate(headers[k].condition);
                } catch (const ReportError& e) {
                    throw ReportError(
                        ReportError::Kind::ExpressionFailed,
                        QStringLiteral("The report stopped at the condition of %1, "
                                       "record %2: %3.")
                            .arg(headers[k].band->name, QString::number(r + 1), e.message()));
                }
                if (changed == levels && !ExpressionEngine::sameValue(values[k], last[k]))
                    changed = k;
            }
            if (r > 0 && changed < levels) {
                // The footers of the closing groups still see that group's last record.
                m_record = r - 1;
                m_js.setRow(d, r - 1);
                m_js.setLine(line);
                closeGroups(changed);
                m_record = r;
                m_js.setRow(d, r);
            }
            if (changed < levels) {
                line = 0;
                m_js.setLine(1);
                for (qsizetype k = changed; k < levels; ++k)
                    emitBand(headers[k]);
            }
            last = values;
            m_js.setLine(++line);
            emitBand(master);
        }
        if (rows > 0)
            closeGroups(0);
        m_record = -1;
    }

    ExpressionEngine& m_js;
    QPaintDevice* m_device;
    QList<const Dataset*> m_datasets;
    double m_dpmm = 1;
    QList<CompiledPage> m_pages;
    bool m_usesTotalPages = false;

    QList<PreparedPage>* m_out = nullptr;
    const CompiledPage* m_page = nullptr;
    PreparedPage* m_current = nullptr;
    int m_totalPages = 0;
    int m_pageNumber = 0;
    int m_record = -1;
    double m_y = 0;
    double m_left = 0;
    double m_bottomLimit = 0;
    double m_contentTop = 0;
};

} // namespace

void Report::prepare()
{
    m_pages.clear();
    // The preparation works on its own copy (implicitly shared, so cheap): whatever edits
    // the model meanwhile, such as a designer opened on this report, cannot pull it away.
    const ReportDefinition definition = m_definition;

    QList<ExpressionEngine::DatasetBinding> bindings;
    QList<const Dataset*> datasets;
    for (const QString& name : definition.datasets) {
        const Dataset* found = nullptr;
        for (const Registered& r : m_datasets) {
            if (r.name.compare(name, Qt::CaseInsensitive) == 0)
                found = r.dataset;
        }
        if (!found)
            throw ReportError(ReportError::Kind::UnknownDataset,
                              QStringLiteral("The report uses the dataset \"%1\", which does not "
                                             "exist. No page was prepared.")
                                  .arg(name));
        bindings.append({name, found});
        datasets.append(found);
    }

    // Each pass starts from a fresh script engine: the script runs again, so that its
    // counters print on the second pass what a reader expects, not what the first pass left.
    // Both passes draw on one time budget: each engine carries on from what the one before
    // it spent, so that a stop names the whole budget and no rounding is lost between them.
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    std::chrono::steady_clock::duration spent{};
    bool usesTotalPages = false;
    auto runPass = [&](int totalPages) {
        ExpressionEngine js(m_budget, spent);
        js.setNow(now);
        const auto account = qScopeGuard([&] { spent = js.timeSpent(); });
        js.setup(bindings, definition.variables, definition.script);
        Preparer preparer(definition, js, measureDevice(), datasets);

        // A variable or a script function may ask for the total as well as a text object.
        const auto asksForTotal = [](const QString& code) {
            return code.contains(QStringLiteral("totalpages"), Qt::CaseInsensitive);
        };
        usesTotalPages = preparer.usesTotalPages() || asksForTotal(definition.script);
        for (const Variable& variable : definition.variables)
            usesTotalPages = usesTotalPages || asksForTotal(variable.expression);
        preparer.run(m_pages, totalPages);
    };

    runPass(0);
    if (usesTotalPages) {
        // Page numbers "of N" need N: a second run knows it.
        const int total = int(m_pages.size());
        m_pages.clear();
        runPass(total);
    }
}

} // namespace kalvo::report
