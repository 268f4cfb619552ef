#pragma once

#include <spa/pod/builder.h>

namespace lumeport {

// The one video format of the virtual camera, for stream parameters:
// 1024 x 768 ARGB (bytes alpha, red, green, blue) at 60/1.
const spa_pod* buildDisplayVideoFormat(spa_pod_builder& builder);

} // namespace lumeport
