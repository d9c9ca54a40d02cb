// usbdevicetable.cpp - the device rows. The station (0x2E47, 0x0519) has none: it starts with
// sample type 16 and writes no manufacturer string.
#include "usbdevicetable.h"

namespace {

// No device needs a row yet; the terminating row keeps the array well-formed.
const USB_DEVICE_TABLE_ROW kBuiltInRows[] = {
    {0, 0, 0, FALSE},
};

const USB_DEVICE_TABLE_ROW* g_pRows = kBuiltInRows;
ULONG g_ulRowCount = 0;

}  // namespace

const USB_DEVICE_TABLE_ROW* FindUsbDeviceRow(USHORT idVendor, USHORT idProduct) {
    for (ULONG i = 0; i < g_ulRowCount; ++i) {
        if (g_pRows[i].idVendor == idVendor && g_pRows[i].idProduct == idProduct) {
            return &g_pRows[i];
        }
    }
    return NULL;
}

VOID SetUsbDeviceTableForTest(const USB_DEVICE_TABLE_ROW* Rows, ULONG Count) {
    g_pRows = Rows != NULL ? Rows : kBuiltInRows;
    g_ulRowCount = Rows != NULL ? Count : 0;
}
