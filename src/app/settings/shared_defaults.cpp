/*
 * Layers three sources of settings: registered defaults in memory, the stored document, and
 * changes not yet written. Setters only queue a change, and synchronize() merges the queue into
 * the stored text in one storage update. Observers follow the stored text instead: a storage
 * notification leads to a fresh read, from which each live observation takes the values it has not
 * seen. mutex_ guards the defaults and the queue, deliveryMutex_ the observers; either may be held
 * when cacheMutex_ is taken.
 */
#include "app/settings/shared_defaults.h"

#include "common/log.h"

#include <algorithm>

namespace lumeport {

namespace {

// Logs stored values of the known keys that the typed reads will ignore.
void reportUnexpectedTypes(const SettingsDocument& document) {
    if (auto value = document.value(kIsDeactivateKey); value && !value->is_boolean()) {
        Log::error(std::string("stored \"") + kIsDeactivateKey + "\" is not a Boolean (" + value->dump() +
                   "); it reads as false");
    }
    if (auto value = document.value(kDeactivateStatusKey); value && !value->is_number_unsigned()) {
        Log::error(std::string("stored \"") + kDeactivateStatusKey + "\" is not an unsigned integer (" + value->dump() +
                   "); it reads as 0");
    }
}

} // namespace

// Example: with sequence 5 and value 1 seen, a document at 8 whose journal sets this key to 2 at 6
// and 3 at 8 yields 2, then 3. The caller holds deliveryMutex_, which protects the seen fields.
std::vector<std::optional<SettingsValue>> SettingsObservation::takeNewValues(const SettingsDocument& document) {
    std::vector<std::optional<SettingsValue>> values;
    // A counter that went backwards means the file was replaced by one with
    // a history of its own: all of its journal is new to us.
    const std::uint64_t after = document.sequence < seenSequence_ ? 0 : seenSequence_;
    for (const auto& entry : document.journal) {
        if (entry.sequence <= after || entry.change.key != key_) continue;
        // Compares with the last value seen, not just the number, so replaying a replaced file's
        // journal does not repeat a value the observer already has.
        if (entry.change.value == seenValue_) continue;
        seenValue_ = entry.change.value;
        values.push_back(seenValue_);
    }
    // The stored value settles anything the journal no longer shows (more
    // changes than it keeps, or a file edited by hand).
    if (auto current = document.value(key_); current != seenValue_) {
        seenValue_ = std::move(current);
        values.push_back(seenValue_);
    }
    seenSequence_ = document.sequence;
    return values;
}

// The constructor is private, which rules out std::make_shared. Shared ownership is required
// because observe() relies on weak_from_this().
std::shared_ptr<SharedDefaults> SharedDefaults::create(std::shared_ptr<SettingsStorage> storage) {
    return std::shared_ptr<SharedDefaults>(new SharedDefaults(std::move(storage)));
}

SharedDefaults::SharedDefaults(std::shared_ptr<SettingsStorage> storage) : storage_(std::move(storage)) {}

// The last reference may be the one held by the watch callback, so this can run on the storage's
// thread. The watch is moved out first and destroyed after deliveryMutex_ is released.
SharedDefaults::~SharedDefaults() {
    std::unique_ptr<SettingsStorageWatch> watch;
    {
        std::lock_guard lock(deliveryMutex_);
        watch = std::move(watch_);
    }
    watch.reset();
}

void SharedDefaults::registerDefaults(const SettingsDictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) registered_[key] = value;
}

// Reads the text on each call and saves only the parsing. cacheFilled_ tells "nothing read so far"
// from "read, and nothing was stored", since cachedText_ is nullopt in both cases.
SettingsDocument SharedDefaults::storedDocument() const {
    std::optional<std::string> text = storage_->read();
    std::lock_guard lock(cacheMutex_);
    if (cacheFilled_ && text == cachedText_) return cachedDocument_;

    SettingsDocument document;
    if (text) {
        std::string problem;
        document = SettingsDocument::parse(*text, &problem);
        if (!problem.empty()) {
            Log::error("shared settings partly unreadable, what cannot be read counts as absent: " + problem);
        }
        reportUnexpectedTypes(document);
    }
    cachedText_ = std::move(text);
    cachedDocument_ = document;
    cacheFilled_ = true;
    return document;
}

// Searches from the newest change back, so the last write to a key wins. A queued removal returns
// nullopt without looking at the stored value, and object() then falls back to the registered
// default. The caller holds mutex_.
std::optional<SettingsValue> SharedDefaults::pendingOrStored(const std::string& key) const {
    for (auto change = pending_.rbegin(); change != pending_.rend(); ++change) {
        if (change->key == key) return change->value;
    }
    return storedDocument().value(key);
}

std::optional<SettingsValue> SharedDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto value = pendingOrStored(key)) return value;
    if (auto registered = registered_.find(key); registered != registered_.end()) return registered->second;
    return std::nullopt;
}

void SharedDefaults::setBool(const std::string& key, bool value) {
    std::lock_guard lock(mutex_);
    pending_.push_back({key, SettingsValue(value)});
}

void SharedDefaults::setUnsignedInteger(const std::string& key, std::uint64_t value) {
    std::lock_guard lock(mutex_);
    pending_.push_back({key, SettingsValue(value)});
}

void SharedDefaults::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    pending_.push_back({key, SettingsValue(value)});
}

void SharedDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    pending_.push_back({key, std::nullopt});
}

// Applies the queue to a private copy of the document, so the numbers and journal entries this
// creates are discarded and pending_ stays queued.
SettingsDictionary SharedDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    SettingsDocument persistent = storedDocument();
    persistent.apply(pending_);
    SettingsDictionary result = registered_;
    for (const auto& [key, value] : persistent.values) result[key] = value;
    return result;
}

bool SharedDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return true;
    // The transform parses the text it is handed, not the cached one, because another process may
    // have written since the last read. mutex_ stays locked throughout, so no setter can add a
    // change between apply() and the clear() below that would be lost unwritten.
    const bool written = storage_->update([this](const std::optional<std::string>& current) {
        SettingsDocument document;
        if (current) {
            std::string problem;
            document = SettingsDocument::parse(*current, &problem);
            if (!problem.empty()) Log::error("rewriting unreadable shared settings: " + problem);
        }
        document.apply(pending_);
        return document.serialize();
    });
    if (!written) {
        Log::error("shared settings could not be written; the changes are kept for the next attempt");
        return false;
    }
    pending_.clear();
    return true;
}

// A stored value of the wrong type still hides the registered default: a stored 1 gives false even
// if true was registered.
bool SharedDefaults::isDeactivate() const {
    const auto value = object(kIsDeactivateKey);
    return value && value->is_boolean() ? value->get<bool>() : false;
}

std::uint64_t SharedDefaults::deactivateStatus() const {
    const auto value = object(kDeactivateStatusKey);
    return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

// deliveryMutex_ is held until the observation is listed, so a notification arriving meanwhile
// waits and then includes it. The list holds weak references, leaving the caller as owner. The
// watch is attempted once per object, even if that fails.
std::shared_ptr<SettingsObservation> SharedDefaults::observe(const std::string& key,
                                                             SettingsObservation::Observer observer) {
    std::shared_ptr<SettingsObservation> observation(new SettingsObservation(key, std::move(observer)));
    std::lock_guard lock(deliveryMutex_);
    if (!watchStarted_) {
        // Watch before taking the starting point, so that no write falls
        // between the two unseen.
        watchStarted_ = true;
        // A strong reference here could keep this object alive through its own watch_.
        std::weak_ptr<SharedDefaults> weakSelf = weak_from_this();
        watch_ = storage_->watch([weakSelf] {
            if (auto self = weakSelf.lock()) self->storageChanged();
        });
        if (!watch_) Log::error("changes of the shared settings cannot be watched; observers will not be called");
    }
    // The starting point is the stored state; this object's queued changes reach its observers
    // once they have been written.
    const SettingsDocument document = storedDocument();
    observation->seenSequence_ = document.sequence;
    observation->seenValue_ = document.value(key);
    observations_.push_back(observation);
    return observation;
}

void SharedDefaults::storageChanged() {
    std::vector<std::pair<std::shared_ptr<SettingsObservation>, std::vector<std::optional<SettingsValue>>>> deliveries;
    {
        std::lock_guard lock(deliveryMutex_);
        const SettingsDocument document = storedDocument();
        std::erase_if(observations_, [](const std::weak_ptr<SettingsObservation>& weak) {
            auto observation = weak.lock();
            return !observation || !observation->isValid();
        });
        for (const auto& weak : observations_) {
            auto observation = weak.lock();
            if (!observation) continue;
            // The values are marked as seen here, before delivery, so a later notification does
            // not hand them out again.
            auto values = observation->takeNewValues(document);
            if (!values.empty()) deliveries.emplace_back(std::move(observation), std::move(values));
        }
    }
    // Observers run without locks held, so they may read, write and
    // observe the settings themselves.
    for (const auto& [observation, values] : deliveries) {
        for (const auto& value : values) {
            // Checked before each value, so an observer that calls invalidate() on itself gets
            // none of the remaining ones.
            if (!observation->isValid()) break;
            observation->observer_(value);
        }
    }
}

} // namespace lumeport
