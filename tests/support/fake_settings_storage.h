/*
 * Keeps one optional text in memory and lets a test decide how updates and watches on it turn out.
 * Changing and announcing are separate steps: update() and setText() alter the text and call
 * nobody, and notifyWatchers() later runs the callbacks that watch() stored. A watch shares its
 * entry with the storage, so ending the watch means clearing a flag that both can see.
 */
#pragma once

#include "app/settings/settings_storage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// In-memory settings storage. Changes are announced only when the test
// calls notifyWatchers(), standing in for the storage's own thread; several
// writes between two announcements show how an observer copes with
// notifications that arrive late or together.
class FakeSettingsStorage final : public SettingsStorage {
public:
    std::optional<std::string> read(std::string* = nullptr) override {
        std::lock_guard lock(mutex_);
        return text_;
    }

    bool update(const Transform& transform, std::string* problem = nullptr) override {
        std::lock_guard lock(mutex_);
        // A refused update never runs the transform and leaves both the text and the write count
        // as they were.
        if (failWrites_) {
            if (problem) *problem = "writes fail";
            return false;
        }
        // The transform runs with the mutex held, so it must not call back into this storage.
        text_ = transform(text_);
        ++writeCount_;
        return true;
    }

    std::unique_ptr<SettingsStorageWatch> watch(std::function<void()> onChange) override {
        std::lock_guard lock(mutex_);
        if (refuseWatch_) return nullptr;
        auto entry = std::make_shared<Entry>();
        entry->onChange = std::move(onChange);
        entries_.push_back(entry);
        return std::make_unique<Watch>(entry);
    }

    // Bypasses the write path: setFailWrites() does not block it and writeCount() does not count
    // it.
    void setText(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void setFailWrites(bool fail) {
        std::lock_guard lock(mutex_);
        failWrites_ = fail;
    }
    void setRefuseWatch(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseWatch_ = refuse;
    }
    int writeCount() const {
        std::lock_guard lock(mutex_);
        return writeCount_;
    }
    std::size_t activeWatchCount() const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& entry : entries_) count += entry->active ? 1 : 0;
        return count;
    }

    // Calls every live watch on the calling thread.
    void notifyWatchers() {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(mutex_);
            // The callbacks run from a copy with the lock released, so they may read, update or
            // add a watch. A watch added by a callback is first called at the next announcement.
            entries = entries_;
        }
        for (const auto& entry : entries) {
            // Tested right before the call, so a watch that an earlier callback destroyed is
            // skipped.
            if (entry->active) entry->onChange();
        }
    }

private:
    struct Entry {
        std::atomic<bool> active{true};
        std::function<void()> onChange;
    };
    struct Watch final : SettingsStorageWatch {
        explicit Watch(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        // The entry stays in the storage's list, merely inactive, which is why activeWatchCount()
        // counts flags and not entries.
        ~Watch() override { entry->active = false; }
        std::shared_ptr<Entry> entry;
    };

    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    bool failWrites_ = false;
    bool refuseWatch_ = false;
    int writeCount_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace lumeport
