#include "config/default_icon.h"
namespace sonvexa::config {
std::optional<webview::Image> load_default_window_icon() {
    return std::nullopt;
}
}  // namespace sonvexa::config
