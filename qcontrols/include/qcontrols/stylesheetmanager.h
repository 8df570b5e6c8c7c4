#pragma once
// The keeper of the application's style sheet: compiles the sheet (named constants substituted,
// rpx lengths scaled to pixels) and hands it to whoever styles a window; also scales style
// fragments that widgets add at run time.
#include <qutils/singleton.h>

#include <QString>
#include <QStringList>

namespace qcontrols {

class CStyleSheetManager : public qutils::CSingleton<CStyleSheetManager>
{
public:
    // Keeps the three values and compiles at once. A definitions file or template that cannot be
    // read or compiled is logged and leaves an empty sheet: the program then runs unstyled.
    void setStyleSheets(const QStringList& definitions, const QString& templatePath, double scale);

    // The compiled sheet; empty, with a debug line, before setStyleSheets.
    QString styleSheet() const;
    // The fragment with its rpx lengths scaled by the current scale (1.0 before setStyleSheets).
    QString scaleStyleSheet(const QString& fragment) const;
    double scale() const { return m_scale; }
    // A length of the design, in pixels at the current scale (to the nearest whole pixel).
    int scalePixels(int designPixels) const;
    // Every rule block of the compiled sheet that begins at the selector, each followed by two
    // spaces.
    QString styleSheetOf(const QString& selector) const;

private:
    friend class qutils::CSingleton<CStyleSheetManager>;
    CStyleSheetManager() = default;

    void compile();

    QStringList m_definitions;
    QString m_template;
    QString m_compiled;
    bool m_set = false;
    double m_scale = 1.0;
};

} // namespace qcontrols
