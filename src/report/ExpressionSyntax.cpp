/*
 * Turns the expression text of templates into JavaScript source and cuts text objects into literal
 * and expression pieces. splitText() finds the bracketed expressions; translateExpression() walks
 * one expression once, left to right, copying what JavaScript understands and rewriting
 * single-quoted texts and known names. The translator carries a little state from token to token,
 * so that a name after a dot is looked up among the fields of the dataset before it. Malformed
 * input ends in syntaxError(), which throws, so callers get a whole result or an exception.
 */
#include "report/ExpressionSyntax.h"

#include "report/ReportError.h"

#include <algorithm>

namespace kalvo::report {

namespace {

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'$';
}
bool isIdentPart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

// Position of a name without regard to letter case, or -1. Of names that differ by case alone the
// first wins.
int indexOf(const QStringList& list, QStringView name)
{
    for (int i = 0; i < list.size(); ++i) {
        if (QStringView(list[i]).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The built-in an identifier names, in its canonical spelling; empty for none.
QString builtinNamed(QStringView ident)
{
    QString builtin;
    for (const char16_t* b : kBuiltins) {
        if (QStringView(b).compare(ident, Qt::CaseInsensitive) == 0)
            builtin = QString::fromUtf16(b);
    }
    return builtin;
}

// Where the "]" is that closes the "[" at open, or n when none does. Brackets nest (an
// expression may index an array), and quotes hide brackets.
qsizetype closingBracket(const QString& text, qsizetype open)
{
    // For "[a[0]]" with open at 0 the depth goes 1, 2, 1, 0 and the result is 5. A backslash
    // inside double quotes at the very end skips past the text, so the result can be n + 1 and
    // callers must test for >= n, not == n.
    const qsizetype n = text.size();
    qsizetype j = open + 1;
    int depth = 1;
    QChar quote;
    while (j < n) {
        const QChar c = text[j];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if (c == u'\\' && quote == u'"')
                ++j;
        } else if (c == u'\'' || c == u'"') {
            // A doubled quote inside single quotes needs no case of its own: it closes the text
            // and opens it again at once.
            quote = c;
        } else if (c == u'[') {
            ++depth;
        } else if (c == u']' && --depth == 0) {
            break;
        }
        ++j;
    }
    return j;
}

// One pass over an expression, token by token, writing its JavaScript form. Each kind of
// token has its step; the state between them is what a name after a "." needs to know.
class Translator
{
public:
    Translator(const QString& expression, const NameTable& names)
        : m_e(expression), m_names(names), m_n(expression.size())
    {
        m_out.reserve(m_n + 16);
    }

    QString run()
    {
        // Each step must move m_i forward, or the loop never ends. Spaces are copied without
        // forgetting the token before them, so "Order . qty" still finds the field of a dataset
        // Order.
        while (m_i < m_n) {
            const QChar c = m_e[m_i];
            if (c == u'\'')
                singleQuotedText();
            else if (c == u'"' || c == u'`')
                javaScriptText(c);
            else if (c == u'/' && m_i + 1 < m_n && (m_e[m_i + 1] == u'/' || m_e[m_i + 1] == u'*'))
                comment();
            else if (c.isDigit())
                number();
            else if (isIdentStart(c))
                identifier();
            else if (c == u'.')
                dot();
            else if (c.isSpace())
                copy(1);
            else
                punctuation();
        }
        return m_out;
    }

private:
    // A text literal as templates write it: a quote inside is doubled.
    void singleQuotedText()
    {
        // Collects the value with its doubled quotes undone, then writes it as a JavaScript
        // string: 'it''s' becomes "it's".
        QString literal;
        ++m_i;
        bool closed = false;
        while (m_i < m_n) {
            if (m_e[m_i] == u'\'') {
                if (m_i + 1 < m_n && m_e[m_i + 1] == u'\'') {
                    literal += u'\'';
                    m_i += 2;
                    continue;
                }
                ++m_i;
                closed = true;
                break;
            }
            literal += m_e[m_i++];
        }
        if (!closed)
            syntaxError(m_e, QStringLiteral("a text in single quotes is never closed"));
        m_out += jsString(literal);
        forgetPrevious();
    }

    // A JavaScript string or template literal, taken as it is.
    void javaScriptText(QChar quote)
    {
        const qsizetype start = m_i++;
        bool closed = false;
        while (m_i < m_n) {
            // The escaped character is skipped with its backslash, so \" does not end the text.
            if (m_e[m_i] == u'\\') {
                m_i += 2;
                continue;
            }
            if (m_e[m_i++] == quote) {
                closed = true;
                break;
            }
        }
        if (!closed)
            syntaxError(m_e, QStringLiteral("a text in double quotes is never closed"));
        m_out += m_e.mid(start, std::min(m_i, m_n) - start);
        forgetPrevious();
    }

    // A // or /* */ comment, taken as it is; what came before it still counts.
    void comment()
    {
        const bool line = m_e[m_i + 1] == u'/';
        const qsizetype end =
            line ? m_e.indexOf(u'\n', m_i) : m_e.indexOf(QStringLiteral("*/"), m_i + 2);
        const qsizetype stop = end < 0 ? m_n : (line ? end : end + 2);
        m_out += m_e.mid(m_i, stop - m_i);
        m_i = stop;
    }

    void number()
    {
        const qsizetype start = m_i;
        // Letters and dots belong to the number, so 0x1F, 1e5 and 2.50 stay whole and their
        // letters are not looked up as names.
        while (m_i < m_n && (isIdentPart(m_e[m_i]) || m_e[m_i] == u'.'))
            ++m_i;
        m_out += m_e.mid(start, m_i - start);
        forgetPrevious();
    }

    void identifier()
    {
        const qsizetype start = m_i;
        while (m_i < m_n && isIdentPart(m_e[m_i]))
            ++m_i;
        const QString ident = m_e.mid(start, m_i - start);
        if (m_afterDot)
            member(ident);
        else
            name(ident);
        // Set after name() has run, because name() reads the identifier before this one to
        // recognise "new Date".
        m_lastIdent = ident;
    }

    // A name after a ".": a dataset's field in the field's own spelling, else as written.
    void member(const QString& ident)
    {
        if (m_datasetBeforeDot >= 0) {
            const QStringList& fields = m_names.fields.value(m_datasetBeforeDot);
            const int f = indexOf(fields, ident);
            // JavaScript reads a missing property as undefined without complaint, so an unknown
            // field is refused here.
            if (f < 0)
                syntaxError(m_e, QStringLiteral("the dataset %1 has no field \"%2\"")
                                     .arg(m_names.datasets[m_datasetBeforeDot], ident));
            m_out += fields[f];
        } else {
            m_out += ident;
        }
        m_afterDot = false;
        m_datasetBeforeDot = -1;
        m_lastDataset = -1;
    }

    // A name of its own: a variable, a dataset, a built-in ("Page#" too), or JavaScript's.
    void name(const QString& ident)
    {
        m_lastDataset = -1;
        // Variables come before datasets and datasets before built-ins when names clash. A #
        // directly after the name passes over the first two, so Page# means the built-in even
        // where a variable is called Page.
        const bool hash = m_i < m_n && m_e[m_i] == u'#';
        const QChar next = hash ? QChar() : nextNonSpace();
        const bool called = next == u'(';
        if (const int v = indexOf(m_names.variables, ident); v >= 0 && !hash) {
            m_out += QStringLiteral("__v[%1]()").arg(v);
        } else if (const int d = indexOf(m_names.datasets, ident); d >= 0 && !hash) {
            m_out += QStringLiteral("__d[%1]").arg(d);
            m_lastDataset = d;
        } else {
            const QString builtin = builtinNamed(ident);
            // "Date" alone is today's date; Date(...), new Date and Date.now() stay
            // JavaScript's.
            const bool jsDate =
                builtin == u"Date" && (called || next == u'.' || m_lastIdent == u"new");
            if (!builtin.isEmpty() && !called && !jsDate) {
                // The canonical spelling is written, so PAGE gives __k.Page, and the # is dropped
                // because it would be a syntax error in JavaScript.
                m_out += QStringLiteral("__k.") + builtin;
                if (hash)
                    ++m_i;
            } else {
                m_out += ident;
            }
        }
    }

    void dot()
    {
        // The dataset is handed over from the token before the dot; -1 means the next name is an
        // ordinary member and is not checked.
        m_afterDot = true;
        m_datasetBeforeDot = m_lastDataset;
        copy(1);
    }

    void punctuation()
    {
        copy(1);
        forgetPrevious();
    }

    void copy(qsizetype count)
    {
        m_out += m_e.mid(m_i, count);
        m_i += count;
    }

    QChar nextNonSpace() const
    {
        qsizetype from = m_i;
        while (from < m_n && m_e[from].isSpace())
            ++from;
        return from < m_n ? m_e[from] : QChar();
    }

    // The token just written was no name: a "." after it reaches no field.
    void forgetPrevious()
    {
        m_afterDot = false;
        m_lastDataset = -1;
        m_lastIdent.clear();
    }

    // References to the caller's objects: they must outlive the translator, which lives for one
    // call of translateExpression().
    const QString& m_e;
    const NameTable& m_names;
    const qsizetype m_n;
    qsizetype m_i = 0;
    QString m_out;
    bool m_afterDot = false;
    int m_datasetBeforeDot = -1; // the dataset whose "." we just passed
    int m_lastDataset = -1;      // the token just written was this dataset
    QString m_lastIdent;
};

} // namespace

void syntaxError(const QString& expression, const QString& what)
{
    throw ReportError(
        ReportError::Kind::ScriptError,
        QStringLiteral("The expression \"%1\" is not valid: %2.").arg(expression, what));
}

QString jsString(const QString& s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += u'"';
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

bool isIdentifier(const QString& s)
{
    if (s.isEmpty() || !isIdentStart(s[0]))
        return false;
    return std::all_of(s.begin(), s.end(), isIdentPart);
}

QString textLiteral(const QString& text)
{
    // singleQuotedText() undoes the doubling when the literal is translated.
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QList<TextSegment> splitText(const QString& text)
{
    // "Qty [n] pcs" gives the literal "Qty ", the expression "n" and the literal " pcs". A "]"
    // outside brackets is plain text, and an empty text gives an empty list.
    QList<TextSegment> segments;
    QString literal;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] != u'[') {
            literal += text[i++];
            continue;
        }
        const qsizetype j = closingBracket(text, i);
        if (j >= n)
            syntaxError(text, QStringLiteral("a \"[\" at position %1 is never closed").arg(i + 1));
        if (!literal.isEmpty()) {
            segments.append({false, literal});
            literal.clear();
        }
        segments.append({true, text.mid(i + 1, j - i - 1)});
        i = j + 1;
    }
    if (!literal.isEmpty())
        segments.append({false, literal});
    return segments;
}

QString translateExpression(const QString& e, const NameTable& names)
{
    return Translator(e, names).run();
}

} // namespace kalvo::report
