// The application context: identity, window "main", policy, grant, assets and icon.
#include "config/app_context.h"

#include "config/asset_table.h"
#include "config/default_icon.h"

namespace sonvexa::config {

namespace {

// The settings of window "main".
WindowSettings main_window_settings() {
    WindowSettings w;
    w.label = kMainWindowLabel;
    // Together with visible = false below, startup neither creates the window nor shows it; both
    // settings have to change for a window that appears at once.
    w.create_at_start = false;
    w.url = "index.html";
    w.title = kProductName;
    w.width = 960;
    w.height = 700;
    // The minimum size has to stay at or below the 960 x 700 start size.
    w.min_width = 440;
    w.min_height = 480;
    w.center = true;
    w.visible = false;
    // Without system decorations there is no native title bar, so dragging, minimising and closing
    // come from the page and depend on titlebar_grant().
    w.decorations = false;
    w.shadow = true;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.focus = true;
    w.focusable = true;
    w.fullscreen = w.maximized = false;
    w.transparent = false;
    w.always_on_top = w.always_on_bottom = w.visible_on_all_workspaces = false;
    w.skip_taskbar = false;
    w.content_protected = false;
    w.background_color = webview::Rgba{0xB2, 0xDB, 0xFF, 0xFF};
    w.drag_drop_enabled = true;
    w.zoom_hotkeys_enabled = false;
    w.overlay_scrollbars = false;
    w.browser_accelerator_keys = true;
    w.general_autofill = true;
    w.incognito = false;
    w.devtools = false;
    w.javascript_enabled = true;
    w.use_https_scheme = false;
    return w;
}

}  // namespace

std::string security_policy() {
    // The space is added only with a non-empty channel, so the directive stays well formed:
    // sources "x: y:" give "connect-src 'self' x: y:;", none give "connect-src 'self';". Scripts
    // have no directive here and fall under default-src until one is added.
    const std::string channel = webview::command_channel_sources();
    return "default-src 'self'; connect-src 'self'" + (channel.empty() ? "" : " " + channel) +
           "; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'";
}

namespace {

// The one grant, "titlebar": drag, minimise and close of window "main", from the own page only.
webview::Capability titlebar_grant() {
    webview::Capability grant;
    grant.identifier = "titlebar";
    // The label must be the one set in main_window_settings(); both use the same constant so that
    // the grant keeps matching the window.
    grant.windows = {kMainWindowLabel};
    grant.local = true;
    // A title-bar control that calls another window command needs its permission added here.
    grant.permissions = {"window.start_dragging", "window.minimize", "window.close"};
    return grant;
}

}  // namespace

// The asset table made here keeps a reference to `assets`, so the set must outlive the context and
// whoever shares its table.
AppContext make_app_context(const EmbeddedAssetSet& assets,
                            std::optional<webview::Image> default_window_icon) {
    AppContext c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    // The numeric triple repeats kVersion ("0.4.2") and has to be changed along with it.
    c.package = {kProductName, {0, 4, 2}, "sonvexa", "", ""};
    c.windows = {main_window_settings()};
    c.security_policy = security_policy();
    c.capabilities = {titlebar_grant()};
    c.permission_catalogue = {"event", "path",      "window", "webview", "app",
                              "image", "resources", "menu",   "tray"};
    c.app_commands_have_permissions = false;
    c.freeze_prototype = false;
    c.global_page_api = false;
    // Must come after security_policy is set: the table takes the policy at construction, and with
    // an empty one serve() would send no policy header.
    c.assets = std::make_shared<AssetTable>(assets, c.security_policy);
    c.default_window_icon = std::move(default_window_icon);
    return c;
}

AppContext build_app_context() {
    return make_app_context(embedded_assets(), load_default_window_icon());
}

}  // namespace sonvexa::config
