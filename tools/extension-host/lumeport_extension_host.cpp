// Drives the extension host by hand: activates, deactivates or lists the
// camera extension embedded in an application bundle, exactly as the
// background application does.
//
//   lumeport-extension-host [--app-bundle DIR] [--process] activate|deactivate|properties
//
// --app-bundle: the application bundle (default: the staged background
//   application of this build).
// --process: run the extension as a detached process even where a systemd
//   user manager is available.
#include "app/activate_extension_command.h"
#include "app/lp_system_extension_manager.h"
#include "app/lp_utility.h"
#include "common/build_config.h"
#include "common/main_queue.h"
#include "platform/extension_host/detached_process_runner.h"
#include "platform/extension_host/system_extension_host.h"

#include <iostream>
#include <optional>

using namespace lumeport;

namespace {

// Status 2 sets a bad command line apart from a missing bundle or a failed request, which give 1.
int usage() {
    std::cerr << "usage: lumeport-extension-host [--app-bundle DIR] [--process] activate|deactivate|properties\n";
    return 2;
}

// Waits on the main loop for the one answer of a deactivation or
// properties request.
class Answer final : public ExtensionRequestDelegate {
public:
    // The loop is kept by reference and must outlive this object, since the answer quits it.
    explicit Answer(RunLoop& loop) : loop_(loop) {}
    // Stays 1 until an answer arrives, so a request that runs into the time limit in main() counts
    // as failed.
    int status = 1;

    ExtensionReplacementAction requestActionForReplacingExtension(const ExtensionRequest&, const ExtensionProperties&,
                                                                  const ExtensionProperties&) override {
        // Agrees to any replacement without comparing the two sets of properties.
        return ExtensionReplacementAction::replace;
    }
    // Approval is not the final answer, so the loop keeps running until a result, an error or the
    // time limit.
    void requestNeedsUserApproval(const ExtensionRequest&) override {}
    void requestDidFinishWithResult(const ExtensionRequest&, ExtensionRequestResult) override { done(0); }
    void requestDidFailWithError(const ExtensionRequest&, const ExtensionRequestError& error) override {
        std::cerr << LPSystemExtensionManager::errorCodeName(error.code) << " code: " << error.code << " - "
                  << error.localizedDescription << "\n";
        done(1);
    }
    void requestFoundProperties(const ExtensionRequest&, const std::vector<ExtensionProperties>& found) override {
        for (const auto& entry : found) {
            std::cout << entry.bundleIdentifier << " " << LPSystemExtensionManager::versionLine(entry)
                      << " isUninstalling: " << (entry.isUninstalling ? "true" : "false") << " at "
                      << entry.url.string() << "\n";
        }
        // An empty list is a valid answer, not an error, and also ends with status 0.
        if (found.empty()) std::cout << "not installed\n";
        done(0);
    }

private:
    void done(int result) {
        // Stored before the loop is told to quit, because main() reads it once runUntil() returns.
        status = result;
        loop_.quit();
    }
    RunLoop& loop_;
};

} // namespace

int main(int argc, char** argv) {
    // Two steps up remove the executable's name and its directory: /a/b/app gives /a.
    std::filesystem::path appBundle =
        std::filesystem::path(build::kInstalledAppExecutablePath).parent_path().parent_path();
    bool forceProcess = false;
    std::optional<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // As the last argument the option has no value, fails this test and ends in usage().
        // Otherwise the next argument is taken as the directory, whatever it looks like.
        if (arg == "--app-bundle" && i + 1 < argc) {
            appBundle = argv[++i];
        } else if (arg == "--process") {
            // A second command is refused as well, because the branch below accepts one only while
            // none is set.
            forceProcess = true;
        } else if (!command && (arg == "activate" || arg == "deactivate" || arg == "properties")) {
            command = arg;
        } else {
            return usage();
        }
    }
    if (!command) return usage();

    const auto application = Bundle::at(appBundle);
    if (!application) {
        std::cerr << "no application bundle at " << appBundle << "\n";
        return 1;
    }
    const std::string identifier = LPUtility::extensionBundle(application->path()).identifier();
    RunLoop& loop = RunLoop::current();
    // The main queue is tied to this loop before the host is created and any request is submitted.
    setMainQueue(std::make_shared<RunLoopMainQueue>(loop));
    // A null runner leaves the choice to the host, which can then use the systemd user manager.
    auto host = SystemExtensionHost::forApplication(*application,
                                                    forceProcess ? std::make_shared<DetachedProcessRunner>() : nullptr);

    // Activation is handed the loop and the error stream and returns its own exit status; Answer
    // serves only the other two commands.
    if (*command == "activate") return runActivateExtension(*host, identifier, loop, std::cerr);

    auto answer = std::make_shared<Answer>(loop);
    auto request = *command == "deactivate" ? ExtensionRequest::deactivationRequest(identifier)
                                            : ExtensionRequest::propertiesRequest(identifier);
    // The delegate is set before the request is submitted, so an early answer cannot be missed.
    request->setDelegate(answer);
    host->submitRequest(request);
    // Returns when the answer quits the loop, or after two minutes without one.
    loop.runUntil(RunLoop::Clock::now() + std::chrono::minutes(2));
    return answer->status;
}
