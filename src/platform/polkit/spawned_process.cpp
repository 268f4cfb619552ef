/*
 * Starts a child with its standard output on a pipe and follows it without ever blocking in
 * waitpid. spawn creates the pipe and gives its read end to the new object. The owner then calls
 * poll repeatedly: it asks first whether the child has ended, and otherwise waits on the pipe and
 * empties it, so that a child that writes a lot does not stall on a full pipe. The child is reaped
 * only by poll; the destructor just closes the pipe.
 */
#include "platform/polkit/spawned_process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumeport {

ProcessStart SpawnedProcess::spawn(const std::vector<std::string>& argv) {
    ProcessStart result;
    if (argv.empty()) {
        result.status = EINVAL;
        return result;
    }
    int pipeFds[2];
    // O_CLOEXEC keeps both ends from leaking into spawned programs; the copy that dup2 makes on
    // standard output lacks the flag and survives the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.status = errno;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> cArgv;
    cArgv.reserve(argv.size() + 1);
    for (const auto& argument : argv) cArgv.push_back(const_cast<char*>(argument.c_str()));
    cArgv.push_back(nullptr);

    pid_t pid = -1;
    const int status = posix_spawn(&pid, cArgv[0], &actions, nullptr, cArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end itself, reading could never reach end of file.
    close(pipeFds[1]);
    if (status != 0) {
        close(pipeFds[0]);
        result.status = status;
        return result;
    }
    // Without O_NONBLOCK the read loop in drainOutput would hang on an empty pipe instead of
    // getting EAGAIN.
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    result.process.reset(new SpawnedProcess(pid, pipeFds[0]));
    return result;
}

SpawnedProcess::~SpawnedProcess() { closeOutput(); }

void SpawnedProcess::closeOutput() {
    if (outputFd_ >= 0) {
        close(outputFd_);
        outputFd_ = -1;
    }
}

void SpawnedProcess::drainOutput() {
    // 64 full reads of 16384 bytes make 1048576 and end the loop; the rest waits for the next
    // poll.
    constexpr std::size_t kMaximumPerCall = 1 << 20;
    char buffer[16384];
    std::size_t drained = 0;
    while (outputFd_ >= 0 && drained < kMaximumPerCall) {
        const ssize_t got = read(outputFd_, buffer, sizeof buffer);
        if (got > 0) {
            drained += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        closeOutput(); // end of file, or the pipe failed
    }
}

ProcessPoll SpawnedProcess::poll(std::chrono::milliseconds wait) {
    // Once reaped, the number may belong to another process, so waitpid must not be asked again.
    if (reaped_) return {ProcessPoll::State::WaitFailed, ECHILD};

    int status = 0;
    pid_t answer;
    do {
        answer = waitpid(pid_, &status, WNOHANG);
    } while (answer < 0 && errno == EINTR);

    if (answer < 0) {
        const int error = errno;
        closeOutput();
        return {ProcessPoll::State::WaitFailed, error};
    }
    if (answer == pid_) {
        // What is left in the pipe is dropped with it; a program the
        // command left behind may keep the other end open.
        reaped_ = true;
        closeOutput();
        if (WIFEXITED(status)) return {ProcessPoll::State::Exited, WEXITSTATUS(status)};
        if (WIFSIGNALED(status)) return {ProcessPoll::State::Signalled, WTERMSIG(status)};
        return {ProcessPoll::State::WaitFailed, ECHILD};
    }

    // Still running: wait for output (draining it) or for the interval.
    if (outputFd_ >= 0) {
        pollfd entry{outputFd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
        if (ready > 0) drainOutput();
    } else {
        // With the pipe closed there is nothing to wait on; the sleep keeps a polling caller from
        // spinning.
        std::this_thread::sleep_for(wait);
    }
    return {ProcessPoll::State::Running, 0};
}

} // namespace lumeport
