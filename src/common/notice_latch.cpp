/*
 * Remembers the last raised text and writes only on a change; an empty stored text means nothing
 * is raised.
 */
#include "common/notice_latch.h"

#include "common/log.h"

namespace lumeport {

bool NoticeLatch::raise(std::string_view message) {
    {
        std::lock_guard lock(mutex_);
        // An empty message on a cleared latch also matches, so it writes nothing.
        if (raised_ == message) return false;
        raised_ = std::string(message);
    }
    // Written after the lock is released, so slow output does not block isRaised() or text().
    Log::notice(message);
    return true;
}

bool NoticeLatch::clear(std::string_view gone) {
    {
        std::lock_guard lock(mutex_);
        if (raised_.empty()) return false;
        raised_.clear();
    }
    if (!gone.empty()) Log::notice(gone);
    return true;
}

bool NoticeLatch::isRaised() const {
    std::lock_guard lock(mutex_);
    return !raised_.empty();
}

std::string NoticeLatch::text() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

} // namespace lumeport
