/*
 * Keeps the address list inside a JSON document held by a settings storage. Reading, editing and
 * watching go through the same two helpers, one that turns text into an object and one that picks
 * the addresses out of it. These report damage through the problem text and still return something
 * usable, so the callers decide what to do: a plain read passes on what it got, an edit leaves the
 * document alone, and a watch delivers nothing.
 */
#include "app/remembered_cameras.h"

#include "common/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumeport {

namespace {

// The stored document as a JSON object; anything else starts afresh.
nlohmann::json documentOf(const std::optional<std::string>& text, std::string* problem) {
    // No document or an empty one counts as an empty list and sets no problem; the watch below
    // adds its own check for an empty file.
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
            // The loop goes on, so the readable entries are still returned beside the problem:
            // "a", 5, "b" gives a and b.
            if (problem) *problem = "an entry of \"cameras\" is not a text";
            continue;
        }
        const std::string address = entry.get<std::string>();
        // A repeated address keeps its first place: a, b, a is read as a, b.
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
    std::string refusal;
    const auto text = storage_->read(&refusal);
    // Without this check a refused read could pass for a document that is not there, and so for an
    // empty list.
    if (!refusal.empty()) {
        if (problem) *problem = refusal;
        return {};
    }
    return addressesOf(documentOf(text, problem), problem);
}

// Runs edit inside the storage's update, so that it works on the text the update hands over and
// not on an earlier read. The callback's return value is the new document text, which is why the
// results leave it through captured variables.
RememberedCameras::Outcome RememberedCameras::change(const std::function<bool(std::vector<std::string>&)>& edit,
                                                     std::string* problem) {
    bool changed = false;
    std::string unreadable;
    std::string notWritten;
    const bool written = storage_->update(
        [&](const std::optional<std::string>& current) {
            std::string why;
            nlohmann::json document = documentOf(current, &why);
            std::vector<std::string> addresses = addressesOf(document, &why);
            // A document this code cannot read is left for the user to mend,
            // never overwritten.
            if (!why.empty()) {
                Log::error(why);
                unreadable = why;
                // Handing back the same text keeps the content as it was; the captured reason
                // tells the code after the update what happened.
                return current.value_or(std::string());
            }
            changed = edit(addresses);
            // Replaces this one key in the parsed object, which is how the other keys survive the
            // rewrite.
            document[kCamerasKey] = addresses;
            return document.dump(2) + "\n";
        },
        &notWritten);
    // Comes before the look at written: an update that was handed its old text back may well
    // succeed, and the damage would then be reported as unchanged.
    if (!unreadable.empty()) {
        if (problem) *problem = unreadable;
        return Outcome::unreadable;
    }
    if (!written) {
        if (problem) *problem = notWritten;
        return Outcome::notWritten;
    }
    return changed ? Outcome::changed : Outcome::unchanged;
}

RememberedCameras::Outcome RememberedCameras::add(const std::string& address, std::string* problem) {
    return change(
        [&](std::vector<std::string>& addresses) {
            if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) return false;
            addresses.push_back(address);
            return true;
        },
        problem);
}

RememberedCameras::Outcome RememberedCameras::remove(const std::string& address, std::string* problem) {
    return change(
        [&](std::vector<std::string>& addresses) {
            const auto before = addresses.size();
            addresses.erase(std::remove(addresses.begin(), addresses.end(), address), addresses.end());
            return addresses.size() != before;
        },
        problem);
}

std::unique_ptr<SettingsStorageWatch>
RememberedCameras::watch(std::function<void(const std::vector<std::string>&)> onChange) {
    // Held weakly, so that the callback does not keep alive the storage it is registered with.
    // Once the storage is gone, a late call does nothing.
    std::weak_ptr<SettingsStorage> storage = storage_;
    return storage_->watch([storage, onChange = std::move(onChange)] {
        auto current = storage.lock();
        if (!current) return;
        // A list that cannot be read now (a hand edit half saved, a file
        // put in its place) is not an empty list: the cameras in use stay
        // until it can be read again.
        std::string problem;
        const auto text = current->read(&problem);
        // An empty file would otherwise be read as a list without cameras. A document that is
        // absent, with no problem reported, does pass and delivers an empty list.
        if (problem.empty() && text && text->empty()) problem = "the list of remembered cameras is an empty file";
        const auto addresses =
            problem.empty() ? addressesOf(documentOf(text, &problem), &problem) : std::vector<std::string>{};
        if (!problem.empty()) {
            Log::error(problem + "; the remembered cameras stay as they were");
            return;
        }
        onChange(addresses);
    });
}

} // namespace lumeport
