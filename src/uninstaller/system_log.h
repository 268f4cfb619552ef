#pragma once

#include <string_view>

namespace lumeport {

// Lines that must reach the system log whatever the build's logging switch
// says: written to standard error, which the desktop session hands to the
// journal. Each line carries the program name and process id.
class SystemLog {
public:
    SystemLog() = delete;
    static void write(std::string_view message);
};

} // namespace lumeport
