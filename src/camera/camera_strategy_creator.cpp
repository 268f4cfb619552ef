/*
 * Builds strategies in two steps: cameraFamily() reduces the model to a family, and the switch
 * calls the create() of that family's strategy class. Models of one family therefore get the same
 * class, and a new model in an existing family needs no change here.
 */
#include "camera/camera_not_connected_strategy.h"
#include "camera/camera_strategy_factory.h"
#include "camera/rmount_default.h"
#include "camera/u3300.h"
#include "camera/u410.h"
#include "camera/u6600.h"
#include "camera/u720.h"
#include "camera/u8.h"
#include "camera/u940.h"
#include "camera/ymount_1st_gen.h"
#include "camera/ymount_2nd_gen.h"

namespace lumeport {

std::shared_ptr<CameraStrategy> CameraStrategyCreator::create(CorvaneCameraModel model) const {
    switch (cameraFamily(model)) {
        case CameraFamily::yMount1stGen: return YMount1stGenStrategy::create();
        case CameraFamily::yMount2ndGen: return YMount2ndGenStrategy::create();
        case CameraFamily::u8: return U8Strategy::create();
        case CameraFamily::u720: return U720Strategy::create();
        case CameraFamily::u940: return U940Strategy::create();
        case CameraFamily::u410: return U410Strategy::create();
        case CameraFamily::u6600: return U6600Strategy::create();
        case CameraFamily::u3300: return U3300Strategy::create();
        case CameraFamily::rMountDefault: return RMountDefaultStrategy::create();
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here. Leaving
    // out a default label lets the compiler warn when a new family has no case.
    return RMountDefaultStrategy::create();
}

std::shared_ptr<CameraStrategy> CameraStrategyCreator::createDefault() const {
    return std::make_shared<CameraNotConnectedStrategy>(heldBy_);
}

} // namespace lumeport
