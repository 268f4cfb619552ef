#pragma once

#include <chrono>
#include <ostream>

namespace lumeport {

// "corvane-lumeport --status": prints what the instance of this session
// (the one holding the runtime folder's instance lock) last wrote to its
// status file. 0 when an instance runs, 1 when none does.
int runStatusCommand(std::ostream& out, std::ostream& err);

} // namespace lumeport
