#pragma once

#include <filesystem>
#include <vector>

namespace lumeport {

// The processes that have the file open, found through the descriptors
// in /proc (only those this user may read), in ascending pid order. A
// character or block device is matched by its device number (st_rdev), so
// that a node reached under another path or an emulated twin still counts;
// any other file by its device and inode. Empty when node cannot be
// examined. The calling process is among them when it holds the file.
std::vector<int> processesHoldingOpen(const std::filesystem::path& node,
                                      const std::filesystem::path& procRoot = "/proc");

} // namespace lumeport
