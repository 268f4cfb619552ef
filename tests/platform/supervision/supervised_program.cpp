// supervised_program LOG PLAN...: runs under the self-supervisor. Each run
// appends its process id to LOG, then ends as the next word of PLAN says
// (the run number is the number of lines in LOG): "restart" (the restart
// status), "crash" (SIGKILL of itself), "exit-N" (status N), "wait" (until
// SIGTERM, then status 0). Runs beyond the plan wait.

#include "platform/supervision/self_supervisor.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    lumeport::superviseSelf({.name = "supervised_program", .firstDelay = std::chrono::milliseconds(50)});
    if (argc < 2) return 2;
    std::size_t run = 0;
    {
        std::ifstream in(argv[1]);
        for (std::string line; std::getline(in, line);) ++run;
    }
    std::ofstream(argv[1], std::ios::app) << getpid() << std::endl;
    const std::string step = static_cast<int>(run) + 2 < argc ? argv[run + 2] : "wait";
    if (step == "restart") return lumeport::kExitStatusRestart;
    if (step == "crash") ::raise(SIGKILL);
    if (step.rfind("exit-", 0) == 0) return std::atoi(step.c_str() + 5);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
