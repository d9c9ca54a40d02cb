// The application's default window icon, read from the program's own icon resource.
#ifndef SRC_CONFIG_DEFAULT_ICON_H_
#define SRC_CONFIG_DEFAULT_ICON_H_

#include <optional>

#include "webview/context.h"

namespace sonvexa::config {

// The icon resource that holds the program's icon group.
inline constexpr int kIconResourceId = 32512;

// Loads icon resource 32512 at the system's large-icon size as an RGBA image; nothing on any
// failure (a missing resource, a monochrome icon, a failed bitmap read).
std::optional<webview::Image> load_default_window_icon();

}  // namespace sonvexa::config

#endif  // SRC_CONFIG_DEFAULT_ICON_H_
