// Control API of the program's module: its file name, its icon resources, the system metrics, the
// known folders, and the counters of icons and GDI objects. For tests and tools only.
//
// The icon groups stand for the program file's resource section: the build registers the program's
// own group (ResourceIconGroup, from the generated resource table), and a test may replace or
// remove a group. reset() of the layer restores the registered groups, the default metrics (large
// icon 32 x 32), the default file name and folders. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_MODULE_H_
#define PLATFORM_WIN32_INCLUDE_SIM_MODULE_H_

#include <windows.h>
#include <guiddef.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::win32::module {

inline constexpr char16_t kDefaultFileName[] = u"C:\\Program Files\\Sonvexa\\sonvexa.exe";

// One image of an icon group, as pixels: `bgra` (4 bytes per pixel, rows top-down, alpha included)
// or nothing for a monochrome image; `mask` one byte per pixel, non-zero where the icon is
// transparent (empty: derived from the alpha, transparent where alpha is 0).
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::vector<std::uint8_t>> bgra;
    std::vector<std::uint8_t> mask;
};

// Decodes a 32-bit RGBA PNG into an IconImage; nothing when the bytes are no PNG.
std::optional<IconImage> icon_image_from_png(const std::uint8_t* data, std::size_t size);

// The build's registration of an icon group of PNG images (static initialisation of the generated
// resource table).
struct PngImage {
    const std::uint8_t* data;
    std::size_t size;
};
struct ResourceIconGroup {
    ResourceIconGroup(WORD id, const PngImage* images, std::size_t count);
};

void set_file_name(std::u16string path);
void set_icon_group(WORD id, std::vector<IconImage> images);
void remove_icon_group(WORD id);
std::optional<std::vector<IconImage>> icon_group(WORD id);
void set_system_metric(int index, int value);
void set_known_folder(const GUID& id, std::u16string path);

long live_icons();
long live_gdi_objects();

}  // namespace sim::win32::module

#endif  // PLATFORM_WIN32_INCLUDE_SIM_MODULE_H_
