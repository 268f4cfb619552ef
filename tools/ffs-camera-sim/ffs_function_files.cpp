/*
 * Takes a mounted FunctionFS directory to a set of open files, in the order the kernel demands:
 * ep0, the descriptors, the strings, then the endpoint files. The first step that fails ends the
 * sequence with a message, and the files opened until then close as the local set is destroyed.
 */
#include "ffs_function_files.h"

#include "ffs_descriptors.h"

#include <cstring>

namespace lumeport::sim {

namespace {

std::string why(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

} // namespace

std::variant<FfsFunctionFiles, std::string> openFfsFunction(const std::string& dir, bool interruptEndpoint) {
    FfsFunctionFiles files;
    int error = 0;
    const std::string ep0Path = dir + "/ep0";
    auto ep0 = FfsFile::open(ep0Path, FfsFile::Mode::Blocking, error);
    if (!ep0) return why("cannot open", ep0Path, error);
    files.ep0 = std::move(*ep0);
    const std::vector<std::uint8_t> descriptors = ffsDescriptors(interruptEndpoint);
    if (FfsIo io = files.ep0.write(descriptors); !io.ok())
        return why("the kernel refused the descriptors on", ep0Path, io.error);
    const std::vector<std::uint8_t> strings = ffsStrings("Still Image");
    if (FfsIo io = files.ep0.write(strings); !io.ok())
        return why("the kernel refused the strings on", ep0Path, io.error);

    // Gives an empty string on success; a message goes out through the checks below as the string
    // alternative of the variant.
    const auto openEndpoint = [&](FfsEndpoint endpoint, FfsFile& file) -> std::string {
        const std::string path = dir + "/" + ffsEndpointFile(endpoint);
        auto opened = FfsFile::open(path, FfsFile::Mode::FailWhileDisabled, error);
        if (!opened) return why("cannot open", path, error);
        file = std::move(*opened);
        return {};
    };
    if (std::string failure = openEndpoint(FfsEndpoint::BulkIn, files.bulkIn); !failure.empty()) return failure;
    if (std::string failure = openEndpoint(FfsEndpoint::BulkOut, files.bulkOut); !failure.empty()) return failure;
    // Without an interrupt endpoint the descriptors count 3 entries, the interface and two
    // endpoints, so there is no ep3 to open.
    if (interruptEndpoint) {
        if (std::string failure = openEndpoint(FfsEndpoint::InterruptIn, files.interruptIn); !failure.empty())
            return failure;
    }
    return files;
}

} // namespace lumeport::sim
