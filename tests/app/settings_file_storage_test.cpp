#include "app/settings/lp_app_groups.h"
#include "common/build_config.h"
#include "platform/settings/app_group_settings_storage.h"
#include "platform/settings/json_file_settings_storage.h"
#include "platform/settings/settings_folder.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFolderTest, FollowsTheUsersConfigurationFolder) {
    struct Case {
        const char* group;
        const char* xdgConfigHome;
        const char* home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"group.a", "/x/config", "/home/u", fs::path("/x/config/group.a")},
        {"group.a", nullptr, "/home/u", fs::path("/home/u/.config/group.a")},
        {"group.a", "", "/home/u", fs::path("/home/u/.config/group.a")},
        {"group.a", "relative/config", "/home/u", fs::path("/home/u/.config/group.a")},
        {"group.a", nullptr, nullptr, std::nullopt},
        {"group.a", nullptr, "relative", std::nullopt},
        {"", "/x", "/home/u", std::nullopt},
        {"..", "/x", "/home/u", std::nullopt},
        {"a/../../b", "/x", "/home/u", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + (c.xdgConfigHome ? c.xdgConfigHome : "(unset)") + " " +
                     (c.home ? c.home : "(unset)"));
        EXPECT_EQ(appGroupSettingsFolder(c.group, c.xdgConfigHome, c.home), c.expected);
    }
}

TEST(JsonFileSettingsStorageTest, CreatesAPrivateFolderAndWritesWholeFiles) {
    TemporaryFolder temporary;
    const fs::path folder = temporary.path() / "nested" / build::kAppGroupIdentifier;
    auto storage = JsonFileSettingsStorage::open(folder);
    ASSERT_TRUE(storage);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(storage->read().has_value());

    std::optional<std::string> seen = "unset";
    ASSERT_TRUE(storage->update([&](const std::optional<std::string>& current) {
        seen = current;
        return std::string("{\"values\": {}}\n");
    }));
    EXPECT_FALSE(seen.has_value()) << "the first writer sees no file";
    ASSERT_TRUE(storage->update([&](const std::optional<std::string>& current) {
        seen = current;
        return std::string("second");
    }));
    EXPECT_EQ(seen, "{\"values\": {}}\n");
    EXPECT_EQ(storage->read(), "second");
    EXPECT_FALSE(fs::exists(folder / JsonFileSettingsStorage::kTemporaryFileName));
    EXPECT_EQ(fs::status(storage->filePath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(JsonFileSettingsStorageTest, FolderThatCannotBeCreatedGivesNoStorage) {
    TemporaryFolder temporary;
    std::ofstream(temporary.path() / "a-file") << "x";
    EXPECT_EQ(JsonFileSettingsStorage::open(temporary.path() / "a-file" / "group"), nullptr);
}

TEST(JsonFileSettingsStorageTest, OversizedFileReadsAsUnreadable) {
    TemporaryFolder temporary;
    auto storage = JsonFileSettingsStorage::open(temporary.path());
    ASSERT_TRUE(storage);
    std::ofstream(storage->filePath()) << std::string(JsonFileSettingsStorage::kMaximumFileSize + 1, ' ');
    EXPECT_EQ(storage->read(), "");
}

TEST(AppGroupSettingsDeathTest, UncreatableConfigurationFolderIsFatalAtFirstUse) {
    TemporaryFolder temporary;
    std::ofstream(temporary.path() / "a-file") << "x";
    const std::string blocked = (temporary.path() / "a-file").string();
    EXPECT_DEATH(
        {
            ::setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
            installAppGroupSettingsStorage();
            LPAppGroups::defaults();
        },
        "cannot be opened");
}

// Counts calls of a watch and lets the test wait for them.
class ChangeCounter {
public:
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(JsonFileSettingsStorageTest, WatchSeesReplacementsAndRemovalOfTheFile) {
    TemporaryFolder temporary;
    auto observer = JsonFileSettingsStorage::open(temporary.path());
    auto writer = JsonFileSettingsStorage::open(temporary.path());
    ASSERT_TRUE(observer && writer);
    ChangeCounter changes;
    auto watch = observer->watch(changes.callback());
    ASSERT_TRUE(watch);

    ASSERT_TRUE(writer->update([](const auto&) { return std::string("one"); }));
    EXPECT_TRUE(changes.waitFor(1));
    fs::remove(writer->filePath());
    EXPECT_TRUE(changes.waitFor(2));
}

TEST(JsonFileSettingsStorageTest, WatchMayBeDestroyedFromItsOwnCallback) {
    TemporaryFolder temporary;
    auto storage = JsonFileSettingsStorage::open(temporary.path());
    ASSERT_TRUE(storage);
    std::mutex mutex;
    std::condition_variable done;
    bool destroyed = false;
    std::unique_ptr<SettingsStorageWatch> watch;
    {
        std::lock_guard lock(mutex);
        watch = storage->watch([&] {
            std::lock_guard inner(mutex);
            watch.reset();
            destroyed = true;
            done.notify_all();
        });
    }
    ASSERT_TRUE(storage->update([](const auto&) { return std::string("x"); }));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed; }));
}

} // namespace
} // namespace lumeport
