// chipdevicerows.h - the per-device rows of the chip classes that keep them (CHal7H92,
// CHal7V3P, CHal4N82 for its third chip code): by vendor and product id, the capability words
// the class sets in place of its own and, for CHal4N82, register bits to set during ProbHW.
// Configuration, kept out of the classes' code; the built-in table is empty (the rows known name
// other firms' devices). Tests replace the table.
#pragma once

#include <halclass.h>

constexpr ULONG CHIP_ROW_MAX_REGISTER_BITS = 4;

struct CHIP_REGISTER_BIT {
    UCHAR Value;  // 0 or 1
    UCHAR Bit;    // 0 .. 7
    USHORT Register;
};

struct CHIP_DEVICE_ROW {
    HAL_CLASS Class;
    USHORT idVendor;
    USHORT idProduct;
    ULONG FeatureBits;
    BOOLEAN SetFlags;  // the row gives the flags word too
    ULONG Flags;
    ULONG RegisterBitCount;
    CHIP_REGISTER_BIT RegisterBits[CHIP_ROW_MAX_REGISTER_BITS];
};

// The row of the class for the device, or NULL.
const CHIP_DEVICE_ROW* FindChipDeviceRow(_In_ HAL_CLASS Class, _In_ USHORT idVendor,
                                         _In_ USHORT idProduct);

// Tests replace the rows (the table keeps the pointer); NULL restores the built-in rows.
VOID SetChipDeviceRowsForTest(_In_reads_opt_(Count) const CHIP_DEVICE_ROW* Rows, _In_ ULONG Count);
