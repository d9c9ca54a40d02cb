// usbdevicetable.h - device-specific behaviour of the USB device object, keyed by vendor and
// product id: the ASIO sample type a device starts with and whether the maker's own devices
// write their manufacturer string. Configuration, kept out of the generic code.
#pragma once

#include "halusb.h"

constexpr USHORT USB_VENDOR_ID_MAKER = 0x2E47;

struct USB_DEVICE_TABLE_ROW {
    USHORT idVendor;
    USHORT idProduct;
    ULONG AsioSampleType;           // 0: none given; 17 or 27 otherwise
    BOOLEAN WriteManufacturerName;  // for the maker's own vendor id
};

// The row for the device, or NULL.
const USB_DEVICE_TABLE_ROW* FindUsbDeviceRow(_In_ USHORT idVendor, _In_ USHORT idProduct);

// Tests replace the rows; NULL restores the built-in table. The table is read at device start.
VOID SetUsbDeviceTableForTest(_In_reads_opt_(Count) const USB_DEVICE_TABLE_ROW* Rows,
                              _In_ ULONG Count);
