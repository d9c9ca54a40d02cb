// usbdi.h - the USB driver interface: URBs and their constants (usb.h).
#pragma once

#include <usb.h>
