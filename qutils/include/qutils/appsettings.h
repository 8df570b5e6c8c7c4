#pragma once
// The Qt side's settings file: "settings.ini" in the product's folder under the user's
// configuration folder, read by key with a default, written by key.
#include <qutils/singleton.h>

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace qutils {

class CAppSettings : public CSingleton<CAppSettings>
{
public:
    static int getInt(const QString& key, int defaultValue);
    static int getInt(const QString& group, const QString& key, int defaultValue);
    static double getDouble(const QString& key, double defaultValue);
    static QString getString(const QString& key, const QString& defaultValue);
    static QString getString(const QString& group, const QString& key, const QString& defaultValue);
    // True when the value reached the file.
    static bool setInt(const QString& key, int value);
    static bool setInt(const QString& group, const QString& key, int value);
    static bool setString(const QString& key, const QString& value);
    static bool setString(const QString& group, const QString& key, const QString& value);
    // Removes the key and every key below it.
    static void remove(const QString& key);
    static QString composeKey(const QString& group, const QString& key);
    static bool resetLogLevel();

    // The stored value converted to T; the default when the key is missing, the zero value of T
    // when the stored text does not convert.
    template <class T>
    T value(const QString& key, const T& defaultValue) const
    {
        QVariant v;
        {
            QMutexLocker locker(&m_mutex);
            v = m_settings->value(key, QVariant::fromValue(defaultValue));
        }
        if (v.userType() == qMetaTypeId<T>())
            return v.value<T>();
        if (v.convert(qMetaTypeId<T>()))
            return v.value<T>();
        return T();
    }
    bool setValue(const QString& key, int value);
    bool setValue(const QString& key, const QString& value);
    void removeKey(const QString& key);
    bool contains(const QString& key) const;
    QString fileName() const;

    // Where the file lives: <configuration folder>/Tessaloc/settings.ini.
    static QString settingsFilePath();
    // Removes the lock file "<settingsFile>.lock" that QSettings takes while it writes, when the
    // process that made it is gone: the file names a process of this machine that no longer
    // runs, or it has stayed empty (its maker died between creating it and writing its id) for
    // over a second. Waits at most that second. A crashed writer would otherwise hold up the
    // next write for the lock's 30-second age limit. Call before every write.
    static void releaseAbandonedLock(const QString& settingsFile);

private:
    friend class CSingleton<CAppSettings>;
    CAppSettings();
    ~CAppSettings();

    bool store(const QString& key, const QVariant& value);

    std::shared_ptr<QSettings> m_settings;
    // QSettings is reentrant, not thread-safe; settings are read from worker threads too.
    mutable QMutex m_mutex;
};

} // namespace qutils
