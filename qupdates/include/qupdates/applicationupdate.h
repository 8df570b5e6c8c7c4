#pragma once
// The update engine: one check for a newer version per run, started on a thread of its own as
// soon as the event loop runs after the engine was made; the installer's download as a task;
// the installer's elevated start.
#include <qupdates/elevatedstart.h>
#include <qupdates/updateinfo.h>

#include <qutils/appinfo.h>
#include <qutils/singleton.h>
#include <qutils/task.h>

#include <QDir>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

namespace qutils {
class CTaskRunner;
}

namespace qupdates {

class CApplicationUpdate : public QObject, public qutils::CSingleton<CApplicationUpdate>
{
    Q_OBJECT
public:
    enum UpdatesAvailability : qint32
    {
        UpdateAvailable = 0,     // the check found a version higher than the running one
        UpToDate = 1,            // the check found none
        AvailabilityUnknown = 2, // no check has ended, or it failed in any way
    };
    Q_ENUM(UpdatesAvailability)

    // Download results written by the download task.
    enum : int
    {
        DownloadSucceeded = 0,
        DownloadFailed = 1,
    };

    UpdatesAvailability updatesAvailability() const;
    // The availability, and the newest version the check found (all -1 without one).
    UpdatesAvailability latestVersion(qutils::CVersion& version) const;
    // The installer size of the check's document; -1 without one.
    int updateSize() const;

    // "Update<internal name>.run".
    QString installerFileName() const;
    // A fresh folder only this user can enter, for one download, locked while it is in use: in
    // the downloads folder (downloadsFolder) when that is safe, else in one of the system's
    // temporary folder. Outside the general library's temporary folder, which the program's
    // exit removes, while the installer in it may not have been read yet. Empty on failure.
    // The caller removes it with removeDownloadFolder, unless the installer's start took it.
    static QString createDownloadFolder();
    // Removes a folder of createDownloadFolder with all it holds and lets its lock go.
    static void removeDownloadFolder(const QString& folder);
    // Where the download folders are made: "<internal name>/updates" in the user's cache folder.
    static QString downloadsFolder();
    // Removes download folders that nothing holds any more (left by a run that was killed),
    // and with them their installers. Called at start-up by init.
    static void removeLeftoverDownloads();

    // A task that fetches the update document again, downloads the installer it names into the
    // folder and writes DownloadSucceeded or DownloadFailed to *result (the caller sets it to
    // DownloadFailed first and reads it after the task has ended). Only an https address is
    // fetched; the file must have the document's size (no byte past it is read) and arrive
    // within the time that size is given (transferTimeLimits); a cancel at any step fails the
    // download; a failed download leaves no installer. The folder must be private
    // (isPrivateFolder). Progress runs over 0..updateSize().
    qutils::CTaskPtr makeDownloadTask(const QDir& folder, int* result);

    // Starts the downloaded installer through pkexec with the words of the setting
    // "Options/UpdateParameters" and returns at once, without waiting for the authentication or
    // the installer: an installer may wait for this program to end. True when pkexec started;
    // false when the folder is not private, the installer is missing, the parameters cannot be
    // split, or pkexec is missing or cannot be run. Once started, a folder of
    // createDownloadFolder belongs to the process that waits for pkexec, which removes it when
    // pkexec has ended; any other folder stays the caller's, and must stay until the installer
    // has read it. `run` (may be null) receives the means to follow pkexec.
    bool startInstaller(const QDir& folder, std::unique_ptr<CElevatedRun>* run = nullptr);

    // Cancels a check that still runs and waits for its thread to end. Called by deinit and on
    // destruction; later calls do nothing.
    void stopCheck();

public slots:
    // Stores both, then emits updatesAvailabilityChanged.
    void setUpdatesAvailability(qupdates::CApplicationUpdate::UpdatesAvailability updatesAvailability,
                                qupdates::CUpdateInfo updateInfo);

signals:
    // Once per run, when the check ends, whatever its outcome; from the check's thread.
    void updatesAvailabilityChanged();

private:
    friend class qutils::CSingleton<CApplicationUpdate>;
    // Queues the start of the check.
    CApplicationUpdate();
    ~CApplicationUpdate() override;

    qutils::CTaskPtr makeCheckTask();
    // failure (may be null) receives why the request failed.
    qutils::CTaskPtr makeRequestTask(CUpdateInfo* target, bool* success, QString* failure = nullptr);
    void checkForUpdates(qutils::CTask* task);
    void downloadUpdate(qutils::CTask* task, const QDir& folder, int* result);

    CUpdateInfo m_updateInfo;
    UpdatesAvailability m_availability = AvailabilityUnknown;
    // A standard mutex, which the thread sanitizer can follow (Qt 5's is invisible to it).
    mutable std::mutex m_mutex;

    qutils::CTaskPtr m_checkTask;
    std::unique_ptr<qutils::CTaskRunner> m_checkRunner;
};

// Registers the meta-types and makes the engine, which starts the check.
CApplicationUpdate* init();
// Cancels the check, waits for its thread, then releases the engine (through deleteLater).
void deinit();

} // namespace qupdates

