#include "testfiles.h"

#include <qutils/debuglog.h>

namespace testsupport {

LogCapture::LogCapture()
    : m_file(m_dir.filePath(QStringLiteral("capture.log"))),
      m_previousFile(qutils::CDebugLog::instance()->logFile()),
      m_previousLevel(qutils::CDebugLog::instance()->level())
{
    qutils::CDebugLog::instance()->setLogFile(m_file, true);
    qutils::CDebugLog::instance()->setLevel(qutils::LevelDebug);
}

LogCapture::~LogCapture()
{
    qutils::CDebugLog::instance()->setLogFile(m_previousFile, true);
    qutils::CDebugLog::instance()->setLevel(m_previousLevel);
}

int LogCapture::debugLinesFrom(const QString& file) const
{
    int count = 0;
    for (const QString& line : lines()) {
        const int level = line.indexOf(QStringLiteral("Debug    "));
        if (level < 0)
            continue;
        const int open = line.indexOf(QLatin1Char('('), level);
        if (open > 0 && line.midRef(level, open - level).trimmed().endsWith(file))
            ++count;
    }
    return count;
}

} // namespace testsupport
