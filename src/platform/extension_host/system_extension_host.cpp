/*
 * Carries out extension requests one after another on a serial queue and answers each request's
 * delegate on the main queue. submitRequest queues the request for Work::carryOut, which checks
 * the identifier and passes it on by kind. The handlers change the installed copies on disk and
 * have the runner start or stop the program. What must last from one request to the next, such as
 * the enabled flag and the process id, lives in the record in the copy's folder, so a handler
 * reads it first and writes it back after a change.
 */
#include "platform/extension_host/system_extension_host.h"

#include "common/log.h"
#include "common/main_queue.h"
#include "common/serial_queue.h"
#include "platform/extension_host/command_runner.h"
#include "platform/extension_host/detached_process_runner.h"
#include "platform/extension_host/systemd_user_service_runner.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <future>

namespace lumeport {

namespace {

using Delegate = ExtensionRequestDelegate;
using Request = std::shared_ptr<ExtensionRequest>;

// Each answer goes to whatever delegate the request has when the main
// queue gets to it; none left means nobody is listening.
void answer(const Request& request, std::function<void(Delegate&, const ExtensionRequest&)> call) {
    mainQueue().post([request, call = std::move(call)] {
        if (auto delegate = request->delegate()) call(*delegate, *request);
    });
}

void fail(const Request& request, ExtensionErrorCode code, std::string description) {
    // The log line has to come first, because the description is moved into the error on the next
    // line.
    Log::error(request->description() + " failed: " + description);
    const auto error = ExtensionRequestError::make(code, std::move(description));
    answer(request,
           [error](Delegate& delegate, const ExtensionRequest& r) { delegate.requestDidFailWithError(r, error); });
}

void finish(const Request& request) {
    answer(request, [](Delegate& delegate, const ExtensionRequest& r) {
        delegate.requestDidFinishWithResult(r, ExtensionRequestResult::completed);
    });
}

} // namespace

// The part of the host its thread works with; shared with the queued work
// so that it outlives the host object while work is pending.
struct SystemExtensionHost::Work {
    // Has to stay declared ahead of installed: members are built in declaration order, and
    // installed takes its folder from options.
    SystemExtensionHost::Options options;
    InstalledExtensions installed;

    explicit Work(SystemExtensionHost::Options o) : options(std::move(o)), installed(options.installFolder) {}

    void carryOut(const Request& request) {
        const std::string& identifier = request->extensionIdentifier();
        if (identifier.empty()) {
            return fail(request, ExtensionErrorCode::extensionMissingIdentifier, "the request names no extension");
        }
        // The identifier becomes a folder name below the install root, so it is checked before a
        // path is built from it. The empty one is caught earlier only to get an error code of its
        // own.
        if (!LPUtility::isValidExtensionIdentifier(identifier)) {
            return fail(request, ExtensionErrorCode::validationFailed,
                        "\"" + identifier + "\" cannot name an extension");
        }
        switch (request->kind()) {
            case ExtensionRequest::Kind::activation: return activate(request);
            case ExtensionRequest::Kind::deactivation: return deactivate(request);
            case ExtensionRequest::Kind::properties: return properties(request);
            case ExtensionRequest::Kind::restart: return restart(request);
        }
    }

    std::optional<Bundle> embeddedBundle(const std::string& identifier) const {
        std::vector<std::filesystem::path> folders;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(options.embeddedExtensions, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name.front() != '.') folders.push_back(it->path());
        }
        // If two embedded bundles carry the same identifier, the one whose folder sorts first
        // wins, whatever order the directory lists them in.
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders) {
            auto bundle = Bundle::at(folder);
            if (bundle && bundle->identifier() == identifier) return bundle;
        }
        return std::nullopt;
    }

    // Blocks the host's queue until the delegate has answered on the main queue or the limit has
    // passed. It must not run on the main queue itself, where the question could not be put until
    // the wait was over. No delegate and no answer in time both count as cancel.
    ExtensionReplacementAction askReplacement(const Request& request, const ExtensionProperties& existing,
                                              const ExtensionProperties& replacement) {
        // Shared with the posted call, which may run after the limit has passed. The promise then
        // still exists, and the late answer goes unread.
        auto promise = std::make_shared<std::promise<ExtensionReplacementAction>>();
        auto future = promise->get_future();
        mainQueue().post([request, promise, existing, replacement] {
            auto delegate = request->delegate();
            promise->set_value(delegate ? delegate->requestActionForReplacingExtension(*request, existing, replacement)
                                        : ExtensionReplacementAction::cancel);
        });
        if (future.wait_for(options.replacementAnswerLimit) != std::future_status::ready) {
            Log::error("no answer to the replacement question of " + request->description());
            return ExtensionReplacementAction::cancel;
        }
        return future.get();
    }

    // Starts the installed copy and records it as enabled. On failure the
    // copy is removed again: a failed activation leaves nothing installed.
    std::optional<std::string> startInstalled(const std::string& identifier) {
        const auto folder = installed.copyFolder(identifier);
        auto copy = installed.copy(identifier);
        if (!copy) return "the installed copy at " + folder.string() + " is unreadable";
        const auto program = bundleProgram(*copy);
        if (!program) return "the installed copy has no program in " + (folder / "bin").string();
        // A fresh state, not the one on disk: the new record starts without the uninstalling mark
        // and without an old process id. Whoever calls this must therefore have stopped an earlier
        // process already.
        InstalledCopyState state;
        auto problem = options.runner->start(identifier, *program, state);
        std::string error;
        // Success needs both a running program and a written record. Without the record, later
        // requests could not find the process again, so a failed write is handled like a failed
        // start.
        if (!problem) {
            state.enabled = true;
            if (installed.writeState(folder, state, error)) return std::nullopt;
            problem = error;
        }
        // Stopped before its folder goes, so that no program is left running from a removed copy.
        // The removal may overwrite error, but problem already holds the first cause.
        options.runner->stop(identifier, state);
        installed.remove(folder, error);
        return problem;
    }

    void activate(const Request& request) {
        const std::string& identifier = request->extensionIdentifier();
        const auto source = embeddedBundle(identifier);
        if (!source) {
            return fail(request, ExtensionErrorCode::extensionNotFound,
                        "the application holds no extension " + identifier + " in " +
                            options.embeddedExtensions.string());
        }
        // Checked before the installed copy is touched, so an embedded bundle without a program
        // does not cost the user a working one.
        if (!bundleProgram(*source)) {
            return fail(request, ExtensionErrorCode::validationFailed,
                        "the extension " + identifier + " has no program in " + (source->path() / "bin").string());
        }

        const auto folder = installed.copyFolder(identifier);
        std::string error;
        if (auto current = installed.copy(identifier)) {
            auto existing = installed.properties(*current);
            auto replacement = installed.properties(*source);
            // The delegate is shown the place where the replacement will be, not where it lies
            // inside the application.
            replacement.url = folder;
            const bool sameVersion = existing.bundleShortVersion == replacement.bundleShortVersion &&
                                     existing.bundleVersion == replacement.bundleVersion;
            auto state = installed.readState(folder);
            // With 1.2 (5) installed and 1.2 (5) embedded, the copy is only made to run. With 1.3
            // (1) embedded, the delegate is asked first. A copy of the same version that is marked
            // uninstalling is replaced without a question.
            if (sameVersion && !state.uninstalling) {
                // Already there: make sure it is enabled and running.
                if (state.enabled && options.runner->isRunning(identifier, state)) return finish(request);
                // startInstalled() begins with an empty state, so a process still on record has to
                // end here or nothing would refer to it any more.
                options.runner->stop(identifier, state);
                if (auto problem = startInstalled(identifier)) {
                    return fail(request, ExtensionErrorCode::unknown, "the extension did not start: " + *problem);
                }
                return finish(request);
            }
            if (!sameVersion) {
                // Nothing has been changed up to this point, so a declined replacement leaves the
                // installed copy as it was, running or not.
                if (askReplacement(request, existing, replacement) != ExtensionReplacementAction::replace) {
                    return fail(request, ExtensionErrorCode::requestCanceled,
                                "the replacement of " + identifier + " " + existing.bundleShortVersion + "." +
                                    existing.bundleVersion + " was declined");
                }
            }
            // Stop the installed copy before its folder is replaced.
            state.uninstalling = true;
            // The mark goes to disk before the stop while enabled keeps its value. superviseCopy()
            // then leaves the copy alone, and restartPrevious() can tell from the two flags what
            // it has to bring back.
            installed.writeState(folder, state, error);
            options.runner->stop(identifier, state);
        }

        if (!installed.install(*source, identifier, error)) {
            // Does nothing if there was no earlier copy, as after a failed first activation.
            restartPrevious(identifier);
            return fail(request, ExtensionErrorCode::unknown, "the extension could not be installed: " + error);
        }
        if (auto problem = startInstalled(identifier)) {
            return fail(request, ExtensionErrorCode::unknown, "the extension did not start: " + *problem);
        }
        Log::info("activated " + identifier + " in " + folder.string());
        finish(request);
    }

    // After a failed replacement the old copy is still in place: bring it
    // back to what it was.
    void restartPrevious(const std::string& identifier) {
        const auto folder = installed.copyFolder(identifier);
        if (!installed.copy(identifier)) return;
        auto state = installed.readState(folder);
        // Without the mark, this copy was not stopped for a replacement and there is nothing to
        // undo.
        if (!state.uninstalling) return;
        state.uninstalling = false;
        std::string error;
        installed.writeState(folder, state, error);
        // A copy that was not enabled before only loses its mark and is not started.
        if (!state.enabled) return;
        if (auto copy = installed.copy(identifier)) {
            if (auto program = bundleProgram(*copy)) {
                // start() returns nullopt on success, so the negation means that it runs. Only
                // then is there a new process id to record.
                if (!options.runner->start(identifier, *program, state)) installed.writeState(folder, state, error);
            }
        }
    }

    void deactivate(const Request& request) {
        const std::string& identifier = request->extensionIdentifier();
        const auto folder = installed.copyFolder(identifier);
        if (!installed.copy(identifier)) {
            return fail(request, ExtensionErrorCode::extensionNotFound, identifier + " is not installed");
        }
        auto state = installed.readState(folder);
        state.uninstalling = true;
        std::string error;
        // The mark must be on disk before the stop, so that superviseCopy() does not start the
        // copy again. If it cannot be written, the request fails with the program still running.
        if (!installed.writeState(folder, state, error)) {
            return fail(request, ExtensionErrorCode::unknown, "cannot mark " + identifier + " uninstalling: " + error);
        }
        options.runner->stop(identifier, state);
        // If the removal fails, the copy stays marked and is reported as uninstalling.
        // Deactivating it again goes through the same steps.
        if (!installed.remove(folder, error)) return fail(request, ExtensionErrorCode::unknown, error);
        Log::info("deactivated " + identifier);
        finish(request);
    }

    void properties(const Request& request) {
        const std::string& identifier = request->extensionIdentifier();
        std::vector<ExtensionProperties> found;
        for (const auto& copy : installed.copies(identifier)) {
            // Several folders may hold bundles with this identifier, but the runner starts only
            // the one in the folder named after it. Supervision comes before the properties are
            // read, so they reflect the record it may have rewritten.
            if (copy.path().filename() == identifier) superviseCopy(identifier);
            found.push_back(installed.properties(copy));
        }
        answer(request,
               [found](Delegate& delegate, const ExtensionRequest& r) { delegate.requestFoundProperties(r, found); });
    }

    // The enabled copy is ended at once and started again: it runs but
    // serves no more (its process is stopped, or stuck).
    void restart(const Request& request) {
        const std::string& identifier = request->extensionIdentifier();
        const auto folder = installed.copyFolder(identifier);
        const auto copy = installed.copy(identifier);
        if (!copy) return fail(request, ExtensionErrorCode::extensionNotFound, identifier + " is not installed");
        auto state = installed.readState(folder);
        if (!state.enabled || state.uninstalling) {
            return fail(request, ExtensionErrorCode::extensionNotFound, identifier + " is not enabled");
        }
        const auto program = bundleProgram(*copy);
        if (!program) {
            return fail(request, ExtensionErrorCode::validationFailed,
                        "the installed copy has no program in " + (folder / "bin").string());
        }
        auto problem = options.runner->restart(identifier, *program, state);
        std::string error;
        // Written even after a failed restart, because the runner may have cleared the ended
        // process from the state. The runner's own problem takes precedence over a write error.
        if (!installed.writeState(folder, state, error) && !problem) problem = error;
        if (problem) return fail(request, ExtensionErrorCode::unknown, "the extension did not start again: " + *problem);
        Log::info("restarted " + identifier);
        finish(request);
    }

    // A copy that should run but does not is started again by a runner
    // that nothing else supervises.
    void superviseCopy(const std::string& identifier) {
        if (!options.runner->needsSupervision()) return;
        const auto folder = installed.copyFolder(identifier);
        auto state = installed.readState(folder);
        // Only a copy that is enabled, not marked and not running goes further, so a deactivation
        // under way or a copy that was not enabled is not undone here.
        if (!state.enabled || state.uninstalling || options.runner->isRunning(identifier, state)) return;
        auto copy = installed.copy(identifier);
        auto program = copy ? bundleProgram(*copy) : std::nullopt;
        if (!program) return;
        Log::info(identifier + " is not running: starting it again");
        std::string error;
        // A failure is only logged. The copy stays enabled on disk, so the next properties request
        // tries again.
        if (auto problem = options.runner->start(identifier, *program, state)) {
            Log::error(identifier + " did not start again: " + *problem);
            return;
        }
        installed.writeState(folder, state, error);
    }
};

// options is copied into the member first and moved into the work last. The runner is checked in
// between because the handlers call through it without a test of their own.
SystemExtensionHost::SystemExtensionHost(Options options)
    : options_(options), queue_(SerialQueue::create("extension-host")) {
    if (!options_.runner) fatalError("the extension host needs a runner");
    work_ = std::make_shared<Work>(std::move(options));
}

SystemExtensionHost::~SystemExtensionHost() = default;

std::shared_ptr<SystemExtensionHost> SystemExtensionHost::forApplication(const Bundle& application,
                                                                         std::shared_ptr<ExtensionRunner> runner) {
    Options options;
    options.embeddedExtensions = application.path() / "systemextensions";
    options.installFolder = LPUtility::installedExtensionsFolder();
    // A runner handed in by the caller wins, and the session is then not examined at all.
    options.runner = runner ? std::move(runner) : runnerForSession(application);
    // Taken from the runner actually chosen, so the recorded mode matches it however it was
    // picked.
    LPUtility::setExtensionRunMode(options.runner->mode());
    return std::make_shared<SystemExtensionHost>(std::move(options));
}

namespace {

// A detached extension writes its standard output and error to the file
// LUMEPORT_EXTENSION_OUTPUT names (nowhere when it is unset).
std::shared_ptr<ExtensionRunner> detachedRunner() {
    const char* output = std::getenv("LUMEPORT_EXTENSION_OUTPUT");
    return std::make_shared<DetachedProcessRunner>(std::chrono::milliseconds(500),
                                                   output ? std::filesystem::path(output) : std::filesystem::path());
}

} // namespace

// Prefers the user's systemd manager where it answers and otherwise falls back to a detached
// process.
std::shared_ptr<ExtensionRunner> SystemExtensionHost::runnerForSession(const Bundle& application) {
    // LUMEPORT_EXTENSION_RUNNER=process keeps the extension out of the
    // user's service manager (the demo and isolated test runs use it).
    const char* forced = std::getenv("LUMEPORT_EXTENSION_RUNNER");
    // Only the exact value process has an effect; with other values the choice goes on as if the
    // variable were unset.
    if (forced != nullptr && std::string_view(forced) == "process") return detachedRunner();
    auto commands = std::make_shared<ProcessCommandRunner>();
    if (SystemdUserServiceRunner::userManagerAvailable(*commands)) {
        auto unitTemplate = SystemdUserServiceRunner::unitTemplateOf(application);
        // A missing template does not lead to the detached runner. The template is used below
        // without another test, so this relies on fatalError() not returning.
        if (!unitTemplate) {
            fatalError(application.path().string() + " holds no unit template " +
                       SystemdUserServiceRunner::kUnitTemplateResource + "." +
                       SystemdUserServiceRunner::kUnitTemplateType);
        }
        return std::make_shared<SystemdUserServiceRunner>(commands, SystemdUserServiceRunner::defaultUnitFolder(),
                                                          std::move(*unitTemplate));
    }
    return detachedRunner();
}

void SystemExtensionHost::submitRequest(std::shared_ptr<ExtensionRequest> request) {
    // A null request is dropped without an answer, since there is no delegate to tell. For others
    // this returns at once, and the outcome arrives only through the delegate.
    if (!request) return;
    queue_->async([work = work_, request = std::move(request)] { work->carryOut(request); });
}

} // namespace lumeport
