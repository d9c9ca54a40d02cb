// Endpoint identity by device instance path and friendly name.
#include "audio/dock_identity.h"

#include <cstdio>

namespace sonvexa::audio {
namespace {

// Only the ASCII letters are folded; every other byte (UTF-8 of other letters included) stays.
std::string ascii_upper(std::string_view text) {
    std::string copy(text);
    for (char& c : copy) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return copy;
}

std::string ascii_lower(std::string_view text) {
    std::string copy(text);
    for (char& c : copy) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return copy;
}

constexpr std::string_view kDockFriendlyName = "pellix varnel";

}  // namespace

std::string dock_identity_text() {
    char text[32];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&MI_01\\",
                  static_cast<unsigned>(DOCK_VENDOR_ID), static_cast<unsigned>(DOCK_PRODUCT_ID));
    return text;
}

bool is_dock_instance_path(std::string_view path) {
    return ascii_upper(path).find(dock_identity_text()) != std::string::npos;
}

bool is_dock_candidate(std::string_view path, std::string_view friendly_name) {
    if (ascii_upper(path).find("VID_") != std::string::npos) {
        return is_dock_instance_path(path);
    }
    return ascii_lower(friendly_name).find(kDockFriendlyName) != std::string::npos;
}

}  // namespace sonvexa::audio
