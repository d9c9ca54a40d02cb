// 7h63devicerows.h - the per-device rows of CHal7H63: by vendor and product id, the options, the
// feature word and the register 1 default a device gets in place of the class's own, whether it
// polls its jack, the class of its recording feature units, and whether the default rule (chip
// bytes 0x9F and 3: no 8-channel output) applies to it. Configuration, kept out of the class's
// code; the built-in table is empty (the rows known name other firms' devices). Tests replace the
// table.
#pragma once

#include "7h63configdescriptor.h"

// The class of the recording feature units 2, 8 and 15 (by default C7H63ScaledFeatureUnit2).
enum class C7H63RecordingUnit : UCHAR { Scaled2, Scaled3WithSwitch, Scaled4SoftMute };

struct C7H63_DEVICE_ROW {
    USHORT idVendor;
    USHORT idProduct;
    BOOLEAN SetOptions;
    C7H63_OPTIONS Options;
    BOOLEAN SetFeatureBits;
    ULONG FeatureBits;
    BOOLEAN SetRegister1;
    USHORT Register1;
    BOOLEAN JackPolling;
    BOOLEAN ApplyDefaultRule;
    BOOLEAN NoChannelSwap;
    C7H63RecordingUnit RecordingUnits;
};

// The row for the device, or NULL.
const C7H63_DEVICE_ROW* Find7H63DeviceRow(_In_ USHORT idVendor, _In_ USHORT idProduct);

// Tests replace the rows (the table keeps the pointer); NULL restores the built-in rows.
VOID Set7H63DeviceRowsForTest(_In_reads_opt_(Count) const C7H63_DEVICE_ROW* Rows, _In_ ULONG Count);
