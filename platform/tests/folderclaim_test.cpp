#include <platform/folderclaim.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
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

// The folder's last user removes it on the way out; a newcomer that waited for the claim
// meanwhile learns that its claim protects nothing, and one that came later finds no folder.
TEST(FolderClaim, AClaimThatWaitedForTheLastUsersRemovalIsNotCurrent)
{
    char folder[] = "/tmp/folderclaim-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Made before the claim below, so that it holds no copy of it.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1)
            _exit(2);
        platform::FolderClaim waiting(folder, ".lock");
        const bool exclusive = waiting.isExclusive();
        (void)!write(ready[1], "x", 1);
        const bool current = waiting.share(); // waits for the last user
        _exit(waiting.isValid() && !exclusive && !current && !waiting.isCurrent() ? 0 : 1);
    }
    auto last = std::make_unique<platform::FolderClaim>(folder, ".lock");
    ASSERT_TRUE(last->share());
    EXPECT_TRUE(last->isCurrent());
    ASSERT_TRUE(last->takeExclusive());
    ASSERT_EQ(write(go[1], "x", 1), 1);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    usleep(100000); // the child is in share() by now
    last->removeLockFile();
    EXPECT_FALSE(last->isCurrent());
    EXPECT_EQ(rmdir(folder), 0);
    last.reset();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const int fd : {go[0], go[1], ready[0], ready[1]})
        close(fd);

    platform::FolderClaim later(folder, ".lock");
    EXPECT_FALSE(later.isValid());
    EXPECT_FALSE(later.isCurrent());
    EXPECT_FALSE(later.share());
}

TEST(FolderClaim, AnotherUserKeepsTheClaimFromBecomingExclusive)
{
    char folder[] = "/tmp/folderclaim-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    platform::FolderClaim mine(folder, ".lock");
    ASSERT_TRUE(mine.share());
    const pid_t child = fork();
    if (child == 0) {
        platform::FolderClaim other(folder, ".lock");
        other.share();
        pause();
        _exit(0);
    }
    bool exclusive = true;
    for (int i = 0; i < 200 && exclusive; ++i) {
        exclusive = mine.takeExclusive();
        if (exclusive) {
            mine.share();
            usleep(10000);
        }
    }
    EXPECT_FALSE(exclusive);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.takeExclusive()) << "once the other user has gone";
    unlink((std::string(folder) + "/.lock").c_str());
    rmdir(folder);
}
