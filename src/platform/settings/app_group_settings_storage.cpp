/*
 * Supplies LPAppGroups with a function that finds the group's folder and opens JSON file storage
 * in it. Both steps run when that function is called, not when it is made, and a null result means
 * one of them failed.
 */
#include "platform/settings/app_group_settings_storage.h"

#include "common/build_config.h"
#include "common/log.h"
#include "platform/settings/json_file_settings_storage.h"
#include "platform/settings/settings_folder.h"

namespace lumeport {

LPAppGroups::StorageProvider appGroupSettingsStorageProvider() {
    return []() -> std::shared_ptr<SettingsStorage> {
        const auto folder = appGroupSettingsFolder(build::kAppGroupIdentifier);
        if (!folder) {
            Log::error("no configuration folder is known for the shared settings");
            return nullptr;
        }
        return JsonFileSettingsStorage::open(*folder);
    };
}

void installAppGroupSettingsStorage() { LPAppGroups::setStorageProvider(appGroupSettingsStorageProvider()); }

} // namespace lumeport
