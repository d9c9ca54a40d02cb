// 7h63devicerows.cpp - the 7H63 device rows (none built in).
#include "7h63devicerows.h"

namespace {

const C7H63_DEVICE_ROW* g_Rows = NULL;
ULONG g_RowCount = 0;

}  // namespace

const C7H63_DEVICE_ROW* Find7H63DeviceRow(USHORT idVendor, USHORT idProduct) {
    // The first match wins, so a later row with the same ids is never reached. With no rows the
    // loop does not touch the null pointer.
    for (ULONG i = 0; i < g_RowCount; ++i) {
        if (g_Rows[i].idVendor == idVendor && g_Rows[i].idProduct == idProduct) {
            return &g_Rows[i];
        }
    }
    return NULL;
}

VOID Set7H63DeviceRowsForTest(const C7H63_DEVICE_ROW* Rows, ULONG Count) {
    g_Rows = Rows;
    g_RowCount = Rows != NULL ? Count : 0;
}
