#pragma once

#include <cstdlib>
#include <cstring>

namespace lumeport::e2e {

// LUMEPORT_E2E_KEEP=1 keeps an end-to-end run's folder with every log, for
// a look afterwards; the test and its watchdog both ask here.
inline bool keepsRunFolder() {
    const char* keep = std::getenv("LUMEPORT_E2E_KEEP");
    return keep != nullptr && std::strcmp(keep, "1") == 0;
}

} // namespace lumeport::e2e
