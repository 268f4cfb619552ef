/*
 * Checks how a bundle, a directory with an info.json and a resources folder, is located and read.
 * One test looks at the bundle the test program itself runs from, so the program has to be started
 * inside that layout. The others build a small bundle in a temporary directory, which is removed
 * after each test.
 */
#include "common/bundle.h"

#include "common/build_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace lumeport;

TEST(Bundle, CurrentIsTheBundleAroundTheExecutable) {
    const Bundle& bundle = Bundle::current();
    EXPECT_EQ(bundle.identifier(), std::string(build::kAppBundleIdentifier) + ".tests");
    EXPECT_TRUE(std::filesystem::exists(bundle.path() / "bin"));
    EXPECT_EQ(bundle.infoValue("CFBundleName").value_or(""), "Lumeport Tests");
    EXPECT_FALSE(bundle.infoValue("NoSuchKey").has_value());
}

class BundleOnDisk : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/lumeport-bundle-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "resources");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void writeFile(const std::filesystem::path& relative, const std::string& text) {
        std::ofstream(dir_ / relative) << text;
    }
    std::filesystem::path dir_;
};

TEST_F(BundleOnDisk, ReadsInfoAndFindsResources) {
    writeFile("info.json", R"({"CFBundleIdentifier": "com.example.b", "CFBundleVersion": 7})");
    writeFile("resources/screen.jpg", "x");
    auto bundle = Bundle::at(dir_);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier(), "com.example.b");
    EXPECT_FALSE(bundle->infoValue("CFBundleVersion").has_value()) << "a number is not a string value";
    EXPECT_TRUE(bundle->pathForResource("screen", "jpg").has_value());
    EXPECT_FALSE(bundle->pathForResource("screen", "png").has_value());
    EXPECT_FALSE(bundle->pathForResource("missing", "jpg").has_value());

    // No such program file was created, so the bundle is found from the path alone.
    auto around = Bundle::containing(dir_ / "bin" / "program");
    ASSERT_TRUE(around);
    EXPECT_EQ(around->path(), bundle->path());
}

TEST_F(BundleOnDisk, MissingOrBrokenInfoIsNoBundle) {
    EXPECT_FALSE(Bundle::at(dir_).has_value());
    writeFile("info.json", "{ not json");
    EXPECT_FALSE(Bundle::at(dir_).has_value());
    // An empty object is enough to make a bundle. The missing identifier then reads as an empty
    // string.
    writeFile("info.json", "{}");
    auto bundle = Bundle::at(dir_);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->identifier(), "");
}
