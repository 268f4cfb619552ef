/*
 * Times two signs of a stalled extension, a full queue and a stopped process, as spans between
 * first and last sighting. Reports set or clear the spans, and the longer one decides the reading.
 * Restarts depend on the stopped process alone. The caller supplies the times, so a span grows
 * only with new sightings.
 */
#include "app/sink_intake_watch.h"

#include <algorithm>

namespace lumeport {

void SinkIntakeWatch::Sign::seen(Clock::time_point now) {
    if (!since || (last && now - *last > kLongestGap)) since = now;
    last = now;
}

void SinkIntakeWatch::feedingStarted(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    feeding_ = true;
    // Until the link runs the queue stays full: that counts from here.
    queueFull_.since = now;
    queueFull_.last = now;
}

void SinkIntakeWatch::frameTaken() {
    std::lock_guard lock(mutex_);
    if (!feeding_) return;
    queueFull_ = {};
}

void SinkIntakeWatch::queueFull(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!feeding_) return;
    queueFull_.seen(now);
}

void SinkIntakeWatch::extensionStopped(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    stopped_.seen(now);
}

void SinkIntakeWatch::extensionRunning() {
    std::lock_guard lock(mutex_);
    stopped_ = {};
}

void SinkIntakeWatch::feedingStopped() {
    std::lock_guard lock(mutex_);
    queueFull_ = {};
    feeding_ = false;
}

// Takes no lock itself: the caller must hold mutex_, which is not recursive.
SinkIntakeWatch::Clock::duration SinkIntakeWatch::notTakenFor() const {
    return std::max(queueFull_.length(), stopped_.length());
}

SinkIntakeWatch::Reading SinkIntakeWatch::reading() const {
    std::lock_guard lock(mutex_);
    const auto stall = notTakenFor();
    return {stall >= limits_.stalledAfter, stall, stopped_.since.has_value()};
}

// With restartAfter at 10 s, calls at stalls of 10, 13 and 21 s give true, false, true, and the
// next is due at 31 s.
bool SinkIntakeWatch::restartDue() {
    std::lock_guard lock(mutex_);
    const auto stall = stopped_.length();
    // Shorter than when the last restart was due: a stop of its own.
    if (restartDueAt_ && stall < *restartDueAt_) restartDueAt_.reset();
    const auto next = restartDueAt_ ? *restartDueAt_ + limits_.restartAfter : limits_.restartAfter;
    if (stall < next) return false;
    restartDueAt_ = stall;
    return true;
}

} // namespace lumeport
