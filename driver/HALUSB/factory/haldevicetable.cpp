// haldevicetable.cpp - the built-in rows of the hardware-abstraction device table.
#include "haldevicetable.h"

#include "usbdevicetable.h"

namespace {

// Maps a vendor and product id to a class by a linear search of the active rows, which are the
// built-in ones until a test swaps them.
const HAL_DEVICE_ROW kBuiltInRows[] = {
    {USB_VENDOR_ID_MAKER, 0x0519, HAL_CLASS_4410A},  // the docking station
};

const HAL_DEVICE_ROW* g_pRows = kBuiltInRows;
ULONG g_ulRowCount = sizeof(kBuiltInRows) / sizeof(kBuiltInRows[0]);

}  // namespace

HAL_CLASS FindHalDeviceRow(USHORT idVendor, USHORT idProduct) {
    // The first matching row wins, so a later duplicate has no effect.
    for (ULONG i = 0; i < g_ulRowCount; ++i) {
        if (g_pRows[i].idVendor == idVendor && g_pRows[i].idProduct == idProduct) {
            return g_pRows[i].Class;
        }
    }
    return HAL_CLASS_NONE;
}

VOID SetHalDeviceTableForTest(const HAL_DEVICE_ROW* Rows, ULONG Count) {
    if (Rows == NULL) {
        g_pRows = kBuiltInRows;
        g_ulRowCount = sizeof(kBuiltInRows) / sizeof(kBuiltInRows[0]);
    } else {
        // The rows are not copied; they must outlive their use here.
        g_pRows = Rows;
        g_ulRowCount = Count;
    }
}
