#pragma once

#include <ostream>
#include <string>

namespace lumeport {

// corvane-lumeport --picture-fit fit|fill: stores the "pictureFit" setting,
// which the running camera extension follows at once. 0 once stored, 1
// when the settings cannot be written (the reason on err).
int runPictureFitCommand(const std::string& fit, std::ostream& out, std::ostream& err);

} // namespace lumeport
