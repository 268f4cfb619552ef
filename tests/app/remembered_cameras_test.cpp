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
#include <thread>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using Outcome = RememberedCameras::Outcome;
using namespace std::chrono_literals;

// Opens a new storage object on the cameras document in the folder. Two calls on the same folder
// give two independent views of one file, which is how the tests stand in for a second process.
// The result can be tested for null.
std::shared_ptr<JsonFileSettingsStorage> openList(const fs::path& folder) {
    return JsonFileSettingsStorage::open(
        folder, JsonFileSettingsStorage::FileNames::forDocument(RememberedCameras::kDocumentName));
}

// A file that cannot be opened gives an empty string, so comparing with a text that is not empty
// also shows that the file is there.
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
    // The temporary stream closes at the end of the statement, so the snapshot on the next line
    // holds the whole text.
    std::ofstream(folder.path() / JsonFileSettingsStorage::kFileName) << R"({"values": {"isDeactivate": true}})";
    const std::string settingsBefore = contents(folder.path() / JsonFileSettingsStorage::kFileName);

    RememberedCameras cameras(storage);
    EXPECT_TRUE(cameras.addresses().empty());
    EXPECT_EQ(cameras.add("ptpip://a:15740"), Outcome::changed);
    EXPECT_EQ(cameras.add("ptpip://b:15740"), Outcome::changed);
    // The list is now a, b. Adding a again neither repeats it nor moves it to the end, and
    // removing the unknown c is no error: both count as unchanged.
    EXPECT_EQ(cameras.add("ptpip://a:15740"), Outcome::unchanged);
    EXPECT_EQ(cameras.remove("ptpip://c:15740"), Outcome::unchanged);
    EXPECT_EQ(cameras.addresses(), (std::vector<std::string>{"ptpip://a:15740", "ptpip://b:15740"}));
    EXPECT_EQ(cameras.remove("ptpip://a:15740"), Outcome::changed);

    // Another process's view of the same file.
    RememberedCameras elsewhere(openList(folder.path()));
    EXPECT_EQ(elsewhere.addresses(), std::vector<std::string>{"ptpip://b:15740"});
    EXPECT_EQ(contents(folder.path() / JsonFileSettingsStorage::kFileName), settingsBefore)
        << "the shared settings file is not touched";
    // The writes above must not leave their temporary file behind.
    EXPECT_FALSE(fs::exists(folder.path() / ".cameras.json.tmp"));
}

TEST(RememberedCamerasTest, KeepsOtherKeysAndLeavesADamagedListAlone) {
    TemporaryFolder folder;
    auto storage = openList(folder.path());
    ASSERT_TRUE(storage);
    const fs::path file = folder.path() / RememberedCameras::kDocumentName;
    RememberedCameras cameras(storage);

    // Written past the storage after the list object was made, so add has to work from what the
    // file holds now. The key "note" is one the list does not know and has to carry over.
    std::ofstream(file) << R"({"note": "kept", "cameras": ["ptpip://a:15740"]})";
    EXPECT_EQ(cameras.add("ptpip://b:15740"), Outcome::changed);
    const auto document = nlohmann::json::parse(contents(file));
    EXPECT_EQ(document["note"], "kept");
    // Two strings in braces make a JSON array; it would become an object only if each element were
    // itself a pair that starts with a string.
    EXPECT_EQ(document["cameras"], (nlohmann::json{"ptpip://a:15740", "ptpip://b:15740"}));

    // In turn: text cut off in the middle, a string where the array belongs, an array with a
    // number in it, and valid JSON whose root is not an object. One bad entry makes the whole list
    // unreadable; it is not skipped.
    for (const char* damaged : {R"({"cameras": ["ptpip://a:15740")", R"({"cameras": "ptpip://a:15740"})",
                                R"({"cameras": ["ptpip://a:15740", 7]})", "[1, 2]"}) {
        SCOPED_TRACE(damaged);
        std::ofstream(file) << damaged;
        std::string problem;
        // The returned addresses are ignored here; what counts is that a problem is reported.
        cameras.addresses(&problem);
        EXPECT_FALSE(problem.empty());
        EXPECT_EQ(cameras.add("ptpip://c:15740"), Outcome::unreadable);
        EXPECT_EQ(cameras.remove("ptpip://a:15740"), Outcome::unreadable);
        EXPECT_EQ(contents(file), damaged) << "a list that cannot be read is never overwritten";
    }
}

// A list kept where it cannot be read whole, or through a link, or marked
// read-only, is a list the user has: adding or removing is refused with the
// cause, and the file stays as it is.
TEST(RememberedCamerasTest, AListThatCannotBeReadOrWrittenIsRefusedAndKept) {
    // 60000 addresses with ports 1 to 60000 come to 1548907 bytes, well above the 1048576 of 1
    // MiB. The text is valid JSON, so size is the one reason left to refuse it.
    std::string large = R"({"cameras": [)";
    for (int i = 0; i < 60000; ++i)
        large += (i ? ", " : "") + std::string("\"ptpip://10.0.0.1:") + std::to_string(1 + i) + "\"";
    large += "]}";
    struct Case {
        const char* name;
        std::string text;
        bool linked;
        fs::perms mode;
        std::string said;
    };
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"over 1 MiB", large, false, readWrite, "is larger than 1 MiB, refused"},
        {"a link", R"({"cameras": ["ptpip://a:15740"]})", true, readWrite, "is a symbolic link, refused"},
        {"read-only", R"({"cameras": ["ptpip://a:15740"]})", false, fs::perms::owner_read,
         "is read-only (mode 0400), refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        auto storage = openList(folder.path());
        ASSERT_TRUE(storage);
        const fs::path file = folder.path() / RememberedCameras::kDocumentName;
        // The place where the text really is: the target in the linked case, otherwise the list
        // file itself.
        const fs::path written = c.linked ? folder.path() / "elsewhere.json" : file;
        std::ofstream(written) << c.text;
        if (c.linked) fs::create_symlink(written, file);
        // Set after writing, since a file of mode 0400 could not be opened for writing by an
        // ordinary user. For the link this changes the target.
        fs::permissions(written, c.mode);

        RememberedCameras cameras(storage);
        // The address to remove is the first one in the large list but is absent from the other
        // two. Those still give notWritten and not unchanged, so the refusal takes precedence over
        // having nothing to do.
        for (const bool adding : {true, false}) {
            std::string problem;
            const auto outcome =
                adding ? cameras.add("ptpip://b:15740", &problem) : cameras.remove("ptpip://10.0.0.1:1", &problem);
            EXPECT_EQ(outcome, Outcome::notWritten);
            EXPECT_EQ(problem, file.string() + " " + c.said);
        }
        // EXPECT_TRUE on the comparison keeps a failure from printing the text of more than 1 MiB.
        EXPECT_TRUE(contents(written) == c.text) << "the list was replaced";
        EXPECT_EQ(fs::status(written).permissions() & fs::perms::all, c.mode);
        // Looks at the list's own name without following it: a link must still be a link and not
        // have been replaced by a regular file.
        EXPECT_EQ(fs::symlink_status(file).type(), c.linked ? fs::file_type::symlink : fs::file_type::regular);
    }
}

// Calls of a watch of the remembered cameras, for a test to wait on.
class SeenLists {
public:
    // The callback keeps a pointer to this object, so the object must outlive the watch. Tests
    // declare it before the watch, which is then destroyed first. The mutex allows for calls from
    // another thread.
    std::function<void(const std::vector<std::string>&)> callback() {
        return [this](const std::vector<std::string>& addresses) {
            std::lock_guard lock(mutex_);
            lists_.push_back(addresses);
            changed_.notify_all();
        };
    }
    // Compares with the latest list, so intermediate lists do no harm. The condition is checked
    // before waiting, so a list that has already arrived returns at once; false means the time ran
    // out.
    bool waitFor(const std::vector<std::string>& addresses, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !lists_.empty() && lists_.back() == addresses; });
    }
    // Returns a copy made under the lock, so a test can go through it while further calls come in.
    std::vector<std::vector<std::string>> lists() {
        std::lock_guard lock(mutex_);
        return lists_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> lists_;
};

// A hand edit saved half way, or something put where the list was, is not
// an empty list: the running instance keeps the cameras it had until the
// file can be read again.
TEST(RememberedCamerasTest, AWatchKeepsTheLastGoodListWhileTheFileCannotBeRead) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / RememberedCameras::kDocumentName;
    RememberedCameras watched(openList(folder.path()));
    SeenLists seen;
    auto watch = watched.watch(seen.callback());
    ASSERT_TRUE(watch);
    RememberedCameras writer(openList(folder.path()));
    ASSERT_EQ(writer.add("ptpip://a:15740"), Outcome::changed);
    ASSERT_TRUE(seen.waitFor({"ptpip://a:15740"}));

    // Taken once the first good list has arrived. The spoilers must not raise this number.
    const auto count = seen.lists().size();
    // In turn: JSON cut off, an empty file, a string instead of the array, and a link whose target
    // does not exist.
    const std::function<void()> spoilers[] = {
        [&] { std::ofstream(file) << R"({"cameras": ["ptpip://a:15740", )"; },
        [&] { std::ofstream(file) << ""; },
        [&] { std::ofstream(file) << R"({"cameras": "ptpip://a:15740"})"; },
        [&] {
            // The link is made under a spare name and renamed over the list, because
            // create_symlink fails when the name is taken.
            fs::create_symlink(folder.path() / "elsewhere", folder.path() / "link");
            fs::rename(folder.path() / "link", file);
        },
    };
    for (const auto& spoil : spoilers) spoil();
    // Prepared under another name because the list is now a link: writing to it directly would
    // follow the link and create the target. The rename below replaces the link itself.
    std::ofstream(folder.path() / "next") << R"({"cameras": ["ptpip://a:15740", "ptpip://b:15740"]})";
    // Something that is read: the edits before it have been seen by then.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(seen.lists().size(), count) << "an unreadable list was given";
    fs::rename(folder.path() / "next", file);
    EXPECT_TRUE(seen.waitFor({"ptpip://a:15740", "ptpip://b:15740"}));
    // An empty list here would mean that an unreadable file had been taken for one without
    // cameras.
    for (const auto& list : seen.lists()) EXPECT_FALSE(list.empty()) << "the cameras were dropped";
}

TEST(RememberedCamerasTest, AWatchSeesAChangeWrittenThroughAnotherStorage) {
    TemporaryFolder folder;
    RememberedCameras watched(openList(folder.path()));
    // The state the callback refers to is declared before the watch and so is still there when the
    // watch is destroyed.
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
    // Declared after the watch, so the mutex is released first and a callback waiting for it can
    // finish before the watch goes.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return seen == std::vector<std::string>{"ptpip://a:15740"}; }));
}

TEST(NetworkCameraStatusTest, SurvivesItsFileAndRefusesOtherText) {
    NetworkCameraStatus status;
    status.pid = 4242;
    // The fields are address, state, camera, problem, whether it is in use and whether it was
    // given for this run only, as the listing in the next test shows.
    status.cameras = {{"ptpip://a:15740", "connected", "Y 8", "", true, false},
                      {"ptpip://b:1", "refused", "", "Connection refused", false, true}};
    const auto back = NetworkCameraStatus::parse(status.serialize());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, 4242);
    EXPECT_EQ(back->cameras, status.cameras);
    // Empty text, a root that is not an object, a missing pid and a camera without an address.
    // Each makes the whole text invalid; no partly filled status is returned.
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

    // No status means no running instance, so the address is merely listed as remembered and the
    // text says why nothing more is known.
    const std::string idle = describeNetworkCameras({"ptpip://a:15740"}, std::nullopt);
    EXPECT_NE(idle.find("ptpip://a:15740  remembered\n"), std::string::npos) << idle;
    EXPECT_NE(idle.find("not running"), std::string::npos) << idle;
    // With nothing remembered the text points to the option that adds a camera.
    EXPECT_NE(describeNetworkCameras({}, std::nullopt).find("--add-camera"), std::string::npos);
}

} // namespace
} // namespace lumeport
