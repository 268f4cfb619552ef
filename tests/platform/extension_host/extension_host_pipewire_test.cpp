// The real host with the real camera extension on a private PipeWire
// session (tests/support/pipewire-session.sh): activation brings up the
// virtual camera, a newer bundle replaces the running one, deactivation
// takes it away again.
#include "host_fixture.h"

#include "common/lp_const.h"
#include "platform/extension_host/detached_process_runner.h"
#include "platform/pipewire/app/pipewire_camera_presence.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace lumeport;
using namespace std::chrono_literals;

namespace {

// Object 0 is the PipeWire core, so the query succeeds only when a daemon answers. A missing
// pw-cli also gives a non-zero status and counts as no session.
bool sessionReachable() { return std::system("pw-cli info 0 >/dev/null 2>&1") == 0; }

// Counts matches instead of looking for one, so that an old camera left beside its replacement
// shows up as 2.
long cameraCount(PipeWireCameraPresence& presence) {
    const auto names = presence.videoDeviceNames();
    return std::count(names.begin(), names.end(), std::string(kDeviceLocalizedName));
}

// Polls every 100 ms and returns as soon as the predicate holds. The check after the loop catches
// a condition that came true during the last sleep.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return predicate();
}

// A pid alone can be reused by another process, so the start time kept in the state must match as
// well.
bool alive(const InstalledCopyState& state) {
    auto started = DetachedProcessRunner::processStartTime(state.pid);
    return state.pid > 0 && started && *started == state.startTime;
}

// Rewrites the whole info.json. The values go in unescaped, so they must hold no quotes or
// backslashes. The temporary stream closes at the end of the statement, so the host reads a
// complete file.
void setVersion(const std::filesystem::path& bundle, const std::string& shortVersion, const std::string& version) {
    std::ofstream(bundle / "info.json", std::ios::trunc)
        << "{\"CFBundleIdentifier\": \"" << kHostTestIdentifier << "\", \"CFBundleName\": \"Lumeport Camera Extension\", "
        << "\"CFBundleShortVersionString\": \"" << shortVersion << "\", \"CFBundleVersion\": \"" << version << "\"}";
}

} // namespace

class ExtensionHostPipeWireTest : public ExtensionHostTest {
protected:
    void SetUp() override {
        ExtensionHostTest::SetUp();
        if (!sessionReachable()) {
            // Where the variable is set, a missing session fails the test, so a run meant to cover
            // PipeWire cannot pass by skipping. Both macros return from SetUp before a host
            // exists, which TearDown allows for.
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE")) FAIL() << "no PipeWire session is reachable";
            GTEST_SKIP() << "no PipeWire session is reachable";
        }
        const std::filesystem::path staged = LUMEPORT_EXTENSION_BUNDLE_DIR;
        ASSERT_TRUE(std::filesystem::exists(staged / "bin" / "lumeport-camera-extension"))
            << "build lumeport-camera-extension first";
        // The base fixture has put a shell script bundle here. It is removed first, so that
        // nothing of it mixes with the built extension.
        std::filesystem::remove_all(embedded / kHostTestIdentifier);
        std::filesystem::copy(staged, embedded / kHostTestIdentifier, std::filesystem::copy_options::recursive);
        setVersion(embedded / kHostTestIdentifier, "1.0", "0");
        // The tests below expect exact counts of 1 and 0, which only hold if no camera of this
        // name exists beforehand.
        ASSERT_EQ(cameraCount(presence), 0) << "another virtual camera is already published";
        makeHost(std::make_shared<DetachedProcessRunner>(500ms, folder.path() / "extension.log"));
    }

    PipeWireCameraPresence presence;
};

TEST_F(ExtensionHostPipeWireTest, ActivationPublishesTheCameraReplacementKeepsOneAndDeactivationRemovesIt) {
    ASSERT_EQ(activate(), "finished 0");
    const auto first = copyState();
    ASSERT_TRUE(alive(first));
    EXPECT_TRUE(eventually([&] { return cameraCount(presence) == 1; }))
        << "the activated extension published no camera named " << kDeviceLocalizedName;

    // Only the short version changes, from 1.0 to 1.1, and that is enough for the host to ask
    // about a replacement.
    setVersion(embedded / kHostTestIdentifier, "1.1", "0");
    ASSERT_EQ(activate(), "finished 0");
    ASSERT_EQ(delegate->replacementQuestions.size(), 1u);
    const auto second = copyState();
    // Checked without waiting: the old process has to be gone by the time the activation is
    // answered. The camera list is polled instead, as it may follow later.
    EXPECT_FALSE(alive(first)) << "the replaced extension still runs";
    EXPECT_TRUE(alive(second));
    EXPECT_NE(second.pid, first.pid);
    EXPECT_TRUE(eventually([&] { return cameraCount(presence) == 1; })) << "one camera after the replacement";
    const auto listed = properties();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bundleShortVersion, "1.1");

    ASSERT_EQ(deactivate(), "finished 0");
    EXPECT_FALSE(alive(second));
    EXPECT_FALSE(std::filesystem::exists(copyFolder()));
    EXPECT_TRUE(eventually([&] { return cameraCount(presence) == 0; })) << "the camera stays after deactivation";
}

TEST(PipeWireCameraPresence, AnUnreachablePipeWireShowsNoCameras) {
    const char* saved = std::getenv("PIPEWIRE_REMOTE");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    const std::string savedValue = saved ? saved : "";
    ::setenv("PIPEWIRE_REMOTE", "lumeport-no-such-pipewire-socket", 1);
    PipeWireCameraPresence presence(500ms);
    EXPECT_TRUE(presence.videoDeviceNames().empty());
    // Unset and set are restored separately, as an empty variable is not the same as none. Later
    // tests in this process need the old value to reach their session.
    if (saved) ::setenv("PIPEWIRE_REMOTE", savedValue.c_str(), 1); else ::unsetenv("PIPEWIRE_REMOTE");
}
