#pragma once

// The controls the uninstaller's window shows, as the flow sees them. The Qt
// window implements them; tests record what the flow set.

#include <string>

namespace lumeport {

enum class TextColor {
    standard,
    systemRed
};

class TextFieldOutlet {
public:
    virtual ~TextFieldOutlet() = default;
    virtual void setStringValue(const std::string& text) = 0;
    virtual void setTextColor(TextColor color) = 0;
};

class ProgressIndicatorOutlet {
public:
    virtual ~ProgressIndicatorOutlet() = default;
    virtual void setHidden(bool hidden) = 0;
    virtual void startAnimation() = 0;
    virtual void stopAnimation() = 0;
};

class ButtonOutlet {
public:
    virtual ~ButtonOutlet() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setHidden(bool hidden) = 0;
};

class WindowOutlet {
public:
    virtual ~WindowOutlet() = default;
    virtual void setTitle(const std::string& title) = 0;
};

} // namespace lumeport
