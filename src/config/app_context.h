// AppContext: everything fixed that the shell needs to come up: identity, the settings of window
// "main", the page's security policy, the grant, the embedded assets and the default window icon.
// Thread-safety: built once by build_app_context, then only read.
#ifndef SRC_CONFIG_APP_CONTEXT_H_
#define SRC_CONFIG_APP_CONTEXT_H_

#include <memory>
#include <optional>

#include "config/embedded_assets.h"
#include "webview/context.h"

namespace sonvexa::config {

using AppContext = webview::Context;
using WindowSettings = webview::WindowSettings;

inline constexpr char kProductName[] = "Sonvexa";
inline constexpr char kVersion[] = "0.4.2";
inline constexpr char kIdentifier[] = "app.sonvexa.desktop";
inline constexpr char kMainWindowLabel[] = "main";

// Build settings: recorded for the build, never used at run time.
inline constexpr char kDevServerUrl[] = "http://localhost:5173";
inline constexpr char kFrontendDist[] = "../dist";
inline constexpr char kIconFile[] = "icons/icon.ico";

// The configured content-security policy (without script-src: serve_asset adds it to HTML).
std::string security_policy();

// Builds the context around an asset set and a default window icon (tests pass their own).
AppContext make_app_context(const EmbeddedAssetSet& assets,
                            std::optional<webview::Image> default_window_icon);

// The program's context: the embedded UI and the icon loaded from the program's own resource.
AppContext build_app_context();

}  // namespace sonvexa::config

#endif  // SRC_CONFIG_APP_CONTEXT_H_
