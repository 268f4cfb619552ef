/*
 * Starts the PipeWire library and takes a client's connection down in dependency order.
 */
#include "platform/pipewire/common/pipewire_loop.h"

#include <pipewire/pipewire.h>

#include <mutex>

namespace lumeport {

void initializePipeWire() {
    static std::once_flag initialized;
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
}

void disconnectPipeWire(pw_registry*& registry, spa_hook& registryListener, pw_core*& core, spa_hook& coreListener) {
    if (registry) {
        // The hook sits in the proxy's listener list, so it is unlinked while the proxy still
        // exists; disconnecting the core first would destroy the registry proxy too.
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
}

} // namespace lumeport
