// The shared settings between real processes: this test process and
// settings_peer, which opens the same suite through $XDG_CONFIG_HOME.

#include "app/settings/lp_app_groups.h"
#include "common/build_config.h"
#include "platform/settings/json_file_settings_storage.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

extern char** environ;

namespace lumeport {
namespace {

using Observed = std::vector<std::optional<std::uint64_t>>;

class Peer {
public:
    Peer(const std::filesystem::path& configHome, std::vector<std::string> arguments) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) continue;
            environment.emplace_back(*entry);
        }
        environment.push_back("XDG_CONFIG_HOME=" + configHome.string());
        arguments.insert(arguments.begin(), LUMEPORT_SETTINGS_PEER);

        std::vector<char*> argv, envp;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, LUMEPORT_SETTINGS_PEER, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }

    // The peer's exit status; -1 when it did not run or exit normally.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool hasExited() {
        int status = 0;
        if (pid_ <= 0) return true;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return true;
    }
    int exitStatus() const { return exitStatus_; }
    ~Peer() { wait(); }

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

class SettingsProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(configHome.path().empty());
        folder = configHome.path() / build::kAppGroupIdentifier;
        LPAppGroups::setStorageProvider([this] { return JsonFileSettingsStorage::open(folder); });
    }
    void TearDown() override { LPAppGroups::setStorageProvider(nullptr); }

    SettingsDocument storedDocument(std::string* problem) {
        auto storage = JsonFileSettingsStorage::open(folder);
        return SettingsDocument::parse(storage->read().value_or(""), problem);
    }

    TemporaryFolder configHome;
    std::filesystem::path folder;
};

// Collects observed values on the storage's thread for the test thread.
class StatusRecorder {
public:
    LPAppGroups::DeactivateStatusObserver observer() {
        return [this](std::optional<std::uint64_t> value) {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
            changed_.notify_all();
        };
    }
    Observed waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return values_.size() >= count; });
        return values_;
    }
    Observed values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Observed values_;
};

TEST_F(SettingsProcessesTest, ConcurrentWritersOfBothKeysLoseNothingAndTheFileAlwaysParses) {
    constexpr int kWrites = 150;
    Peer status(configHome.path(), {"count-status", std::to_string(kWrites)});
    Peer request(configHome.path(), {"toggle-request", std::to_string(kWrites + 1)});

    int reads = 0;
    while (!(status.hasExited() && request.hasExited())) {
        std::string problem;
        if (std::filesystem::exists(folder / JsonFileSettingsStorage::kFileName)) {
            storedDocument(&problem);
            ASSERT_EQ(problem, "") << "read " << reads;
            ++reads;
        }
    }
    ASSERT_EQ(status.exitStatus(), 0);
    ASSERT_EQ(request.exitStatus(), 0);

    std::string problem;
    const SettingsDocument document = storedDocument(&problem);
    EXPECT_EQ(problem, "");
    // Every write changed a value, so each one took a number of its own.
    EXPECT_EQ(document.sequence, static_cast<std::uint64_t>(2 * kWrites + 1));
    EXPECT_EQ(document.value(kDeactivateStatusKey), SettingsValue(kWrites));
    EXPECT_EQ(document.value(kIsDeactivateKey), SettingsValue(true));
    EXPECT_GT(reads, 0);
}

TEST_F(SettingsProcessesTest, HandshakeDeliversEachStatusAndClearAllEndsIt) {
    StatusRecorder recorder;
    auto observation = LPAppGroups::observeDeactivateStatus(recorder.observer());
    ASSERT_TRUE(LPAppGroups::raiseDeactivateRequest());

    Peer application(configHome.path(), {"answer-request"});
    ASSERT_EQ(application.wait(), 0);
    EXPECT_EQ(recorder.waitFor(3), (Observed{1, 2, 3}));
    EXPECT_EQ(deactivateStatusFromRaw(recorder.values().back()), DeactivateStatus::success);

    ASSERT_TRUE(LPAppGroups::clearAll());
    std::string problem;
    EXPECT_TRUE(storedDocument(&problem).values.empty());
    EXPECT_EQ(recorder.waitFor(4), (Observed{1, 2, 3, std::nullopt}));

    // A later start of the application finds no request and writes nothing.
    Peer laterStart(configHome.path(), {"answer-request"});
    EXPECT_EQ(laterStart.wait(), 3);
    EXPECT_EQ(LPAppGroups::defaults()->deactivateStatus(), 0u);
}

TEST_F(SettingsProcessesTest, UnassignedStatusReadsAsNoneAndAStringRequestAsFalse) {
    StatusRecorder recorder;
    auto observation = LPAppGroups::observeDeactivateStatus(recorder.observer());
    Peer writer(configHome.path(), {"status", "7"});
    ASSERT_EQ(writer.wait(), 0);
    const Observed observed = recorder.waitFor(1);
    ASSERT_EQ(observed, (Observed{7}));
    EXPECT_EQ(deactivateStatusFromRaw(observed[0]), DeactivateStatus::none);

    std::ofstream(folder / JsonFileSettingsStorage::kFileName) << R"({"values": {"isDeactivate": "yes"}})";
    EXPECT_FALSE(LPAppGroups::defaults()->isDeactivate());
    Peer application(configHome.path(), {"answer-request"});
    EXPECT_EQ(application.wait(), 3) << "a string is no request";
}

} // namespace
} // namespace lumeport
