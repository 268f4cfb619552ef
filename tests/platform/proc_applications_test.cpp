/*
 * Checks process listing, signalling and daemon detection, mostly on real sleep processes that are
 * started and then found in the list by pid. Bundles are built under a temporary directory, so
 * that a child's executable path leads to an info.json. Daemon detection is tried on cgroup texts
 * first and then through a small made-up proc tree, which keeps it independent of the machine's
 * own services.
 */
#include "platform/procfs/proc_applications.h"
#include "sleeping_child.h"
#include "ptp/ptp_camera_connection_manager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SleepingChild;

// The result points into list, so the list must outlive it; null when the pid is not there.
const RunningApplication* find(const std::vector<RunningApplication>& list, int pid)
{
    for (const auto& application : list)
        if (application.processIdentifier == pid)
            return &application;
    return nullptr;
}

class ProcApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pid and test name keep test programs running side by side out of each other's
        // directories.
        root = fs::temp_directory_path() / ("lumeport-proc-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // A bundle named `name` whose bin/ holds a copy of sleep.
    fs::path makeBundle(const std::string& name, const std::string& identifier)
    {
        const fs::path bundle = root / name;
        fs::create_directories(bundle / "bin");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a child starts. Both strings go in unescaped: a quote in either would break the JSON.
        std::ofstream(bundle / "info.json") << "{\"CFBundleIdentifier\": \"" << identifier << "\", \"CFBundleName\": \""
                                            << name << "\"}\n";
        const fs::path executable = bundle / "bin" / "studio";
        // A copy, not a symlink: the exe link in /proc shows the resolved path, which would then
        // lie outside the bundle.
        fs::copy_file("/bin/sleep", executable);
        fs::permissions(executable, fs::perms::owner_all);
        return executable;
    }

    fs::path root;
    ProcApplications applications;
};

TEST_F(ProcApplicationsTest, ListsThisProcessWithItsBundleAndPlainProgramsByFileName)
{
    SleepingChild plain("/bin/sleep");
    auto list = applications.runningApplications();
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; }));

    const RunningApplication* self = find(list, ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->executablePath, fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(self->localizedName, "Lumeport Tests");
    ASSERT_TRUE(self->bundleIdentifier.has_value());
    EXPECT_TRUE(self->bundleIdentifier->ends_with(".tests"));
    ASSERT_TRUE(self->bundlePath.has_value());
    EXPECT_TRUE(fs::exists(*self->bundlePath / "info.json"));

    const RunningApplication* child = find(list, plain.pid());
    ASSERT_NE(child, nullptr);
    // /bin/sleep may itself be a symlink, and the kernel reports the file it resolves to, so the
    // expected name is resolved too.
    EXPECT_EQ(child->localizedName, fs::canonical("/bin/sleep").filename().string());
    EXPECT_FALSE(child->bundlePath.has_value());
    EXPECT_FALSE(child->bundleIdentifier.has_value());
}

TEST_F(ProcApplicationsTest, TerminateAndForceTerminateSendTheirSignals)
{
    SleepingChild polite("/bin/sleep");
    SleepingChild stubborn("/bin/sleep");
    EXPECT_TRUE(applications.terminate(polite.pid()));
    EXPECT_EQ(polite.waitForSignal(), SIGTERM);
    EXPECT_TRUE(applications.forceTerminate(stubborn.pid()));
    EXPECT_EQ(stubborn.waitForSignal(), SIGKILL);
    // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
    // both must be refused, not passed on.
    EXPECT_FALSE(applications.terminate(0));
    EXPECT_FALSE(applications.forceTerminate(-1));
}

TEST_F(ProcApplicationsTest, ARunningCameraApplicationKeepsTheCameraSessionClosed)
{
    auto running = std::make_shared<ProcApplications>();
    auto manager = PTPCameraConnectionManager::create({}, running);
    // This looks at the real process table, so it expects no matching application to be running on
    // the machine.
    EXPECT_FALSE(manager->isLaunchHalcyraAndFerrowick());
    {
        SleepingChild studio(makeBundle("Halcyra Studio", "com.example.studio"));
        auto list = running->runningApplications();
        const RunningApplication* found = find(list, studio.pid());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->localizedName, "Halcyra Studio");
        EXPECT_EQ(found->bundleIdentifier, "com.example.studio");
        EXPECT_TRUE(manager->isLaunchHalcyraAndFerrowick());
    }
    // The child was local to the block above, so the manager has to look again instead of keeping
    // its earlier answer.
    EXPECT_FALSE(manager->isLaunchHalcyraAndFerrowick());
}

TEST(ProcApplicationsDaemonTest, AServicesProcessIsADaemonAnApplicationsOrASessionsIsNot)
{
    struct Case {
        const char* cgroup;
        bool daemon;
    };
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/session.slice/pipewire.service\n", true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/xdg-desktop-portal.service\n", true},
        {"0::/system.slice/cron.service\n", true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-4242.scope\n", false},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole@a1b2.service\n", false},
        {"0::/user.slice/user-1000.slice/session-3.scope\n", false},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
         false},
        {"12:name=systemd:/user.slice/user-1000.slice/user@1000.service/dbus.service\n1:cpu:/\n", true},
        {"9:name=systemd:/\n0::/\n", false}, // no systemd units: a container or no systemd
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(ProcApplications::isDaemonControlGroup(c.cgroup), c.daemon);
    }

    // Read from each process's cgroup file; daemons stay listed.
    const fs::path root = fs::temp_directory_path() / ("lumeport-proc-root-" + std::to_string(::getpid()));
    // Picked by index, one daemon and one not, so reordering the table changes what the checks
    // below expect.
    for (const auto& [pid, cgroup] : {std::pair{101, cases[0].cgroup}, std::pair{102, cases[3].cgroup}}) {
        fs::create_directories(root / std::to_string(pid));
        fs::create_symlink("/bin/sleep", root / std::to_string(pid) / "exe");
        std::ofstream(root / std::to_string(pid) / "cgroup") << cgroup;
    }
    // The list is complete before the tree is removed, and the removal precedes the assertions so
    // that a failed one leaves nothing behind. Pid order puts 101 first.
    const auto list = ProcApplications(root).runningApplications();
    fs::remove_all(root);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].isDaemon);
    EXPECT_FALSE(list[1].isDaemon);
}

} // namespace
} // namespace lumeport
