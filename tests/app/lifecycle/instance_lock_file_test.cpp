/*
 * Checks that one instance at a time can hold the lock file of a runtime folder, and that the
 * application's folder under XDG_RUNTIME_DIR is private to its owner. The lock tests claim paths
 * inside two fresh temporary folders. The pid passed to a successful claim is what a refused claim
 * on the same path reports. One test forks, so that a separate process holds the lock until it is
 * killed.
 */
#include "platform/session/instance_lock_file.h"
#include "platform/session/runtime_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace lumeport {
namespace {

class InstanceLockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* folder : {&first, &second}) {
            // mkdtemp overwrites the X's in place, so both turns need a fresh array; a template
            // already filled in would be rejected.
            char pattern[] = "/tmp/lumeport-runtime-test-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            *folder = pattern;
        }
    }
    void TearDown() override {
        std::filesystem::remove_all(first);
        std::filesystem::remove_all(second);
    }
    std::filesystem::path first, second;
};

TEST_F(InstanceLockFileTest, SecondInstanceInTheSameRuntimeFolderIsRefusedAndNamesTheFirst) {
    InstanceLockFile running(first / "instance.lock");
    ASSERT_TRUE(running.claim(1111).claimed);
    EXPECT_TRUE(running.claim(1111).claimed) << "claiming again once held";

    InstanceLockFile another(first / "instance.lock");
    const auto refused = another.claim(2222);
    EXPECT_FALSE(refused.claimed);
    EXPECT_EQ(refused.runningInstancePid, 1111);
    EXPECT_TRUE(refused.problem.empty()) << refused.problem;
}

TEST_F(InstanceLockFileTest, InstancesInDifferentRuntimeFoldersBothRun) {
    InstanceLockFile one(first / "instance.lock");
    InstanceLockFile other(second / "instance.lock");
    EXPECT_TRUE(one.claim(1111).claimed);
    EXPECT_TRUE(other.claim(2222).claimed);
}

TEST_F(InstanceLockFileTest, TheLockEndsWithTheProcessThatHeldIt) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLockFile held(first / "instance.lock");
        const char byte = held.claim(static_cast<int>(getpid())).claimed ? 'y' : 'n';
        [[maybe_unused]] auto written = write(ready[1], &byte, 1);
        // Keeps the child, and with it the lock, alive until the SIGKILL below. The _exit after it
        // would keep the child from running on into the parent's half of the test.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives read an end of file
    // instead of a wait without end.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');

    {
        InstanceLockFile here(first / "instance.lock");
        const auto refused = here.claim(static_cast<int>(getpid()));
        EXPECT_FALSE(refused.claimed);
        EXPECT_EQ(refused.runningInstancePid, child);
    }
    kill(child, SIGKILL);
    int status = 0;
    // Returns once the child is dead and its descriptors are closed, so the next claim cannot race
    // with its end.
    waitpid(child, &status, 0);

    InstanceLockFile after(first / "instance.lock");
    EXPECT_TRUE(after.claim(static_cast<int>(getpid())).claimed) << "a killed holder leaves no stale lock";
}

TEST_F(InstanceLockFileTest, UnusableLockFileIsReportedAndRefusesTheRun) {
    InstanceLockFile nowhere(first / "missing-folder" / "instance.lock");
    const auto claim = nowhere.claim(1111);
    EXPECT_FALSE(claim.claimed) << "a second instance could run unnoticed";
    EXPECT_NE(claim.problem.find("missing-folder"), std::string::npos) << claim.problem;
}

TEST_F(InstanceLockFileTest, ApplicationFolderIsAPrivateFolderInsideXdgRuntimeDir) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the text getenv pointed to.
    const std::string restore = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", first.c_str(), 1);
    const auto folder = applicationRuntimeFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, first / "corvane-lumeport");
    EXPECT_EQ(std::filesystem::status(*folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    if (saved) {
        setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

} // namespace
} // namespace lumeport
