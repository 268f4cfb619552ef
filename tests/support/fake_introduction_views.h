/*
 * Keeps what was last written to each view, or how often it was called, in public fields that a
 * test reads back without a real window.
 */
#pragma once

#include "app/introduction_views.h"

#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// Recording stand-ins for the introduction window's pieces.
struct FakeTextField final : TextField {
    // Stays nullopt until the first write, which tells a field never touched from one set to an
    // empty string.
    std::optional<std::string> text;
    void setStringValue(const std::string& value) override { text = value; }
};

struct FakeImageView final : ImageView {
    // Needed beside file because setting no image also leaves file empty; set shows that the call
    // was made.
    bool set = false;
    std::optional<std::filesystem::path> file;
    void setImage(const std::optional<std::filesystem::path>& value) override {
        set = true;
        file = value;
    }
};

struct FakeButton final : Button {
    std::optional<std::string> title;
    void setTitle(const std::string& value) override { title = value; }
};

struct FakeIntroductionWindow final : IntroductionWindow {
    int shows = 0;
    int activations = 0;
    void show() override { ++shows; }
    void activateIgnoringOtherApps() override { ++activations; }
};

struct FakeWorkspace final : Workspace {
    std::vector<std::string> opened;
    bool openUrl(const std::string& url) override {
        opened.push_back(url);
        // Reports success for whatever URL it is given, so a failed opening cannot be played with
        // this fake.
        return true;
    }
};

} // namespace lumeport
