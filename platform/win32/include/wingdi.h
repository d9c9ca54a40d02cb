// wingdi.h: the bitmap calls of this layer: reading a bitmap's pixels and freeing GDI objects.
// Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_WINGDI_H_
#define PLATFORM_WIN32_INCLUDE_WINGDI_H_

#ifndef _WINDOWS_
#error "include <windows.h> before <wingdi.h>: on Windows it needs the types <windows.h> declares"
#endif

#include <winnt.h>

typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;

#define BI_RGB 0L
#define DIB_RGB_COLORS 0

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;
static_assert(sizeof(BITMAPINFO) == 44);

// Copies `cLines` rows from `uStartScan` of the bitmap into `lpvBits` in the format `lpbmi` asks
// for; this layer converts to 32 bits per pixel, BI_RGB, only. Returns the rows copied, 0 on
// failure.
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                     LPBITMAPINFO lpbmi, UINT usage);

// Frees a bitmap made by GetIconInfo. FALSE for an unknown object.
BOOL WINAPI DeleteObject(HGDIOBJ ho);

#endif  // PLATFORM_WIN32_INCLUDE_WINGDI_H_
