/*
 * Builds an extension manager around a bundle written to a temporary folder and around fakes, so
 * that a test can play the timer, the host and the user by hand. A test sets the flags it needs,
 * makes the manager, ticks it to submit a request, and then lets the fake host answer; work the
 * manager posts waits until the main queue is run. Alerts, status writes and terminations land in
 * one list in the order they happen, which lets a test check their sequence.
 */
#pragma once

#include "app/lp_introduction_window_controller.h"
#include "app/lp_system_extension_manager.h"
#include "app/temporary_folder.h"
#include "common/main_queue.h"
#include "common/run_loop.h"
#include "support/fake_extension_host.h"
#include "support/fake_introduction_views.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace lumeport {

inline constexpr const char* kTestExtensionIdentifier = "com.corvane.lumeport.camera-extension";

// Writes an application bundle with one embedded extension bundle whose
// info.json holds the given keys (an absent optional leaves the key out).
inline std::filesystem::path writeAppWithExtension(const std::filesystem::path& root,
                                                   std::optional<std::string> identifier,
                                                   std::optional<std::string> shortVersion,
                                                   std::optional<std::string> version) {
    const auto app = root / "corvane-lumeport";
    // The folder keeps the fixed identifier as its name even when info.json leaves the identifier
    // out, so the bundle is still found and only the key is missing.
    const auto extension = app / "systemextensions" / kTestExtensionIdentifier;
    std::filesystem::create_directories(extension / "bin");
    std::ofstream(app / "info.json") << R"({"CFBundleIdentifier": "com.corvane.lumeport"})";
    std::string json = "{";
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (!value) return;
        // A size above 1 means a key already follows the opening brace. With no identifier, "1.2"
        // and "0" give {"CFBundleShortVersionString": "1.2", "CFBundleVersion": "0"}. Values go in
        // unescaped, so they must hold no quotes or backslashes.
        if (json.size() > 1) json += ", ";
        json += "\"" + std::string(key) + "\": \"" + *value + "\"";
    };
    add("CFBundleIdentifier", identifier);
    add("CFBundleShortVersionString", shortVersion);
    add("CFBundleVersion", version);
    json += "}";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // manager reads it.
    std::ofstream(extension / "info.json") << json;
    return app;
}

// A manager wired to fakes: the host records requests, the settings and
// the console gate are plain fields, and alerts, status writes and
// terminations are recorded in one event list so that their order shows.
class ExtensionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { setMainQueue(std::make_shared<RunLoopMainQueue>(loop)); }
    // The manager goes first, while the main queue still exists; the queue is cleared next,
    // because it refers to this fixture's loop.
    void TearDown() override {
        manager.reset();
        setMainQueue(nullptr);
    }

    void makeManager(std::optional<std::string> identifier = kTestExtensionIdentifier,
                     std::optional<std::string> shortVersion = "1.2",
                     std::optional<std::string> version = "0") {
        const auto app = writeAppWithExtension(folder.path(), identifier, shortVersion, version);
        LPSystemExtensionManager::Dependencies deps;
        deps.host = host;
        deps.captureDevices = devices;
        deps.loadIntroductionWindow = [this](const std::shared_ptr<LPSystemExtensionManager>& owner) {
            ++windowsLoaded;
            // The fake window is kept in the fixture so that tests can read its counters after the
            // manager has taken the controller.
            introductionWindow = std::make_shared<FakeIntroductionWindow>();
            auto content = std::make_shared<LPIntroductionViewController>(owner, workspace);
            content->textField = textField;
            content->imgView = imageView;
            content->btnNext = button;
            return std::make_shared<LPIntroductionWindowController>(introductionWindow, content);
        };
        deps.runModalAlert = [this](const std::string& message, const std::string& informative) {
            events.push_back("alert: " + message + " | " + informative);
        };
        deps.isConsoleUser = [this] { return consoleUser; };
        // This is decided while the manager is being made, so a test must set the flag before
        // makeManager(). The other flags are read through the captured fixture at each call and
        // may change later.
        if (!useSharedSettings) {
            deps.isDeactivate = [this] { return deactivateRequested; };
            deps.setDeactivateStatus = [this](DeactivateStatus status) {
                events.push_back("status: " + std::string(deactivateStatusName(status)));
            };
        }
        deps.terminate = [this] { events.push_back("terminate"); };
        deps.hasDisplay = [this] { return hasDisplay; };
        // Recorded with its number, as in "terminate 75", so it can be told from a plain
        // "terminate".
        deps.terminateWithStatus = [this](int status) { events.push_back("terminate " + std::to_string(status)); };
        deps.extensionBundle = [app] { return LPUtility::extensionBundle(app); };
        manager = LPSystemExtensionManager::create(std::move(deps));
    }

    // Runs one timer step on the test's own thread, without starting the manager's thread.
    void tick() { manager->monitor(LPThreadBase::TimerHandle{nullptr, 0}); }

    // Runs what has been posted so far and returns after about 20 ms; until this call posted work
    // stays pending.
    void runMainQueue() { loop.runUntil(RunLoop::Clock::now() + std::chrono::milliseconds(20)); }

    std::size_t count(ExtensionRequest::Kind kind) const { return host->count(kind); }

    TemporaryFolder folder;
    RunLoop loop;
    std::shared_ptr<FakeExtensionHost> host = std::make_shared<FakeExtensionHost>();
    std::shared_ptr<FakeCaptureDeviceDiscovery> devices = std::make_shared<FakeCaptureDeviceDiscovery>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeTextField> textField = std::make_shared<FakeTextField>();
    std::shared_ptr<FakeImageView> imageView = std::make_shared<FakeImageView>();
    std::shared_ptr<FakeButton> button = std::make_shared<FakeButton>();
    std::shared_ptr<FakeIntroductionWindow> introductionWindow;
    bool consoleUser = true;
    bool hasDisplay = true;
    bool deactivateRequested = false;
    // Leaves the settings to the real shared settings (LPAppGroups).
    bool useSharedSettings = false;
    int windowsLoaded = 0;
    std::vector<std::string> events;
    // Declared last and so destroyed first, before the fakes, the loop and the folder it works
    // with.
    std::shared_ptr<LPSystemExtensionManager> manager;
};

} // namespace lumeport
