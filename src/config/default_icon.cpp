// The default window icon: icon resource 32512 at the large-icon size, read back as RGBA.
#include "config/default_icon.h"

#include <windows.h>

#include <libloaderapi.h>
#include <wingdi.h>
#include <winuser.h>

#include <cstdint>
#include <vector>

namespace sonvexa::config {

namespace {

// Reads a bitmap as 32 bits per pixel, rows top-down; false when the read fails.
bool read_bitmap(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes GetDIBits write the top row first; a positive one would give the
    // image upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so 48 x 48 takes exactly 9216 bytes. The cast makes
    // the whole product a size_t.
    pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return false;
    int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                          DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // GetDIBits returns the number of rows it copied, so a partial read counts as a failure too.
    return lines == height;
}

}  // namespace

std::optional<webview::Image> load_default_window_icon() {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    if (width < 1)
        width = 32;
    if (height < 1)
        height = 32;

    auto icon =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResourceId),
                                      IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (icon == nullptr)
        return std::nullopt;
    // GetIconInfo creates new bitmaps that the caller owns. From here on every path must reach the
    // clean-up at the end, which is why later failures leave `result` empty instead of returning.
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) {
        DestroyIcon(icon);
        return std::nullopt;
    }

    std::optional<webview::Image> result;
    std::vector<std::uint8_t> pixels;
    // A monochrome icon has no colour bitmap: refused.
    if (info.hbmColor != nullptr && read_bitmap(info.hbmColor, width, height, pixels)) {
        bool any_alpha = false;
        // Alpha is the fourth byte of each pixel. One non-zero value is enough to keep the image's
        // own alpha and ignore the mask.
        for (std::size_t i = 3; i < pixels.size(); i += 4)
            any_alpha = any_alpha || pixels[i] != 0;
        bool ok = true;
        if (!any_alpha) {
            // No alpha at all: the transparency comes from the mask.
            std::vector<std::uint8_t> mask;
            ok = info.hbmMask != nullptr && read_bitmap(info.hbmMask, width, height, mask);
            // Read at 32 bits, a mask bit of 0 becomes a black pixel and 1 a white one, so the
            // first byte alone tells opaque (0) from transparent (0xFF).
            for (std::size_t i = 0; ok && i < pixels.size(); i += 4) {
                pixels[i + 3] = mask[i] == 0 ? 0xFF : 0x00;
            }
        }
        if (ok) {
            // Windows delivers blue, green, red, alpha; swapping bytes 0 and 2 turns {0x10, 0x20,
            // 0x30, 0x80} into {0x30, 0x20, 0x10, 0x80}.
            for (std::size_t i = 0; i < pixels.size(); i += 4)
                std::swap(pixels[i], pixels[i + 2]);
            result = webview::Image{std::move(pixels), static_cast<std::uint32_t>(width),
                                    static_cast<std::uint32_t>(height)};
        }
    }
    if (info.hbmColor != nullptr)
        DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr)
        DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    return result;
}

}  // namespace sonvexa::config
