/*
 * Reads the simulator's script from JSON into a SimScript and answers which prohibition holds at a
 * given time. load reads the file and hands its text to parse, which refuses unknown keys, then
 * fills each section through bounded and number, so numbers are checked for form and range in one
 * place. Errors in a script come out as std::runtime_error with a readable message.
 */
#include "sim_script.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumeport::sim {

namespace {

using nlohmann::json;

// Numbers may be written as JSON numbers or as "0x..." strings.
std::uint64_t number(const json& value, const char* what)
{
    // The integer test with the sign check lets in a signed value that is not negative; a negative
    // or fractional number falls through to the error at the end.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return value.get<std::uint64_t>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::size_t used = 0;
        // Base 0 goes by the prefix: "0x10" is 16, "10" is 10 and "010" is octal, 8. Text without
        // a leading number makes stoull throw, which parse turns into its own message.
        std::uint64_t parsed = std::stoull(text, &used, 0);
        // Trailing characters make the whole text bad: "12ab" parses as 12 but uses only two of
        // four characters.
        if (used == text.size())
            return parsed;
    }
    throw std::runtime_error(std::string("bad number for ") + what + ": " + value.dump());
}

// Narrows only after the range check, so a value too large is an error instead of being cut: 70000
// for a 16-bit code is refused, where a plain cast would give 4464.
template <class T>
T bounded(const json& value, const char* what)
{
    std::uint64_t n = number(value, what);
    if (n > std::numeric_limits<T>::max())
        throw std::runtime_error(std::string("value too large for ") + what);
    return static_cast<T>(n);
}

} // namespace

SimScript SimScript::parse(const std::string& text)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& error) {
        throw std::runtime_error(std::string("script is not JSON: ") + error.what());
    }
    if (!root.is_object())
        throw std::runtime_error("script must be a JSON object");
    // A misspelt key stops the script here instead of being ignored in silence. A new key must be
    // added to this list as well as read below.
    static const char* known[] = {"prohibition", "responses", "delays", "disconnect", "events",
                                  "drop_live_view_after_frames", "device_ready_busy", "camera_live_view_status",
                                  "event_flood", "bomb_frames", "stray_jpeg_start"};
    for (const auto& [key, value] : root.items()) {
        (void)value;
        if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return key == k; }) == std::end(known))
            throw std::runtime_error("unknown script key: " + key);
    }
    SimScript script;
    try {
        // An absent section counts as an empty list, while at() throws for a missing required
        // field, which ends in the bad script message below.
        for (const json& step : root.value("prohibition", json::array()))
            script.prohibition.push_back({bounded<std::int64_t>(step.at("at_ms"), "at_ms"),
                                          bounded<std::uint32_t>(step.at("value"), "value")});
        // prohibitionAt lets the last step reached win, so the steps must be in time order,
        // whatever order the script has them in.
        std::sort(script.prohibition.begin(), script.prohibition.end(),
                  [](const auto& a, const auto& b) { return a.atMs < b.atMs; });
        for (const json& entry : root.value("responses", json::array())) {
            ResponseOverride r;
            r.operation = bounded<std::uint16_t>(entry.at("operation"), "operation");
            r.code = bounded<std::uint16_t>(entry.at("code"), "code");
            if (entry.contains("parameter"))
                r.parameter = bounded<std::uint32_t>(entry.at("parameter"), "parameter");
            if (entry.contains("skip"))
                r.skip = bounded<int>(entry.at("skip"), "skip");
            if (entry.contains("times"))
                r.times = bounded<int>(entry.at("times"), "times");
            script.responses.push_back(r);
        }
        for (const json& entry : root.value("delays", json::array())) {
            Delay d;
            if (entry.contains("operation"))
                d.operation = bounded<std::uint16_t>(entry.at("operation"), "operation");
            d.ms = bounded<int>(entry.at("ms"), "ms");
            script.delays.push_back(d);
        }
        for (const json& entry : root.value("disconnect", json::array())) {
            Disconnect d;
            if (entry.contains("after_ms"))
                d.afterMs = bounded<std::int64_t>(entry.at("after_ms"), "after_ms");
            if (entry.contains("after_operations"))
                d.afterOperations = bounded<int>(entry.at("after_operations"), "after_operations");
            // Either limit is enough and both may be given; an entry with neither would never say
            // when to disconnect.
            if (!d.afterMs && !d.afterOperations)
                throw std::runtime_error("a disconnect needs after_ms or after_operations");
            script.disconnects.push_back(d);
        }
        for (const json& entry : root.value("events", json::array())) {
            Event e;
            e.atMs = bounded<std::int64_t>(entry.at("at_ms"), "at_ms");
            e.code = bounded<std::uint16_t>(entry.at("code"), "code");
            for (const json& p : entry.value("parameters", json::array()))
                e.parameters.push_back(bounded<std::uint32_t>(p, "parameters"));
            if (e.parameters.size() > 3)
                throw std::runtime_error("an event carries at most three parameters");
            script.events.push_back(e);
        }
        // The presence of the key is what sets the flood: an empty object is enough, and fields
        // left out keep the defaults of EventFlood.
        if (root.contains("event_flood")) {
            const json& entry = root.at("event_flood");
            EventFlood flood;
            if (entry.contains("from_ms"))
                flood.fromMs = bounded<std::int64_t>(entry.at("from_ms"), "from_ms");
            if (entry.contains("until_ms"))
                flood.untilMs = bounded<std::int64_t>(entry.at("until_ms"), "until_ms");
            if (entry.contains("code"))
                flood.code = bounded<std::uint16_t>(entry.at("code"), "code");
            script.eventFlood = flood;
        }
        // Only true or false is accepted; a 1 makes get<bool> throw.
        if (root.contains("bomb_frames"))
            script.bombFrames = root.at("bomb_frames").get<bool>();
        if (root.contains("stray_jpeg_start"))
            script.strayJpegStart = root.at("stray_jpeg_start").get<bool>();
        if (root.contains("drop_live_view_after_frames"))
            script.dropLiveViewAfterFrames = bounded<int>(root.at("drop_live_view_after_frames"), "drop_live_view_after_frames");
        if (root.contains("device_ready_busy"))
            script.deviceReadyBusy = bounded<int>(root.at("device_ready_busy"), "device_ready_busy");
        if (root.contains("camera_live_view_status"))
            script.cameraLiveViewStatus = bounded<std::uint8_t>(root.at("camera_live_view_status"), "camera_live_view_status");
    } catch (const json::exception& error) {
        // Covers wrong types and missing fields. The runtime_error exceptions thrown above match
        // none of these handlers and reach the caller with their own text.
        throw std::runtime_error(std::string("bad script: ") + error.what());
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("bad number in script");
    } catch (const std::out_of_range&) {
        throw std::runtime_error("number out of range in script");
    }
    return script;
}

// An empty file gets past the open check and fails in parse as not being JSON.
SimScript SimScript::load(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read script " + path);
    std::stringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

// Returns the value of the last step at or before ms, or 0 before the first. With steps 4 at 1000
// and 0 at 3000, time 500 gives 0, 1000 to 2999 give 4, and from 3000 on it is 0 again.
std::uint32_t SimScript::prohibitionAt(std::int64_t ms) const
{
    std::uint32_t value = 0;
    for (const ProhibitionStep& step : prohibition) {
        if (step.atMs <= ms)
            value = step.value;
    }
    return value;
}

} // namespace lumeport::sim
