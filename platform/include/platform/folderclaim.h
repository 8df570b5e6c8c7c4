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
    // Turns the claim into a shared one, so that other processes may use the folder too;
    // waits while another process holds it exclusively.
    void share();

private:
    int m_fd = -1;
    bool m_exclusive = false;
};

} // namespace platform
