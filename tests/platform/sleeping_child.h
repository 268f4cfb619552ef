#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumeport::testing {

// A child running `executable 30` (a copy of sleep), ended by the test.
class SleepingChild {
public:
    explicit SleepingChild(const std::filesystem::path& executable)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(executable.c_str(), executable.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the exec happened (the exe link names the new program).
        for (int i = 0; i < 200; ++i) {
            std::error_code error;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) == std::filesystem::canonical(executable))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~SleepingChild()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    // The signal that ended the child, 0 if it did not end in time.
    int waitForSignal()
    {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

private:
    int pid_ = -1;
    bool reaped_ = false;
};

} // namespace lumeport::testing
