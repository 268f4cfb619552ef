#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// The pieces of the introduction window the controllers fill and drive.
// The Qt window implements them; tests use recording fakes.

class TextField {
public:
    virtual ~TextField() = default;
    virtual void setStringValue(const std::string& text) = 0;
};

class ImageView {
public:
    virtual ~ImageView() = default;
    // The picture file to show; nullopt shows none.
    virtual void setImage(const std::optional<std::filesystem::path>& file) = 0;
};

class Button {
public:
    virtual ~Button() = default;
    virtual void setTitle(const std::string& title) = 0;
};

class IntroductionWindow {
public:
    virtual ~IntroductionWindow() = default;
    virtual void show() = 0;
    // Brings the application and this window to the front, even while
    // another application is active.
    virtual void activateIgnoringOtherApps() = 0;
};

// Opens URLs with the desktop's default handler.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual bool openUrl(const std::string& url) = 0;
};

} // namespace lumeport
