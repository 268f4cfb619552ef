/*
 * Answers for the session's instance in steps that build on one another: the runtime folder, the
 * pid behind the instance lock, then the status file, which counts only when it carries that same
 * pid. Whatever the outcome, the stopped extension processes are described last, and the exit
 * status comes from the instance part alone.
 */
#include "app/main_status_command.h"

#include "app/app_status.h"
#include "app/main_runtime_files.h"
#include "app/main_stopped_extension.h"
#include "platform/session/runtime_folder.h"
#include "platform/session/status_file.h"

#include <ctime>
#include <string>

namespace lumeport {

namespace {

int printInstanceStatus(std::ostream& out, std::ostream& err) {
    std::string problem;
    const auto folder = applicationRuntimeFolder(&problem);
    if (!folder) {
        err << "corvane-lumeport: no usable runtime folder: " << problem << "\n";
        return 1;
    }
    const auto pid = runningInstancePid(*folder / kInstanceLockFileName, kApplicationProgramName, &problem);
    if (!problem.empty()) {
        err << "corvane-lumeport: cannot tell whether an instance runs: " << problem << "\n";
        return 1;
    }
    if (!pid) {
        out << "Corvane Lumeport is not running in this session\n";
        return 1;
    }
    const auto text = readWholeFile(*folder / kStatusFileName, &problem);
    if (!problem.empty()) err << "corvane-lumeport: " << problem << "\n";
    const auto status = text ? appStatusFromJson(*text) : std::nullopt;
    // A status file that names another pid was not written by this instance, so its contents are
    // not shown. The instance runs all the same, hence 0.
    if (!status || status->pid != *pid) {
        out << "Corvane Lumeport runs as pid " << *pid << "; it has not written its status yet\n";
        return 0;
    }
    out << describeAppStatus(*status);
    // Counted in whole seconds: an age of 5 prints no note, 6 does. A clock that was set back
    // gives a negative age and no note either.
    const std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - status->updated;
    if (age > 5) out << "(this status is " << age << " seconds old: the application may be stuck)\n";
    return 0;
}

} // namespace

int runStatusCommand(std::ostream& out, std::ostream& err) {
    const int status = printInstanceStatus(out, err);
    // Seen here too, so that it shows while the application does not run.
    out << describeStoppedExtensionProcesses(stoppedExtensionProcesses());
    return status;
}

} // namespace lumeport
