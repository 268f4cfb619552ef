/*
 * Checks the order in which AppDelegate takes, starts and stops its three workers, and how a
 * launch ends when the instance claim fails. The worker factories, the workers and several
 * callbacks write to one journal in the fixture, so their order can be compared as a single list.
 * A test sets the fixture's fields, calls makeDelegate, usually clears what construction wrote,
 * and then calls the launch or termination method. Messages are read from captured stderr and
 * begin with the program name given to Log.
 */
#include "app/app_delegate.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace lumeport {
namespace {

// A worker that only records what is asked of it.
class RecordingWorker final : public LPThreadBase {
public:
    // The base is initialised first and gets a copy of the name; only then is the argument moved
    // into name_. Moving it for the base would leave name_ without its text.
    RecordingWorker(std::string name, std::vector<std::string>& journal)
        : LPThreadBase(name), name_(std::move(name)), journal_(journal) {}
    void start() override { journal_.push_back("start " + name_); }
    void stop() override { journal_.push_back("stop " + name_); }

private:
    std::string name_;
    // Held by reference, so the journal has to outlive the worker. The fixture owns it, and the
    // delegates are locals of the test bodies.
    std::vector<std::string>& journal_;
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/lumeport-app-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        bundleDir = pattern;
        std::filesystem::create_directories(bundleDir / "bin");
        std::ofstream(bundleDir / "info.json")
            << R"({"CFBundleIdentifier": "com.corvane.lumeport", "CFBundleShortVersionString": "1.0",)"
            << R"( "CFBundleVersion": "3", "CFBundleName": "Corvane Lumeport"})";
    }
    void TearDown() override { std::filesystem::remove_all(bundleDir); }

    // Most callbacks capture the fixture, so the delegate must not outlive it. claim and
    // deactivateRequested are read when their callback runs, but v4l2Check is copied here and has
    // to be set before this call.
    std::unique_ptr<AppDelegate> makeDelegate() {
        AppDelegate::Dependencies dependencies;
        dependencies.systemExtensionManager = [this] {
            journal.push_back("shared extension");
            return std::make_shared<RecordingWorker>("extension", journal);
        };
        dependencies.consoleUserMonitor = [this] {
            journal.push_back("shared console");
            return std::make_shared<RecordingWorker>("console", journal);
        };
        dependencies.streamManager = [this] {
            journal.push_back("shared stream");
            return std::make_shared<RecordingWorker>("stream", journal);
        };
        // The result is dereferenced at once, which relies on SetUp having written info.json into
        // bundleDir.
        dependencies.mainBundle = *Bundle::at(bundleDir);
        dependencies.claimInstance = [this] {
            journal.push_back("claim instance");
            return claim;
        };
        // Unlike a real exit this returns, so a delegate that went on after terminating would show
        // up in the journal by its "start" entries. Status 0 is written as plain "terminate",
        // status 1 as "terminate 1".
        dependencies.terminate = [this](int exitStatus) {
            journal.push_back(exitStatus == 0 ? "terminate" : "terminate " + std::to_string(exitStatus));
        };
        dependencies.registerDefaults = [this] { journal.push_back("register defaults"); };
        dependencies.isDeactivate = [this] { return deactivateRequested; };
        dependencies.reportLaunched = [this] { journal.push_back("status launched"); };
        dependencies.checkV4l2Device = v4l2Check;
        return std::make_unique<AppDelegate>(dependencies);
    }

    std::filesystem::path bundleDir;
    std::vector<std::string> journal;
    // By default the claim succeeds, with no other pid and no message, so a test that leaves it
    // alone plays the only instance.
    InstanceClaim claim{true, std::nullopt, ""};
    bool deactivateRequested = false;
    // Empty unless a test sets it. Launching must then do without the check, as calling an empty
    // std::function throws.
    std::function<V4l2DeviceCheck()> v4l2Check;
};

// Construction only fetches the workers; the exact list shows that nothing is started before
// launch. The claim comes before the defaults, so a copy that has to end leaves them alone.
TEST_F(AppDelegateTest, TakesTheWorkersInOrderAndStartsThemConsoleFirst) {
    auto delegate = makeDelegate();
    EXPECT_EQ(journal, (std::vector<std::string>{"shared extension", "shared console", "shared stream"}));
    journal.clear();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(journal, (std::vector<std::string>{"claim instance", "register defaults", "start console",
                                                 "start extension", "start stream"}));
    EXPECT_TRUE(delegate->applicationSupportsSecureRestorableState());
}

TEST_F(AppDelegateTest, PendingUninstallRequestIsAnsweredWithLaunched) {
    deactivateRequested = true;
    auto delegate = makeDelegate();
    journal.clear();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(journal, (std::vector<std::string>{"claim instance", "register defaults", "status launched",
                                                 "start console", "start extension", "start stream"}));
}

// Stopping is not the reverse of starting: the console stops before the extension, though it also
// starts before it. The second call must add nothing, or the journal would hold six entries.
// Launch is not needed first.
TEST_F(AppDelegateTest, TerminationStopsStreamThenConsoleThenExtensionOnce) {
    auto delegate = makeDelegate();
    journal.clear();
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    EXPECT_EQ(journal, (std::vector<std::string>{"stop stream", "stop console", "stop extension"}));
}

// The claimed flag alone decides whether the copy ends. A message beside a successful claim is
// only logged and the launch goes on, as in the last case, while a failed claim without a message
// names the holder's pid or "unknown".
TEST_F(AppDelegateTest, SecondInstanceSaysWhichRunsAndTerminatesBeforeStartingAnything) {
    struct Case {
        const char* label;
        InstanceClaim claim;
        bool duplicate;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"claimed", {true, std::nullopt, ""}, false, ""},
        {"held by pid 77",
         {false, 77, ""},
         true,
         "app_lifecycle_tests: Corvane Lumeport is already running in this session (pid 77); this copy ends\n"},
        {"held, holder unknown",
         {false, std::nullopt, ""},
         true,
         "app_lifecycle_tests: Corvane Lumeport is already running in this session (pid unknown); this copy ends\n"},
        {"claimed, pid not written",
         {true, std::nullopt, "cannot write /run/x: No space left on device"},
         false,
         "app_lifecycle_tests: cannot write /run/x: No space left on device\n"},
    };
    Log::setProgramName("app_lifecycle_tests");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        claim = c.claim;
        auto delegate = makeDelegate();
        journal.clear();
        testing::internal::CaptureStderr();
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        if (c.duplicate) {
            EXPECT_EQ(journal, (std::vector<std::string>{"claim instance", "terminate"}));
        } else {
            // Five entries are the claim, the defaults and three starts. ASSERT stops the test
            // here on a shorter journal, before the index below could run past its end.
            ASSERT_EQ(journal.size(), 5u);
            EXPECT_EQ(journal[1], "register defaults");
        }
    }
}

// A claim that cannot be tried might hide a running instance: this copy
// says why, ends with a failure status and starts nothing.
TEST_F(AppDelegateTest, UnusableInstanceLockEndsThisCopyWithAFailureStatus) {
    // A failed claim that carries a message is an error and not a second instance, so the exit
    // status is 1 where the duplicate above ends with 0.
    claim = {false, std::nullopt, "/run/x/instance.lock is a symbolic link, refused (remove it)"};
    Log::setProgramName("app_lifecycle_tests");
    auto delegate = makeDelegate();
    journal.clear();
    testing::internal::CaptureStderr();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "app_lifecycle_tests: /run/x/instance.lock is a symbolic link, refused (remove it); this copy ends\n");
    EXPECT_EQ(journal, (std::vector<std::string>{"claim instance", "terminate 1"}));
}

} // namespace
} // namespace lumeport

namespace lumeport {
namespace {

// The instance that runs says once how to add the missing V4L2 device; a
// second copy that ends says nothing of it, nor does a machine that has it.
TEST_F(AppDelegateTest, TheRunningInstanceTellsOnceHowToAddTheV4l2Device) {
    struct Case {
        const char* label;
        InstanceClaim claim;
        V4l2DeviceSetup setup;
        bool told;
    };
    const std::vector<Case> cases = {
        {"module missing", {true, std::nullopt, ""}, V4l2DeviceSetup::moduleMissing, true},
        {"device present", {true, std::nullopt, ""}, V4l2DeviceSetup::devicePresent, false},
        {"second copy", {false, 77, ""}, V4l2DeviceSetup::moduleMissing, false},
    };
    Log::setProgramName("app_lifecycle_tests");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        claim = c.claim;
        int checks = 0;
        // The lambda refers to checks and c of this round, so each round assigns a new one before
        // makeDelegate copies it.
        v4l2Check = [&checks, &c] {
            ++checks;
            return V4l2DeviceCheck{c.setup, "6.1.0-18-amd64", "", false};
        };
        auto delegate = makeDelegate();
        testing::internal::CaptureStderr();
        delegate->applicationDidFinishLaunching();
        const std::string said = testing::internal::GetCapturedStderr();
        // The headers package follows from the release in the check: 6.1.0-18-amd64 gives
        // linux-headers-amd64. Only this part is searched for, since the notice holds more text
        // around it.
        const std::string notice = "sudo apt install v4l2loopback-dkms linux-headers-amd64";
        EXPECT_EQ(said.find(notice) != std::string::npos, c.told) << said;
        // The check runs once after a successful claim, even when the device is present and
        // nothing is said. A copy that ends never asks.
        EXPECT_EQ(checks, c.claim.claimed ? 1 : 0);
    }
}

} // namespace
} // namespace lumeport
