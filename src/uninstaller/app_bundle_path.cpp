/*
 * Derives an application's bundle folder from its executable path by text alone, without touching
 * the file system.
 */
#include "uninstaller/app_bundle_path.h"

namespace lumeport {

std::optional<std::filesystem::path> applicationBundlePath(const std::filesystem::path& executablePath) {
    const std::filesystem::path normal = executablePath.lexically_normal();
    if (!normal.is_absolute() || !normal.has_filename()) return std::nullopt;
    const std::filesystem::path binFolder = normal.parent_path();
    if (binFolder.filename() != "bin") return std::nullopt;
    const std::filesystem::path bundle = binFolder.parent_path();
    // /bin/tool would make the root folder the bundle, so it gives none; /opt/app/bin/tool gives
    // /opt/app.
    if (bundle.empty() || bundle == bundle.root_path()) return std::nullopt;
    return bundle;
}

} // namespace lumeport
