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
#include <utility>

namespace qutils {
class CTaskRunner;
}

namespace qupdates {

// Why a download or an installer start failed, for the log and the user's message.
enum class UpdateFailure
{
    None,
    Transfer,          // the server or the transfer failed
    InsecureAddress,   // the update names an installer address that is not https
    InsecureRedirect,  // the server sent the download on to an address that is not https
    UntrustedServer,   // the server's certificate did not verify (authority, name or dates)
    DiskFull,          // no room for the installer
    FolderNotWritable, // the download folder cannot be written (a read-only disk, say)
    FolderNotPrivate,  // no folder could be made that only this user can reach
    InstallerChanged,  // the installer is no longer the file that was downloaded
    BadParameters,     // Options/UpdateParameters cannot be split into words
    NoPkexec,          // the system has no pkexec
    PkexecFailed,      // pkexec could not be run
};

// One download's folder: fresh, private, locked while this object holds it (so that no other
// instance's start takes it for a leftover), and removed with all it holds when the object goes,
// unless the installer's start took it. Its path is canonical: no symbolic link on the way.
class CDownloadFolder
{
public:
    // In the downloads folder (CApplicationUpdate::downloadsFolder) when that can be made
    // private, else under a fresh name in the system's temporary folder, which is not made when
    // it is not there, nor taken when it was made for this run alone (it goes at the program's
    // end, and the folder would keep it). A refused downloads folder is a line of the log, with
    // what became of the temporary one. Null when neither can hold it.
    static std::unique_ptr<CDownloadFolder> create();
    ~CDownloadFolder();
    CDownloadFolder(const CDownloadFolder&) = delete;
    CDownloadFolder& operator=(const CDownloadFolder&) = delete;

    const QString& path() const { return m_path; }
    QDir dir() const { return QDir(m_path); }
    // Whether the folder is still this object's: false once the installer's start took it.
    bool isHeld() const { return m_lock >= 0; }

private:
    friend class CApplicationUpdate;
    CDownloadFolder(QString path, int lock) : m_path(std::move(path)), m_lock(lock) {}
    // Gives the folder and its lock up (to the installer's keeper, which removes it later).
    void release();

    QString m_path;
    int m_lock;
};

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
    // Where the download folders are made: "<internal name>/updates" in the user's cache folder.
    static QString downloadsFolder();
    // Removes download folders that nothing holds any more (left by a run that was killed),
    // and with them their installers. Called at start-up by init.
    static void removeLeftoverDownloads();

    // A task that fetches the update document again, downloads the installer it names into the
    // folder and writes DownloadSucceeded or DownloadFailed to *result (the caller sets it to
    // DownloadFailed first and reads it after the task has ended), and why it failed to *failure
    // (may be null): a transfer that failed is told apart from one refused for its security (an
    // address that is not https, a redirect to one, a certificate that does not verify). Only an
    // https address is fetched; the file must have the document's size
    // (no byte past it is read) and arrive within the time that size is given
    // (transferTimeLimits); a cancel at any step fails the download; a failed download leaves no
    // installer. The folder must be private (isPrivateFolder) and have room for the installer.
    // Progress runs over 0..updateSize().
    qutils::CTaskPtr makeDownloadTask(const QDir& folder, int* result, UpdateFailure* failure = nullptr);

    // Starts the downloaded installer through pkexec with the words of the setting
    // "Options/UpdateParameters" and returns at once, without waiting for the authentication or
    // the installer: an installer may wait for this program to end. True when pkexec started;
    // false (and why in *failure, may be null) when the folder is not private, the installer is
    // not a plain file of this user's that only this user can write, the parameters cannot be
    // split, or pkexec is missing or cannot be run. pkexec gets the installer's canonical path.
    // Once started, the folder belongs to the process that waits for pkexec, which removes it
    // when pkexec has ended. `run` (may be null) receives the means to follow pkexec.
    bool startInstaller(CDownloadFolder& folder, std::unique_ptr<CElevatedRun>* run = nullptr,
                        UpdateFailure* failure = nullptr);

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
    // failure and error (each may be null) receive why the request failed (requestUpdateInfo).
    qutils::CTaskPtr makeRequestTask(CUpdateInfo* target, bool* success, QString* failure = nullptr,
                                     quint32* error = nullptr);
    void checkForUpdates(qutils::CTask* task);
    void downloadUpdate(qutils::CTask* task, const QDir& folder, int* result, UpdateFailure* failure);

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

