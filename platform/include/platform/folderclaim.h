#pragma once
// Tells whether other processes use a folder: each user holds a shared lock on a lock file
// inside it for as long as it uses the folder.
#include <string>

namespace platform {

class FolderClaim
{
public:
    // Opens (creating it when missing) the lock file `lockName` inside `folder` and tries to
    // take it exclusively, without waiting.
    FolderClaim(const std::string& folder, const std::string& lockName);
    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    // True while this process is the folder's only user (the exclusive lock is held).
    bool isExclusive() const { return m_exclusive; }
    // False when the lock file could not be opened: nothing is known about other users.
    bool isValid() const { return m_fd >= 0; }
    // True while the lock file held is still the one in the folder. The folder's last user
    // removes the folder with its lock file on the way out; a claim that waited for it meanwhile
    // protects nothing and is to be taken anew.
    bool isCurrent() const;
    // Turns the claim into a shared one, so that other processes may use the folder too;
    // waits while another process holds it exclusively. isCurrent() afterwards.
    bool share();
    // Makes the claim exclusive again without waiting, for a last user about to remove the
    // folder. False while another process uses it; the claim may then be lost, so call this
    // only on the way out.
    bool takeExclusive();
    // Removes the lock file while the claim holds it, so that whoever waits for the claim sees
    // it is no longer current.
    void removeLockFile();

private:
    int m_fd = -1;
    bool m_exclusive = false;
    std::string m_path;
};

} // namespace platform
