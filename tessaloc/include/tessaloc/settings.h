#pragma once
// Where the user last worked: photo folders, the subfolder option, the last fingerprint and
// report files, kept in the program's settings.ini; and a fingerprint learned in this run.
#include <qutils/appsettings.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <memory>

class CSettings
{
public:
    // The store over the program's own settings.ini; created on first use, never destroyed.
    static CSettings* instance();
    // A store over the given ini file.
    explicit CSettings(const QString& fileName);
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    QString fileName() const;

    QDir lastAnalyzePath() const;
    QDir lastTeachingPath() const;
    bool analyzeSubdirs() const;
    QFileInfo lastRecognizer() const;
    QFileInfo lastReport() const;
    QString newFingerprintPath() const;

    // Writes happen on the application's thread: a call from elsewhere is handed to it. A value
    // is read at once; one whose write fails (the file's lock cannot be taken) is kept and
    // written with the next write or sync.
    void setLastAnalyzePath(const QDir& dir);
    void setLastTeachingPath(const QDir& dir);
    void setAnalyzeSubdirs(bool on);
    void setLastRecognizer(const QFileInfo& file);
    void setLastReport(const QFileInfo& file);
    void setNewFingerprintPath(const QString& path);

    // Writes what is pending to disk; true when it is there.
    bool sync();

private:
    QVariant value(const QString& key, const QVariant& defaultValue) const;
    void setValue(const QString& key, const QVariant& value);
    // Writes the unwritten values; the caller holds the mutex.
    bool writeUnwritten();

    std::shared_ptr<qutils::CSettingsFile> m_settings;
    // Values not in the file yet; they take precedence over it.
    QMap<QString, QVariant> m_unwritten;
    QString m_newFingerprintPath;
    // Getters are also called from report tasks; QSettings is reentrant, not thread-safe.
    mutable QMutex m_mutex;
};
