/*
 * Plays the manager's timer and the extension host step by step and checks what the manager
 * submits, shows, records and when it ends the application. A tick queries the installed
 * extensions until one is enabled, and the answer opens the introduction window, raises the
 * approval flag, or makes the manager ready and compares versions. Once ready, a tick looks for
 * the virtual camera instead. A raised deactivation request diverts the same answers into removing
 * the extension and reporting the status. One test uses the manager's real thread; the others tick
 * it directly.
 */
#include "common/log.h"
#include "extension_manager_fixture.h"

#include "app/settings/lp_app_groups.h"
#include "support/fake_settings_storage.h"

#include <gmock/gmock.h>

using namespace lumeport;
using Kind = ExtensionRequest::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Construction and the console gate

TEST_F(ExtensionManagerTest, ConstructionPreparesActivationAndPropertiesRequestsWithoutSubmitting) {
    makeManager();
    ASSERT_TRUE(manager->activateSystemExtensionRequest());
    ASSERT_TRUE(manager->propertiesSystemExtensionRequest());
    EXPECT_EQ(manager->activateSystemExtensionRequest()->extensionIdentifier(), kTestExtensionIdentifier);
    EXPECT_EQ(manager->propertiesSystemExtensionRequest()->extensionIdentifier(), kTestExtensionIdentifier);
    EXPECT_EQ(manager->activateSystemExtensionRequest()->delegate(), manager);
    EXPECT_EQ(manager->propertiesSystemExtensionRequest()->delegate(), manager);
    // Unlike the other two, the deactivation request is not prepared in advance; it is created
    // when a removal is due.
    EXPECT_FALSE(manager->deactivateSystemExtensionRequest());
    EXPECT_THAT(host->submitted(), IsEmpty());
    EXPECT_EQ(manager->threadName(), "extension");
}

TEST_F(ExtensionManagerTest, BundleWithoutIdentifierCreatesNoRequestsAndNothingIsEverSubmitted) {
    // Without CFBundleIdentifier there is nothing to address a request to, so ticking, activating
    // and deactivating must each cope with missing requests, and also without an alert or a
    // status.
    makeManager(std::nullopt);
    EXPECT_FALSE(manager->activateSystemExtensionRequest());
    EXPECT_FALSE(manager->propertiesSystemExtensionRequest());
    tick();
    manager->activate();
    deactivateRequested = true;
    manager->deactivate();
    EXPECT_THAT(host->submitted(), IsEmpty());
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(ExtensionManagerTest, WhileAnotherUserHoldsTheConsoleTheTickSubmitsAndChecksNothing) {
    makeManager();
    // The gate is asked on each tick, so the same manager can be held back, let through and held
    // back again.
    consoleUser = false;
    tick();
    tick();
    EXPECT_THAT(host->submitted(), IsEmpty());

    // Also once ready: no look for the virtual camera, no termination.
    consoleUser = true;
    tick();
    host->foundProperties({installedExtension("1.2", "0", true)});
    ASSERT_TRUE(manager->isReady());
    consoleUser = false;
    tick();
    runMainQueue();
    // Without the gate, a tick of a ready manager would have looked up the devices once and could
    // have posted a termination.
    EXPECT_EQ(devices->lookups(), 0);
    EXPECT_THAT(events, IsEmpty());
}

// Not installed

TEST_F(ExtensionManagerTest, NotReadyTickQueriesPropertiesEverySecond) {
    makeManager();
    tick();
    tick();
    tick();
    EXPECT_EQ(count(Kind::properties), 3u);
    for (const auto& request : host->submitted(Kind::properties)) {
        // The one prepared request is submitted again each time, and an unanswered query does not
        // hold back the next.
        EXPECT_EQ(request, manager->propertiesSystemExtensionRequest());
    }
    EXPECT_EQ(devices->lookups(), 0);
}

TEST_F(ExtensionManagerTest, EmptyPropertiesShowTheIntroductionWindowOnceHoweverOftenRepeated) {
    makeManager();
    for (int i = 0; i < 4; ++i) {
        tick();
        // An empty answer arrives four times, but the window controller the manager already holds
        // keeps it from loading a second window. The queries go on, so an extension installed
        // meanwhile is still noticed.
        host->foundProperties({});
    }
    EXPECT_EQ(windowsLoaded, 1);
    ASSERT_TRUE(introductionWindow);
    EXPECT_EQ(introductionWindow->shows, 1);
    EXPECT_TRUE(manager->introductionWindowController());
    EXPECT_FALSE(manager->isReady());
    EXPECT_EQ(count(Kind::activation), 0u) << "activation waits for the user's button";
    EXPECT_EQ(count(Kind::properties), 4u);
}

TEST_F(ExtensionManagerTest, FirstStartWithoutADisplaySaysWhatToRunAndEndsNonZeroInsteadOfWaiting) {
    hasDisplay = false;
    makeManager();
    Log::setProgramName("corvane-lumeport");
    // Logging is off so that the captured text holds only the line meant for the user.
    Log::setEnabled(false);
    testing::internal::CaptureStderr();
    // Two empty answers check that the message and the termination come once, not on each answer.
    for (int i = 0; i < 2; ++i) {
        tick();
        host->foundProperties({});
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane-lumeport: the camera extension is not installed and there is no display for the "
              "introduction window: run `corvane-lumeport --activate-extension`, then start it again\n");
    EXPECT_EQ(windowsLoaded, 0);
    EXPECT_THAT(events, ElementsAre("terminate " + std::to_string(LPSystemExtensionManager::kExitNeedsActivation)));
    // The status must differ from 0, so that whoever started the application sees that it did not
    // run.
    EXPECT_NE(LPSystemExtensionManager::kExitNeedsActivation, 0);
}

TEST_F(ExtensionManagerTest, AnEntryBeingUninstalledCountsAsNotInstalled) {
    makeManager();
    tick();
    // The entry is enabled, yet the uninstalling mark outweighs that: the window opens and the
    // manager does not become ready.
    host->foundProperties({installedExtension("1.2", "0", true, false, /*uninstalling*/ true)});
    EXPECT_EQ(windowsLoaded, 1);
    EXPECT_FALSE(manager->isReady());
}

// Waiting for approval

TEST_F(ExtensionManagerTest, InstalledButAwaitingApprovalRaisesTheApprovalFlagForGood) {
    makeManager();
    tick();
    host->foundProperties({installedExtension("1.2", "0", false, /*awaiting*/ true)});
    EXPECT_TRUE(manager->isShowUserApprovalDialog());
    EXPECT_FALSE(manager->isReady());
    EXPECT_EQ(windowsLoaded, 0);
    tick();
    EXPECT_EQ(count(Kind::properties), 2u) << "the query repeats while nothing is enabled";

    // Approved later: ready, and the flag stays.
    host->foundProperties({installedExtension("1.2", "0", true)});
    EXPECT_TRUE(manager->isReady());
    // The flag only records that approval was once awaited; being enabled later does not lower it.
    EXPECT_TRUE(manager->isShowUserApprovalDialog());
}

TEST_F(ExtensionManagerTest, ADisabledEntryNotAwaitingApprovalLeavesTheFlagDown) {
    makeManager();
    // Submits the prepared query directly, so the outcome rests on the answer alone and not on the
    // tick.
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    host->foundProperties({installedExtension("1.2", "0", false, false)});
    EXPECT_FALSE(manager->isShowUserApprovalDialog());
    EXPECT_FALSE(manager->isReady());
}

// Ready, and the version check

TEST_F(ExtensionManagerTest, EnabledExtensionOfTheShippedVersionIsReadyWithoutReplacement) {
    makeManager("com.corvane.lumeport.camera-extension", "1.2.0", "7");
    tick();
    // 1.2.0 and 1.2 compare as equal because the missing third component counts as zero, and the
    // builds are both 7, so no replacement starts.
    host->foundProperties({installedExtension("1.2", "7", true)});
    EXPECT_TRUE(manager->isReady());
    EXPECT_FALSE(manager->isReplaceRequesting());
    EXPECT_EQ(manager->comparisonResult(), ComparisonResult::orderedSame);
    EXPECT_EQ(count(Kind::activation), 0u);
}

// One pair of versions and the result of comparing the shipped one with the installed one, in that
// order: orderedAscending means that the shipped version is the older.
struct VersionCase {
    const char* name;
    const char* shippedShort;
    const char* shippedBuild;
    const char* installedShort;
    const char* installedBuild;
    ComparisonResult expected;
};

class ExtensionManagerVersionTest : public ExtensionManagerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ExtensionManagerVersionTest, AnyDifferenceFromTheShippedVersionSubmitsOneReplacement) {
    const auto& c = GetParam();
    makeManager(kTestExtensionIdentifier, c.shippedShort, c.shippedBuild);
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    host->foundProperties({installedExtension(c.installedShort, c.installedBuild, true)});
    EXPECT_EQ(manager->comparisonResult(), c.expected);
    EXPECT_TRUE(manager->isReady()) << "ready even while a replacement is in flight";
    // The direction does not matter: a shipped 1.9 replaces an installed 1.10 just as a shipped
    // 1.3 replaces 1.2. Only orderedSame leaves the extension alone.
    const bool replaces = c.expected != ComparisonResult::orderedSame;
    EXPECT_EQ(manager->isReplaceRequesting(), replaces);
    EXPECT_EQ(count(Kind::activation), replaces ? 1u : 0u);

    // The comparison runs once per process.
    host->foundProperties({installedExtension("99", "99", true)});
    EXPECT_EQ(manager->comparisonResult(), c.expected);
    EXPECT_EQ(count(Kind::activation), replaces ? 1u : 0u);
}

// Components compare as numbers: 10 is above 9, so 1.9 is older than 1.10 and build 10 is newer
// than build 9, while a text comparison would give the opposite. Builds decide when the short
// versions are equal. The last argument names each case, and googletest needs those names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Versions, ExtensionManagerVersionTest,
    ::testing::Values(VersionCase{"MissingComponentIsZero", "1.2.0", "3", "1.2", "3", ComparisonResult::orderedSame},
                      VersionCase{"ShippedOlderByValue", "1.9", "0", "1.10", "0", ComparisonResult::orderedAscending},
                      VersionCase{"ShippedNewer", "1.3", "0", "1.2", "0", ComparisonResult::orderedDescending},
                      VersionCase{"BuildDiffers", "1.2", "10", "1.2", "9", ComparisonResult::orderedDescending},
                      VersionCase{"NotNumericComparesAsText", "1a", "0", "1b", "0",
                                  ComparisonResult::orderedAscending}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(ExtensionManagerTest, ShippedBundleWithoutVersionKeysNeverReplaces) {
    // One missing key is enough to skip the comparison: the build 4 is there and differs from the
    // installed 1, yet the result stays orderedSame.
    makeManager(kTestExtensionIdentifier, std::nullopt, "4");
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    host->foundProperties({installedExtension("0.1", "1", true)});
    EXPECT_EQ(manager->comparisonResult(), ComparisonResult::orderedSame);
    EXPECT_EQ(count(Kind::activation), 0u);
    EXPECT_TRUE(manager->isReady());
}

TEST_F(ExtensionManagerTest, TheFirstEnabledEntryIsTheOneCompared) {
    makeManager(kTestExtensionIdentifier, "1.2", "0");
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    // Only the middle entry matches the shipped 1.2. Comparing the disabled 0.9 or the later 0.1
    // would give orderedDescending and start a replacement.
    host->foundProperties({installedExtension("0.9", "0", false), installedExtension("1.2", "0", true),
                           installedExtension("0.1", "0", true)});
    EXPECT_EQ(manager->comparisonResult(), ComparisonResult::orderedSame);
}

TEST_F(ExtensionManagerTest, ReplacementIsAnsweredReplaceAndItsCompletionKeepsTheApplicationRunning) {
    makeManager(kTestExtensionIdentifier, "1.3", "0");
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    host->foundProperties({installedExtension("1.2", "0", true)});
    ASSERT_TRUE(manager->isReplaceRequesting());

    EXPECT_EQ(host->askReplacement(installedExtension("1.2", "0", true), installedExtension("1.3", "0", false)),
              ExtensionReplacementAction::replace);

    // While replacing, the tick only logs.
    tick();
    EXPECT_EQ(devices->lookups(), 0);

    // The flag tells this completion from that of a first activation, which would end the
    // application with status 75. It is lowered here, so later ticks look for the camera again.
    host->finish(Kind::activation, ExtensionRequestResult::completed);
    EXPECT_FALSE(manager->isReplaceRequesting());
    EXPECT_THAT(events, IsEmpty());
}

TEST_F(ExtensionManagerTest, ReadyTickLooksForTheVirtualCameraAndEndsToBeStartedAgainWhenItIsMissing) {
    makeManager();
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    host->foundProperties({installedExtension("1.2", "0", true)});
    // Drops the first query from the record, so that the check below sees only what ready ticks
    // submit.
    host->clear();

    devices->setNames({"Integrated Camera", "Corvane Lumeport"});
    tick();
    runMainQueue();
    EXPECT_EQ(devices->lookups(), 1);
    EXPECT_THAT(host->submitted(), IsEmpty()) << "no more properties queries once ready";
    EXPECT_THAT(events, IsEmpty());

    // The name has to match in full: "Corvane Lumeport 2" begins with the wanted name but does not
    // count as the virtual camera.
    devices->setNames({"Integrated Camera", "Corvane Lumeport 2"});
    tick();
    EXPECT_THAT(events, IsEmpty()) << "termination goes through the main queue";
    runMainQueue();
    EXPECT_THAT(events, ElementsAre("terminate 75"));
}

// A restart of the extension that serves no more: one request while it is
// under way, whatever its answer no alert and no termination, and a virtual
// camera missing meanwhile and for a few ticks after the answer is waited
// for rather than ending the application.
TEST_F(ExtensionManagerTest, WhileTheExtensionRestartsAMissingCameraIsWaitedFor) {
    makeManager();
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    host->foundProperties({installedExtension("1.2", "0", true)});
    host->clear();
    devices->setNames({"Integrated Camera"});

    manager->restartExtension("no frame taken for 10 s");
    // Dropped, because the first restart has not been answered yet.
    manager->restartExtension("no frame taken for 20 s");
    EXPECT_EQ(count(Kind::restart), 1u) << "one restart at a time";
    EXPECT_TRUE(manager->isRestartingExtension());
    tick();
    runMainQueue();
    EXPECT_THAT(events, IsEmpty()) << "the camera is missing while the extension restarts";

    // A failed restart lowers the flag without the alert that other failed requests bring, which
    // the empty event list further down confirms.
    host->fail(Kind::restart, 1, "the extension did not start again");
    EXPECT_FALSE(manager->isRestartingExtension());
    manager->restartExtension("no frame taken for 30 s");
    EXPECT_EQ(count(Kind::restart), 2u) << "a failed restart can be asked again";
    host->finish(Kind::restart, ExtensionRequestResult::completed);
    // The camera may need a moment to come back, so this many ticks after the answer tolerate its
    // absence; the next one no longer does.
    for (int ticks = 0; ticks < LPSystemExtensionManager::kTicksAfterRestart; ++ticks) tick();
    runMainQueue();
    EXPECT_THAT(events, IsEmpty()) << "neither answer ends the application, nor do the ticks right after";

    tick();
    runMainQueue();
    EXPECT_THAT(events, ElementsAre("terminate 75")) << "missing for longer: the application starts afresh";
}

TEST_F(ExtensionManagerTest, TerminationPostedFromTheTickIsDroppedOnceTheManagerIsGone) {
    makeManager();
    host->submitRequest(manager->propertiesSystemExtensionRequest());
    host->foundProperties({installedExtension("1.2", "0", true)});
    tick();
    // Whatever the tick posted is still waiting in the queue here. It must not keep the manager
    // alive or act once the manager is gone.
    manager.reset();
    runMainQueue();
    EXPECT_THAT(events, IsEmpty());
}

// Completion of a first activation

TEST_F(ExtensionManagerTest, FirstActivationCompletionEndsTheApplicationToBeStartedAgain) {
    // Both results end the application with 75, also the one that takes effect only after a
    // reboot. Each round replaces the manager, while the host and the event list are shared, so
    // the list is emptied first.
    for (auto result : {ExtensionRequestResult::completed, ExtensionRequestResult::willCompleteAfterReboot}) {
        events.clear();
        makeManager();
        manager->activate();
        host->finish(Kind::activation, result);
        EXPECT_THAT(events, ElementsAre("terminate 75"));
    }
}

TEST_F(ExtensionManagerTest, ActivationCompletionWithAnUnknownResultKeepsRunning) {
    makeManager();
    manager->activate();
    // The cast makes a value the manager has no case for; it must not be taken for a success and
    // end the application.
    host->finish(Kind::activation, static_cast<ExtensionRequestResult>(7));
    EXPECT_THAT(events, IsEmpty());
}

// Failures

TEST_F(ExtensionManagerTest, FailureShowsTheAlertAndOtherwiseChangesNothingOutsideADeactivation) {
    makeManager();
    tick();
    Log::setProgramName("corvane-lumeport");
    Log::setEnabled(false);
    testing::internal::CaptureStderr();
    // The failed request is the query, yet the text speaks of activation: the wording is the same
    // whichever request fails. Outside a deactivation neither a status nor a termination follows
    // the alert.
    host->fail(Kind::properties, 4, "the extension is not installed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "corvane-lumeport: the camera extension could not be activated: "
                                                      "ExtensionNotFound code: 4 - the extension is not installed\n");
    EXPECT_THAT(events, ElementsAre("alert: OSSystemExtension ExtensionNotFound Error | "
                                    "ExtensionNotFound code: 4 - the extension is not installed"));
    tick();
    EXPECT_EQ(count(Kind::properties), 2u) << "a failed query is repeated on the next tick";
}

TEST_F(ExtensionManagerTest, AnUnassignedErrorCodeIsNamedNotDefined) {
    makeManager();
    manager->activate();
    host->fail(Kind::activation, 42, "odd");
    EXPECT_THAT(events, ElementsAre("alert: OSSystemExtension Not Defined Error Code Error | "
                                    "Not Defined Error Code code: 42 - odd"));
}

TEST(LPSystemExtensionManagerNames, ErrorCodeNames) {
    // Codes 1 to 13 have names of their own. 0, 14 and -1 check both edges of that range, where
    // the fallback text is given instead of a failure.
    const std::vector<std::pair<long, const char*>> names = {
        {0, "Not Defined Error Code"},
        {1, "Unknown"},
        {2, "MissingEntitlement"},
        {3, "UnsupportedParentBundleLocation"},
        {4, "ExtensionNotFound"},
        {5, "ExtensionMissingIdentifier"},
        {6, "DuplicateExtensionIdentifier"},
        {7, "UnknownExtensionCategory"},
        {8, "CodeSignatureInvalid"},
        {9, "ValidationFailed"},
        {10, "ErrorForbiddenBySystemPolicy"},
        {11, "RequestCanceled"},
        {12, "RequestSuperseded"},
        {13, "AuthorizationRequired"},
        {14, "Not Defined Error Code"},
        {-1, "Not Defined Error Code"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(LPSystemExtensionManager::errorCodeName(code), name) << code;
}

TEST(LPSystemExtensionManagerNames, VersionLine) {
    // The build is joined to the short version with a dot, so 1.2 with build 5 reads 1.2.5.
    EXPECT_EQ(LPSystemExtensionManager::versionLine(installedExtension("1.2", "5", false, true)),
              "Version: 1.2.5 isEnabled: false isAwaitingUserApproval: true");
}

// Deactivation requested by the uninstaller

TEST_F(ExtensionManagerTest, DeactivationRunsFromRequestToSuccess) {
    makeManager();
    // Read on each tick and each answer, so raising it after the manager was made is enough to
    // divert the flow.
    deactivateRequested = true;

    tick();
    host->foundProperties({installedExtension("1.2", "0", true)});
    ASSERT_EQ(count(Kind::deactivation), 1u);
    EXPECT_EQ(host->last(Kind::deactivation)->extensionIdentifier(), kTestExtensionIdentifier);
    EXPECT_EQ(host->last(Kind::deactivation)->delegate(), manager);
    EXPECT_THAT(events, ElementsAre("status: deactivating"));
    EXPECT_FALSE(manager->isReady()) << "the deactivation branch never makes the manager ready";

    // Outstanding: the tick waits.
    tick();
    // While the deactivation request is held, a tick does not even query, so the count stays at
    // one.
    EXPECT_EQ(count(Kind::properties), 1u);

    host->finish(Kind::deactivation, ExtensionRequestResult::completed);
    // Completion only releases the request, which lets the next tick query again. Success is
    // reported once that query no longer lists the extension as installed.
    EXPECT_FALSE(manager->deactivateSystemExtensionRequest());
    EXPECT_THAT(events, ElementsAre("status: deactivating")) << "completion writes no status";

    tick();
    EXPECT_EQ(count(Kind::properties), 2u);
    // Still listed and enabled, but being uninstalled, which counts as gone.
    host->foundProperties({installedExtension("1.2", "0", true, false, /*uninstalling*/ true)});
    EXPECT_THAT(events, ElementsAre("status: deactivating", "status: success", "terminate"));
    EXPECT_EQ(count(Kind::deactivation), 1u);
}

TEST_F(ExtensionManagerTest, DeactivationThatNeedsARebootIsSubmittedAgainWhileTheExtensionStaysListed) {
    makeManager();
    deactivateRequested = true;
    tick();
    host->foundProperties({installedExtension("1.2", "0", true)});
    // Kept to compare with the second request; holding it also rules out that the new one reuses
    // its address.
    const auto first = manager->deactivateSystemExtensionRequest();
    host->finish(Kind::deactivation, ExtensionRequestResult::willCompleteAfterReboot);
    EXPECT_FALSE(manager->deactivateSystemExtensionRequest());
    EXPECT_THAT(events, ElementsAre("status: deactivating")) << "no termination while deactivating";

    tick();
    host->foundProperties({installedExtension("1.2", "0", true)});
    ASSERT_EQ(count(Kind::deactivation), 2u);
    EXPECT_NE(host->last(Kind::deactivation), first) << "a fresh request";
    // Each submission writes its own status, so the same status appears twice.
    EXPECT_THAT(events, ElementsAre("status: deactivating", "status: deactivating"));
}

TEST_F(ExtensionManagerTest, PropertiesWhileADeactivationIsOutstandingSubmitNoSecondOne) {
    makeManager();
    deactivateRequested = true;
    tick();
    host->foundProperties({installedExtension("1.2", "0", true)});
    // A second answer can arrive before the deactivation is answered; the request still held
    // prevents another submission and another status.
    host->foundProperties({installedExtension("1.2", "0", true)});
    EXPECT_EQ(count(Kind::deactivation), 1u);
    EXPECT_THAT(events, ElementsAre("status: deactivating"));
}

TEST_F(ExtensionManagerTest, NothingInstalledAtTheStartOfADeactivationIsAnImmediateSuccess) {
    makeManager();
    deactivateRequested = true;
    tick();
    // With nothing listed there is nothing to deactivate, so success is reported without passing
    // through "deactivating".
    host->foundProperties({});
    EXPECT_THAT(events, ElementsAre("status: success", "terminate"));
    EXPECT_EQ(windowsLoaded, 0) << "no introduction window during an uninstall";
    EXPECT_EQ(count(Kind::deactivation), 0u);
}

TEST_F(ExtensionManagerTest, FailureDuringADeactivationReportsFailedAfterTheAlertAndTerminates) {
    makeManager();
    deactivateRequested = true;
    tick();
    host->foundProperties({installedExtension("1.2", "0", true)});
    host->fail(Kind::deactivation, 1, "could not stop it");
    // The order matters: the modal alert comes back before the failed status is written, and the
    // application ends only after the status is out for the uninstaller to read.
    EXPECT_THAT(events, ElementsAre("status: deactivating",
                                    "alert: OSSystemExtension Unknown Error | Unknown code: 1 - could not stop it",
                                    "status: failed", "terminate"));
}

// The same handshake through the real shared settings, as the uninstaller
// sees it.

TEST_F(ExtensionManagerTest, DeactivationStatusesReachTheSharedSettings) {
    auto storage = std::make_shared<FakeSettingsStorage>();
    // The storage has to be in place before the defaults are registered and the request is raised,
    // and useSharedSettings has to be set before makeManager() so that the fixture leaves the
    // settings functions alone.
    LPAppGroups::setStorageProvider([storage] { return storage; });
    LPAppGroups::registerDefaults();
    ASSERT_TRUE(LPAppGroups::raiseDeactivateRequest());
    useSharedSettings = true;
    makeManager();

    tick();
    host->foundProperties({installedExtension("1.2", "0", true)});
    EXPECT_EQ(LPAppGroups::defaults()->deactivateStatus(), static_cast<std::uint64_t>(DeactivateStatus::deactivating));
    tick();
    EXPECT_EQ(count(Kind::properties), 1u) << "the tick reads isDeactivate from the shared settings";

    host->finish(Kind::deactivation, ExtensionRequestResult::completed);
    tick();
    host->foundProperties({});
    EXPECT_EQ(LPAppGroups::defaults()->deactivateStatus(), static_cast<std::uint64_t>(DeactivateStatus::success));
    EXPECT_THAT(events, ElementsAre("terminate"));
    // The provider is static and would otherwise carry this test's storage into later tests.
    LPAppGroups::setStorageProvider(nullptr);
}

TEST_F(ExtensionManagerTest, StartedManagerQueriesFromItsOwnThreadEverySecond) {
    makeManager();
    manager->start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // Polls for up to 4 s, so the test ends as soon as the second query is seen and does not hang
    // if none comes.
    while (count(Kind::properties) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    manager->stop();
    EXPECT_GE(count(Kind::properties), 2u);
    const auto stoppedAt = count(Kind::properties);
    // 2.2 s would hold two more ticks if the thread went on. One is allowed, because a tick may
    // already be under way when stop() is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_LE(count(Kind::properties), stoppedAt + 1) << "at most one tick after stop()";
}

TEST(LPSystemExtensionManagerDeathTest, SharedInstanceNeedsItsDependencies) {
    // Runs in a child process, so the abort does not end the test program.
    EXPECT_DEATH(LPSystemExtensionManager::shared(), "before its dependencies were installed");
}
