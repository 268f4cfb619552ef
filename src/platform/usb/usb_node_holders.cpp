/*
 * Compares the file behind each numbered descriptor in /proc with the device node, by device and
 * inode, and can turn the matching processes into one line of text. Errors on the way give fewer
 * holders, down to an empty list, and are not reported.
 */
#include "platform/usb/usb_node_holders.h"

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeport {

namespace {

bool isNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

} // namespace

std::vector<UsbNodeHolder> usbNodeHolders(const std::string& deviceNode)
{
    std::vector<UsbNodeHolder> holders;
    struct stat node {};
    if (::stat(deviceNode.c_str(), &node) != 0)
        return holders;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return holders;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        if (!isNumber(entry->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
        if (pid == self)
            continue;
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        // A process that has ended or that this user may not inspect is passed over.
        if (!fds)
            continue;
        bool holds = false;
        while (dirent* fd = ::readdir(fds)) {
            struct stat target {};
            // stat follows the descriptor's link to the open file, so the match does not depend on
            // the path name it was opened by.
            if (isNumber(fd->d_name) && ::stat((fdDir + "/" + fd->d_name).c_str(), &target) == 0 &&
                target.st_dev == node.st_dev && target.st_ino == node.st_ino) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (!holds)
            continue;
        UsbNodeHolder holder{pid, {}};
        // Extraction stops at white space, so a name with a space keeps its first word. If the
        // process is gone, program stays empty and the text shows the pid alone.
        std::ifstream(std::string("/proc/") + entry->d_name + "/comm") >> holder.program;
        holders.push_back(holder);
    }
    ::closedir(proc);
    return holders;
}

std::string usbNodeHoldersText(const std::vector<UsbNodeHolder>& holders)
{
    std::string text;
    for (const UsbNodeHolder& holder : holders)
        text += (text.empty() ? "" : ", ") + ("pid " + std::to_string(holder.pid)) +
                (holder.program.empty() ? "" : " (" + holder.program + ")");
    return text;
}

} // namespace lumeport
