// ksmedia.h - the kernel-streaming media definitions that the driver uses: the audio data-format
// subtypes (the wave format tags as GUIDs).
#pragma once

#include <mmreg.h>

// {00000001-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00,
            0x38, 0x9B, 0x71);
// {00000003-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA,
            0x00, 0x38, 0x9B, 0x71);

// A device's component identity (KSPROPERTY_GENERAL_COMPONENTID), 72 bytes.
typedef struct {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
} KSCOMPONENTID, *PKSCOMPONENTID;
static_assert(sizeof(KSCOMPONENTID) == 72, "KSCOMPONENTID is 72 bytes");

// {8F1275F0-26E9-4264-BA4D-39FFF01D94AA}
DEFINE_GUID(KSCOMPONENTID_USBAUDIO, 0x8F1275F0, 0x26E9, 0x4264, 0xBA, 0x4D, 0x39, 0xFF, 0xF0, 0x1D,
            0x94, 0xAA);

// The manufacturer and product GUIDs of a USB audio device, from its vendor and product ids.
#define INIT_USBAUDIO_GUID_TAIL(guid) \
    do {                              \
        (guid)->Data4[0] = 0xA7;      \
        (guid)->Data4[1] = 0x2F;      \
        (guid)->Data4[2] = 0xA5;      \
        (guid)->Data4[3] = 0xBF;      \
        (guid)->Data4[4] = 0x64;      \
        (guid)->Data4[5] = 0xC8;      \
        (guid)->Data4[6] = 0x6E;      \
        (guid)->Data4[7] = 0xBA;      \
    } while (0)
#define INIT_USBAUDIO_MID(guid, id)                \
    do {                                           \
        (guid)->Data1 = 0x4E1CECD2 + (USHORT)(id); \
        (guid)->Data2 = 0x1679;                    \
        (guid)->Data3 = 0x463B;                    \
        INIT_USBAUDIO_GUID_TAIL(guid);             \
    } while (0)
#define INIT_USBAUDIO_PID(guid, id)                \
    do {                                           \
        (guid)->Data1 = 0xABCC5A5E + (USHORT)(id); \
        (guid)->Data2 = 0xC263;                    \
        (guid)->Data3 = 0x463B;                    \
        INIT_USBAUDIO_GUID_TAIL(guid);             \
    } while (0)
