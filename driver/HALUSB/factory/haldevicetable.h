// haldevicetable.h - the rows, keyed by vendor and product id, that pick a hardware-abstraction
// class or variant for a device. Each point of the factory's choice accepts only the classes
// that belong there (a row naming another class has no effect at that point). Configuration,
// kept out of the factory's code.
#pragma once

#include "halclass.h"

struct HAL_DEVICE_ROW {
    USHORT idVendor;
    USHORT idProduct;
    HAL_CLASS Class;
};

// The class the device's row names, or HAL_CLASS_NONE.
HAL_CLASS FindHalDeviceRow(_In_ USHORT idVendor, _In_ USHORT idProduct);

// Tests replace the rows (the table keeps the pointer); NULL restores the built-in rows.
VOID SetHalDeviceTableForTest(_In_reads_opt_(Count) const HAL_DEVICE_ROW* Rows, _In_ ULONG Count);
