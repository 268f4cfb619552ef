#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// The whole text of a /proc file, read with plain read() calls: a process
// that ends while it is read makes the read fail (ESRCH), which gives
// nothing here rather than an exception. Absent when it cannot be opened
// or read, or is larger than limit bytes.
std::optional<std::string> readProcFile(const std::filesystem::path& path, std::size_t limit = 16u << 20);

} // namespace lumeport
