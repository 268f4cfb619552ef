#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

// Ends change notifications when destroyed.
class SettingsStorageWatch {
public:
    virtual ~SettingsStorageWatch() = default;
};

// Where the shared settings text lives. Shared by the processes of the
// application group; the file backend is in platform/settings, tests use an
// in-memory fake.
class SettingsStorage {
public:
    using Transform = std::function<std::string(const std::optional<std::string>& current)>;

    virtual ~SettingsStorage() = default;

    // The stored text; nullopt when nothing has been stored yet, or when
    // what is stored cannot be read (logged, and *refusal says why: nothing
    // is said when nothing is stored).
    virtual std::optional<std::string> read(std::string* refusal = nullptr) = 0;

    // Replaces the stored text with transform(current text), as one step
    // for every other writer in this or any other process: no write made
    // between the read and the replacement is lost, and readers see either
    // the old or the new text, never a mix. False when the text could not be
    // written; the stored text is then unchanged, and *problem says why.
    // Stored text that cannot be read is never replaced: transform is not
    // called.
    virtual bool update(const Transform& transform, std::string* problem = nullptr) = 0;

    // Calls onChange, on a thread of the storage's own, whenever the stored
    // text may have changed, whoever changed it. Destroying the watch stops
    // the calls; it may be destroyed from within onChange. nullptr when
    // changes cannot be watched (logged).
    virtual std::unique_ptr<SettingsStorageWatch> watch(std::function<void()> onChange) = 0;
};

} // namespace lumeport
