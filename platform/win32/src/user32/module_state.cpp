// The simulated program module's state and its control API.
#include "user32/module_state.h"

#include <png.h>

#include <cstring>

#include <sim/win32.h>

#include "internal/text.h"

namespace sim::win32::module {

namespace internal {

// Built on first use, so a registration that runs during static initialisation in another source
// file finds it ready. Callers must hold mu while they touch any field.
ModuleState& state() {
    static ModuleState s;
    return s;
}

HMODULE program_module() {
    return reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x140000000));
}

namespace {
// Undoes what a test changed: groups replaced or removed come back from registered, which this
// function only reads. If a test removed group 1 after it had been registered, the copy restores
// it; a group known only through set_icon_group disappears.
void restore_defaults() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.file_name = kDefaultFileName;
    s.groups = s.registered;
    s.metrics.clear();
    s.folders.clear();
}
const ResetHook reset_hook{restore_defaults};
}  // namespace

}  // namespace internal

using internal::state;

std::optional<IconImage> icon_image_from_png(const std::uint8_t* data, std::size_t size) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // This step reads only the header, which gives the size needed for the buffer below.
    if (!png_image_begin_read_from_memory(&image, data, size))
        return std::nullopt;
    // Must be set before the size is computed and the pixels are read: libpng then converts any
    // colour type to four bytes per pixel, so a 2 by 2 image needs 16 bytes.
    image.format = PNG_FORMAT_BGRA;
    IconImage out;
    out.width = image.width;
    out.height = image.height;
    out.bgra.emplace(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.bgra->data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// An image that fails to decode is skipped, so the group may end up smaller than count or even
// empty; LoadImageW treats an empty group like a missing one.
ResourceIconGroup::ResourceIconGroup(WORD id, const PngImage* images, std::size_t count) {
    std::vector<IconImage> group;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto image = icon_image_from_png(images[i].data, images[i].size)) {
            group.push_back(std::move(*image));
        }
    }
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Copied first and moved second; the reverse order would register an emptied vector.
    s.registered[id] = group;
    s.groups[id] = std::move(group);
}

void set_file_name(std::u16string path) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.file_name = std::move(path);
}

void set_icon_group(WORD id, std::vector<IconImage> images) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.groups[id] = std::move(images);
}

// Leaves registered alone, so the removal lasts only until the next reset.
void remove_icon_group(WORD id) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.groups.erase(id);
}

// Returns a copy, which stays valid after the lock is released even if another thread replaces the
// group.
std::optional<std::vector<IconImage>> icon_group(WORD id) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.groups.find(id);
    if (it == s.groups.end())
        return std::nullopt;
    return it->second;
}

void set_system_metric(int index, int value) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.metrics[index] = value;
}

void set_known_folder(const GUID& id, std::u16string path) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // Keyed by text because GUID has no ordering that std::map could use.
    s.folders[sim::win32::internal::guid_text(id)] = std::move(path);
}

}  // namespace sim::win32::module
