#include <platform/folderclaim.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

TEST(FolderClaim, OnlyTheSoleUserGetsItExclusively)
{
    char folder[] = "/tmp/folderclaim-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    {
        platform::FolderClaim first(folder, ".lock");
        ASSERT_TRUE(first.isValid());
        EXPECT_TRUE(first.isExclusive());
        first.share();
        EXPECT_FALSE(first.isExclusive());

        // Another user (here another process) sees the folder in use.
        const pid_t child = fork();
        if (child == 0) {
            platform::FolderClaim second(folder, ".lock");
            _exit(second.isValid() && !second.isExclusive() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Once the first claim is gone the folder is free again.
    platform::FolderClaim again(folder, ".lock");
    EXPECT_TRUE(again.isExclusive());

    platform::FolderClaim nowhere(std::string(folder) + "/missing/sub", ".lock");
    EXPECT_FALSE(nowhere.isValid());
    EXPECT_FALSE(nowhere.isExclusive());
    unlink((std::string(folder) + "/.lock").c_str());
    rmdir(folder);
}
