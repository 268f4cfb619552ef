/*
 * Turns the stored picture-fit setting into a value that can be read at any time and a callback
 * for changes. The constructor reads the value once, then observes the key; the starting value is
 * available through current() and does not trigger the callback.
 */
#include "extension/main_picture_fit.h"

#include "app/settings/shared_defaults.h"
#include "common/log.h"
#include "platform/settings/app_group_settings_storage.h"

#include <atomic>

namespace lumeport {

namespace {

// The fit a stored value asks for; an absent value fits, a wrong one fits
// and says what the setting takes.
PictureFit pictureFitOf(const std::optional<SettingsValue>& value) {
    if (!value) return PictureFit::Fit;
    if (value->is_string()) {
        if (const auto fit = pictureFitNamed(value->get<std::string>())) return *fit;
    }
    Log::notice(std::string("the setting ") + kPictureFitKey + " is " + value->dump() +
                "; it takes \"fit\" or \"fill\": pictures fit");
    return PictureFit::Fit;
}

} // namespace

// Held by shared_ptr so that the observer can refer to it weakly. It owns the observation, and a
// strong capture there would keep it alive forever.
struct PictureFitSetting::State {
    std::shared_ptr<SharedDefaults> defaults;
    std::shared_ptr<SettingsObservation> observation;
    std::atomic<PictureFit> fit{PictureFit::Fit};
};

PictureFitSetting::PictureFitSetting(Changed changed) : state_(std::make_shared<State>()) {
    auto storage = appGroupSettingsStorageProvider()();
    if (!storage) return;
    state_->defaults = SharedDefaults::create(std::move(storage));
    state_->fit = pictureFitOf(state_->defaults->object(kPictureFitKey));
    std::weak_ptr<State> weakState = state_;
    state_->observation = state_->defaults->observe(
        kPictureFitKey, [weakState, changed = std::move(changed)](const std::optional<SettingsValue>& value) {
            auto state = weakState.lock();
            if (!state) return;
            const PictureFit fit = pictureFitOf(value);
            // The exchange stores the new fit and compares it with the old one in a single step.
            // Fit to Fill goes on to the callback, while Fit to Fit stops here.
            if (state->fit.exchange(fit) == fit) return;
            Log::info("pictures now " + pictureFitName(fit) + " frames of other aspect ratios");
            if (changed) changed(fit);
        });
}

PictureFitSetting::~PictureFitSetting() {
    if (state_->observation) state_->observation.reset();
}

PictureFit PictureFitSetting::current() const { return state_->fit; }

} // namespace lumeport
