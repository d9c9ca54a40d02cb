// hidpi.h: the HID parser's view of a top-level collection, read from its preparsed data.
#ifndef PLATFORM_WIN32_INCLUDE_HIDPI_H_
#define PLATFORM_WIN32_INCLUDE_HIDPI_H_

#ifndef _WINDOWS_
#error "include <windows.h> before <hidpi.h>: on Windows it needs the types <windows.h> declares"
#endif

#include <winnt.h>

typedef USHORT USAGE, *PUSAGE;
typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef struct _HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;
static_assert(sizeof(HIDP_CAPS) == 64);

#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000L)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001L)

// The collection's usage page and usage and its report sizes.
NTSTATUS WINAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);

#endif  // PLATFORM_WIN32_INCLUDE_HIDPI_H_
