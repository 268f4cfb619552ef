#pragma once

#include "app/settings/lp_app_groups.h"

namespace lumeport {

// Opens the file storage of the application group's shared settings in the
// user's configuration folder; each call opens it anew. Used by the
// background application's and the uninstaller's main().
LPAppGroups::StorageProvider appGroupSettingsStorageProvider();

// LPAppGroups::setStorageProvider(appGroupSettingsStorageProvider()).
void installAppGroupSettingsStorage();

} // namespace lumeport
