/*
 * Checks that a process id resolves to the target of its /proc exe link, and to "unknown" when no
 * such process exists.
 */
#include "platform/pipewire/proc_process_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace lumeport {
namespace {

TEST(ProcProcessPathTest, NamesTheExecutableOfALiveProcessAndUnknownOtherwise) {
    EXPECT_EQ(procProcessPath(getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
    // Linux caps process ids at 4194304, so 0x7ffffff0 can't be in use.
    for (int pid : {0, -1, 0x7ffffff0}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(procProcessPath(pid), "unknown");
    }
}

} // namespace
} // namespace lumeport
