#include "report/Model.h"

#include <array>

namespace kalvo::report {

namespace {
struct KindName
{
    BandKind kind;
    const char16_t* name;
};
constexpr std::array<KindName, 7> kKindNames{{
    {BandKind::ReportTitle, u"reportTitle"},
    {BandKind::PageHeader, u"pageHeader"},
    {BandKind::GroupHeader, u"groupHeader"},
    {BandKind::MasterData, u"masterData"},
    {BandKind::GroupFooter, u"groupFooter"},
    {BandKind::ReportSummary, u"reportSummary"},
    {BandKind::PageFooter, u"pageFooter"},
}};
} // namespace

Page newDefaultPage(const QString& name)
{
    Page page;
    page.name = name;
    return page;
}

TextObject newDefaultText(const QString& text)
{
    TextObject t;
    t.text = text;
    return t;
}

QString bandKindName(BandKind kind)
{
    for (const auto& k : kKindNames) {
        if (k.kind == kind)
            return QString::fromUtf16(k.name);
    }
    return {};
}

bool bandKindFromName(const QString& name, BandKind* kind)
{
    for (const auto& k : kKindNames) {
        if (name == QString::fromUtf16(k.name)) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

int findVariable(const QList<Variable>& variables, const QString& name)
{
    for (int i = 0; i < variables.size(); ++i) {
        if (variables[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void setVariable(QList<Variable>& variables, const QString& name, const QString& expression)
{
    const int i = findVariable(variables, name);
    if (i >= 0)
        variables[i].expression = expression;
    else
        variables.append({name, expression});
}

} // namespace kalvo::report
