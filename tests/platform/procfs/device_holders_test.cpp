#include "platform/procfs/device_holders.h"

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

bool contains(const std::vector<int>& pids, int pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// A child process that opens path, keeps it open until told to close it,
// then lives on until told to exit. It keeps no other descriptor than its
// two pipes, so it holds exactly what it opened.
class HoldingChild {
public:
    explicit HoldingChild(const fs::path& path) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int commands = toChild[0];
            const int answers = fromChild[1];
            for (int fd = 0; fd < 1024; ++fd)
                if (fd != commands && fd != answers) ::close(fd);
            const int held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            char byte = held >= 0 ? 'o' : 'e';
            (void)!::write(answers, &byte, 1);
            while (::read(commands, &byte, 1) == 1) {
                if (byte == 'c') ::close(held);
                if (byte == 'x') ::_exit(0);
                (void)!::write(answers, &byte, 1);
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        commands_ = toChild[1];
        answers_ = fromChild[0];
        char byte = 0;
        opened_ = ::read(answers_, &byte, 1) == 1 && byte == 'o';
    }
    ~HoldingChild() {
        if (pid_ > 0 && !reaped_) exit();
        ::close(commands_);
        ::close(answers_);
    }
    int pid() const { return pid_; }
    bool opened() const { return opened_; }
    // Returns once the child has closed the file.
    void closeFile() {
        char byte = 'c';
        ASSERT_EQ(::write(commands_, &byte, 1), 1);
        ASSERT_EQ(::read(answers_, &byte, 1), 1);
    }
    void exit() {
        char byte = 'x';
        (void)!::write(commands_, &byte, 1);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    int pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    bool opened_ = false;
    bool reaped_ = false;
};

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
