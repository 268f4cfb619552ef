#pragma once

#include "display/status_screen.h"

#include <string>

namespace lumeport {

// A short readable name of the screen for the user ("high temperature").
std::string statusScreenName(StatusScreen screen);

} // namespace lumeport
