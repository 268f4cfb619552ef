/*
 * Drives AppDelegate through launch, termination and the check for a second instance, with every
 * effect replaced by a closure that appends a line to one shared journal. A test builds its
 * delegate with makeDelegate, clears the journal when the entries from construction are of no
 * interest, calls the delegate and compares the journal, so the order of the calls is checked
 * along with the calls themselves. The running applications and the uninstall flag are fixture
 * state that the delegate reaches through its dependencies, so a test sets them before the call
 * that reads them.
 */
#include "app/app_delegate.h"

#include "support/fake_camera_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace lumeport {
namespace {

// A worker that only records what is asked of it.
class RecordingWorker final : public LPThreadBase {
public:
    // The base is initialised before the members, so it still receives the full name; only
    // afterwards is the parameter moved into name_.
    RecordingWorker(std::string name, std::vector<std::string>& journal)
        : LPThreadBase(name), name_(std::move(name)), journal_(journal) {}
    void start() override { journal_.push_back("start " + name_); }
    void stop() override { journal_.push_back("stop " + name_); }

private:
    std::string name_;
    // A reference, so the vector must outlive the worker. It belongs to the fixture, while the
    // delegates are locals of the test bodies.
    std::vector<std::string>& journal_;
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place. If it fails,
        // the fatal assertion in SetUp keeps the test body from running.
        char pattern[] = "/tmp/lumeport-app-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        bundleDir = pattern;
        std::filesystem::create_directories(bundleDir / "bin");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before makeDelegate reads the bundle. The identifier must stay equal to the
        // one used in the duplicate tests.
        std::ofstream(bundleDir / "info.json")
            << R"({"CFBundleIdentifier": "com.corvane.lumeport", "CFBundleShortVersionString": "1.0",)"
            << R"( "CFBundleVersion": "3", "CFBundleName": "Corvane Lumeport"})";
    }
    void TearDown() override { std::filesystem::remove_all(bundleDir); }

    // The closures capture the fixture, so the delegate must not outlive it. Process 4242 stands
    // for the application itself: tests that list running applications add an entry with that
    // number.
    std::unique_ptr<AppDelegate> makeDelegate(int supervisor = 0) {
        AppDelegate::Dependencies dependencies;
        dependencies.supervisorIdentifier = supervisor;
        // The "shared" entry is written when the delegate asks for the worker, the "start" entry
        // when it starts it, so the journal can tell the two orders apart.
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
        dependencies.mainBundle = *Bundle::at(bundleDir);
        dependencies.processIdentifier = 4242;
        dependencies.executableName = "corvane-lumeport";
        dependencies.runningApplications = applications;
        dependencies.terminate = [this] { journal.push_back("terminate"); };
        dependencies.registerDefaults = [this] { journal.push_back("register defaults"); };
        // A closure rather than a value: the flag is read when the delegate asks for it.
        dependencies.isDeactivate = [this] { return deactivateRequested; };
        dependencies.reportLaunched = [this] { journal.push_back("status launched"); };
        return std::make_unique<AppDelegate>(dependencies);
    }

    // The file name of the executable is the same as executableName, so these entries count as the
    // same program; only process number, bundle and identifier vary.
    void addRunning(int pid, std::optional<std::filesystem::path> bundle, std::optional<std::string> identifier) {
        applications->applications.push_back(
            {pid, "/b/bin/corvane-lumeport", std::string("x"), std::move(bundle), std::move(identifier)});
    }

    std::filesystem::path bundleDir;
    std::vector<std::string> journal;
    std::shared_ptr<FakeRunningApplications> applications = std::make_shared<FakeRunningApplications>();
    bool deactivateRequested = false;
};

TEST_F(AppDelegateTest, TakesTheWorkersInOrderAndStartsThemConsoleFirst) {
    auto delegate = makeDelegate();
    EXPECT_EQ(journal, (std::vector<std::string>{"shared extension", "shared console", "shared stream"}));
    journal.clear();
    EXPECT_FALSE(delegate->isAlreadyLaunching());
    delegate->applicationDidFinishLaunching();
    // Defaults are registered before any worker starts. The start order differs from the order of
    // taking: extension is taken first but started second.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"register defaults", "start console", "start extension", "start stream"}));
    EXPECT_TRUE(delegate->applicationSupportsSecureRestorableState());
}

TEST_F(AppDelegateTest, PendingUninstallRequestIsAnsweredWithLaunched) {
    deactivateRequested = true;
    auto delegate = makeDelegate();
    journal.clear();
    delegate->applicationDidFinishLaunching();
    // Compared with a plain launch, the only addition is the status, sent after the defaults and
    // before the first worker.
    EXPECT_EQ(journal, (std::vector<std::string>{"register defaults", "status launched", "start console",
                                                 "start extension", "start stream"}));
}

TEST_F(AppDelegateTest, TerminationStopsStreamThenConsoleThenExtensionOnce) {
    auto delegate = makeDelegate();
    journal.clear();
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    // The second call must add nothing. The stops are also sent although this delegate never
    // finished launching.
    EXPECT_EQ(journal, (std::vector<std::string>{"stop stream", "stop console", "stop extension"}));
}

TEST_F(AppDelegateTest, DuplicateInstanceTerminatesDuringLaunchAndStartsNothing) {
    // The label selects the branch below: the first and last rows need paths inside the temporary
    // folder, which is known only at run time, so their bundle field stays empty.
    struct Case {
        const char* label;
        std::optional<std::filesystem::path> bundle;
        std::optional<std::string> identifier;
        bool duplicate;
    };
    const std::vector<Case> cases = {
        {"same location", std::nullopt, std::nullopt, true},
        {"same identifier elsewhere", "/elsewhere/corvane-lumeport", std::string("com.corvane.lumeport"), true},
        {"other application", "/elsewhere/other", std::string("com.example.other"), false},
        {"no bundle", std::nullopt, std::string("com.corvane.lumeport"), false},
        {"another program of the bundle", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        applications->applications.clear();
        // Present in every round, so the rows that expect no duplicate also show that the process
        // is not taken for its own second instance.
        addRunning(4242, bundleDir, std::string("com.corvane.lumeport")); // ourselves
        if (std::string(c.label) == "same location") {
            addRunning(100, Bundle::at(bundleDir)->path(), std::nullopt);
        } else if (std::string(c.label) == "another program of the bundle") {
            // Same bundle and same identifier, but a different executable, which is enough to make
            // it no duplicate.
            applications->applications.push_back({100, bundleDir / "bin" / "lumeport-camera-probe", std::string("probe"),
                                                  Bundle::at(bundleDir)->path(), std::string("com.corvane.lumeport")});
        } else {
            addRunning(100, c.bundle, c.identifier);
        }
        journal.clear();
        auto delegate = makeDelegate();
        // Drops the "shared" entries, so a lone "terminate" proves that neither defaults nor
        // workers were touched.
        journal.clear();
        delegate->applicationDidFinishLaunching();
        if (c.duplicate) {
            EXPECT_EQ(journal, (std::vector<std::string>{"terminate"}));
        } else {
            ASSERT_FALSE(journal.empty());
            EXPECT_EQ(journal.front(), "register defaults");
        }
    }
}

TEST_F(AppDelegateTest, ItsOwnSupervisorIsNoSecondInstanceButAnotherSupervisedCopyIs) {
    addRunning(4242, bundleDir, std::string("com.corvane.lumeport"));  // ourselves
    addRunning(4241, Bundle::at(bundleDir)->path(), std::string("com.corvane.lumeport"));  // our supervisor
    // With supervisor 4241 the entry of that process is ignored; with the default 0 no listed
    // process matches, and the same entry counts as a duplicate.
    EXPECT_FALSE(makeDelegate(4241)->isAlreadyLaunching());
    EXPECT_TRUE(makeDelegate()->isAlreadyLaunching()) << "without supervision the same process is a duplicate";
    addRunning(900, Bundle::at(bundleDir)->path(), std::string("com.corvane.lumeport"));  // another copy
    // The exception covers one process number only, so process 900 is still found.
    EXPECT_TRUE(makeDelegate(4241)->isAlreadyLaunching());
}

} // namespace
} // namespace lumeport
