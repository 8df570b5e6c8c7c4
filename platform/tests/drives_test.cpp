/*
 * Checks the drive functions against made-up data in a temporary folder: a mount table written by
 * hand and a label folder with one link. Only the space test asks the real file system. The
 * fixture makes a new folder for each test and removes it with its contents afterwards.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Drives : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/drives_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
};

TEST_F(Drives, MountTableGivesRealVolumesOnce)
{
    const std::string table = dir_ + "/mounts";
    // The temporary stream closes at the end of the statement, so the table is on disk before it
    // is read.
    std::ofstream(table) << "proc /proc proc rw 0 0\n"
                            "/dev/sda2 / ext4 rw 0 0\n"
                            "sysfs /sys sysfs rw 0 0\n"
                            "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
                            "/dev/sr0 /media/cd iso9660 ro 0 0\n"
                            "server:/share /mnt/share nfs4 rw 0 0\n"
                            "tmpfs /mnt/ram tmpfs rw 0 0\n"
                            "/dev/sdc1 /media/usb\\040stick exfat rw 0 0\n"
                            "garbage\n";
    const auto drives = platform::mountedDrives(table);
    // Of nine lines, proc, sysfs and the malformed one drop out, and the two mounts on the same
    // folder count once: 9 - 3 - 1 = 5.
    ASSERT_EQ(drives.size(), 5u);
    EXPECT_EQ(drives[0].root, "/");
    EXPECT_EQ(drives[1].root, "/media/cd");
    // The later mount hides the earlier one, so sdc1 wins and stands at its own place in the
    // table, last. The octal escape \040 is decoded to a space.
    EXPECT_EQ(drives[4].root, "/media/usb stick");
    EXPECT_EQ(drives[4].device, "/dev/sdc1");
    EXPECT_EQ(platform::driveType(drives[1]), platform::DriveCdRom);
    EXPECT_EQ(platform::driveType(drives[2]), platform::DriveRemote);
    EXPECT_EQ(platform::driveType(drives[3]), platform::DriveRamDisk);
    EXPECT_TRUE(platform::mountedDrives(dir_ + "/absent").empty());
}

TEST_F(Drives, LabelComesFromTheLabelFolder)
{
    const std::string device = dir_ + "/sdz1";
    std::ofstream(device) << "";
    ::mkdir((dir_ + "/by-label").c_str(), 0700);
    // The link's name carries the label, with \x20 for a space, and its target identifies the
    // device.
    ASSERT_EQ(::symlink(device.c_str(), (dir_ + "/by-label/Case\\x20Photos").c_str()), 0);
    EXPECT_EQ(platform::driveLabel({"/media/x", device, "ext4"}, dir_ + "/by-label"), "Case Photos");
    EXPECT_EQ(platform::driveLabel({"/media/y", dir_ + "/other", "ext4"}, dir_ + "/by-label"), "");
}

TEST_F(Drives, SpaceOfARootAndOfNothing)
{
    uint64_t freeBytes = 1, total = 1;
    ASSERT_TRUE(platform::driveSpace(dir_, freeBytes, total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    // Both variables still hold the values of the successful call, so the zeros below show that a
    // failure resets them.
    EXPECT_FALSE(platform::driveSpace(dir_ + "/absent", freeBytes, total));
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_EQ(total, 0u);
}

} // namespace
