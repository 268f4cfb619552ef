#include "platform/pipewire/common/pipewire_loop.h"

#include <pipewire/pipewire.h>

#include <mutex>

namespace lumeport {

void initializePipeWire() {
    static std::once_flag initialized;
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
}

} // namespace lumeport
