// winuser.h: the user32 calls of this layer: system metrics, icons and the screen's device context.
// Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_WINUSER_H_
#define PLATFORM_WIN32_INCLUDE_WINUSER_H_

#ifndef _WINDOWS_
#error "include <windows.h> before <winuser.h>: on Windows it needs the types <windows.h> declares"
#endif

#include <wingdi.h>
#include <winnt.h>

typedef struct HICON__* HICON;
typedef struct HWND__* HWND;

#define SM_CXICON 11
#define SM_CYICON 12

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

#define LR_DEFAULTCOLOR 0x00000000
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

typedef struct _ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;   // the AND mask; for a monochrome icon the mask and the image, twice as high
    HBITMAP hbmColor;  // NULL for a monochrome icon
} ICONINFO, *PICONINFO;
static_assert(sizeof(ICONINFO) == 32);

int WINAPI GetSystemMetrics(int nIndex);

// Loads an image resource of the module; for IMAGE_ICON the icon group's image closest to cx by cy,
// scaled to that size. The icon is freed with DestroyIcon. NULL with the last error on failure.
HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);

// Fills *piconinfo with new bitmaps that the caller frees with DeleteObject.
BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo);
BOOL WINAPI DestroyIcon(HICON hIcon);

// The screen's device context for hWnd == NULL; released with ReleaseDC.
HDC WINAPI GetDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);

#endif  // PLATFORM_WIN32_INCLUDE_WINUSER_H_
