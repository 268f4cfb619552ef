#include "app/settings/lp_app_groups.h"
#include "common/build_config.h"
#include "platform/settings/app_group_settings_storage.h"
#include "platform/settings/json_file_settings_storage.h"
#include "platform/settings/settings_folder.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <csignal>
#include <thread>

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

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files that are read but never replaced: one too large to be settings, and
// a read-only one, which keeps its mode and contents.
TEST(JsonFileSettingsStorageTest, OversizedOrReadOnlyFileIsNeverReplaced) {
    struct Case {
        const char* name;
        std::string text;
        fs::perms mode;
        const char* said;
    };
    const Case cases[] = {
        {"oversized", std::string(JsonFileSettingsStorage::kMaximumFileSize + 1, ' '),
         fs::perms::owner_read | fs::perms::owner_write, "is larger than 1 MiB, refused"},
        {"read-only", "{\"values\": {}}", fs::perms::owner_read, "is read-only (mode 0400), refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temporary;
        auto storage = JsonFileSettingsStorage::open(temporary.path());
        ASSERT_TRUE(storage);
        std::ofstream(storage->filePath()) << c.text;
        fs::permissions(storage->filePath(), c.mode);
        std::string problem;
        EXPECT_FALSE(storage->update([](const auto&) { return std::string("{}"); }, &problem));
        EXPECT_EQ(problem, storage->filePath().string() + " " + c.said);
        EXPECT_TRUE(contentsOf(storage->filePath()) == c.text) << "the file was replaced";
        EXPECT_EQ(fs::status(storage->filePath()).permissions() & fs::perms::all, c.mode);
    }
    TemporaryFolder temporary;
    auto storage = JsonFileSettingsStorage::open(temporary.path());
    ASSERT_TRUE(storage);
    std::ofstream(storage->filePath()) << std::string(JsonFileSettingsStorage::kMaximumFileSize + 1, ' ');
    std::string refusal;
    EXPECT_EQ(storage->read(&refusal), std::nullopt);
    EXPECT_NE(refusal.find("larger than"), std::string::npos) << refusal;
}

TEST(JsonFileSettingsStorageTest, AReplacedFileKeepsThePermissionsItHad) {
    TemporaryFolder temporary;
    auto storage = JsonFileSettingsStorage::open(temporary.path());
    ASSERT_TRUE(storage);
    std::ofstream(storage->filePath()) << "{}";
    const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(storage->filePath(), shared);
    ASSERT_TRUE(storage->update([](const auto&) { return std::string("{\"values\": {}}"); }));
    EXPECT_EQ(fs::status(storage->filePath()).permissions() & fs::perms::all, shared);
}

// Reads the storage on another thread; false when the read has not
// returned within a second (it is then released by opening the pipe).
bool readsWithoutWaiting(JsonFileSettingsStorage& storage, std::optional<std::string>& text) {
    auto reading = std::async(std::launch::async, [&] { return storage.read(); });
    if (reading.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        text = reading.get();
        return true;
    }
    const int writer = ::open(storage.filePath().c_str(), O_WRONLY | O_NONBLOCK);
    reading.wait();
    if (writer >= 0) ::close(writer);
    return false;
}

TEST(JsonFileSettingsStorageTest, ASettingsFileThatIsALinkOrNotARegularFileIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& file, const fs::path& elsewhere);
        const char* refusal;
    };
    const Case cases[] = {
        {"named pipe", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "is not a regular file"},
        {"symbolic link", [](const fs::path& file, const fs::path& elsewhere) { fs::create_symlink(elsewhere, file); },
         "is a symbolic link"},
        {"folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); }, "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temporary;
        const fs::path folder = temporary.path() / "group";
        const fs::path elsewhere = temporary.path() / "elsewhere.json";
        std::ofstream(elsewhere) << "{\"values\": {\"kept\": 1}}";
        auto storage = JsonFileSettingsStorage::open(folder);
        ASSERT_TRUE(storage);
        c.make(storage->filePath(), elsewhere);
        const auto kind = fs::symlink_status(storage->filePath()).type();

        std::optional<std::string> text = "unset";
        ASSERT_TRUE(readsWithoutWaiting(*storage, text)) << "the read waited";
        EXPECT_EQ(text, std::nullopt);
        const auto refusal = JsonFileSettingsStorage::refusal(folder);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;

        bool transformed = false;
        EXPECT_FALSE(storage->update([&](const std::optional<std::string>&) {
            transformed = true;
            return std::string("written");
        }));
        EXPECT_FALSE(transformed);
        EXPECT_EQ(fs::symlink_status(storage->filePath()).type(), kind) << "the file was replaced";
        std::ifstream kept(elsewhere);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"values\": {\"kept\": 1}}");
    }
}

TEST(JsonFileSettingsStorageTest, NothingIsWrittenThroughALinkedFolderOrALeftoverTemporaryLink) {
    TemporaryFolder temporary;
    const fs::path real = temporary.path() / "real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, temporary.path() / "linked");
    EXPECT_EQ(JsonFileSettingsStorage::open(temporary.path() / "linked"), nullptr);
    ASSERT_TRUE(JsonFileSettingsStorage::refusal(temporary.path() / "linked").has_value());
    EXPECT_TRUE(fs::is_empty(real));

    // A link where the temporary file is written: the link goes, its
    // target stays as it was.
    const fs::path folder = temporary.path() / "group";
    auto storage = JsonFileSettingsStorage::open(folder);
    ASSERT_TRUE(storage);
    const fs::path victim = temporary.path() / "victim";
    std::ofstream(victim) << "victim";
    fs::create_symlink(victim, folder / JsonFileSettingsStorage::kTemporaryFileName);
    ASSERT_TRUE(storage->update([](const std::optional<std::string>&) { return std::string("settings"); }));
    EXPECT_EQ(storage->read(), "settings");
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "victim");
    EXPECT_EQ(JsonFileSettingsStorage::refusal(folder), std::nullopt);
}

// lumeport-settings with XDG_CONFIG_HOME at the folder given: its exit
// status, or -1 when it had not ended after five seconds (it is then killed).
int runSettingsTool(const fs::path& configHome, const char* command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        ::execl(LUMEPORT_SETTINGS_TOOL, LUMEPORT_SETTINGS_TOOL, command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

TEST(SettingsToolTest, ShowAndRaiseRefuseANamedPipeOrALinkAtOnce) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "named pipe" : "symbolic link");
        TemporaryFolder temporary;
        const fs::path folder = temporary.path() / build::kAppGroupIdentifier;
        fs::create_directories(folder);
        const fs::path file = folder / JsonFileSettingsStorage::kFileName;
        const fs::path elsewhere = temporary.path() / "elsewhere";
        std::ofstream(elsewhere) << "x";
        if (pipe)
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            fs::create_symlink(elsewhere, file);
        EXPECT_EQ(runSettingsTool(temporary.path(), "show"), 1);
        EXPECT_EQ(runSettingsTool(temporary.path(), "raise"), 1);
        EXPECT_EQ(fs::symlink_status(file).type(), pipe ? fs::file_type::fifo : fs::file_type::symlink);
        std::ifstream kept(elsewhere);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");
    }
    TemporaryFolder plain;
    EXPECT_EQ(runSettingsTool(plain.path(), "show"), 0);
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

// The folder removed and made anew, or moved away and back (a backup, a
// sync tool, a user tidying up): the watch goes on with the folder at its
// path, and its own writes lock the lock file other writers now use.
TEST(JsonFileSettingsStorageTest, WatchFollowsTheFolderRemovedOrMovedAwayAndBack) {
    struct Case {
        const char* name;
        void (*takeAway)(const fs::path& folder);
        void (*bringBack)(const fs::path& folder);
    };
    const Case cases[] = {
        {"removed and made anew", [](const fs::path& folder) { fs::remove_all(folder); },
         [](const fs::path& folder) { fs::create_directory(folder); }},
        {"moved away and back", [](const fs::path& folder) { fs::rename(folder, folder.string() + ".away"); },
         [](const fs::path& folder) { fs::rename(folder.string() + ".away", folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temporary;
        const fs::path folder = temporary.path() / "group";
        auto observer = JsonFileSettingsStorage::open(folder);
        ASSERT_TRUE(observer);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<std::string>> seen;
        auto watch = observer->watch([&] {
            const auto text = observer->read();
            std::lock_guard lock(mutex);
            seen.push_back(text);
            changed.notify_all();
        });
        ASSERT_TRUE(watch);
        const auto sees = [&](const std::string& text) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return !seen.empty() && seen.back() == text; });
        };

        for (const std::string round : {"first", "second"}) {
            SCOPED_TRACE(round);
            c.takeAway(folder);
            c.bringBack(folder);
            auto writer = JsonFileSettingsStorage::open(folder);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->update([&](const auto&) { return round; }));
            EXPECT_TRUE(sees(round)) << "the change after the folder came back was not seen";
        }
        ASSERT_TRUE(observer->update([](const auto&) { return std::string("own"); }));
        EXPECT_TRUE(sees("own"));
        EXPECT_EQ(contentsOf(folder / JsonFileSettingsStorage::kFileName), "own");
    }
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
