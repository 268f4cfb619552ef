#pragma once

#include "app/settings/settings_storage.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumeport {

// Watches one file of a folder with inotify and calls onChange on a thread
// of its own after the file was replaced, rewritten or removed. Watching
// the folder, not the file, follows a file that writers replace by rename;
// watching the folder's parent too follows the folder when it is removed
// or moved away and then made anew or moved back: the watch goes on with
// the folder at that path, and onChange is called each time it goes or
// comes. A link in the folder's place is not followed.
class InotifyFileWatch final : public SettingsStorageWatch {
public:
    // nullptr when inotify cannot watch the folder (logged).
    static std::unique_ptr<InotifyFileWatch> start(const std::filesystem::path& folder, std::string fileName,
                                                   std::function<void()> onChange);
    ~InotifyFileWatch() override;

    struct State;

private:
    explicit InotifyFileWatch(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace lumeport
