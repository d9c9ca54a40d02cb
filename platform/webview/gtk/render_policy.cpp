/*
 * Decides whether pages may be composited on the GPU: Mesa must not be told to render in software,
 * and the device folder must hold a render node.
 */
#include "render_policy.h"

#include <dirent.h>

#include <cctype>
#include <cstring>
#include <string_view>

namespace webview::gtk {

namespace {

bool has_render_node(const std::string& dri_folder) {
    DIR* folder = opendir(dri_folder.c_str());
    // A missing or unreadable folder counts as no GPU.
    if (!folder)
        return false;
    bool found = false;
    while (dirent* entry = readdir(folder)) {
        // Seven characters are compared, so "renderD128" matches and "card0" does not.
        if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

// Mesa reads the variable as a boolean: "1", "true", "yes" or "y" in any letter case.
bool says_yes(const char* value) {
    if (!value)
        return false;
    std::string lower;
    for (const char* c = value; *c; ++c)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // Whole words are compared; an empty value means no.
    return lower == "1" || lower == "true" || lower == "yes" || lower == "y";
}

}  // namespace

bool gpu_compositing_available(const std::string& dri_folder, const char* libgl_always_software) {
    return !says_yes(libgl_always_software) && has_render_node(dri_folder);
}

}  // namespace webview::gtk
