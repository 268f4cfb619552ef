/*
 * Turns a status snapshot into JSON, back into a struct, and into the lines printed for the user.
 * The writer and the reader share their key names, so a key renamed in one alone makes the reader
 * fall back to a default without an error, or return nullopt if it is a pid. The printed text is
 * built from the struct alone, and empty fields decide much of its wording. Stopped processes are
 * described separately, from a list of process ids that is not part of the snapshot.
 */
#include "app/app_status.h"

#include "common/lp_const.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace lumeport {

namespace {

using nlohmann::json;

std::string orUnknown(const std::string& text, const char* unknown = "unknown") {
    return text.empty() ? unknown : text;
}

// One decimal, rounded: 29.97 gives "30.0". snprintf cuts the text at 31 characters, so a huge
// value cannot overrun the buffer.
std::string fixed1(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

std::string toJson(const AppStatus& status) {
    // Created as an array so that no clients are written as [] and not as null.
    json clients = json::array();
    for (const auto& client : status.clients)
        clients.push_back({{"pid", client.pid}, {"program", client.program}, {"v4l2", client.v4l2}});
    // The impostors arrive as JSON text and are parsed again, so that they nest as a value and not
    // as a quoted string.
    const json document = {
        {"pid", status.pid},
        {"version", status.version},
        {"updated", status.updated},
        {"camera",
         {{"model", status.camera.model},
          {"location", status.camera.location},
          {"session", status.camera.session},
          {"liveViewState", status.camera.liveViewState},
          {"shownFrame", status.camera.shownFrame},
          {"reason", status.camera.reason}}},
        {"streaming", status.streaming},
        {"clients", clients},
        {"framesPerSecond", status.framesPerSecond},
        {"extension",
         {{"version", status.extensionVersion},
          {"runner", status.extensionRunner},
          {"ready", status.extensionReady},
          {"framesNotTakenFor", status.framesNotTakenSeconds},
          {"stopped", status.extensionStopped},
          {"restartAfter", status.extensionRestartAfterSeconds}}},
        {"v4l2",
         {{"device", status.v4l2Device},
          {"setup", v4l2DeviceSetupName(status.v4l2.setup)},
          {"kernelRelease", status.v4l2.kernelRelease},
          {"moduleVersion", status.v4l2.moduleVersion},
          {"secureBoot", status.v4l2.secureBoot}}},
        {"impostors", json::parse(impostorNodesJson(status.impostors))},
    };
    return document.dump(2) + "\n";
}

std::optional<AppStatus> appStatusFromJson(const std::string& text) {
    // The false turns parse exceptions off, and bad text gives a discarded value instead. This
    // matters because the call stands outside the try block.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    // Inside this block at throws for a missing key, and get and value throw for a present key of
    // the wrong type. The catch turns each of these into nullopt, so a half-filled status is never
    // returned.
    try {
        AppStatus status;
        // The one top-level key that must be there; the others fall back to defaults.
        status.pid = document.at("pid").get<int>();
        status.version = document.value("version", "");
        // The type of the default decides the type that is read: a plain 0 would read the time as
        // an int.
        status.updated = document.value("updated", std::int64_t{0});
        // A section that is missing or not an object is skipped and leaves the struct's defaults,
        // so a document without it still loads.
        if (const auto camera = document.find("camera"); camera != document.end() && camera->is_object()) {
            status.camera.model = camera->value("model", "");
            status.camera.location = camera->value("location", "");
            status.camera.session = camera->value("session", "");
            status.camera.liveViewState = camera->value("liveViewState", "");
            status.camera.shownFrame = camera->value("shownFrame", "");
            status.camera.reason = camera->value("reason", "");
        }
        status.streaming = document.value("streaming", false);
        if (const auto clients = document.find("clients"); clients != document.end() && clients->is_array()) {
            // A client needs its pid: one entry without it makes the whole document nullopt, while
            // a missing program or v4l2 is filled in.
            for (const auto& client : *clients)
                status.clients.push_back(
                    {client.at("pid").get<int>(), client.value("program", ""), client.value("v4l2", false)});
        }
        // The default is 0.0 so that a double is read; with 0 a rate of 29.97 would become 29.
        status.framesPerSecond = document.value("framesPerSecond", 0.0);
        if (const auto extension = document.find("extension"); extension != document.end() && extension->is_object()) {
            status.extensionVersion = extension->value("version", "");
            status.extensionRunner = extension->value("runner", "");
            status.extensionReady = extension->value("ready", false);
            status.framesNotTakenSeconds = extension->value("framesNotTakenFor", 0.0);
            status.extensionStopped = extension->value("stopped", false);
            status.extensionRestartAfterSeconds = extension->value("restartAfter", 0.0);
        }
        if (const auto v4l2 = document.find("v4l2"); v4l2 != document.end() && v4l2->is_object()) {
            status.v4l2Device = v4l2->value("device", "");
            status.v4l2.setup = v4l2DeviceSetupFromName(v4l2->value("setup", ""));
            status.v4l2.kernelRelease = v4l2->value("kernelRelease", "");
            status.v4l2.moduleVersion = v4l2->value("moduleVersion", "");
            status.v4l2.secureBoot = v4l2->value("secureBoot", false);
        }
        if (const auto impostors = document.find("impostors"); impostors != document.end()) {
            // The value is turned back into text because impostorNodesFromJson takes text, the
            // counterpart of the parse in toJson.
            status.impostors = impostorNodesFromJson(impostors->dump());
        }
        return status;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::string describeAppStatus(const AppStatus& status) {
    std::string text = "Corvane Lumeport " + status.version + " runs as pid " + std::to_string(status.pid) + "\n";
    const auto line = [&text](const char* label, const std::string& value) {
        // Pads the label to 15 characters so that the values line up. The longest labels here have
        // 14, and one of more than 23 would be cut by the buffer.
        char head[24];
        std::snprintf(head, sizeof head, "%-15s", label);
        text += std::string(head) + value + "\n";
    };
    // Either field alone is enough to count as a camera; the other is then printed as unknown.
    if (status.camera.model.empty() && status.camera.location.empty()) {
        line("camera:", "none found");
    } else {
        line("camera:", orUnknown(status.camera.model) + ", " + orUnknown(status.camera.location));
        line("session:", orUnknown(status.camera.session));
    }
    line("live view:", orUnknown(status.camera.liveViewState));
    // Without streaming the shownFrame of the snapshot is left out even if it is set, since no
    // frame goes to a client.
    if (!status.streaming || status.camera.shownFrame.empty()) {
        line("screen:", "none sent (no video client; the extension shows its own default screen)");
    } else if (status.camera.reason.empty()) {
        line("screen:", status.camera.shownFrame);
    } else {
        line("screen:", status.camera.shownFrame + ", because " + status.camera.reason);
    }
    // 0 means that frames are being taken, so no warning is printed. The cast drops the fraction:
    // 12.9 prints as 12 s.
    if (status.framesNotTakenSeconds > 0) {
        std::string warning = "frames are not reaching the video clients: the camera extension has taken none for " +
                              std::to_string(static_cast<long>(status.framesNotTakenSeconds)) + " s ";
        // Only a stopped process leads to a restart message. With restartAfter at 30, a stop of
        // 12.9 s prints that the restart comes at 30 s, and from 30 s on the text says that it is
        // under way.
        const double restartAfter = status.extensionRestartAfterSeconds;
        if (!status.extensionStopped) {
            warning += "(the link to it does not run)";
        } else if (restartAfter > 0 && status.framesNotTakenSeconds >= restartAfter) {
            warning += "(its process is stopped); the application is restarting it";
        } else {
            warning += "(its process is stopped); the application restarts it at " +
                       std::to_string(static_cast<long>(restartAfter)) + " s";
        }
        line("warning:", warning);
    }
    if (status.clients.empty()) {
        line("video clients:", "none");
    } else {
        bool first = true;
        for (const auto& client : status.clients) {
            // An empty label still pads to 15 spaces, so further clients stand below the first.
            line(first ? "video clients:" : "",
                 std::to_string(client.pid) + " " + client.program + (client.v4l2 ? " (V4L2)" : ""));
            first = false;
        }
    }
    line("frames/second:", fixed1(status.framesPerSecond));
    line("extension:", orUnknown(status.extensionVersion, "not found") + ", run as " +
                           orUnknown(status.extensionRunner) + (status.extensionReady ? "" : " (not ready)"));
    // The order matters: a device the extension writes wins over the setup result, then comes a
    // loopback device that exists but is not open yet, then advice on what is missing. A plain
    // "none" is left for a setup without a problem to report.
    if (!status.v4l2Device.empty()) {
        line("V4L2 device:", status.v4l2Device);
    } else if (status.v4l2.setup == V4l2DeviceSetup::devicePresent) {
        line("V4L2 device:", "none yet (the loopback device \"" + std::string(kV4l2CardName) +
                                 "\" exists; the camera extension has not opened it)");
    } else if (const V4l2DeviceAdvice advice = v4l2DeviceAdvice(status.v4l2); !advice.problem.empty()) {
        line("V4L2 device:", "none: " + advice.problem + "; to add it:");
        // The empty label puts each step in the value column, two spaces further in.
        for (const auto& step : advice.steps) line("", "  " + step);
    } else {
        line("V4L2 device:", "none");
    }
    for (const auto& impostor : status.impostors) {
        line("impostor:", "node " + std::to_string(impostor.node) + " \"" + impostor.name + "\" (\"" +
                              impostor.description + "\") of pid " + std::to_string(impostor.pid) + " " +
                              orUnknown(impostor.program) + " poses as the virtual camera; kept away from its clients");
    }
    return text;
}

std::string describeStoppedExtensionProcesses(const std::vector<int>& processIdentifiers) {
    std::string text;
    for (const int pid : processIdentifiers) {
        const std::string id = std::to_string(pid);
        // The label is padded by hand to the same 15 characters that describeAppStatus uses, so
        // these lines match its columns; a change of the width there has to be made here too.
        text += "warning:       the camera extension's process " + id +
                " is stopped: it serves no frames until it is continued (kill -CONT " + id + ")\n";
    }
    return text;
}

} // namespace lumeport
