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
    EXPECT_NE(line.find(std::string(where.function_name()) + ":" + std::to_string(where.line())), std::string::npos)
        << line;
    EXPECT_EQ(line.substr(line.size() - 16), "camera went away");
}

TEST(Log, SwitchFollowsTheBuildSetting) {
    EXPECT_EQ(Log::isEnabled(), build::kLoggingEnabled);
    testing::internal::CaptureStderr();
    Log::info("a message");
    const std::string written = testing::internal::GetCapturedStderr();
    if (build::kLoggingEnabled) {
        EXPECT_NE(written.find("INFO"), std::string::npos);
        EXPECT_NE(written.find("a message"), std::string::npos);
    } else {
        EXPECT_TRUE(written.empty()) << written;
    }
}
