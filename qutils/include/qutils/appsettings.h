#pragma once
// The Qt side's settings file: "settings.ini" in the product's folder under the user's
// configuration folder, read by key with a default, written by key.
#include <qutils/singleton.h>

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace qutils {

// An ini settings file that reaches the disk only through write(), which never waits long for
// the file's lock. QSettings on its own writes from the event loop whenever it likes, without a
// caller's lock, and waits for its lock file without end when it cannot take it (a folder in its
// place) and 30 s for one another host left.
class CSettingsFile : public QSettings
{
public:
    explicit CSettingsFile(const QString& fileName);

    // Makes the change and writes the file at once, when the way to its lock is clear (see
    // clearWayForWrite). True when the change reached the file. When the lock cannot be taken,
    // the change is not made and a warning naming the lock file is logged.
    bool write(const std::function<void(QSettings&)>& change);

    // Clears the way for a write of the file within about a second: a lock file
    // "<settingsFile>.lock" that no live writer holds is removed at once (one whose writer has
    // ended, here or on another host, or that no process holds, and whatever is no lock file:
    // a symbolic link (never what it points to), an empty folder, a pipe); a live writer's is
    // waited for up to a second. True when no lock is in the way now; false when one still is
    // (a live writer that keeps it, a folder with files in it), which QSettings would wait for.
    static bool clearWayForWrite(const QString& settingsFile);

protected:
    // Drops QSettings' own deferred writes: everything was written by write() already.
    bool event(QEvent* event) override;
};

class CAppSettings : public CSingleton<CAppSettings>
{
public:
    static int getInt(const QString& key, int defaultValue);
    static int getInt(const QString& group, const QString& key, int defaultValue);
    static double getDouble(const QString& key, double defaultValue);
    static QString getString(const QString& key, const QString& defaultValue);
    static QString getString(const QString& group, const QString& key, const QString& defaultValue);
    // True when the value reached the file. A write whose lock cannot be taken stores nothing
    // (CSettingsFile::write).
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

private:
    friend class CSingleton<CAppSettings>;
    CAppSettings();
    ~CAppSettings();

    bool store(const QString& key, const QVariant& value);

    std::shared_ptr<CSettingsFile> m_settings;
    // QSettings is reentrant, not thread-safe; settings are read from worker threads too.
    mutable QMutex m_mutex;
};

} // namespace qutils
