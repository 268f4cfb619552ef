// Another process of the application group for the settings tests: it
// opens the suite of $XDG_CONFIG_HOME like the real programs and plays the
// background application's side.
//
//   settings_peer answer-request      statuses 1, 2, 3 when "isDeactivate" is up; exit 3 if not
//   settings_peer status N            "deactivateStatus" = N
//   settings_peer count-status N      "deactivateStatus" = 1 .. N, each written through
//   settings_peer toggle-request N    "isDeactivate" = true, false, ... N times, each written through

#include "app/settings/lp_app_groups.h"
#include "platform/settings/app_group_settings_storage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lumeport;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    installAppGroupSettingsStorage();
    auto defaults = LPAppGroups::defaults();

    if (command == "answer-request") {
        LPAppGroups::registerDefaults();
        if (!defaults->isDeactivate()) return 3;
        for (auto status : {DeactivateStatus::launched, DeactivateStatus::deactivating, DeactivateStatus::success}) {
            if (!LPAppGroups::setDeactivateStatus(status)) return 1;
        }
        return 0;
    }
    if (command == "status") {
        defaults->setUnsignedInteger(kDeactivateStatusKey, count);
        return defaults->synchronize() ? 0 : 1;
    }
    if (command == "count-status") {
        for (std::uint64_t i = 1; i <= count; ++i) {
            defaults->setUnsignedInteger(kDeactivateStatusKey, i);
            if (!defaults->synchronize()) return 1;
        }
        return 0;
    }
    if (command == "toggle-request") {
        for (std::uint64_t i = 1; i <= count; ++i) {
            defaults->setBool(kIsDeactivateKey, i % 2 == 1);
            if (!defaults->synchronize()) return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}
