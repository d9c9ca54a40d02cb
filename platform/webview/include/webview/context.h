// The application context the framework is built from: identity, window configurations, the page's
// security policy, grants, the asset resolver and the default window icon.
// Thread-safety: immutable once handed to Builder::build; read from any thread.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_CONTEXT_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview {

// The origin through which the scripted back end's command bridge posts the page's requests.
inline constexpr char kCommandChannelOrigin[] = "http://ipc.localhost";

// The sources that the command bridge of the back end the program is linked with connects to, for
// the page's connect-src; empty when the bridge makes no connection of its own (defined by the
// back-end library, like default_backend()).
std::string command_channel_sources();

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

struct PackageInfo {
    std::string product_name;
    SemanticVersion version;
    std::string crate_name;  // the internal package name
    std::string authors;
    std::string description;
};

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// An RGBA image, 4 bytes per pixel, rows top-down.
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Settings of one window; every window is built from one of these (sizes in logical pixels).
struct WindowSettings {
    std::string label;
    bool create_at_start = true;
    std::string url = "index.html";  // a path of the application's own assets
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool focus = true, focusable = true;
    bool fullscreen = false, maximized = false;
    bool transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    std::optional<std::string> theme;  // none: follows the system
    std::optional<Rgba> background_color;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool overlay_scrollbars = false;
    bool browser_accelerator_keys = true;
    bool general_autofill = true;
    bool incognito = false;
    std::optional<std::string> user_agent, proxy_url, additional_browser_args, window_class_name,
        parent, data_directory;
    bool devtools = false;
    bool javascript_enabled = true;
    bool use_https_scheme = false;
};

// One grant: which framework operations the given windows may ask for, from the application's own
// page only when `local` is set.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local = true;
    std::vector<std::string> permissions;  // framework operation names, e.g. "window.minimize"
};

// One asset as served to the page.
struct AssetResponse {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;
    std::optional<std::string> csp_header;  // the content-security-policy header, HTML only
};

// Serves the application's own page. Implementations must be safe to call from any thread.
class AssetResolver {
  public:
    virtual ~AssetResolver() = default;
    // Returns the asset for a URL path of the application's own origin, or nothing ("not found").
    virtual std::optional<AssetResponse> serve(std::string_view url_path) const = 0;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    std::vector<WindowSettings> windows;
    std::string security_policy;
    std::vector<Capability> capabilities;
    // The framework's catalogue of its own permission sets, used to resolve grants.
    std::vector<std::string> permission_catalogue;
    // The application defines no permission list for its own commands: they are open to its own
    // page.
    bool app_commands_have_permissions = false;
    bool freeze_prototype = false;
    bool global_page_api = false;
    std::shared_ptr<const AssetResolver> assets;
    std::optional<Image> default_window_icon;
};

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_CONTEXT_H_
