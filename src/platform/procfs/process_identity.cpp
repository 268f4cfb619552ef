/*
 * Judges a process by kernel identities and returns the first reason to refuse it, or nothing when
 * it matches. The mount and user namespaces are compared with this process's own first, then the
 * two executables. Whatever cannot be read counts as a reason.
 */
#include "platform/procfs/process_identity.h"

#include "platform/procfs/file_identity.h"

namespace lumeport {

std::optional<std::string> foreignExecutableIn(int processIdentifier, const std::filesystem::path& installedProgram,
                                               const std::filesystem::path& procRoot) {
    if (processIdentifier <= 0) return "it has no process ID";
    const std::filesystem::path process = procRoot / std::to_string(processIdentifier);
    // A namespace is a file of the nsfs; two processes share one when
    // their links reach the same file.
    for (const char* kind : {"mnt", "user"}) {
        const auto theirs = fileIdentity(process / "ns" / kind);
        const auto ours = fileIdentity(procRoot / "self" / "ns" / kind);
        if (!theirs || !ours) return std::string("its ") + kind + " namespace cannot be read";
        if (*theirs != *ours) {
            return std::string("it runs in another ") + (std::string(kind) == "mnt" ? "mount" : "user") +
                   " namespace than the camera extension";
        }
    }
    const auto running = fileIdentity(process / "exe");
    if (!running) return "its executable cannot be read";
    const auto installed = fileIdentity(installedProgram);
    if (!installed) return "the installed program " + installedProgram.string() + " cannot be read";
    // A program replaced on disk while it runs is refused here: the exe link still reaches the old
    // inode, while the installed path names the new one. isProcessOfExecutable, which compares
    // paths, still matches it.
    if (*running != *installed) return "its executable is another file than the installed " + installedProgram.string();
    return std::nullopt;
}

} // namespace lumeport
