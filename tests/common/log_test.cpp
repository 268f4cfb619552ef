/*
 * Checks the text of log lines and the two ways to standard error: diagnostics, which a switch
 * turns on and off, and notices, which are written even with the switch off. The switch belongs to
 * the whole process, so tests that turn it put the earlier value back.
 */
#include "common/log.h"

#include "common/build_config.h"

#include <gtest/gtest.h>

using namespace lumeport;

TEST(Log, LevelTexts) {
    EXPECT_EQ(Log::levelText(LogType::Info), "INFO");
    EXPECT_EQ(Log::levelText(LogType::Debug), "DEBUG");
    EXPECT_EQ(Log::levelText(LogType::Error), "ERROR");
    EXPECT_EQ(Log::levelText(LogType::Fault), "FAULT");
    EXPECT_EQ(Log::levelText(LogType::Default), "DEFAULT");
}

TEST(Log, LineNamesLevelFunctionAndLine) {
    const auto where = std::source_location::current();
    const std::string line = Log::formatLine(LogType::Error, "camera went away", where);
    EXPECT_NE(line.find(" ERROR "), std::string::npos) << line;
    // The line number must be that of the captured location, not that of the formatLine() call.
    EXPECT_NE(line.find(std::string(where.function_name()) + ":" + std::to_string(where.line())), std::string::npos)
        << line;
    // The message is 16 characters long and has to end the line, so formatLine() adds no newline.
    EXPECT_EQ(line.substr(line.size() - 16), "camera went away");
}

TEST(Log, DiagnosticSwitchStartsAtTheBuildSettingAndTurnsAtRunTime) {
    // Holds only while the switch still has its starting value, so it relies on the other tests
    // restoring it.
    EXPECT_EQ(Log::isEnabled(), build::kLoggingEnabled || Log::environmentAsksForDiagnostics());
    const bool before = Log::isEnabled();
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        Log::setEnabled(enabled);
        testing::internal::CaptureStderr();
        Log::info("a message");
        const std::string written = testing::internal::GetCapturedStderr();
        if (enabled) {
            EXPECT_NE(written.find("INFO"), std::string::npos);
            EXPECT_NE(written.find("a message"), std::string::npos);
        } else {
            EXPECT_TRUE(written.empty()) << written;
        }
    }
    Log::setEnabled(before);
}

TEST(Log, EnvironmentAsksForDiagnosticsWithInfoOrDebug) {
    const struct {
        const char* value;
        // A null value stands for an unset variable, which is a separate case from an empty one.
        bool asks;
    } cases[] = {{"info", true}, {"debug", true}, {"1", true}, {"off", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("LUMEPORT_LOG", c.value, 1);
        } else {
            unsetenv("LUMEPORT_LOG");
        }
        EXPECT_EQ(Log::environmentAsksForDiagnostics(), c.asks);
    }
    unsetenv("LUMEPORT_LOG");
}

TEST(Log, NoticesReachStandardErrorWhileDiagnosticsAreOff) {
    const bool before = Log::isEnabled();
    Log::setEnabled(false);
    Log::setProgramName("corvane-lumeport");
    testing::internal::CaptureStderr();
    Log::notice("PipeWire is not running");
    Log::info("diagnostic detail");
    const std::string written = testing::internal::GetCapturedStderr();
    // Comparing the whole text shows both that the notice carries the program name without a level
    // and that the diagnostic left no trace.
    EXPECT_EQ(written, "corvane-lumeport: PipeWire is not running\n");
    Log::setEnabled(before);
}
