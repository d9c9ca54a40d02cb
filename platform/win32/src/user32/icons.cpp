// Icons and bitmaps: LoadImageW of the module's icon groups, GetIconInfo, GetDIBits, DeleteObject,
// DestroyIcon, GetSystemMetrics and the screen's device context.
//
// An icon is its pixels (BGRA with alpha, or none for a monochrome icon) and its AND mask.
// GetIconInfo hands out new bitmaps holding copies; GetDIBits converts them to 32 bits per pixel: a
// colour bitmap gives its BGRA, a mask bitmap gives white (0x00FFFFFF) where the mask is set and
// black elsewhere.
#include <windows.h>

#include <wingdi.h>
#include <winuser.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <sim/faults.h>
#include <sim/leaks.h>

#include "user32/module_state.h"

namespace {

using sim::win32::module::IconImage;

struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_mask = false;
    std::vector<std::uint8_t>
        pixels;  // BGRA for colour; one byte per pixel (non-zero: set) for a mask
};

struct Objects {
    std::mutex mu;
    std::map<HICON, IconImage> icons;   // guarded by mu
    std::map<HBITMAP, Bitmap> bitmaps;  // guarded by mu
    std::uintptr_t next = 0x10000;      // guarded by mu
    long dcs = 0;                       // guarded by mu
};

Objects& objects() {
    static Objects o;
    return o;
}

const sim::win32::LeakCounter icon_counter{"icons",
                                           [] { return sim::win32::module::live_icons(); }};
const sim::win32::LeakCounter gdi_counter{"GDI objects",
                                          [] { return sim::win32::module::live_gdi_objects(); }};

template <class H>
H new_handle(Objects& o) {
    o.next += 0x10;
    return reinterpret_cast<H>(o.next);
}

// The mask of an image: given, or transparent where alpha is 0.
std::vector<std::uint8_t> mask_of(const IconImage& image) {
    if (!image.mask.empty())
        return image.mask;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(image.width) * image.height, 0);
    if (image.bgra) {
        for (std::size_t i = 0; i < mask.size(); ++i)
            mask[i] = (*image.bgra)[i * 4 + 3] == 0;
    }
    return mask;
}

// Nearest-neighbour scaling of one image to cx by cy.
IconImage scaled(const IconImage& from, int cx, int cy) {
    IconImage to;
    to.width = cx;
    to.height = cy;
    auto mask = mask_of(from);
    to.mask.resize(static_cast<std::size_t>(cx) * cy);
    if (from.bgra)
        to.bgra.emplace(static_cast<std::size_t>(cx) * cy * 4);
    for (int y = 0; y < cy; ++y) {
        for (int x = 0; x < cx; ++x) {
            std::size_t sx = static_cast<std::size_t>(x) * from.width / cx;
            std::size_t sy = static_cast<std::size_t>(y) * from.height / cy;
            std::size_t s = sy * from.width + sx, d = static_cast<std::size_t>(y) * cx + x;
            to.mask[d] = mask[s];
            if (from.bgra)
                std::memcpy(&(*to.bgra)[d * 4], &(*from.bgra)[s * 4], 4);
        }
    }
    return to;
}

// The image Windows would pick for cx: the exact size, else the smallest larger, else the largest.
const IconImage* pick(const std::vector<IconImage>& group, int cx) {
    const IconImage* best = nullptr;
    for (const auto& image : group) {
        if (static_cast<int>(image.width) == cx)
            return &image;
    }
    for (const auto& image : group) {
        if (static_cast<int>(image.width) > cx && (!best || image.width < best->width))
            best = &image;
    }
    if (best)
        return best;
    for (const auto& image : group) {
        if (!best || image.width > best->width)
            best = &image;
    }
    return best;
}

}  // namespace

namespace sim::win32::module {

long live_icons() {
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    return static_cast<long>(o.icons.size());
}

long live_gdi_objects() {
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    return static_cast<long>(o.bitmaps.size()) + o.dcs;
}

}  // namespace sim::win32::module

int WINAPI GetSystemMetrics(int nIndex) {
    sim::win32::record_call("GetSystemMetrics", std::to_string(nIndex));
    auto& s = sim::win32::module::internal::state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.metrics.find(nIndex);
    if (it != s.metrics.end())
        return it->second;
    if (nIndex == SM_CXICON || nIndex == SM_CYICON)
        return 32;
    return 0;
}

HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    if (HRESULT hr = sim::win32::injected_failure("LoadImageW"); FAILED(hr)) {
        SetLastError(hr & 0xFFFF);
        return nullptr;
    }
    if (hInst != sim::win32::module::internal::program_module() || type != IMAGE_ICON ||
        !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    auto group = sim::win32::module::icon_group(id);
    if (!group || group->empty()) {
        SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return nullptr;
    }
    if (cx <= 0)
        cx = GetSystemMetrics(SM_CXICON);
    if (cy <= 0)
        cy = GetSystemMetrics(SM_CYICON);
    IconImage icon = scaled(*pick(*group, cx), cx, cy);
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    auto handle = new_handle<HICON>(o);
    o.icons[handle] = std::move(icon);
    return handle;
}

BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
    if (HRESULT hr = sim::win32::injected_failure("GetIconInfo"); FAILED(hr) || !piconinfo) {
        SetLastError(FAILED(hr) ? hr & 0xFFFF : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    auto it = o.icons.find(hIcon);
    if (it == o.icons.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const IconImage& icon = it->second;
    *piconinfo = ICONINFO{TRUE, icon.width / 2, icon.height / 2, nullptr, nullptr};
    Bitmap mask{icon.width, icon.height, true, mask_of(icon)};
    if (!icon.bgra) {
        // Monochrome: the mask bitmap holds the AND mask over the XOR image, twice as high.
        mask.height *= 2;
        mask.pixels.resize(mask.pixels.size() * 2, 0);
    } else {
        auto color = new_handle<HBITMAP>(o);
        o.bitmaps[color] = Bitmap{icon.width, icon.height, false, *icon.bgra};
        piconinfo->hbmColor = color;
    }
    auto mask_handle = new_handle<HBITMAP>(o);
    o.bitmaps[mask_handle] = std::move(mask);
    piconinfo->hbmMask = mask_handle;
    return TRUE;
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    sim::win32::record_call("DestroyIcon");
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    if (!o.icons.erase(hIcon)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HDC WINAPI GetDC(HWND hWnd) {
    sim::win32::record_call("GetDC");
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    ++o.dcs;
    return reinterpret_cast<HDC>(static_cast<ULONG_PTR>(0xDC));
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    if (hDC == nullptr || o.dcs == 0)
        return 0;
    --o.dcs;
    return 1;
}

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                     LPBITMAPINFO lpbmi, UINT usage) {
    if (HRESULT hr = sim::win32::injected_failure("GetDIBits"); FAILED(hr))
        return 0;
    if (hdc == nullptr || lpbmi == nullptr || usage != DIB_RGB_COLORS)
        return 0;
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    auto it = o.bitmaps.find(hbm);
    if (it == o.bitmaps.end())
        return 0;
    const Bitmap& b = it->second;
    const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
        h.biWidth != static_cast<LONG>(b.width) ||
        std::abs(h.biHeight) != static_cast<LONG>(b.height)) {
        return 0;
    }
    if (lpvBits == nullptr)
        return static_cast<int>(b.height);
    const bool top_down = h.biHeight < 0;
    auto* out = static_cast<std::uint8_t*>(lpvBits);
    UINT copied = 0;
    for (UINT line = start; line < b.height && copied < cLines; ++line, ++copied) {
        // Scan line `line` counts from the top for a top-down request, from the bottom otherwise.
        std::uint32_t row = top_down ? line : b.height - 1 - line;
        for (std::uint32_t x = 0; x < b.width; ++x) {
            std::uint8_t* px = out + (static_cast<std::size_t>(copied) * b.width + x) * 4;
            std::size_t i = static_cast<std::size_t>(row) * b.width + x;
            if (b.is_mask) {
                std::uint8_t v = b.pixels[i] ? 0xFF : 0x00;
                px[0] = px[1] = px[2] = v;
                px[3] = 0;
            } else {
                std::memcpy(px, &b.pixels[i * 4], 4);
            }
        }
    }
    return static_cast<int>(copied);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    sim::win32::record_call("DeleteObject");
    auto& o = objects();
    std::lock_guard<std::mutex> lock(o.mu);
    return o.bitmaps.erase(static_cast<HBITMAP>(ho)) ? TRUE : FALSE;
}
