#include "platform/procfs/device_holders.h"

#include "platform/procfs/holding_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using lumeport::testing::HoldingChild;

bool contains(const std::vector<int>& pids, int pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

class DeviceHoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("device-holders-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "file") << "x";
        ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(DeviceHoldersTest, FindsChildrenWhileTheyHoldTheFileAndNotAfter) {
    // A regular file (matched by inode) and a fifo; a child that exits
    // still holding its file is gone from the list as well.
    for (const char* name : {"file", "fifo"}) {
        SCOPED_TRACE(name);
        const fs::path path = folder_ / name;
        HoldingChild closes(path);
        HoldingChild exits(path);
        ASSERT_TRUE(closes.opened());
        ASSERT_TRUE(exits.opened());

        std::vector<int> holders = processesHoldingOpen(path);
        EXPECT_TRUE(contains(holders, closes.pid()));
        EXPECT_TRUE(contains(holders, exits.pid()));
        EXPECT_TRUE(std::is_sorted(holders.begin(), holders.end()));

        closes.closeFile();
        exits.exit();
        holders = processesHoldingOpen(path);
        EXPECT_FALSE(contains(holders, closes.pid()));
        EXPECT_FALSE(contains(holders, exits.pid()));
    }
}

TEST_F(DeviceHoldersTest, AnotherFileOrAnAbsentOneHasNoHolders) {
    std::ofstream(folder_ / "other") << "y";
    HoldingChild child(folder_ / "file");
    ASSERT_TRUE(child.opened());
    EXPECT_FALSE(contains(processesHoldingOpen(folder_ / "other"), child.pid()));
    EXPECT_TRUE(processesHoldingOpen(folder_ / "absent").empty());
}

TEST_F(DeviceHoldersTest, CharacterDeviceMatchesByDeviceNumberUnderAnotherPath) {
    // The child opens /dev/null; the lookup goes through a symbolic link
    // of another name. The child's own inherited descriptors are closed, so
    // after it closes the node it no longer counts.
    fs::create_symlink("/dev/null", folder_ / "null-link");
    HoldingChild child("/dev/null");
    ASSERT_TRUE(child.opened());
    EXPECT_TRUE(contains(processesHoldingOpen(folder_ / "null-link"), child.pid()));
    child.closeFile();
    EXPECT_FALSE(contains(processesHoldingOpen(folder_ / "null-link"), child.pid()));
}

TEST_F(DeviceHoldersTest, TheCallingProcessCountsWhenItHoldsTheFile) {
    const int fd = ::open((folder_ / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(contains(processesHoldingOpen(folder_ / "file"), ::getpid()));
    ::close(fd);
    EXPECT_FALSE(contains(processesHoldingOpen(folder_ / "file"), ::getpid()));
}

} // namespace
} // namespace lumeport
