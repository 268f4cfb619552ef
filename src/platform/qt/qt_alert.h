#pragma once

#include <string>

namespace lumeport {

// A modal warning alert with a message and an informative text and one OK
// button. Returns once the user dismissed it. Main thread; needs a
// QApplication.
void runQtModalAlert(const std::string& messageText, const std::string& informativeText);

} // namespace lumeport
