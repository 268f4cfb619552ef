// lumeport-e2e-watchdog TOKEN [FOLDER]: started by an end-to-end test with
// its standard input on a pipe that only the test holds open. When the test
// ends in any way (a CTest time-out kills it), the pipe closes and the
// watchdog kills every process of this user whose environment holds
// LUMEPORT_E2E_RUN=TOKEN: whatever the test started, and whatever those
// started in turn (detached extensions, supervised children). Then it
// removes the test's run FOLDER (named TOKEN), which a killed test leaves
// behind, unless LUMEPORT_E2E_KEEP=1 asks to keep it.

#include "e2e/kept_run_folder.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

bool carriesToken(const std::string& pid, const std::string& entry) {
    std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(in, variable, '\0')) {
        if (variable == entry) return true;
    }
    return false;
}

// Kills the marked processes; how many there were.
int sweep(const std::string& entry) {
    int killed = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    const std::string self = std::to_string(::getpid());
    while (dirent* item = ::readdir(proc)) {
        const std::string name = item->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
        if (!carriesToken(name, entry)) continue;
        if (::kill(std::stoi(name), SIGKILL) == 0) ++killed;
    }
    ::closedir(proc);
    return killed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || std::strlen(argv[1]) == 0) return 2;
    const std::string entry = std::string("LUMEPORT_E2E_RUN=") + argv[1];
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) != 0) {
        // Only the end of the pipe counts; interrupted reads go on waiting.
    }
    // Supervisors may start a child between two sweeps: sweep until none is left.
    for (int round = 0; round < 20; ++round) {
        if (sweep(entry) == 0 && round > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (argc == 3 && !lumeport::e2e::keepsRunFolder()) {
        const std::filesystem::path folder = argv[2];
        std::error_code error;
        if (folder.filename() == argv[1] && std::filesystem::is_directory(folder, error))
            std::filesystem::remove_all(folder, error);
    }
    return 0;
}
