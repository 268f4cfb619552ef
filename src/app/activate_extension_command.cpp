/*
 * Carries one activation request from its submission to an exit status. The delegate records the
 * outcome and quits the run loop; the submitting function waits on that loop and turns the
 * recorded state into 0, or into 1 with a text on err. The loop becomes the main queue before the
 * request goes out, so that work posted to that queue can run during the wait.
 */
#include "app/activate_extension_command.h"

#include "app/lp_system_extension_manager.h"
#include "common/log.h"
#include "common/main_queue.h"

#include <optional>

namespace lumeport {

namespace {

class ActivationOutcome final : public ExtensionRequestDelegate {
public:
    explicit ActivationOutcome(RunLoop& loop) : loop_(loop) {}

    // Set only on failure, while finished is set either way: finished without a failure text means
    // success.
    std::optional<std::string> failure;
    bool finished = false;

    ExtensionReplacementAction requestActionForReplacingExtension(const ExtensionRequest& request,
                                                                  const ExtensionProperties& existing,
                                                                  const ExtensionProperties& replacement) override {
        Log::info(request.description() + ": replacing " + existing.bundleShortVersion + "." + existing.bundleVersion +
                  " with " + replacement.bundleShortVersion + "." + replacement.bundleVersion);
        return ExtensionReplacementAction::replace;
    }
    void requestNeedsUserApproval(const ExtensionRequest& request) override {
        // This is not an outcome: finished stays false, so the time the user takes to approve
        // counts against the limit.
        Log::info(request.description() + " needs the user's approval");
    }
    void requestDidFinishWithResult(const ExtensionRequest&, ExtensionRequestResult) override {
        // Set before quit, since the waiting loop tests it as soon as runUntil returns.
        finished = true;
        loop_.quit();
    }
    void requestDidFailWithError(const ExtensionRequest&, const ExtensionRequestError& error) override {
        failure = LPSystemExtensionManager::errorCodeName(error.code) + " code: " + std::to_string(error.code) + " - " +
                  error.localizedDescription;
        finished = true;
        loop_.quit();
    }
    void requestFoundProperties(const ExtensionRequest&, const std::vector<ExtensionProperties>&) override {}

private:
    // Held by reference, so the loop must outlive the delegate.
    RunLoop& loop_;
};

} // namespace

int runActivateExtension(ExtensionHost& host, const std::string& extensionIdentifier, RunLoop& loop, std::ostream& err,
                         std::chrono::milliseconds limit) {
    setMainQueue(std::make_shared<RunLoopMainQueue>(loop));
    // This pointer keeps the delegate alive until its fields are read after the wait.
    auto outcome = std::make_shared<ActivationOutcome>(loop);
    auto request = ExtensionRequest::activationRequest(extensionIdentifier);
    request->setDelegate(outcome);
    host.submitRequest(request);

    // The deadline is fixed once: if runUntil returns before there is an outcome, the next round
    // waits only for the time that is left.
    const auto deadline = RunLoop::Clock::now() + limit;
    while (!outcome->finished && RunLoop::Clock::now() < deadline) loop.runUntil(deadline);

    if (!outcome->finished) {
        err << "corvane-lumeport: the activation of " << extensionIdentifier << " got no answer\n";
        return 1;
    }
    if (outcome->failure) {
        err << "corvane-lumeport: the activation of " << extensionIdentifier << " failed: " << *outcome->failure
            << "\n";
        return 1;
    }
    return 0;
}

} // namespace lumeport
