/*
 * Turns a template and constant files into one style sheet at a given scale and hands out the
 * result, whole or by selector. setStyleSheets stores the inputs and compiles at once; styleSheet
 * and styleSheetOf then read the text it left, so it has to run before them. A failed compile is
 * logged and leaves an empty text.
 */
#include <qcontrols/stylesheetmanager.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>
#include <qutils/stylesheetsparser.h>

#include <exception>

namespace qcontrols {

void CStyleSheetManager::setStyleSheets(const QStringList& definitions, const QString& templatePath, double scale)
{
    m_definitions = definitions;
    m_template = templatePath;
    m_scale = scale;
    // Stays set when the compile fails, so styleSheet then returns the cleared text like any other
    // result.
    m_set = true;
    compile();
}

void CStyleSheetManager::compile()
{
    // A bad sheet must never stop the program: it runs unstyled instead.
    try {
        qutils::CStyleSheetsParser constants;
        for (const QString& path : qAsConst(m_definitions))
            constants.addConstants(qutils::CStyleSheetsParser::readConstants(path));
        m_compiled = qutils::CStyleSheetsParser::parse(constants, m_template, m_scale);
    } catch (const qutils::CException& e) {
        QUTILS_LOG(qutils::LevelError) << "Style sheet not compiled: " << e.message();
        m_compiled.clear();
    } catch (const std::exception& e) {
        QUTILS_LOG(qutils::LevelError) << "Style sheet not compiled: " << e.what();
        m_compiled.clear();
    } catch (...) {
        QUTILS_LOG(qutils::LevelError) << "Style sheet not compiled";
        m_compiled.clear();
    }
}

QString CStyleSheetManager::styleSheet() const
{
    if (!m_set) {
        QUTILS_EMPTY_LINE();
        return QString();
    }
    return m_compiled;
}

QString CStyleSheetManager::scaleStyleSheet(const QString& fragment) const
{
    return qutils::CStyleSheetsParser::scalePixels(fragment, m_scale);
}

int CStyleSheetManager::scalePixels(int designPixels) const
{
    return qRound(designPixels * m_scale);
}

QString CStyleSheetManager::styleSheetOf(const QString& selector) const
{
    if (!m_set)
        QUTILS_EMPTY_LINE();
    if (!m_compiled.contains(selector))
        QUTILS_EMPTY_LINE();
    QString result;
    // An empty string matches at any position, so the loop would copy the sheet rule by rule.
    if (selector.isEmpty())
        return result;
    int from = 0;
    // Each pass copies from the match to the next closing brace and goes on after it, joining
    // several rules with two spaces. The match is plain text: "#a" is also found in "#ab { }".
    for (;;) {
        const int start = m_compiled.indexOf(selector, from);
        if (start < 0)
            break;
        const int end = m_compiled.indexOf(QLatin1Char('}'), start);
        if (end < 0)
            break;
        result += m_compiled.midRef(start, end - start + 1);
        result += QStringLiteral("  ");
        from = end + 1;
    }
    return result;
}

} // namespace qcontrols
