#pragma once

#include "app/settings/settings_document.h"
#include "app/settings/settings_storage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

inline constexpr const char* kIsDeactivateKey = "isDeactivate";
inline constexpr const char* kDeactivateStatusKey = "deactivateStatus";
// How the camera's 4:3 picture fills client frames of another aspect ratio:
// "fit" (the default: all of it, on black) or "fill" (cropped to cover).
inline constexpr const char* kPictureFitKey = "pictureFit";

// A running observation of one key. Dropping the last reference ends it
// like invalidate().
class SettingsObservation {
public:
    using Observer = std::function<void(const std::optional<SettingsValue>& newValue)>;

    // Stops delivery. Returns at once, even while a delivery is running on
    // the storage's thread; that delivery still completes.
    void invalidate() { valid_.store(false); }
    bool isValid() const { return valid_.load(); }
    const std::string& key() const { return key_; }

private:
    friend class SharedDefaults;
    SettingsObservation(std::string key, Observer observer) : key_(std::move(key)), observer_(std::move(observer)) {}

    // The values of the key that document shows after what was seen
    // before, oldest first; records them as seen.
    std::vector<std::optional<SettingsValue>> takeNewValues(const SettingsDocument& document);

    const std::string key_;
    const Observer observer_;
    std::atomic<bool> valid_{true};
    std::uint64_t seenSequence_ = 0;
    std::optional<SettingsValue> seenValue_;
};

// The defaults object of the shared settings suite. Safe to use from
// several threads.
//
// Reads see the stored settings as they are now (another process's written
// changes show at once), then this object's unwritten changes on top, then
// the registered defaults. Changes are kept here until synchronize() writes
// them all in one step, merged into whatever the other processes wrote in
// the meantime. The registered defaults are never written.
class SharedDefaults : public std::enable_shared_from_this<SharedDefaults> {
public:
    static std::shared_ptr<SharedDefaults> create(std::shared_ptr<SettingsStorage> storage);
    ~SharedDefaults();
    SharedDefaults(const SharedDefaults&) = delete;
    SharedDefaults& operator=(const SharedDefaults&) = delete;

    // Adds values to the registration domain, which lives in memory only.
    void registerDefaults(const SettingsDictionary& defaults);

    std::optional<SettingsValue> object(const std::string& key) const;
    void setBool(const std::string& key, bool value);
    void setUnsignedInteger(const std::string& key, std::uint64_t value);
    void setString(const std::string& key, const std::string& value);
    void removeObject(const std::string& key);
    // Every key that reads a value, with that value.
    SettingsDictionary dictionaryRepresentation() const;

    // Writes the unwritten changes through. False when they could not be
    // written; they are then kept for the next attempt.
    bool synchronize();

    // "isDeactivate" when it holds a Boolean, else false.
    bool isDeactivate() const;
    // "deactivateStatus" when it holds an unsigned integer, else 0.
    std::uint64_t deactivateStatus() const;

    // Calls observer with each new value of key, written by this or another
    // process, on the storage's notification thread; a removed key gives
    // nullopt. No initial value is delivered. Successive values arrive one
    // by one, in the order they were written.
    std::shared_ptr<SettingsObservation> observe(const std::string& key, SettingsObservation::Observer observer);

private:
    explicit SharedDefaults(std::shared_ptr<SettingsStorage> storage);

    SettingsDocument storedDocument() const;
    std::optional<SettingsValue> pendingOrStored(const std::string& key) const;
    void storageChanged();

    const std::shared_ptr<SettingsStorage> storage_;

    mutable std::mutex mutex_; // registered_, pending_
    SettingsDictionary registered_;
    std::vector<SettingsChange> pending_;

    // The last text read and its parse, so that an unchanged file is
    // neither parsed nor reported again.
    mutable std::mutex cacheMutex_;
    mutable bool cacheFilled_ = false;
    mutable std::optional<std::string> cachedText_;
    mutable SettingsDocument cachedDocument_;

    // Orders the observers' starting points with the deliveries.
    std::mutex deliveryMutex_;
    std::vector<std::weak_ptr<SettingsObservation>> observations_;
    std::unique_ptr<SettingsStorageWatch> watch_;
    bool watchStarted_ = false;
};

} // namespace lumeport
