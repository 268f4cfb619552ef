#pragma once

#include "app/extension_host.h"
#include "platform/extension_host/extension_runner.h"
#include "platform/extension_host/installed_extensions.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace lumeport {

class SerialQueue;

// The extension host of a Linux desktop. Activation copies the extension
// bundle embedded in the application into the user's data folder and
// starts it through the runner (a systemd user service, or a detached
// process); when another version is installed it asks the request's
// delegate first and replaces the copy only on "replace". Deactivation
// marks the copy uninstalling, stops it and removes it. Properties lists
// the installed copies and, for a runner that needs it, starts again a
// copy that should run but does not. Restart ends the enabled copy at once
// and starts it again. Nothing waits for a user's approval.
//
// Requests are carried out one at a time on the host's own thread; every
// answer reaches the delegate on the main queue.
class SystemExtensionHost final : public ExtensionHost {
public:
    struct Options {
        // The application bundle's systemextensions/ folder.
        std::filesystem::path embeddedExtensions;
        // Where copies are installed (LPUtility::installedExtensionsFolder()).
        std::filesystem::path installFolder;
        std::shared_ptr<ExtensionRunner> runner;
        // How long a replacement question may wait for its answer.
        std::chrono::milliseconds replacementAnswerLimit = std::chrono::seconds(60);
    };

    explicit SystemExtensionHost(Options options);
    ~SystemExtensionHost() override;

    // The host of a background application: the extensions embedded in
    // application's systemextensions/ folder, installed into the user's
    // data folder, run by runner (runnerForSession() when none is given).
    // Also tells LPUtility how the extension will run.
    static std::shared_ptr<SystemExtensionHost> forApplication(const Bundle& application,
                                                               std::shared_ptr<ExtensionRunner> runner = nullptr);

    // The runner for this session: a systemd user service (its unit written
    // from the template in application's resources) when the user's systemd
    // manager answers, otherwise a detached process.
    static std::shared_ptr<ExtensionRunner> runnerForSession(const Bundle& application);

    void submitRequest(std::shared_ptr<ExtensionRequest> request) override;

    ExtensionRunMode runMode() const { return options_.runner->mode(); }

private:
    struct Work;

    std::shared_ptr<Work> work_;
    Options options_;
    std::shared_ptr<SerialQueue> queue_;
};

} // namespace lumeport
