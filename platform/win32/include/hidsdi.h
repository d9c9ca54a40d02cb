// hidsdi.h: the HID class driver's calls on an opened HID device interface (hid.dll).
//
// The handle comes from CreateFileW on the interface's path (an access of 0 is enough for these
// queries). The functions return FALSE with the last error set on failure. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_HIDSDI_H_
#define PLATFORM_WIN32_INCLUDE_HIDSDI_H_

#ifndef _WINDOWS_
#error "include <windows.h> before <hidsdi.h>: on Windows it needs the types <windows.h> declares"
#endif

#include <guiddef.h>
#include <hidpi.h>
#include <winnt.h>

typedef struct _HIDD_ATTRIBUTES {
    ULONG Size;  // set to sizeof(HIDD_ATTRIBUTES) by the caller
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;  // the device's release number
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;
static_assert(sizeof(HIDD_ATTRIBUTES) == 12);

// The HID device interface class, {4D1E55B2-F16F-11CF-88CB-001111000030}.
void WINAPI HidD_GetHidGuid(LPGUID HidGuid);
BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
// *PreparsedData is owned by the caller and freed with HidD_FreePreparsedData.
BOOLEAN WINAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
BOOLEAN WINAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);

#endif  // PLATFORM_WIN32_INCLUDE_HIDSDI_H_
