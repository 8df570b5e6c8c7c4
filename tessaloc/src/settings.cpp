#include <tessaloc/settings.h>

#include <qutils/appsettings.h>
#include <qutils/criticalsection.h>
#include <qutils/filenames.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace {

const QString LastAnalyzePath = QStringLiteral("lastAnalyzePath");
const QString LastTeachingPath = QStringLiteral("lastTeachingPath");
const QString AnalyzeSubdirs = QStringLiteral("analyzeSubdirs");
const QString LastRecognizer = QStringLiteral("lastRecognizer");
const QString LastReport = QStringLiteral("lastReport");

} // namespace

CSettings* CSettings::instance()
{
    static std::atomic<CSettings*> store{nullptr};
    static qutils::CCriticalSection* section = new qutils::CCriticalSection;
    CSettings* p = store.load(std::memory_order_acquire);
    if (p)
        return p;
    qutils::CCriticalSectionLocker locker(section);
    p = store.load(std::memory_order_acquire);
    if (!p) {
        // The same file as the program's options.
        p = new CSettings(qutils::CAppSettings::settingsFilePath());
        store.store(p, std::memory_order_release);
    }
    return p;
}

CSettings::CSettings(const QString& fileName) : m_settings(std::make_shared<qutils::CSettingsFile>(fileName)) {}

QString CSettings::fileName() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->fileName();
}

QVariant CSettings::value(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_mutex);
    const auto unwritten = m_unwritten.constFind(key);
    if (unwritten != m_unwritten.constEnd())
        return *unwritten;
    return m_settings->value(key, defaultValue);
}

void CSettings::setValue(const QString& key, const QVariant& value)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [this, key, value] { setValue(key, value); }, Qt::QueuedConnection);
        return;
    }
    QMutexLocker locker(&m_mutex);
    // Read back at once, whether or not the file can take it now: the pages hand the chosen
    // fingerprint on through this store.
    m_unwritten.insert(key, value);
    writeUnwritten();
}

bool CSettings::sync()
{
    QMutexLocker locker(&m_mutex);
    return writeUnwritten();
}

bool CSettings::writeUnwritten()
{
    const bool written = m_settings->write([this](QSettings& settings) {
        for (auto it = m_unwritten.constBegin(); it != m_unwritten.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    });
    if (written)
        m_unwritten.clear();
    return written;
}

QDir CSettings::lastAnalyzePath() const
{
    return QDir(value(LastAnalyzePath, QDir::homePath()).toString());
}

QDir CSettings::lastTeachingPath() const
{
    return QDir(value(LastTeachingPath, QDir::homePath()).toString());
}

bool CSettings::analyzeSubdirs() const
{
    return value(AnalyzeSubdirs, false).toBool();
}

QFileInfo CSettings::lastRecognizer() const
{
    return QFileInfo(value(LastRecognizer, QDir::homePath()).toString());
}

QFileInfo CSettings::lastReport() const
{
    const QString recognizer = lastRecognizer().absoluteFilePath();
    return QFileInfo(value(LastReport, recognizer).toString());
}

QString CSettings::newFingerprintPath() const
{
    QMutexLocker locker(&m_mutex);
    return m_newFingerprintPath;
}

void CSettings::setLastAnalyzePath(const QDir& dir)
{
    setValue(LastAnalyzePath, qutils::absolutePathAsWritten(dir.path()));
}

void CSettings::setLastTeachingPath(const QDir& dir)
{
    setValue(LastTeachingPath, qutils::absolutePathAsWritten(dir.path()));
}

void CSettings::setAnalyzeSubdirs(bool on)
{
    setValue(AnalyzeSubdirs, on);
}

void CSettings::setLastRecognizer(const QFileInfo& file)
{
    setValue(LastRecognizer, qutils::absolutePathAsWritten(file.filePath()));
}

void CSettings::setLastReport(const QFileInfo& file)
{
    setValue(LastReport, qutils::absolutePathAsWritten(file.filePath()));
}

void CSettings::setNewFingerprintPath(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    m_newFingerprintPath = path;
}
