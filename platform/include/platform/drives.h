#pragma once
// The machine's mounted volumes as a drive list: the roots from the mount table, each with a
// kind, a volume label and its sizes. Kernel and virtual filesystems are not drives.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum DriveType : int {
    DriveUnknown = 0,
    DriveNoRoot = 1,
    DriveRemovable = 2,
    DriveFixed = 3,
    DriveRemote = 4,
    DriveCdRom = 5,
    DriveRamDisk = 6,
};

struct MountedDrive {
    std::string root;    // mount point
    std::string device;  // e.g. /dev/sda1
    std::string fsType;  // e.g. ext4
};

// The drives of a mount table in the format of /proc/self/mounts, in its order; a root mounted
// twice is listed once (the last mount wins, as it hides the earlier one).
std::vector<MountedDrive> mountedDrives(const std::string& mountTable = "/proc/self/mounts");

// The kind from the filesystem type and, for block devices, the device's removable flag.
int driveType(const MountedDrive& drive);
// The label of the drive's device from /dev/disk/by-label; empty when it has none.
std::string driveLabel(const MountedDrive& drive, const std::string& labelFolder = "/dev/disk/by-label");
// Bytes free for an unprivileged user and the volume's size; false when the root cannot be queried.
bool driveSpace(const std::string& root, uint64_t& freeBytes, uint64_t& totalBytes);

} // namespace platform
