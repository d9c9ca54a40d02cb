// halfactory.h - the hardware-abstraction factory: looks at the device's AudioControl interface,
// its product strings, its vendor and product ids and, for most chip families, the chip's answer
// to the identification exchange, and creates exactly one hardware-abstraction class for it.
//
// Threading: PASSIVE_LEVEL, once per device start. A probe-mutex reference is held for the whole
// call; the exchanges of four families run under the probe mutex, so they are strictly
// sequential across all devices of the driver.
#pragma once

#include "halclass.h"
#include "usbdevice.h"

constexpr UCHAR HAL_STRING_INDEX_CLASS2 = 0x32;  // class 2.0 chips; class 1.0 fallback
constexpr UCHAR HAL_STRING_INDEX_CLASS1 = 0x50;
constexpr ULONG HAL_STRING_BUFFER_BYTES = 104;
constexpr UCHAR AUDIO_INTERFACE_PROTOCOL_CLASS1 = 0x00;
constexpr UCHAR AUDIO_INTERFACE_PROTOCOL_CLASS2 = 0x20;

// The class the device's descriptors, strings and chip call for. Runs the identification
// exchanges and register checks; clears the device's selective-suspend permission for the family
// that needs it. *ControlInterface is the AudioControl interface number (0 when none is found).
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    ChooseHalClass(_In_ CUSBDevice* Device, _Out_ HAL_CLASS* Class, _Out_ PUCHAR ControlInterface);

// The factory as the device calls it (HAL_FACTORY::CreateHal): chooses the class and creates it
// aggregated under Outer; *HalUnknown is its non-delegating IUnknown with one reference.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    CreateHalForDevice(_In_ CUSBDevice* Device, _In_ PUNKNOWN Outer, _Out_ PUNKNOWN* HalUnknown,
                       _Out_ PUCHAR ControlInterfaceNumber);

// Puts CreateHalForDevice into the device's factory seam (g_HalFactory).
VOID InstallHalFactory();
