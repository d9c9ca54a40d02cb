// chipdevicerows.cpp - the built-in chip device rows (none) and the lookup.
#include "chipdevicerows.h"

namespace {

const CHIP_DEVICE_ROW* g_pRows = NULL;
ULONG g_ulRowCount = 0;

}  // namespace

// The first matching row wins. The pointer returned goes straight into the current table, so it
// lives only as long as that table.
const CHIP_DEVICE_ROW* FindChipDeviceRow(HAL_CLASS Class, USHORT idVendor, USHORT idProduct) {
    for (ULONG i = 0; i < g_ulRowCount; ++i) {
        const CHIP_DEVICE_ROW& row = g_pRows[i];
        if (row.Class == Class && row.idVendor == idVendor && row.idProduct == idProduct) {
            return &row;
        }
    }
    return NULL;
}

VOID SetChipDeviceRowsForTest(const CHIP_DEVICE_ROW* Rows, ULONG Count) {
    g_pRows = Rows;
    // A count of 0 keeps the lookup from touching a NULL table.
    g_ulRowCount = Rows != NULL ? Count : 0;
}
