/*
 * Gives the application one shared settings object, opened on first use from the storage provider
 * installed at that time, and reads, writes, clears and observes the deactivation settings through
 * it. The provider and the object sit behind one mutex. A provider has to be set before the first
 * call that needs the settings, since opening them without one is a fatal error.
 */
#include "app/settings/lp_app_groups.h"

#include "common/build_config.h"
#include "common/log.h"

#include <mutex>
#include <string>

namespace lumeport {

namespace {

struct SuiteState {
    std::mutex mutex;
    LPAppGroups::StorageProvider provider;
    std::shared_ptr<SharedDefaults> defaults;
};

// A function-local static is built on first use, and by one thread only, so the state is ready
// even for a call made during static initialisation.
SuiteState& suite() {
    static SuiteState state;
    return state;
}

} // namespace

// Dropping the cached object makes the next defaults() open the settings through the new provider.
// Callers that still hold the former object keep it alive and go on using the former storage.
void LPAppGroups::setStorageProvider(StorageProvider provider) {
    std::shared_ptr<SharedDefaults> previous;
    {
        std::lock_guard lock(suite().mutex);
        suite().provider = std::move(provider);
        previous = std::move(suite().defaults);
    }
    // Released outside the lock: its watch thread may be finishing a delivery.
    previous.reset();
}

std::shared_ptr<SharedDefaults> LPAppGroups::defaults() {
    // Held while the provider runs, so that two first callers cannot open the settings twice. A
    // provider must therefore not call back into defaults() or setStorageProvider(), which take
    // the same mutex.
    std::lock_guard lock(suite().mutex);
    if (!suite().defaults) {
        const std::string group = build::kAppGroupIdentifier;
        if (!suite().provider) fatalError("no storage installed for the shared settings of " + group);
        auto storage = suite().provider();
        if (!storage) fatalError("the shared settings of " + group + " cannot be opened");
        suite().defaults = SharedDefaults::create(std::move(storage));
    }
    return suite().defaults;
}

void LPAppGroups::registerDefaults() {
    defaults()->registerDefaults({
        {kIsDeactivateKey, SettingsValue(false)},
        {kDeactivateStatusKey, SettingsValue(std::uint64_t{0})},
    });
}

bool LPAppGroups::setDeactivateStatus(DeactivateStatus status) {
    auto suiteDefaults = defaults();
    suiteDefaults->setUnsignedInteger(kDeactivateStatusKey, static_cast<std::uint64_t>(status));
    const bool written = suiteDefaults->synchronize();
    Log::info(std::string("deactivateStatus = ") + std::string(deactivateStatusName(status)) +
              (written ? "" : " (not written)"));
    return written;
}

bool LPAppGroups::raiseDeactivateRequest() {
    auto suiteDefaults = defaults();
    suiteDefaults->setBool(kIsDeactivateKey, true);
    return suiteDefaults->synchronize();
}

bool LPAppGroups::clearAll() {
    auto suiteDefaults = defaults();
    for (const auto& entry : suiteDefaults->dictionaryRepresentation()) suiteDefaults->removeObject(entry.first);
    return suiteDefaults->synchronize();
}

std::shared_ptr<SettingsObservation> LPAppGroups::observeDeactivateStatus(DeactivateStatusObserver observer) {
    return defaults()->observe(kDeactivateStatusKey,
                               [observer = std::move(observer)](const std::optional<SettingsValue>& value) {
                                   std::optional<std::uint64_t> raw;
                                   // A removed key, a text or a negative number reaches the
                                   // observer as nullopt, which deactivateStatusFromRaw turns into
                                   // none.
                                   if (value && value->is_number_unsigned()) raw = value->get<std::uint64_t>();
                                   observer(raw);
                               });
}

} // namespace lumeport
