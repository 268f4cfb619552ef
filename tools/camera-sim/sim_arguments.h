#pragma once

// The command line of a camera simulator, read one option at a time. The
// options every simulator takes for the camera's identity are read here
// once; a missing value ends the program with status 2, as a bad option
// does.

#include "sim_camera.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumeport::sim {

class SimArguments {
public:
    SimArguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false after the last.
    bool next() {
        if (++index_ >= argc_) return false;
        option_ = argv_[index_];
        return true;
    }
    const std::string& option() const { return option_; }
    // The value that follows the option.
    std::string value() {
        if (index_ + 1 >= argc_) {
            std::fprintf(stderr, "%s needs a value\n", option_.c_str());
            std::exit(2);
        }
        return argv_[++index_];
    }
    // The index of the current argument in argv.
    int index() const { return index_; }
    // --model, --manufacturer and --serial: the camera's identity in
    // config. False, with nothing read, for any other option.
    bool takeIdentity(SimConfig& config) {
        if (option_ == "--model")
            config.model = value();
        else if (option_ == "--manufacturer")
            config.manufacturer = value();
        else if (option_ == "--serial")
            config.serial = value();
        else
            return false;
        return true;
    }

private:
    int argc_;
    char** argv_;
    int index_ = 0;
    std::string option_;
};

} // namespace lumeport::sim
