#include "platform/drives.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// Mount-table fields escape space, tab, newline and backslash as three octal digits.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(std::strtol(oct.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool isVirtual(const std::string& fsType)
{
    static const std::set<std::string> kinds = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "debugfs", "tracefs",
        "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf", "binfmt_misc", "autofs", "rpc_pipefs", "nsfs",
        "efivarfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "squashfs", "ramfs", "devfs",
    };
    return kinds.count(fsType) != 0;
}

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

} // namespace

std::vector<MountedDrive> mountedDrives(const std::string& mountTable)
{
    std::vector<MountedDrive> drives;
    std::ifstream in(mountTable);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, root, type;
        if (!(fields >> device >> root >> type))
            continue;
        MountedDrive d{unescape(root), unescape(device), type};
        if (isVirtual(d.fsType) || d.root.empty())
            continue;
        drives.erase(std::remove_if(drives.begin(), drives.end(), [&](const MountedDrive& e) { return e.root == d.root; }),
                     drives.end());
        drives.push_back(d);
    }
    return drives;
}

int driveType(const MountedDrive& drive)
{
    const std::string& t = drive.fsType;
    if (t == "iso9660" || t == "udf")
        return DriveCdRom;
    if (t == "tmpfs")
        return DriveRamDisk;
    if (t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "fuse.sshfs" || t == "9p"
        || t == "afs" || t == "ceph")
        return DriveRemote;
    if (drive.device.rfind("/dev/", 0) == 0) {
        // /sys/class/block/<name>/removable sits on the whole disk, one level above a partition.
        const std::string dev = realPath(drive.device);
        const std::string name = dev.substr(dev.find_last_of('/') + 1);
        for (const std::string& p : {"/sys/class/block/" + name + "/removable", "/sys/class/block/" + name + "/../removable"}) {
            std::ifstream f(p);
            int removable = 0;
            if (f >> removable)
                return removable ? DriveRemovable : DriveFixed;
        }
    }
    return DriveFixed;
}

std::string driveLabel(const MountedDrive& drive, const std::string& labelFolder)
{
    const std::string device = realPath(drive.device);
    if (device.empty())
        return std::string();
    DIR* dir = ::opendir(labelFolder.c_str());
    if (!dir)
        return std::string();
    std::string label;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (realPath(labelFolder + "/" + name) == device) {
            // udev writes unsafe characters of a label as "\xNN".
            for (size_t i = 0; i < name.size(); ++i) {
                if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size()) {
                    label.push_back(static_cast<char>(std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16)));
                    i += 3;
                } else {
                    label.push_back(name[i]);
                }
            }
            break;
        }
    }
    ::closedir(dir);
    return label;
}

bool driveSpace(const std::string& root, uint64_t& freeBytes, uint64_t& totalBytes)
{
    freeBytes = totalBytes = 0;
    struct statvfs s {};
    if (::statvfs(root.c_str(), &s) != 0)
        return false;
    freeBytes = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    totalBytes = static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
    return true;
}

} // namespace platform
