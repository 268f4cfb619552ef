#pragma once

#include "app/introduction_views.h"

namespace lumeport {

// Opens URLs with the desktop's default handler (xdg-open and friends).
class QtWorkspace final : public Workspace {
public:
    bool openUrl(const std::string& url) override;
};

} // namespace lumeport
