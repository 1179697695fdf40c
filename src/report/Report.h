#pragma once

#include "report/Model.h"
#include "report/Prepared.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QPaintDevice;

namespace kalvo::report {

class Dataset;

// One report object: the loaded template, the datasets it may read, and the pages prepared
// from it last. The dispatch cycle, the designer and the tests each drive one of these.
class Report
{
public:
    enum class LoadResult { Loaded, NotFound };

    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Replaces the whole content with the file's: earlier pages, datasets, variables and
    // prepared pages are gone, and the print options are back at their defaults before the
    // file's own values are read. A missing file leaves the report empty and raises nothing.
    // An unreadable or damaged file leaves it empty too and raises ReportError (a damaged
    // one with line and column), so that half a template is never printed. With
    // raiseIfNotFound a missing file raises ReportError(TemplateNotFound) instead (the
    // designer's Open command wants to say so).
    LoadResult loadFromFile(const QString& path, bool raiseIfNotFound = false);
    // The same for a template already read: parses data (nothing is prepared or decoded) and
    // makes fileName the report's file name. Raises ReportError(TemplateDamaged) and leaves
    // the report empty.
    void loadFromData(const QByteArray& data, const QString& fileName);
    // Writes the template (atomically: the old file stays until the new one is complete) and
    // makes path the report's file name. Raises ReportError(TemplateWriteFailed).
    void saveToFile(const QString& path);
    // Empty report, default print options, no file name, no prepared pages.
    void clear();

    ReportDefinition& definition() { return m_definition; }
    const ReportDefinition& definition() const { return m_definition; }
    void setDefinition(const ReportDefinition& definition) { m_definition = definition; }
    PrintOptions& printOptions() { return m_definition.printOptions; }
    const PrintOptions& printOptions() const { return m_definition.printOptions; }

    // The template file last loaded or saved; empty for a report begun new.
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }

    // Adds the variable, or replaces the value of the one whose name matches in any case.
    void setVariable(const QString& name, const QString& expression);
    // The expression text of a variable; empty when there is none.
    QString variable(const QString& name) const;

    // Makes a dataset available under a name (letter case ignored when the report looks it
    // up). The report does not own it; it must live while the report prepares.
    void registerDataset(const QString& name, const Dataset* dataset);
    void unregisterDataset(const QString& name);

    // Time all JavaScript of one prepare() may take together: the report script, every
    // expression of every page, and both passes when [TotalPages] needs two. Each
    // evaluation may run for what is left; once it is spent, prepare() raises
    // ReportError(ScriptError or ExpressionFailed) saying the scripts were stopped.
    void setScriptTimeBudget(std::chrono::milliseconds budget) { m_budget = budget; }
    // The device whose font metrics can-grow text is measured with; by default a PDF device
    // at the resolution exportPdf() writes. Not owned.
    void setMeasureDevice(QPaintDevice* device) { m_measureDevice = device; }
    // Where the built-in Date and Time come from.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Drops the pages of the last preparation and builds new ones. Raises ReportError:
    // UnknownDataset or ScriptError with no page prepared; ExpressionFailed with the pages
    // built up to the failure kept.
    void prepare();
    const QList<PreparedPage>& preparedPages() const { return m_pages; }
    // Pages prepared elsewhere (by the render worker) for this report's template.
    void setPreparedPages(QList<PreparedPage> pages) { m_pages = std::move(pages); }

    // The print job's title: the report's name, or the template's full path without one.
    QString jobTitle() const;

private:
    struct Registered
    {
        QString name;
        const Dataset* dataset;
    };
    QPaintDevice* measureDevice();

    ReportDefinition m_definition;
    QString m_fileName;
    QList<Registered> m_datasets;
    QList<PreparedPage> m_pages;
    std::chrono::milliseconds m_budget{2000};
    QPaintDevice* m_measureDevice = nullptr;
    struct DefaultDevice;
    std::unique_ptr<DefaultDevice> m_defaultDevice;
    std::function<QDateTime()> m_clock;
};

} // namespace kalvo::report
