#pragma once
// The sandbox the test binary runs in (see main.cpp).
#include <qutils/appinfo.h>
#include <qutils/debuglog.h>

#include <QTemporaryDir>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace testsupport {

QString sandboxRoot();
QString configHome();   // $XDG_CONFIG_HOME
QString dataHome();     // $XDG_DATA_HOME
QString tempHome();     // $TMPDIR
qutils::SInitParams testParams();

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file, replacing what it held; false when it cannot be written whole.
inline bool writeFile(const QString& path, const QByteArray& bytes = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QStringList readLines(const QString& path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Sends the debug log to a fresh file at the debug level while it lives.
class LogCapture
{
public:
    LogCapture()
        : m_previousFile(qutils::CDebugLog::instance()->logFile()), m_previousLevel(qutils::CDebugLog::instance()->level())
    {
        m_file = m_dir.filePath(QStringLiteral("capture.log"));
        qutils::CDebugLog::instance()->setLogFile(m_file, true);
        qutils::CDebugLog::instance()->setLevel(qutils::LevelDebug);
    }
    ~LogCapture()
    {
        qutils::CDebugLog::instance()->setLogFile(m_previousFile, true);
        qutils::CDebugLog::instance()->setLevel(m_previousLevel);
    }
    QString text() const { return QString::fromUtf8(readAll(m_file)); }
    QStringList lines() const { return readLines(m_file); }

private:
    QTemporaryDir m_dir;
    QString m_file;
    QString m_previousFile;
    int m_previousLevel;
};

} // namespace testsupport
