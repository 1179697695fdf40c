#pragma once

#include "report/TemplateBounds.h"
#include "report/print/PrintOptions.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <variant>

namespace kalvo::report {

// The report model: plain values, no widgets, no engine state. Lengths are millimetres, font
// sizes points. The template file stores exactly these values, and the designer edits them.

struct FontSpec
{
    // "Arial" is what a new text object gets; on Linux fontconfig maps it to Liberation Sans,
    // which has Arial's metrics.
    QString family = QStringLiteral("Arial");
    double pointSize = 10.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

struct Frame
{
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    double width = 0.2; // mm
    QColor color = Qt::black;

    bool any() const { return left || top || right || bottom; }
    friend bool operator==(const Frame&, const Frame&) = default;
};

enum class HAlign { Left, Center, Right, Justify };
enum class VAlign { Top, Center, Bottom };

// Text with embedded expressions in square brackets: "Qty [OrderItem.quantity]".
struct TextObject
{
    QString text;
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    bool canGrow = false;
    QColor color = Qt::black;
    Frame frame;

    friend bool operator==(const TextObject&, const TextObject&) = default;
};

// A straight line from the top-left to the bottom-right corner of the object's rectangle;
// a height of 0 gives a horizontal line, a width of 0 a vertical one.
struct LineObject
{
    double lineWidth = 0.2; // mm
    QColor color = Qt::black;

    friend bool operator==(const LineObject&, const LineObject&) = default;
};

struct RectObject
{
    double lineWidth = 0.2; // mm; 0 draws no outline
    QColor color = Qt::black;
    QColor fill; // invalid: not filled

    friend bool operator==(const RectObject&, const RectObject&) = default;
};

// The picture travels inside the template (the encoded file as it was given: JPEG, PNG, ...),
// so that a template is one self-contained file.
struct PictureObject
{
    QByteArray data;
    bool keepAspectRatio = true;

    friend bool operator==(const PictureObject&, const PictureObject&) = default;
};

struct ReportObject
{
    QString name;
    QRectF geometry; // mm, relative to the band's top-left corner (inside the page margins)
    std::variant<TextObject, LineObject, RectObject, PictureObject> content;

    friend bool operator==(const ReportObject&, const ReportObject&) = default;
};

enum class BandKind {
    ReportTitle,
    PageHeader,
    GroupHeader,
    MasterData,
    GroupFooter,
    ReportSummary,
    PageFooter
};

struct Band
{
    BandKind kind = BandKind::MasterData;
    QString name;
    double height = 5.0; // mm
    bool canGrow = false;
    // GroupHeader: the expression whose change starts a new group (no brackets needed).
    QString condition;
    // MasterData: the dataset it runs over, by the name the report lists it under.
    QString dataset;
    QList<ReportObject> objects;

    friend bool operator==(const Band&, const Band&) = default;
};

enum class Orientation { Portrait, Landscape };

struct Margins
{
    double left = 10.0;
    double top = 10.0;
    double right = 10.0;
    double bottom = 10.0;

    friend bool operator==(const Margins&, const Margins&) = default;
};

struct Page
{
    QString name;
    // A paper name such as "A4" or "Letter", or "Custom". Width and height below are what
    // counts; they are the page as it lies, orientation already applied.
    QString paper = QStringLiteral("A4");
    Orientation orientation = Orientation::Portrait;
    double width = 210.0;
    // Ignored for a continuous page: a roll's page is as long as its content.
    double height = 297.0;
    bool continuous = false;
    Margins margins;
    QList<Band> bands;

    friend bool operator==(const Page&, const Page&) = default;
};

struct Variable
{
    QString name;
    // An expression; text holding a line break is taken as it stands.
    QString expression;

    friend bool operator==(const Variable&, const Variable&) = default;
};

struct ReportDefinition
{
    QString name;
    PrintOptions printOptions;
    QStringList datasets; // the dataset names the report uses, as registered
    QList<Variable> variables;
    QString script;
    QList<Page> pages;

    friend bool operator==(const ReportDefinition&, const ReportDefinition&) = default;
};

// What a report begun new gets: A4 portrait with 10 mm margins.
Page newDefaultPage(const QString& name = QStringLiteral("Page1"));
// What a text object placed new gets: Arial 10 pt, black, left aligned, wrapped.
TextObject newDefaultText(const QString& text = {});

// A value of a report that a template cannot hold (see TemplateBounds.h): the writer refuses
// to save a report with any, and the reader refuses a file with any. Said in the operator's
// words, for the designer to show beside the property.
struct Violation
{
    // Where it is: indices into pages, the page's bands and the band's objects; -1 where the
    // value belongs to something higher up (the report itself, a page, a band).
    int page = -1;
    int band = -1;
    int object = -1;
    // The property, by the model's member names ("font.pointSize", "geometry.width",
    // "margins.left", "printOptions.copies", "variables", "name", ...), for the designer.
    QString property;
    // Operator words: what holds it ("Text \"Qty\" in band \"Line\" on page \"Page1\""),
    // what is wrong with it ("font size 0.5 pt") and what is allowed ("1 to 500 pt").
    QString subject;
    QString problem;
    QString allowed;

    // One sentence of all three: 'Text "Qty" in band "Line" on page "Page1": font size
    // 0.5 pt; allowed: 1 to 500 pt.'
    QString message() const;

    friend bool operator==(const Violation&, const Violation&) = default;
};

// Every value of the report that a template cannot hold, in the order the template holds
// them; empty when the report can be saved. (A report whose file as a whole would be larger
// than bounds::kMaxTemplateFileBytes is refused by the writer, which alone knows the size.)
QList<Violation> templateViolations(const ReportDefinition& report);

// False for text that XML cannot carry, not even escaped: most control characters, lone
// surrogates, U+FFFE and U+FFFF.
bool templateCanHoldText(const QString& text);

QString bandKindName(BandKind kind);
bool bandKindFromName(const QString& name, BandKind* kind);

// Variables compare their names without regard to letter case.
int findVariable(const QList<Variable>& variables, const QString& name);
void setVariable(QList<Variable>& variables, const QString& name, const QString& expression);

} // namespace kalvo::report
