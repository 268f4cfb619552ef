/*
 * Checks how a loopback node is found by its card name and how the state of the kernel module is
 * reported, against plain files in a temporary tree that takes the place of /sys and of the module
 * folder. The fixture builds an empty tree for each test and removes it afterwards. A test adds
 * entries and asks again, so two successive reports differ only by what was added between them.
 */
#include "platform/v4l2loopback/loopback_device_lookup.h"
#include "platform/v4l2loopback/loopback_module_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

class LoopbackLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's tree.
        root_ = fs::temp_directory_path() / ("loopback-lookup-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "sys/class/video4linux");
        fs::create_directories(root_ / "modules");
    }
    void TearDown() override { fs::remove_all(root_); }

    void addVideo(const std::string& entry, const std::string& name) {
        fs::create_directories(root_ / "sys/class/video4linux" / entry);
        std::ofstream(root_ / "sys/class/video4linux" / entry / "name") << name;
    }
    void addFile(const fs::path& relative, const std::string& text = {}) {
        // An ofstream creates no folders, so the parents have to exist first. Without text the
        // file is created empty.
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }
    LoopbackModuleReport report() const {
        return loopbackModuleState("Corvane Lumeport", {root_ / "sys", "/dev", root_ / "modules"});
    }

    fs::path root_;
};

TEST_F(LoopbackLookupTest, FindsTheLowestNodeWithExactlyTheCardName) {
    addVideo("video0", "Integrated Camera: Integrated C\n");
    addVideo("video10", "Corvane Lumeport\n");
    addVideo("video3", "Corvane Lumeport\n");
    addVideo("video1", "Corvane Lumeport 2\n");
    addVideo("video2", "Corvane\n");
    addVideo("videoX", "Corvane Lumeport\n");
    addVideo("vbi0", "Corvane Lumeport\n");
    // The number decides, not the text: video10 sorts before video3 as a string, yet video3 is
    // expected. videoX and vbi0 carry the right name but are no videoN nodes.
    EXPECT_EQ(findLoopbackDevice("Corvane Lumeport", root_ / "sys", "/dev"), fs::path("/dev/video3"));
    // root_ / "dev" is never created, so the lookup has to build the node's path without asking
    // whether it exists.
    EXPECT_EQ(findLoopbackDevice("Corvane", root_ / "sys", root_ / "dev"), root_ / "dev/video2");
    EXPECT_FALSE(findLoopbackDevice("Other Camera", root_ / "sys", "/dev"));
    EXPECT_FALSE(findLoopbackDevice("Corvane Lumeport", root_ / "absent", "/dev"));
}

TEST_F(LoopbackLookupTest, ModuleStateFromNothingToTheDevice) {
    // A module of another name does not count.
    addFile("modules/updates/dkms/v4l2loopback_other.ko");
    EXPECT_EQ(report().state, LoopbackModuleState::NotInstalled);

    addFile("modules/updates/dkms/v4l2loopback.ko.xz");
    EXPECT_EQ(report().state, LoopbackModuleState::InstalledNotLoaded);
    EXPECT_FALSE(report().loadedVersion);

    addFile("sys/module/v4l2loopback/version", "0.12.7\n");
    addVideo("video0", "Dummy video device (0x0000)\n");
    LoopbackModuleReport loaded = report();
    EXPECT_EQ(loaded.state, LoopbackModuleState::LoadedWithoutDevice);
    EXPECT_EQ(loaded.loadedVersion, std::optional<std::string>("0.12.7"));
    EXPECT_FALSE(loaded.device);

    addVideo("video7", "Corvane Lumeport\n");
    LoopbackModuleReport present = report();
    EXPECT_EQ(present.state, LoopbackModuleState::DevicePresent);
    EXPECT_EQ(present.device, fs::path("/dev/video7"));
}

TEST_F(LoopbackLookupTest, ALoadedModuleCountsWithoutAModuleFile) {
    // Built by hand and loaded with insmod: no file under the module folder.
    fs::create_directories(root_ / "sys/module/v4l2loopback");
    // The folder alone means loaded; without a version file in it the version stays empty.
    EXPECT_EQ(report().state, LoopbackModuleState::LoadedWithoutDevice);
    EXPECT_FALSE(report().loadedVersion);
}

} // namespace
} // namespace lumeport
