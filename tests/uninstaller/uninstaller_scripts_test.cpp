// The uninstaller's two scripts against a folder tree that stands in for
// the system: an installation under <root>/opt, desktop entries, the polkit
// policy and units beside it, some of them another installation's.

#include "app/temporary_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file, so a test can overwrite what
// install() wrote.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string infoJson(const std::string& identifier) {
    return "{\n  \"CFBundleIdentifier\": \"" + identifier + "\",\n  \"CFBundleName\": \"x\"\n}\n";
}

// Builds a new tree for each test and runs the real scripts on it. The scripts get no arguments:
// they learn the root and the invoking user from environment variables, and the running
// application is a real process started from a path inside the tree.
class UninstallerScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves the paths empty and nothing started, so TearDown has no process to kill.
        if (geteuid() != 0) GTEST_SKIP() << "the scripts stop processes and remove files as root";
        root = folder.path();
        prefix = root / "opt/corvane/lumeport";
        appBundle = prefix / "corvane-lumeport";
        appExecutable = appBundle / "bin/corvane-lumeport";
        uninstallerBundle = prefix / "corvane-lumeport-uninstaller";

        install();

        setenv("LUMEPORT_TEST_SYSTEM_ROOT", root.c_str(), 1);
        setenv("PKEXEC_UID", "0", 1); // the invoking user: root, home /root
    }
    // The installation: both bundles with the scripts.
    void install() {
        // May run again over an existing tree, as the symbolic link test does for each case;
        // without overwrite_existing the second copy would throw.
        write(appBundle / "info.json", infoJson(LUMEPORT_APP_ID));
        fs::create_directories(appExecutable.parent_path());
        // A copy of sleep gives the application a real executable, so a process started from it
        // carries the installed path in /proc.
        fs::copy_file("/bin/sleep", appExecutable, fs::copy_options::overwrite_existing);
        write(uninstallerBundle / "info.json", infoJson(LUMEPORT_UNINSTALLER_ID));
        fs::create_directories(uninstallerBundle / "resources");
        for (const char* script : {"uninstall.sh", "remove.sh"})
            fs::copy_file(fs::path(LUMEPORT_TEST_SCRIPTS) / script, uninstallerBundle / "resources" / script,
                          fs::copy_options::overwrite_existing);
    }
    void TearDown() override {
        // Only processes that were not yet reaped are listed here; a reaped pid could already
        // belong to an unrelated process.
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const char* variable : {"LUMEPORT_TEST_SYSTEM_ROOT", "PKEXEC_UID"}) unsetenv(variable);
    }

    // Runs a script as the uninstaller does: /bin/sh SCRIPT, nothing else.
    int run(const char* script) {
        // The single quotes keep spaces in the path together for the shell that system() starts; a
        // path that itself holds a single quote would break the command.
        const std::string command = "/bin/sh '" + (uninstallerBundle / "resources" / script).string() + "'";
        const int status = std::system(command.c_str());
        // A script ended by a signal, or a shell that could not be started, gives -1, which is
        // distinct from each real exit status (0 to 255).
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs the copy of sleep for 60 seconds, long enough for a script to find it, yet it ends by
    // itself should the test program die.
    pid_t start(const fs::path& executable) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit leaves the child without running the test
            // program's exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        // Recorded before the wait below, because read_symlink can throw and TearDown must still
        // find the process.
        started.push_back(pid);
        // Until exec has happened /proc shows the test program, not the copy.
        for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") != executable; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The wait is limited to 200 steps of 5 milliseconds, about one second; the pid is
        // returned even if the time runs out.
        return pid;
    }

    // The process has ended (and is reaped), or still runs.
    bool ended(pid_t pid) {
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Taken off the list because the pid is no longer ours to signal. Ask once per
                // process: after reaping, a second call would find no child and return false.
                std::erase(started, pid);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TemporaryFolder folder;
    fs::path root, prefix, appBundle, appExecutable, uninstallerBundle;
    std::vector<pid_t> started;
};

TEST_F(UninstallerScriptsTest, UninstallStopsEveryCopyAndRemovesItsAutostartButKeepsTheApplication) {
    // Has the same file name as the application but lies outside the prefix, so a match by name
    // alone would stop it as well.
    const fs::path bystander = root / "elsewhere/bin/corvane-lumeport";
    fs::create_directories(bystander.parent_path());
    fs::copy_file("/bin/sleep", bystander);
    const pid_t first = start(appExecutable);
    const pid_t second = start(appExecutable);
    const pid_t other = start(bystander);

    // Entries are recognised by what they start, not by their names.
    const fs::path systemAutostart = root / "etc/xdg/autostart/corvane-lumeport-autostart.desktop";
    // The names are crossed on purpose: this entry has an arbitrary name but starts our
    // executable, while the next has our usual name and starts another installation's.
    const fs::path userAutostart = root / "root/.config/autostart/any-name.desktop";
    const fs::path foreignAutostart = root / "root/.config/autostart/corvane-lumeport-autostart.desktop";
    write(systemAutostart, "[Desktop Entry]\nExec=" + appExecutable.string() + "\n");
    write(userAutostart, "[Desktop Entry]\nExec=" + appExecutable.string() + " --flag\n");
    write(foreignAutostart, "[Desktop Entry]\nExec=/another/installation/bin/corvane-lumeport\n");

    ASSERT_EQ(run("uninstall.sh"), 0);
    EXPECT_TRUE(ended(first));
    EXPECT_TRUE(ended(second));
    EXPECT_EQ(kill(other, 0), 0) << "a program of the same name elsewhere was stopped";
    EXPECT_FALSE(fs::exists(systemAutostart));
    EXPECT_FALSE(fs::exists(userAutostart));
    EXPECT_TRUE(fs::exists(foreignAutostart));
    // This script only stops the application; deleting the bundle is left to remove.sh.
    EXPECT_TRUE(fs::exists(appExecutable));
}

TEST_F(UninstallerScriptsTest, UninstallFailsWhenTheApplicationIsMissing) {
    // The bundle folder and its info.json remain; the absent executable alone must make the script
    // fail.
    fs::remove(appExecutable);
    EXPECT_NE(run("uninstall.sh"), 0);
}

TEST_F(UninstallerScriptsTest, RemoveTakesAwayThisInstallationAndNothingElse) {
    const std::string uninstaller = LUMEPORT_UNINSTALLER_ID, extension = LUMEPORT_EXTENSION_ID;
    const fs::path applications = root / "usr/share/applications";
    const fs::path ourEntry = applications / "corvane-lumeport.desktop";
    const fs::path ourUninstallerEntry = applications / (uninstaller + ".desktop");
    // Carries a name close to ours but starts a program under /opt/other, so it must survive.
    const fs::path foreignEntry = applications / "corvane-lumeport-uninstaller.desktop";
    const fs::path policy = root / "usr/share/polkit-1/actions" / (uninstaller + ".policy");
    const fs::path userUnits = root / "root/.config/systemd/user";
    const fs::path unit = userUnits / (extension + ".service");
    const fs::path wants = userUnits / "default.target.wants" / (extension + ".service");
    // A file of unknown origin directly in the prefix: it must stay, and with it the prefix
    // folder.
    const fs::path unrelated = prefix / "keep.txt";
    // The session manager's fragment loads the policy script: both go.
    const fs::path policyScript = root / fs::path(LUMEPORT_WIREPLUMBER_SCRIPT).relative_path();
    // relative_path() drops the leading slash. Joining root with an absolute path would discard
    // root, and the test would then write to the real system's folders.
    const fs::path fragment =
        root / fs::path(LUMEPORT_WIREPLUMBER_POLICY_DIR).relative_path() / "60-corvane-lumeport.lua";
    write(policyScript, "-- policy\n");
    write(fragment, "load_script (\"" + std::string(LUMEPORT_WIREPLUMBER_SCRIPT) + "\")\n");
    // Two units of the same name in different folders; the path in ExecStart tells ours from the
    // other installation's.
    const fs::path appUnit = root / "usr/lib/systemd/user/corvane-lumeport.service";
    const fs::path foreignAppUnit = root / "etc/systemd/user/corvane-lumeport.service";
    write(appUnit, "[Service]\nExecStart=" + appExecutable.string() + "\n");
    write(foreignAppUnit, "[Service]\nExecStart=/opt/other/corvane-lumeport/bin/corvane-lumeport\n");
    write(ourEntry, "[Desktop Entry]\nExec=" + appExecutable.string() + "\n");
    write(ourUninstallerEntry, "[Desktop Entry]\nExec=" + (uninstallerBundle / "bin/x").string() + "\n");
    write(foreignEntry, "[Desktop Entry]\nExec=/opt/other/corvane-lumeport-uninstaller/bin/x\n");
    write(policy, "<annotate>" + (uninstallerBundle / "resources/uninstall.sh").string() + "</annotate>\n");
    // The command lies in a home folder outside the prefix and names the extension identifier; the
    // unit is expected to go all the same.
    write(unit, "[Service]\nExecStart=/home/u/.local/share/corvane-lumeport/systemextensions/" + extension +
                    "/bin/lumeport-camera-extension\n");
    fs::create_directories(wants.parent_path());
    // The link in default.target.wants is how systemd records that a unit is enabled; left behind,
    // it would point to nothing.
    fs::create_symlink(unit, wants);
    write(unrelated, "not ours\n");
    const fs::path commands = root / "usr/bin";
    fs::create_directories(commands);
    fs::create_symlink(appExecutable, commands / "corvane-lumeport");
    // The target does not exist in this tree, and a symbolic link may be created all the same.
    // Ownership therefore has to show in the link's text, not in a file behind it.
    fs::create_symlink(uninstallerBundle / "bin/corvane-lumeport-uninstaller",
                       commands / "corvane-lumeport-uninstaller");
    fs::create_symlink("/opt/other/corvane-lumeport/bin/lumeport-camera-probe", commands / "lumeport-camera-probe");

    ASSERT_EQ(run("remove.sh"), 0);
    EXPECT_FALSE(fs::exists(appBundle));
    EXPECT_FALSE(fs::exists(uninstallerBundle));
    EXPECT_FALSE(fs::exists(ourEntry));
    EXPECT_FALSE(fs::exists(ourUninstallerEntry));
    EXPECT_FALSE(fs::exists(policy));
    EXPECT_FALSE(fs::exists(unit));
    // exists() follows a link and reports false for a dangling one, so a link left behind would go
    // unnoticed; is_symlink looks at the link itself.
    EXPECT_FALSE(fs::is_symlink(wants));
    EXPECT_FALSE(fs::exists(appUnit));
    EXPECT_FALSE(fs::exists(fragment));
    EXPECT_FALSE(fs::exists(policyScript));
    EXPECT_TRUE(fs::exists(foreignEntry));
    EXPECT_TRUE(fs::exists(foreignAppUnit));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_FALSE(fs::is_symlink(commands / "corvane-lumeport"));
    EXPECT_FALSE(fs::is_symlink(commands / "corvane-lumeport-uninstaller"));
    EXPECT_TRUE(fs::is_symlink(commands / "lumeport-camera-probe")) << "another installation's link was removed";
}

// The V4L2 camera device (here on v4l2loopback 0.13, in a sysfs tree under
// the root), the unit that adds it at boot with its enablement, and the
// session manager's rules go; another installation's unit stays.
TEST_F(UninstallerScriptsTest, RemoveTakesTheV4l2DeviceItsUnitAndItsRulesAway) {
    // install() does not provide this script, so the test adds it to the application's bundle.
    const fs::path script = appBundle / "resources/corvane-lumeport-v4l2loopback.sh";
    fs::create_directories(script.parent_path());
    fs::copy_file(LUMEPORT_V4L2LOOPBACK_SCRIPT_SOURCE, script);
    write(root / "sys/module/v4l2loopback/version", "0.13.2\n");
    // Two devices are present and differ by name, so the number has to be found by looking: video3
    // is ours, video1 must not be touched.
    write(root / "sys/class/video4linux/video1/name", "OBS Virtual Camera\n");
    write(root / "sys/class/video4linux/video3/name", "Corvane Lumeport\n");
    const fs::path ctl = root / "bin/v4l2loopback-ctl";
    // Each call appends its arguments as one line, so the file records what was called and how
    // often.
    write(ctl, "#!/bin/sh\necho \"$*\" >>'" + (root / "ctl-calls").string() + "'\n");
    fs::permissions(ctl, fs::perms::owner_all);
    setenv("LUMEPORT_V4L2LOOPBACK_CTL", ctl.c_str(), 1);

    const std::string unitName = "corvane-lumeport-v4l2loopback.service";
    const fs::path unit = root / "lib/systemd/system" / unitName;
    const fs::path enabled = root / "etc/systemd/system/multi-user.target.wants" / unitName;
    // This folder holds a unit with our name that starts a script under /opt/other; it must remain
    // although the enablement link beside it goes.
    const fs::path foreignUnit = root / "etc/systemd/system" / unitName;
    write(unit, "[Service]\nExecStart=/bin/sh " + script.string() + " start\n");
    fs::create_directories(enabled.parent_path());
    fs::create_symlink(unit, enabled);
    write(foreignUnit, "[Service]\nExecStart=/bin/sh /opt/other/corvane-lumeport/resources/x.sh start\n");
    const fs::path luaRule =
        root / fs::path(LUMEPORT_WIREPLUMBER_MAIN_DIR).relative_path() / "60-corvane-lumeport-v4l2.lua";
    const fs::path confRule =
        root / fs::path(LUMEPORT_WIREPLUMBER_CONF_DIR).relative_path() / "60-corvane-lumeport-v4l2.conf";
    write(luaRule, "-- Corvane Lumeport: one camera\n");
    write(confRule, "# Corvane Lumeport: one camera\n");

    // The status is kept so that the variable can be cleared before the assertion, which would
    // leave the function on failure; TearDown does not clear this one.
    const int status = run("remove.sh");
    unsetenv("LUMEPORT_V4L2LOOPBACK_CTL");
    ASSERT_EQ(status, 0);
    std::ifstream calls(root / "ctl-calls");
    const std::string called{std::istreambuf_iterator<char>(calls), std::istreambuf_iterator<char>()};
    // Comparing the whole file shows that there was exactly one call, and that it named our
    // device.
    EXPECT_EQ(called, "delete /dev/video3\n");
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::is_symlink(enabled));
    EXPECT_TRUE(fs::exists(foreignUnit));
    EXPECT_FALSE(fs::exists(luaRule));
    EXPECT_FALSE(fs::exists(confRule));
}

TEST_F(UninstallerScriptsTest, RemoveKeepsThePolicyScriptWhileAFragmentStillLoadsIt) {
    // A linked fragment is not removed: the script it loads must stay, or
    // the session manager would not start.
    const fs::path policyScript = root / fs::path(LUMEPORT_WIREPLUMBER_SCRIPT).relative_path();
    // Hides the fixture's temporary folder of the same name; root was already set from that in
    // SetUp.
    const fs::path folder = root / fs::path(LUMEPORT_WIREPLUMBER_POLICY_DIR).relative_path();
    // The real file lies outside the policy folder, which then holds only a link under the usual
    // fragment name.
    const fs::path linkedFragment = root / "etc/lumeport-fragment.lua";
    write(policyScript, "-- policy\n");
    write(linkedFragment, "load_script (\"" + std::string(LUMEPORT_WIREPLUMBER_SCRIPT) + "\")\n");
    fs::create_directories(folder);
    fs::create_symlink(linkedFragment, folder / "60-corvane-lumeport.lua");
    ASSERT_EQ(run("remove.sh"), 0);
    EXPECT_TRUE(fs::is_symlink(folder / "60-corvane-lumeport.lua"));
    EXPECT_TRUE(fs::exists(policyScript));
}

TEST_F(UninstallerScriptsTest, RemoveEmptiesThePrefix) {
    // A complete removal leaves no empty prefix behind.
    ASSERT_EQ(run("remove.sh"), 0);
    // Unlike the test with keep.txt, nothing foreign lies in the prefix here, so the folder itself
    // goes too.
    EXPECT_FALSE(fs::exists(prefix));
}

TEST_F(UninstallerScriptsTest, RemoveRefusesAFolderThatIsNotOurBundle) {
    // Only the application's info.json changes; the uninstaller's bundle still carries the right
    // identifier.
    write(appBundle / "info.json", infoJson("org.example.someone-else"));
    const fs::path policy = root / "usr/share/polkit-1/actions" / (std::string(LUMEPORT_UNINSTALLER_ID) + ".policy");
    // The policy names our script and would otherwise qualify for removal. Its survival shows that
    // the identifier is checked before anything is deleted.
    write(policy, (uninstallerBundle / "resources/uninstall.sh").string());
    EXPECT_NE(run("remove.sh"), 0);
    // Nothing at all is removed.
    EXPECT_TRUE(fs::exists(appExecutable));
    EXPECT_TRUE(fs::exists(uninstallerBundle / "info.json"));
    EXPECT_TRUE(fs::exists(policy));
}

// The invoking user's home (here <root>/root) is the user's to shape: a
// symbolic link in it must never lead the scripts, run as root, to files
// elsewhere, even files that name this installation.
TEST_F(UninstallerScriptsTest, SymbolicLinksInTheUsersHomeAreNeverFollowed) {
    const std::string extension = LUMEPORT_EXTENSION_ID;
    const fs::path home = root / "root";
    const fs::path trap = root / "srv/trap";
    // The files behind the links name this installation, so they would be removed if reached; only
    // the refusal to follow the link keeps them.
    const std::string naming = "[Desktop Entry]\nExec=" + appExecutable.string() + "\n";
    const std::string unitText = "[Service]\nExecStart=/x/" + extension + "/bin/lumeport-camera-extension\n";
    struct Case {
        const char* label;
        fs::path link;              // inside the home
        fs::path target;            // where it leads
        std::vector<fs::path> bait; // files behind the link that name this installation
        const char* script;
    };
    // The link takes a different place in each case, from a whole folder such as .config down to a
    // single entry or unit file, because each part of the path can lead elsewhere.
    const std::vector<Case> cases = {
        {"autostart folder",
         home / ".config/autostart",
         trap / "autostart",
         {trap / "autostart/lumeport.desktop"},
         "uninstall.sh"},
        {"configuration folder",
         home / ".config",
         trap / "config",
         {trap / "config/autostart/lumeport.desktop", trap / ("config/systemd/user/" + extension + ".service")},
         "uninstall.sh"},
        {"autostart entry",
         home / ".config/autostart/lumeport.desktop",
         trap / "entry.desktop",
         {trap / "entry.desktop"},
         "uninstall.sh"},
        {"unit folder",
         home / ".config/systemd",
         trap / "systemd",
         {trap / ("systemd/user/" + extension + ".service")},
         "remove.sh"},
        {"unit file",
         home / (".config/systemd/user/" + extension + ".service"),
         trap / "unit.service",
         {trap / "unit.service"},
         "remove.sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case left. remove_all deletes a link without entering its
        // target, and install() restores the bundles that remove.sh took away.
        fs::remove_all(home);
        fs::remove_all(trap);
        install();
        // The bait is written through its real path before the link exists; its extension selects
        // a unit or a desktop entry.
        for (const auto& file : c.bait) write(file, file.extension() == ".service" ? unitText : naming);
        // Only the parent is created, since create_symlink fails if the link's own path is already
        // taken.
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(c.target, c.link);
        ASSERT_EQ(run(c.script), 0) << "a link in the home is left alone, not an error";
        for (const auto& file : c.bait) EXPECT_TRUE(fs::exists(file)) << file << " was removed through the link";
        EXPECT_TRUE(fs::is_symlink(c.link));
    }
}

} // namespace
} // namespace lumeport
