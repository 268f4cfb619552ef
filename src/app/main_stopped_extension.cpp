/*
 * Finds the installed copy of the camera extension, takes the program from its bundle and asks for
 * the stopped processes that serve it; without a copy or a program the list is empty.
 */
#include "app/main_stopped_extension.h"

#include "app/lp_utility.h"
#include "common/build_config.h"
#include "platform/extension_host/installed_extensions.h"
#include "platform/procfs/process_stat.h"

#include <string>

namespace lumeport {

std::vector<int> stoppedExtensionProcesses() {
    const auto copy = InstalledExtensions(LPUtility::installedExtensionsFolder()).copy(build::kExtensionBundleIdentifier);
    const auto program = copy ? bundleProgram(*copy) : std::nullopt;
    if (!program) return {};
    return stoppedServingProcesses(*program);
}

} // namespace lumeport
