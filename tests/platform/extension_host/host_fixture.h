/*
 * Runs a real SystemExtensionHost in temporary folders and turns its asynchronous answers into
 * strings that a test can compare. SetUp puts a main queue on the fixture's run loop and writes a
 * bundle, after which the test must call makeHost() with the runner it wants before sending a
 * request. submit() attaches the recording delegate, runs the loop on the test's own thread and
 * returns the first answer that is not a replacement question. The delegate's lists grow over the
 * whole test, so the helpers look only at what is new or last. TearDown deactivates while host and
 * queue still work.
 */
#pragma once

#include "app/temporary_folder.h"
#include "common/main_queue.h"
#include "common/run_loop.h"
#include "platform/extension_host/system_extension_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeport {

// Serves both as the bundle's identifier and as its folder name, in the embedded extensions and in
// the install folder.
inline constexpr const char* kHostTestIdentifier = "com.corvane.lumeport.camera-extension";

// Writes an extension bundle with the given versions and program text.
inline void writeExtensionBundle(const std::filesystem::path& folder, const std::string& identifier,
                                 const std::string& shortVersion, const std::string& version,
                                 const std::optional<std::string>& program) {
    // Starts from an empty folder, so a program from an earlier call does not survive when this
    // one passes none.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::create_directories(folder / "resources");
    std::ofstream(folder / "info.json") << "{\"CFBundleIdentifier\": \"" << identifier
                                        << "\", \"CFBundleShortVersionString\": \"" << shortVersion
                                        << "\", \"CFBundleVersion\": \"" << version << "\"}";
    // Without a program the bin folder stays empty, which is how a test gets a bundle that cannot
    // be started.
    if (program) {
        const auto file = folder / "bin" / "fake-extension";
        std::ofstream(file) << *program;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
}

// A program that runs until it is told to stop.
inline const std::string kLongRunningProgram = "#!/bin/sh\nexec sleep 600\n";
// Ends at once with status 3, so a runner that checks on its program finds it gone.
inline const std::string kFailingProgram = "#!/bin/sh\nexit 3\n";

// Records what the host tells a request's delegate, with the thread each
// answer arrived on.
class RecordingDelegate final : public ExtensionRequestDelegate {
public:
    struct Event {
        std::string what;
        std::thread::id thread;
    };

    // Set by a test before it activates another version; the answer then holds for each later
    // question until it is changed.
    ExtensionReplacementAction replacementAnswer = ExtensionReplacementAction::replace;
    // The installed version comes first in each pair, the offered one second.
    std::vector<std::pair<ExtensionProperties, ExtensionProperties>> replacementQuestions;
    std::vector<std::vector<ExtensionProperties>> foundProperties;
    std::vector<ExtensionRequestError> errors;
    // The texts are compared literally by submit() and the tests, for example "finished 0" or
    // "failed 11", so a change in wording here breaks them.
    std::vector<Event> events;

    ExtensionReplacementAction requestActionForReplacingExtension(const ExtensionRequest&,
                                                                 const ExtensionProperties& existing,
                                                                 const ExtensionProperties& replacement) override {
        replacementQuestions.emplace_back(existing, replacement);
        events.push_back({"replace?", std::this_thread::get_id()});
        return replacementAnswer;
    }
    void requestNeedsUserApproval(const ExtensionRequest&) override {
        events.push_back({"approval", std::this_thread::get_id()});
    }
    void requestDidFinishWithResult(const ExtensionRequest&, ExtensionRequestResult result) override {
        events.push_back({"finished " + std::to_string(static_cast<int>(result)), std::this_thread::get_id()});
    }
    void requestDidFailWithError(const ExtensionRequest&, const ExtensionRequestError& error) override {
        errors.push_back(error);
        events.push_back({"failed " + std::to_string(error.code), std::this_thread::get_id()});
    }
    void requestFoundProperties(const ExtensionRequest&, const std::vector<ExtensionProperties>& properties) override {
        foundProperties.push_back(properties);
        events.push_back({"properties", std::this_thread::get_id()});
    }
};

// The real host in a temporary application bundle and data folder, its
// answers delivered on a main queue this test thread runs.
class ExtensionHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMainQueue(std::make_shared<RunLoopMainQueue>(loop));
        embedded = folder.path() / "app" / "systemextensions";
        installFolder = folder.path() / "data" / "corvane-lumeport" / "systemextensions";
        writeEmbedded("1.0", "1");
    }
    void TearDown() override {
        // Leave no process behind.
        if (host) {
            // Its answer is ignored: "failed 4" for a copy that is already gone is as good as
            // success. It must come before the host and the queue are released, since the answer
            // needs both.
            deactivate();
        }
        host.reset();
        setMainQueue(nullptr);
    }

    // Changes only what the application offers. A copy that is already installed keeps its version
    // until the next activation.
    void writeEmbedded(const std::string& shortVersion, const std::string& version,
                       const std::optional<std::string>& program = kLongRunningProgram) {
        writeExtensionBundle(embedded / kHostTestIdentifier, kHostTestIdentifier, shortVersion, version, program);
    }

    // Kept out of SetUp so that each derived fixture can choose its runner. It takes the paths as
    // they are now, so SetUp must have filled them.
    void makeHost(std::shared_ptr<ExtensionRunner> runner) {
        SystemExtensionHost::Options options;
        options.embeddedExtensions = embedded;
        options.installFolder = installFolder;
        options.runner = std::move(runner);
        host = std::make_shared<SystemExtensionHost>(options);
    }

    // Submits a request and runs the main queue until its answer arrived.
    std::string submit(std::shared_ptr<ExtensionRequest> request, const std::string& identifier = kHostTestIdentifier) {
        (void)identifier;
        request->setDelegate(delegate);
        // Events of earlier requests stay in the list, so the search starts behind them.
        const std::size_t before = delegate->events.size();
        host->submitRequest(request);
        const auto deadline = RunLoop::Clock::now() + std::chrono::seconds(20);
        while (RunLoop::Clock::now() < deadline) {
            // Runs the loop in slices of 10 ms, so an answer is noticed soon after it arrives,
            // while a host that stays silent ends in "no answer" after 20 seconds.
            loop.runUntil(RunLoop::Clock::now() + std::chrono::milliseconds(10));
            for (std::size_t i = before; i < delegate->events.size(); ++i) {
                // The replacement question comes in the middle of a request, so waiting goes on. A
                // call for user approval does end the wait and is returned as "approval".
                if (delegate->events[i].what != "replace?") return delegate->events[i].what;
            }
        }
        return "no answer";
    }
    std::string activate() { return submit(ExtensionRequest::activationRequest(kHostTestIdentifier)); }
    std::string deactivate() { return submit(ExtensionRequest::deactivationRequest(kHostTestIdentifier)); }
    std::vector<ExtensionProperties> properties() {
        const auto outcome = submit(ExtensionRequest::propertiesRequest(kHostTestIdentifier));
        EXPECT_EQ(outcome, "properties");
        // Takes the newest list, as earlier ones are kept too. If no list has ever arrived, the
        // result is empty and the check above has already failed.
        return delegate->foundProperties.empty() ? std::vector<ExtensionProperties>{} : delegate->foundProperties.back();
    }

    std::filesystem::path copyFolder() const { return installFolder / kHostTestIdentifier; }
    // Reads the state from disk at each call. A result kept in a variable therefore still names
    // the old process after a replacement.
    InstalledCopyState copyState() const { return InstalledExtensions(installFolder).readState(copyFolder()); }

    // Declared first and so destroyed last, after the members that work with paths inside it.
    TemporaryFolder folder;
    RunLoop loop;
    std::filesystem::path embedded;
    std::filesystem::path installFolder;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<SystemExtensionHost> host;
};

} // namespace lumeport
