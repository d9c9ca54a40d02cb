// driverimage.h - the driver image: its load entry puts every creator of the image into the
// driver's seams (the USB device object, the hardware-abstraction factory, each HAL class built so
// far, the Topology miniport and the WaveRT miniport) and then runs DriverEntry.
//
// PASSIVE_LEVEL, at driver load.
#pragma once

#include "adapter.h"

// Installs the image's creators; idempotent.
_IRQL_requires_(PASSIVE_LEVEL) VOID InstallDriverImageCreators();

// The image's entry point: InstallDriverImageCreators, then DriverEntry.
EXTERN_C DRIVER_INITIALIZE DriverImageEntry;
