/*
 * Turns a process ID into the path of its executable and compares such paths. The exe link is read
 * as text and freed of the kernel's deleted mark, then both sides of a comparison are resolved
 * through their symbolic links. Nothing is cached, so each call reflects the process that has the
 * ID at that moment.
 */
#include "platform/procfs/process_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace lumeport {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// A failed stat on either side counts as different, so a marked name that no longer exists loses
// its mark.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

std::optional<std::filesystem::path> processExecutablePath(int processIdentifier,
                                                           const std::filesystem::path& procRoot)
{
    if (processIdentifier <= 0)
        return std::nullopt;
    const std::filesystem::path link = procRoot / std::to_string(processIdentifier) / "exe";
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink() cuts a long target without saying so; a result that fills the buffer may be
    // incomplete and is dropped.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    // readlink() adds no terminating null, so the length bounds the text. "/usr/bin/cam (deleted)"
    // has 22 characters; without the 10 of the mark, "/usr/bin/cam" is left.
    std::string text(buffer.data(), static_cast<std::size_t>(length));
    // stat() through the exe link reaches the running file even when it has
    // no name any more; a file that really carries the mark in its name is
    // that same file.
    if (text.size() > kDeletedMark.size() && text.ends_with(kDeletedMark) && !sameFile(link, text))
        text.resize(text.size() - kDeletedMark.size());
    return std::filesystem::path(std::move(text));
}

std::string processExecutablePathText(int processIdentifier)
{
    auto path = processExecutablePath(processIdentifier);
    return path ? path->string() : std::string("unknown");
}

std::filesystem::path resolvedExecutablePath(const std::filesystem::path& path)
{
    std::error_code error;
    // The weak form accepts a missing tail, so the path of a removed executable still resolves
    // through its existing folders.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error || resolved.empty())
        return path.lexically_normal();
    return resolved;
}

bool isProcessOfExecutable(int processIdentifier, const std::filesystem::path& installedPath)
{
    if (installedPath.empty())
        return false;
    auto running = processExecutablePath(processIdentifier);
    return running && resolvedExecutablePath(*running) == resolvedExecutablePath(installedPath);
}

} // namespace lumeport
