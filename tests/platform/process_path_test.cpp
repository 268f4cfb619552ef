/*
 * Checks how a running process is matched to the program installed at a path when the kernel's exe
 * link does not read like that path. Each test builds its programs as copies of sleep in a folder
 * of its own, starts one as a child, and then may change the file under it. The raw link is
 * asserted first where the case depends on its exact text, so the checks after it are known to
 * meet that case. The order matters: the child must be running before its file is replaced or
 * removed.
 */
#include "platform/procfs/proc_applications.h"
#include "platform/procfs/process_path.h"
#include "sleeping_child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using testing::SleepingChild;

class ProcessPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id separates runs and the test name separates tests, so no test sees
        // another's bundles.
        root = fs::temp_directory_path() / ("lumeport-process-path-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // A bundle (info.json, bin/NAME) holding a copy of sleep.
    fs::path install(const fs::path& bundle, const std::string& name = "studio")
    {
        fs::create_directories(bundle / "bin");
        std::ofstream(bundle / "info.json") << R"({"CFBundleIdentifier": "com.example.studio", "CFBundleName": "Studio"})";
        const fs::path executable = bundle / "bin" / name;
        copyExecutable(executable);
        return executable;
    }
    static void copyExecutable(const fs::path& to)
    {
        fs::copy_file("/bin/sleep", to, fs::copy_options::overwrite_existing);
        // Gives the owner read, write and execute whatever the mode of the source, so the copy can
        // be run.
        fs::permissions(to, fs::perms::owner_all);
    }
    // A package upgrade: the new file is written beside the old one and
    // renamed over it, so the running process keeps the old, now nameless file.
    static void replace(const fs::path& executable)
    {
        // Writing into a program that is running fails with "text file busy". A rename within the
        // same folder only swaps the directory entry, so it works and leaves the old inode to the
        // process.
        const fs::path next = executable.string() + ".new";
        copyExecutable(next);
        fs::rename(next, executable);
    }
    // The link as the kernel words it, with any " (deleted)" still on it.
    static std::string exeLink(int pid) { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string(); }

    fs::path root;
};

TEST_F(ProcessPathTest, NamesTheExecutableOfALiveProcessAndNothingOtherwise)
{
    EXPECT_EQ(processExecutablePath(::getpid()), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(processExecutablePathText(::getpid()), fs::read_symlink("/proc/self/exe").string());
    // Zero, a negative number and one above the kernel's limit for process ids: the optional form
    // stays empty, while the text form falls back to a word.
    for (int pid : {0, -1, 0x7ffffff0}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(processExecutablePath(pid), std::nullopt);
        EXPECT_EQ(processExecutablePathText(pid), "unknown");
        EXPECT_FALSE(isProcessOfExecutable(pid, "/bin/sleep"));
    }
}

TEST_F(ProcessPathTest, AReplacedOrRemovedExecutableStillIsTheProgramInstalledAtItsPath)
{
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
    };
    const Case cases[] = {
        {"replaced", [](const fs::path& p) { replace(p); }},
        {"removed", [](const fs::path& p) { fs::remove(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path executable = install(root / c.name);
        SleepingChild child(executable);
        c.change(executable);
        // Both changes leave the running inode without its name, so the kernel adds the mark.
        // Without this the checks below could pass on a plain link.
        ASSERT_EQ(exeLink(child.pid()), executable.string() + " (deleted)");

        EXPECT_EQ(processExecutablePath(child.pid()), executable);
        EXPECT_TRUE(isProcessOfExecutable(child.pid(), executable));
        // The same file name in another folder is not enough.
        EXPECT_FALSE(isProcessOfExecutable(child.pid(), root / "other" / "bin" / "studio"));

        // The running copies of a program are found by their bundle.
        bool listed = false;
        // The flag makes the test fail when the child is missing from the list, where the loop
        // alone would pass without checking anything.
        for (const auto& application : ProcApplications().runningApplications()) {
            if (application.processIdentifier != child.pid())
                continue;
            listed = true;
            EXPECT_EQ(application.executablePath, executable);
            EXPECT_EQ(application.bundlePath, root / c.name);
        }
        EXPECT_TRUE(listed);
    }
}

TEST_F(ProcessPathTest, AnInstallPrefixBehindASymlinkMatchesTheRealPath)
{
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "prefix");
    const fs::path installed = install(root / "prefix" / "app");
    SleepingChild child(installed);
    // The kernel resolves symbolic links at exec, so the link says "real" where the install path
    // says "prefix", and comparing the two texts would fail.
    ASSERT_EQ(exeLink(child.pid()), (root / "real" / "app" / "bin" / "studio").string());

    EXPECT_TRUE(isProcessOfExecutable(child.pid(), installed));
    EXPECT_EQ(resolvedExecutablePath(installed), root / "real" / "app" / "bin" / "studio");
    // Now both differences meet: the link reads real/app/bin/studio with the mark after it, while
    // the path asked about goes through the prefix.
    replace(installed);
    EXPECT_TRUE(isProcessOfExecutable(child.pid(), installed));
    EXPECT_FALSE(isProcessOfExecutable(child.pid(), root / "prefix" / "app" / "bin" / "other"));
}

TEST_F(ProcessPathTest, AFileWhoseNameEndsInTheDeletedMarkKeepsItsName)
{
    // Here the mark is part of a name that exists. Cutting it off would turn the program into
    // bin/studio, which was never installed.
    const fs::path executable = install(root / "odd", "studio (deleted)");
    SleepingChild child(executable);
    EXPECT_EQ(processExecutablePath(child.pid()), executable);
    EXPECT_FALSE(isProcessOfExecutable(child.pid(), root / "odd" / "bin" / "studio"));
}

} // namespace
} // namespace lumeport
