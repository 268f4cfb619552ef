#pragma once

// The frames a GStreamer client wrote with multifilesink, one file each.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace lumeport::test {

enum class FrameKind {
    DefaultScreen,
    Pattern,
    Other
};

// The frames the client has finished, in order. It writes each into a
// temporary file (frame-00004.raw.X42K03) that it then renames: those are
// left alone, as the client fails and stops when one it is about to rename
// is gone. The client writes while this reads: error codes, never
// exceptions.
inline std::vector<std::filesystem::path> finishedFrameFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".raw") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// What each finished frame of frameBytes bytes in the folder shows.
inline std::vector<FrameKind> capturedFrameKinds(const std::filesystem::path& folder, std::size_t frameBytes,
                                                 const std::vector<std::uint8_t>& defaultScreen,
                                                 const std::vector<std::uint8_t>& pattern) {
    std::vector<FrameKind> kinds;
    for (const auto& file : finishedFrameFiles(folder)) {
        std::error_code error;
        if (std::filesystem::file_size(file, error) != frameBytes || error) continue;
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes(frameBytes);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        kinds.push_back(bytes == defaultScreen ? FrameKind::DefaultScreen
                        : bytes == pattern     ? FrameKind::Pattern
                                               : FrameKind::Other);
    }
    return kinds;
}

} // namespace lumeport::test
