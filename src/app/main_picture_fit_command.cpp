/*
 * Stores the picture-fit choice in the shared settings and prints what it now means for wide
 * frames. The value is written as given, and any text other than "fill" gets the whole-picture
 * message, so the caller has to pass a valid one.
 */
#include "app/main_picture_fit_command.h"

#include "app/settings/shared_defaults.h"
#include "platform/settings/app_group_settings_storage.h"

namespace lumeport {

int runPictureFitCommand(const std::string& fit, std::ostream& out, std::ostream& err) {
    auto storage = appGroupSettingsStorageProvider()();
    if (!storage) {
        err << "corvane-lumeport: the settings cannot be opened (no configuration folder: is HOME set?)\n";
        return 1;
    }
    auto defaults = SharedDefaults::create(std::move(storage));
    defaults->setString(kPictureFitKey, fit);
    if (!defaults->synchronize()) {
        err << "corvane-lumeport: the setting could not be written to the settings folder\n";
        return 1;
    }
    out << (fit == "fill" ? "Wide frames are now filled: the picture is cropped at the top and bottom.\n"
                          : "Wide frames now show the whole picture, on black at the sides.\n");
    return 0;
}

} // namespace lumeport
