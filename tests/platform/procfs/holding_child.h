#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace lumeport::testing {

// A child process that opens path, keeps it open until told to close it,
// then lives on until told to exit. It keeps no other descriptor than its
// two pipes, so it holds exactly what it opened.
class HoldingChild {
public:
    explicit HoldingChild(const std::filesystem::path& path) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int commands = toChild[0];
            const int answers = fromChild[1];
            for (int fd = 0; fd < 1024; ++fd)
                if (fd != commands && fd != answers) ::close(fd);
            const int held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            char byte = held >= 0 ? 'o' : 'e';
            (void)!::write(answers, &byte, 1);
            while (::read(commands, &byte, 1) == 1) {
                if (byte == 'c') ::close(held);
                if (byte == 'x') ::_exit(0);
                (void)!::write(answers, &byte, 1);
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        commands_ = toChild[1];
        answers_ = fromChild[0];
        char byte = 0;
        opened_ = ::read(answers_, &byte, 1) == 1 && byte == 'o';
    }
    ~HoldingChild() {
        if (pid_ > 0 && !reaped_) exit();
        ::close(commands_);
        ::close(answers_);
    }
    int pid() const { return pid_; }
    bool opened() const { return opened_; }
    // Returns once the child has closed the file.
    void closeFile() {
        char byte = 'c';
        ASSERT_EQ(::write(commands_, &byte, 1), 1);
        ASSERT_EQ(::read(answers_, &byte, 1), 1);
    }
    void exit() {
        char byte = 'x';
        (void)!::write(commands_, &byte, 1);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    int pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    bool opened_ = false;
    bool reaped_ = false;
};

} // namespace lumeport::testing
