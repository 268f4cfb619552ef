#include "app/remembered_cameras.h"

#include "common/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumeport {

namespace {

// The stored document as a JSON object; anything else starts afresh.
nlohmann::json documentOf(const std::optional<std::string>& text, std::string* problem) {
    if (!text || text->empty()) return nlohmann::json::object();
    auto document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object()) {
        if (problem) *problem = "the list of remembered cameras is not a JSON object";
        return nlohmann::json::object();
    }
    return document;
}

std::vector<std::string> addressesOf(const nlohmann::json& document, std::string* problem) {
    std::vector<std::string> addresses;
    const auto cameras = document.find(RememberedCameras::kCamerasKey);
    if (cameras == document.end()) return addresses;
    if (!cameras->is_array()) {
        if (problem) *problem = "\"cameras\" is not a list";
        return addresses;
    }
    for (const auto& entry : *cameras) {
        if (!entry.is_string()) {
            if (problem) *problem = "an entry of \"cameras\" is not a text";
            continue;
        }
        const std::string address = entry.get<std::string>();
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    return addresses;
}

} // namespace

RememberedCameras::RememberedCameras(std::shared_ptr<SettingsStorage> storage) : storage_(std::move(storage)) {}

std::vector<std::string> RememberedCameras::parse(std::string_view text, std::string* problem) {
    return addressesOf(documentOf(std::string(text), problem), problem);
}

std::vector<std::string> RememberedCameras::addresses(std::string* problem) const {
    return addressesOf(documentOf(storage_->read(), problem), problem);
}

RememberedCameras::Outcome RememberedCameras::change(const std::function<bool(std::vector<std::string>&)>& edit) {
    bool changed = false;
    bool unreadable = false;
    const bool written = storage_->update([&](const std::optional<std::string>& current) {
        std::string problem;
        nlohmann::json document = documentOf(current, &problem);
        std::vector<std::string> addresses = addressesOf(document, &problem);
        // A document this code cannot read is left for the user to mend,
        // never overwritten.
        if (!problem.empty()) {
            Log::error(problem);
            unreadable = true;
            return current.value_or(std::string());
        }
        changed = edit(addresses);
        document[kCamerasKey] = addresses;
        return document.dump(2) + "\n";
    });
    if (unreadable) return Outcome::unreadable;
    if (!written) return Outcome::notWritten;
    return changed ? Outcome::changed : Outcome::unchanged;
}

RememberedCameras::Outcome RememberedCameras::add(const std::string& address) {
    return change([&](std::vector<std::string>& addresses) {
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return false;
        addresses.push_back(address);
        return true;
    });
}

RememberedCameras::Outcome RememberedCameras::remove(const std::string& address) {
    return change([&](std::vector<std::string>& addresses) {
        const auto before = addresses.size();
        addresses.erase(std::remove(addresses.begin(), addresses.end(), address), addresses.end());
        return addresses.size() != before;
    });
}

std::unique_ptr<SettingsStorageWatch>
RememberedCameras::watch(std::function<void(const std::vector<std::string>&)> onChange) {
    std::weak_ptr<SettingsStorage> storage = storage_;
    return storage_->watch([storage, onChange = std::move(onChange)] {
        auto current = storage.lock();
        if (!current) return;
        onChange(addressesOf(documentOf(current->read(), nullptr), nullptr));
    });
}

} // namespace lumeport
