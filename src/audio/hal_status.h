#pragma once

#include "hal.h"

namespace calmport {

// Failure statuses of the real audio layer, in the hardware layer's own four-character style.
namespace HalStatus {
inline constexpr OSStatus unknownProperty = OSStatus(fourCC("who?"));
inline constexpr OSStatus badObject = OSStatus(fourCC("!obj"));
inline constexpr OSStatus badPropertySize = OSStatus(fourCC("!siz"));
inline constexpr OSStatus unsupportedFormat = OSStatus(fourCC("!dat"));
inline constexpr OSStatus illegalOperation = OSStatus(fourCC("nope"));
inline constexpr OSStatus refused = OSStatus(fourCC("stop"));
} // namespace HalStatus

} // namespace calmport
