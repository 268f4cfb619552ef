// lumeport-settings: looks at and drives the shared settings of the
// application group and the console user, for developers.
//
//   lumeport-settings show            both keys and the stored file
//   lumeport-settings watch           prints each new "deactivateStatus" until interrupted
//   lumeport-settings raise           "isDeactivate" = true (the uninstaller's request)
//   lumeport-settings status N        "deactivateStatus" = N (what the application reports)
//   lumeport-settings clear           removes every key (the uninstaller's exit)
//   lumeport-settings console         the console user and whether it is this user; then its changes

#include "app/lp_console_user_monitor.h"
#include "app/settings/lp_app_groups.h"
#include "common/run_loop.h"
#include "platform/logind/logind_console_user_source.h"
#include "platform/settings/app_group_settings_storage.h"
#include "platform/settings/json_file_settings_storage.h"
#include "platform/settings/settings_folder.h"
#include "common/build_config.h"
#include "common/program_version.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lumeport;

namespace {

constexpr const char* kUsage =
    "usage: lumeport-settings show | watch | raise | status N | clear | console | --version | --help\n"
    "  show      print the shared settings of the application group\n"
    "  watch     print each change of deactivateStatus\n"
    "  raise     raise the uninstaller's request (isDeactivate)\n"
    "  status N  set deactivateStatus to N\n"
    "  clear     remove both settings\n"
    "  console   print whether this user holds the console, and when that changes\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int show() {
    auto defaults = LPAppGroups::defaults();
    std::printf("isDeactivate = %s\ndeactivateStatus = %llu (%s)\n", defaults->isDeactivate() ? "true" : "false",
                static_cast<unsigned long long>(defaults->deactivateStatus()),
                std::string(deactivateStatusName(deactivateStatusFromRaw(defaults->deactivateStatus()))).c_str());
    if (auto folder = appGroupSettingsFolder(build::kAppGroupIdentifier)) {
        std::printf("file: %s\n", (*folder / JsonFileSettingsStorage::kFileName).c_str());
    }
    return 0;
}

int watch() {
    auto observation = LPAppGroups::observeDeactivateStatus([](std::optional<std::uint64_t> value) {
        const DeactivateStatus status = deactivateStatusFromRaw(value);
        std::printf("deactivateStatus: %s (%s)\n", value ? std::to_string(*value).c_str() : "removed",
                    std::string(deactivateStatusName(status)).c_str());
        std::fflush(stdout);
    });
    std::printf("watching; Ctrl-C ends\n");
    std::fflush(stdout);
    RunLoop::current().run();
    return 0;
}

int console() {
    RunLoop& loop = RunLoop::current();
    auto monitor = LPConsoleUserMonitor::create(std::make_shared<LogindConsoleUserSource>(), [&loop] {
        std::printf("the console passed to another user: the application would terminate now\n");
        loop.quit();
    });
    std::printf("this user = %u, console user = %u, isConsoleUser = %s\n", monitor->uid(), monitor->currentUid(),
                monitor->isConsoleUser() ? "true" : "false");
    std::fflush(stdout);
    loop.run();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto answered = answerVersionOrHelp(argc, argv, "lumeport-settings", kUsage)) return *answered;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    installAppGroupSettingsStorage();
    // A settings file that is a link or a pipe is refused at once, with the
    // reason: the commands neither wait on it nor write through it.
    if (command != "console") {
        if (auto folder = appGroupSettingsFolder(build::kAppGroupIdentifier)) {
            if (auto why = JsonFileSettingsStorage::refusal(*folder)) {
                std::fprintf(stderr, "lumeport-settings: %s\n", why->c_str());
                return 1;
            }
        }
    }
    if (command == "show") return show();
    if (command == "watch") return watch();
    if (command == "raise") return LPAppGroups::raiseDeactivateRequest() ? 0 : 1;
    if (command == "status" && argc > 2) {
        auto defaults = LPAppGroups::defaults();
        defaults->setUnsignedInteger(kDeactivateStatusKey, std::strtoull(argv[2], nullptr, 10));
        return defaults->synchronize() ? 0 : 1;
    }
    if (command == "clear") return LPAppGroups::clearAll() ? 0 : 1;
    if (command == "console") return console();
    return usage();
}
