// usbdi.h - the USB driver interface: URBs and their constants (usb.h).
#pragma once

#ifndef _WDMDDK_
#error "include <wdm.h> (or <ntddk.h>, <portcls.h>) before <usbdi.h>, as the WDK requires"
#endif

#include <usb.h>

// usbdi.h turns the transfer-direction flag of usb.h into a test of a TransferFlags value.
#undef USBD_TRANSFER_DIRECTION
#define USBD_TRANSFER_DIRECTION(x) ((x)&USBD_TRANSFER_DIRECTION_IN)
static_assert(USBD_TRANSFER_DIRECTION(USBD_SHORT_TRANSFER_OK | USBD_TRANSFER_DIRECTION_IN) ==
                  USBD_TRANSFER_DIRECTION_IN,
              "USBD_TRANSFER_DIRECTION reads the direction bit of a TransferFlags value");
