#pragma once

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

} // namespace lumeport
