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
    switch (model) {
    case CorvaneCameraModel::y3:
    case CorvaneCameraModel::y8:
    case CorvaneCameraModel::y9:
    case CorvaneCameraModel::y30: return YMount1stGenStrategy::create();
    // An unknown mirrorless camera is taken to be of the current generation.
    case CorvaneCameraModel::y8_2:
    case CorvaneCameraModel::y9_2:
    case CorvaneCameraModel::otherYMountCamera: return YMount2ndGenStrategy::create();
    case CorvaneCameraModel::u8: return U8Strategy::create();
    case CorvaneCameraModel::u940: return U940Strategy::create();
    case CorvaneCameraModel::u720: return U720Strategy::create();
    case CorvaneCameraModel::u410: return U410Strategy::create();
    case CorvaneCameraModel::u6600: return U6600Strategy::create();
    case CorvaneCameraModel::u3300: return U3300Strategy::create();
    case CorvaneCameraModel::otherRMountCamera:
    case CorvaneCameraModel::otherCamera: return RMountDefaultStrategy::create();
    }
    return RMountDefaultStrategy::create();
}

std::shared_ptr<CameraStrategy> CameraStrategyCreator::createDefault() const {
    return std::make_shared<CameraNotConnectedStrategy>();
}

} // namespace lumeport
