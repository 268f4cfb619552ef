#pragma once

#include "app/settings/deactivate_status.h"
#include "app/settings/settings_storage.h"
#include "app/settings/shared_defaults.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumeport {

// The shared settings suite of the application group, through which the
// uninstaller asks the background application to deactivate the camera
// extension ("isDeactivate") and the application reports its progress
// ("deactivateStatus").
class LPAppGroups {
public:
    using StorageProvider = std::function<std::shared_ptr<SettingsStorage>()>;
    // Receives the new "deactivateStatus" when it holds an unsigned integer,
    // nullopt when it was removed or holds anything else.
    using DeactivateStatusObserver = std::function<void(std::optional<std::uint64_t> newValue)>;

    LPAppGroups() = delete;

    // Says how the suite's storage is opened; main() installs the file
    // storage, tests a fake. Any existing defaults object is dropped, so the
    // next use opens the storage afresh.
    static void setStorageProvider(StorageProvider provider);

    // The suite's defaults object, created on first use. A process that
    // cannot open the suite cannot take part in the protocol: that is a
    // fatal error.
    static std::shared_ptr<SharedDefaults> defaults();

    // Background application, at every launch before the first read:
    // "isDeactivate" = false and "deactivateStatus" = 0 in the registration
    // domain (never stored).
    static void registerDefaults();

    // Background application: stores the raw value and writes it through.
    static bool setDeactivateStatus(DeactivateStatus status);

    // Uninstaller: "isDeactivate" = true, written through.
    static bool raiseDeactivateRequest();

    // Uninstaller: removes every key of the suite, then writes through.
    static bool clearAll();

    // Uninstaller: each new "deactivateStatus" from now on, on the storage's
    // notification thread. Keep the returned observation while observing.
    static std::shared_ptr<SettingsObservation> observeDeactivateStatus(DeactivateStatusObserver observer);
};

} // namespace lumeport
