/*
 * Checks how a launching uninstaller recognises another running copy, and what that means for the
 * settings both would share. The parameterised cases hand isAlreadyLaunching invented process
 * lists; the fixture cases take an AppDelegate through applicationDidFinishLaunching and then
 * applicationWillTerminate. Both build on the same identity with process 100, so a listed process
 * is taken for the uninstaller itself by its pid. The storage provider, the fake application and
 * the scripted process list are shared with the delegate, which lets a test prepare its input
 * first and read the effects afterwards.
 */
#include "uninstaller/app_delegate.h"

#include "app/settings/lp_app_groups.h"
#include "app/temporary_folder.h"
#include "platform/settings/json_file_settings_storage.h"
#include "support/fake_uninstaller_host.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

const char* kIdentifier = "com.corvane.lumeport.uninstaller";

OwnBundle ownBundle() {
    OwnBundle self;
    self.processIdentifier = 100;
    self.bundlePath = "/opt/corvane/lumeport/corvane-lumeport-uninstaller";
    self.identifier = kIdentifier;
    self.shortVersion = "1.0";
    self.buildVersion = "0";
    return self;
}

RunningApplication other(int pid, std::optional<std::filesystem::path> bundle, std::optional<std::string> id) {
    RunningApplication app;
    app.processIdentifier = pid;
    app.executablePath = "/some/bin/program";
    app.bundlePath = std::move(bundle);
    app.bundleIdentifier = std::move(id);
    return app;
}

// One process list with its expected answer in duplicate; ownIdentifier set to false empties the
// uninstaller's own identifier before the comparison.
struct InstanceCase {
    const char* name;
    std::vector<RunningApplication> running;
    bool ownIdentifier;
    bool duplicate;
};

void PrintTo(const InstanceCase& instance, std::ostream* out) { *out << instance.name; }

class SingleInstanceTest : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(SingleInstanceTest, FindsAnotherCopyByLocationOrIdentifier) {
    OwnBundle self = ownBundle();
    if (!GetParam().ownIdentifier) self.identifier.clear();
    EXPECT_EQ(isAlreadyLaunching(self, GetParam().running), GetParam().duplicate);
}

const std::filesystem::path kSameBundle = "/opt/corvane/lumeport/corvane-lumeport-uninstaller";

// A process with our identifier but no bundle path does not count (pid 8 in Alone), while one at
// our location without an identifier does. With our own identifier empty, even an equal location
// gives false.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleInstanceTest,
    ::testing::Values(InstanceCase{"Alone",
                                   {other(7, "/opt/elsewhere", "org.example.tool"),
                                    other(8, std::nullopt, kIdentifier)},
                                   true,
                                   false},
                      InstanceCase{"ItselfIsSkipped", {other(100, kSameBundle, kIdentifier)}, true, false},
                      InstanceCase{"SameLocation", {other(9, kSameBundle, std::nullopt)}, true, true},
                      InstanceCase{"SameIdentifierElsewhere", {other(9, "/home/u/copy", kIdentifier)}, true, true},
                      InstanceCase{"WithoutOwnIdentifier", {other(9, kSameBundle, kIdentifier)}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage = JsonFileSettingsStorage::open(folder.path() / "group");
        ASSERT_TRUE(storage);
        // The capture copies the shared pointer, so the provider hands out this same storage on
        // each call; it must be installed before the request is raised below.
        LPAppGroups::setStorageProvider([storage = storage] { return storage; });
        ASSERT_TRUE(LPAppGroups::raiseDeactivateRequest());
        auto application = SharedDefaults::create(storage);
        // The request and this status are the two entries the tests count. This local variable
        // hides the fixture's fake application of the same name.
        application->setUnsignedInteger(kDeactivateStatusKey, 3);
        ASSERT_TRUE(application->synchronize());
    }
    void TearDown() override { LPAppGroups::setStorageProvider(nullptr); }

    // Reads through a new SharedDefaults on the storage, not through the object that wrote the
    // values.
    SettingsDictionary stored() const { return SharedDefaults::create(storage)->dictionaryRepresentation(); }

    TemporaryFolder folder;
    std::shared_ptr<JsonFileSettingsStorage> storage;
    std::shared_ptr<FakeUninstallerApplication> application = std::make_shared<FakeUninstallerApplication>();
    std::shared_ptr<ScriptedRunningApplications> running = std::make_shared<ScriptedRunningApplications>();
};

TEST_F(AppDelegateTest, TerminationEmptiesTheSuite) {
    AppDelegate delegate(ownBundle(), application, running);
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.isDuplicate());
    EXPECT_EQ(application->terminateCount, 0);
    // Launching alone must leave both entries in place, so the later emptiness is the work of
    // termination.
    ASSERT_EQ(stored().size(), 2u);

    delegate.applicationWillTerminate();
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(SharedDefaults::create(storage)->isDeactivate());
}

// A second uninstaller quits during launch and leaves the running one's
// request and status alone.
TEST_F(AppDelegateTest, SecondInstanceQuitsWithoutTouchingTheSuite) {
    // Pid 42 differs from our 100 at the same location, which makes this launch the duplicate.
    running->running = {other(42, kSameBundle, kIdentifier)};
    AppDelegate delegate(ownBundle(), application, running);
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.isDuplicate());
    EXPECT_EQ(application->terminateCount, 1);

    delegate.applicationWillTerminate();
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_TRUE(SharedDefaults::create(storage)->isDeactivate());
}

} // namespace
} // namespace lumeport
