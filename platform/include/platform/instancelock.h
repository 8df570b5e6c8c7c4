#pragma once
// One running instance per user: an exclusive advisory lock (flock) on a lock file in a folder
// only that user can write. The kernel drops the lock when its holder ends, however it ends, so
// a crashed instance never blocks the next start.
#include <string>

namespace platform {

// True when `folder` is a directory owned by the effective user that neither its group nor
// others may write (a sticky bit does not make a shared folder private).
bool isPrivateFolder(const std::string& folder);

// Where a user's instance locks live: <configuration home>/<productFolder>, whatever else the
// environment holds. It may not exist yet; InstanceLock creates it.
std::string instanceLockFolder(const std::string& productFolder);

class InstanceLock
{
public:
    enum class Status {
        Acquired,     // this process holds the lock until it ends or the object is destroyed
        HeldElsewhere,// another process holds it
        UnsafeFolder, // the folder could be tampered with by another user
        ForeignFile,  // the lock file belongs to another user
        NotAFile,     // something else is in the lock file's place: a folder, link, pipe, ...
        Failed,       // the lock file could not be opened or locked; see error()
    };

    // Takes the lock file `fileName` inside `folder` without waiting. A missing last component
    // of `folder` is created with mode 0700. The descriptor is close-on-exec, so programs this
    // one starts (an installer, a converter) never hold the lock on its behalf.
    InstanceLock(const std::string& folder, const std::string& fileName);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Status status() const { return m_status; }
    bool isHeld() const { return m_status == Status::Acquired; }
    // errno of a Failed status, else 0.
    int error() const { return m_error; }
    // Full path of the lock file, for messages.
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    Status m_status = Status::Failed;
    int m_error = 0;
    std::string m_path;
};

} // namespace platform
