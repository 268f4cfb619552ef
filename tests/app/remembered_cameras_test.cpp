// The list of remembered network cameras in its own file beside the shared
// settings, and the status text --list-cameras makes of it.

#include "app/network_camera_status.h"
#include "app/remembered_cameras.h"
#include "platform/settings/json_file_settings_storage.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using Outcome = RememberedCameras::Outcome;
using namespace std::chrono_literals;

std::shared_ptr<JsonFileSettingsStorage> openList(const fs::path& folder) {
    return JsonFileSettingsStorage::open(
        folder, JsonFileSettingsStorage::FileNames::forDocument(RememberedCameras::kDocumentName));
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RememberedCamerasTest, KeepsAddressesInOrderOnceEachBesideTheSharedSettings) {
    TemporaryFolder folder;
    auto storage = openList(folder.path());
    ASSERT_TRUE(storage);
    std::ofstream(folder.path() / JsonFileSettingsStorage::kFileName) << R"({"values": {"isDeactivate": true}})";
    const std::string settingsBefore = contents(folder.path() / JsonFileSettingsStorage::kFileName);

    RememberedCameras cameras(storage);
    EXPECT_TRUE(cameras.addresses().empty());
    EXPECT_EQ(cameras.add("ptpip://a:15740"), Outcome::changed);
    EXPECT_EQ(cameras.add("ptpip://b:15740"), Outcome::changed);
    EXPECT_EQ(cameras.add("ptpip://a:15740"), Outcome::unchanged);
    EXPECT_EQ(cameras.remove("ptpip://c:15740"), Outcome::unchanged);
    EXPECT_EQ(cameras.addresses(), (std::vector<std::string>{"ptpip://a:15740", "ptpip://b:15740"}));
    EXPECT_EQ(cameras.remove("ptpip://a:15740"), Outcome::changed);

    // Another process's view of the same file.
    RememberedCameras elsewhere(openList(folder.path()));
    EXPECT_EQ(elsewhere.addresses(), std::vector<std::string>{"ptpip://b:15740"});
    EXPECT_EQ(contents(folder.path() / JsonFileSettingsStorage::kFileName), settingsBefore)
        << "the shared settings file is not touched";
    EXPECT_FALSE(fs::exists(folder.path() / ".cameras.json.tmp"));
}

TEST(RememberedCamerasTest, KeepsOtherKeysAndLeavesADamagedListAlone) {
    TemporaryFolder folder;
    auto storage = openList(folder.path());
    ASSERT_TRUE(storage);
    const fs::path file = folder.path() / RememberedCameras::kDocumentName;
    RememberedCameras cameras(storage);

    std::ofstream(file) << R"({"note": "kept", "cameras": ["ptpip://a:15740"]})";
    EXPECT_EQ(cameras.add("ptpip://b:15740"), Outcome::changed);
    const auto document = nlohmann::json::parse(contents(file));
    EXPECT_EQ(document["note"], "kept");
    EXPECT_EQ(document["cameras"], (nlohmann::json{"ptpip://a:15740", "ptpip://b:15740"}));

    for (const char* damaged : {R"({"cameras": ["ptpip://a:15740")", R"({"cameras": "ptpip://a:15740"})",
                                R"({"cameras": ["ptpip://a:15740", 7]})", "[1, 2]"}) {
        SCOPED_TRACE(damaged);
        std::ofstream(file) << damaged;
        std::string problem;
        cameras.addresses(&problem);
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(cameras.add("ptpip://c:15740"), Outcome::unreadable);
        EXPECT_EQ(cameras.remove("ptpip://a:15740"), Outcome::unreadable);
        EXPECT_EQ(contents(file), damaged) << "a list that cannot be read is never overwritten";
    }
}

TEST(RememberedCamerasTest, AWatchSeesAChangeWrittenThroughAnotherStorage) {
    TemporaryFolder folder;
    RememberedCameras watched(openList(folder.path()));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    auto watch = watched.watch([&](const std::vector<std::string>& addresses) {
        std::lock_guard lock(mutex);
        seen = addresses;
        changed.notify_all();
    });
    ASSERT_TRUE(watch);

    RememberedCameras writer(openList(folder.path()));
    ASSERT_EQ(writer.add("ptpip://a:15740"), Outcome::changed);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return seen == std::vector<std::string>{"ptpip://a:15740"}; }));
}

TEST(NetworkCameraStatusTest, SurvivesItsFileAndRefusesOtherText) {
    NetworkCameraStatus status;
    status.pid = 4242;
    status.cameras = {{"ptpip://a:15740", "connected", "Y 8", "", true, false},
                      {"ptpip://b:1", "refused", "", "Connection refused", false, true}};
    const auto back = NetworkCameraStatus::parse(status.serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 4242);
    EXPECT_EQ(back->cameras, status.cameras);
    for (const char* text : {"", "[]", R"({"cameras": []})", R"({"pid": 1, "cameras": [{"state": "connected"}]})"}) {
        EXPECT_FALSE(NetworkCameraStatus::parse(text)) << text;
    }
}

TEST(NetworkCameraStatusTest, ListsEachAddressWithWhatTheRunningInstanceSees) {
    NetworkCameraStatus running;
    running.pid = 1;
    running.cameras = {{"ptpip://a:15740", "connected", "Y 8", "", true, false},
                       {"ptpip://b:15740", "unreachable", "", "no answer in time", false, false},
                       {"ptpip://d:15740", "connected", "U720", "", false, false},
                       {"ptpip://c:4000", "connecting", "", "", false, true}};
    const std::string text =
        describeNetworkCameras({"ptpip://a:15740", "ptpip://b:15740", "ptpip://d:15740", "ptpip://new:15740"}, running);
    EXPECT_EQ(text, "ptpip://a:15740    connected: Y 8, in use\n"
                    "ptpip://b:15740    unreachable (no answer in time)\n"
                    "ptpip://d:15740    connected: U720\n"
                    "ptpip://new:15740  not watched yet\n"
                    "ptpip://c:4000     connecting [--camera, this run only]\n");

    const std::string idle = describeNetworkCameras({"ptpip://a:15740"}, std::nullopt);
    EXPECT_NE(idle.find("ptpip://a:15740  remembered\n"), std::string::npos) << idle;
    EXPECT_NE(idle.find("not running"), std::string::npos) << idle;
    EXPECT_NE(describeNetworkCameras({}, std::nullopt).find("--add-camera"), std::string::npos);
}

} // namespace
} // namespace lumeport
