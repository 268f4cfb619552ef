#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>

namespace lumeport {

// A PipeWire events table (pw_core_events, pw_stream_events, ...): all
// callbacks empty but those fill sets, stamped with version.
//   static const auto events = makePipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS,
//       [](pw_core_events& e) { e.error = onError; });
template <typename Events, typename Fill>
Events makePipeWireEvents(std::uint32_t version, Fill fill) {
    Events events{};
    events.version = version;
    fill(events);
    return events;
}

// The registry and core events of a client that watches the graph, passed
// on to Owner's onRegistryGlobal(id, type, props), onRegistryGlobalRemove(id),
// onCoreError(id, res, message) and, with coreWithDone(), onCoreDone(id, seq).
// The listener's data is the Owner; Owner befriends this template.
template <typename Owner>
struct PipeWireGraphEvents {
    static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
        static_cast<Owner*>(data)->onRegistryGlobal(id, type, props);
    }
    static void globalRemove(void* data, std::uint32_t id) { static_cast<Owner*>(data)->onRegistryGlobalRemove(id); }
    static void coreError(void* data, std::uint32_t id, int, int res, const char* message) {
        static_cast<Owner*>(data)->onCoreError(id, res, message);
    }
    static void coreDone(void* data, std::uint32_t id, int seq) { static_cast<Owner*>(data)->onCoreDone(id, seq); }

    static const pw_registry_events& registry() {
        static const auto events = makePipeWireEvents<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS, [](auto& e) {
            e.global = global;
            e.global_remove = globalRemove;
        });
        return events;
    }
    static const pw_core_events& core() {
        static const auto events =
            makePipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& e) { e.error = coreError; });
        return events;
    }
    static const pw_core_events& coreWithDone() {
        static const auto events = makePipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& e) {
            e.done = coreDone;
            e.error = coreError;
        });
        return events;
    }
};

} // namespace lumeport
