#include <qutils/appsettings.h>

#include <qutils/debuglog.h>
#include <qutils/exception.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qutils {

namespace {
const char* const ProductFolder = "Tessaloc";
}

QString CAppSettings::settingsFilePath()
{
    // Built explicitly: without a QCoreApplication (integration mode) Qt knows no application
    // name to put into the path.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QFileInfo(config + QLatin1Char('/') + QLatin1String(ProductFolder) + QStringLiteral("/settings.ini"))
        .absoluteFilePath();
}

CAppSettings::CAppSettings()
{
    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings = std::make_shared<QSettings>(path, QSettings::IniFormat);
}

CAppSettings::~CAppSettings()
{
    try {
        QMutexLocker locker(&m_mutex);
        m_settings->sync();
    } catch (...) {
        QUTILS_LOG_CAUGHT();
    }
}

bool CAppSettings::store(const QString& key, const QVariant& value)
{
    try {
        QMutexLocker locker(&m_mutex);
        m_settings->setValue(key, value);
        m_settings->sync();
        if (m_settings->status() == QSettings::NoError)
            return true;
    } catch (...) {
        QUTILS_LOG_CAUGHT();
        return false;
    }
    QUTILS_EMPTY_LINE();
    return false;
}

bool CAppSettings::setValue(const QString& key, int value)
{
    return store(key, value);
}

bool CAppSettings::setValue(const QString& key, const QString& value)
{
    return store(key, value);
}

void CAppSettings::removeKey(const QString& key)
{
    try {
        QMutexLocker locker(&m_mutex);
        m_settings->remove(key);
        m_settings->sync();
    } catch (...) {
        QUTILS_LOG_CAUGHT();
    }
}

bool CAppSettings::contains(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->contains(key);
}

QString CAppSettings::fileName() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->fileName();
}

int CAppSettings::getInt(const QString& key, int defaultValue)
{
    return instance()->value<int>(key, defaultValue);
}

int CAppSettings::getInt(const QString& group, const QString& key, int defaultValue)
{
    return getInt(composeKey(group, key), defaultValue);
}

double CAppSettings::getDouble(const QString& key, double defaultValue)
{
    return instance()->value<double>(key, defaultValue);
}

QString CAppSettings::getString(const QString& key, const QString& defaultValue)
{
    return instance()->value<QString>(key, defaultValue);
}

QString CAppSettings::getString(const QString& group, const QString& key, const QString& defaultValue)
{
    return getString(composeKey(group, key), defaultValue);
}

bool CAppSettings::setInt(const QString& key, int value)
{
    return instance()->setValue(key, value);
}

bool CAppSettings::setInt(const QString& group, const QString& key, int value)
{
    return setInt(composeKey(group, key), value);
}

bool CAppSettings::setString(const QString& key, const QString& value)
{
    return instance()->setValue(key, value);
}

bool CAppSettings::setString(const QString& group, const QString& key, const QString& value)
{
    return setString(composeKey(group, key), value);
}

void CAppSettings::remove(const QString& key)
{
    instance()->removeKey(key);
}

QString CAppSettings::composeKey(const QString& group, const QString& key)
{
    QUTILS_CHECK(!key.isEmpty());
    if (group.isEmpty())
        return key;
    return group + QLatin1Char('/') + key;
}

bool CAppSettings::resetLogLevel()
{
    return setInt(QStringLiteral("Logging/MainAppLogLevel"), LevelWarning);
}

} // namespace qutils
