// dock_identity.h: how an endpoint is recognised as the station's.
#ifndef SRC_AUDIO_DOCK_IDENTITY_H_
#define SRC_AUDIO_DOCK_IDENTITY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sonvexa::audio {

// The station's USB vendor and product id.
inline constexpr std::uint16_t DOCK_VENDOR_ID = 0x2E47;
inline constexpr std::uint16_t DOCK_PRODUCT_ID = 0x0519;

// "USB\VID_2E47&PID_0519&MI_01\": interface 01 of the station's USB device, closed by the backslash
// that precedes the instance part of a device path.
std::string dock_identity_text();

// True when the path, with the ASCII letters upper-cased, contains the identity text anywhere.
bool is_dock_instance_path(std::string_view path);

// The volume state's tolerant rule: a path containing "VID_" (in any case) decides by the path
// alone; otherwise the friendly name, with the ASCII letters lower-cased, must contain "pellix
// varnel".
bool is_dock_candidate(std::string_view path, std::string_view friendly_name);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_DOCK_IDENTITY_H_
