// driverimage.h - the driver image: its load entry puts every creator of the image into the
// driver's seams (the USB device object, the hardware-abstraction factory, each HAL class built so
// far and the Topology miniport) and then runs DriverEntry.
//
// The WaveRT miniport creator joins the image when that miniport exists; until then its seam
// (g_AdapterFactories.NewWaveRTMiniport) stays as it is, for tests to fill. PASSIVE_LEVEL, at
// driver load.
#pragma once

#include "adapter.h"

// Installs the image's creators; idempotent.
_IRQL_requires_(PASSIVE_LEVEL) VOID InstallDriverImageCreators();

// The image's entry point: InstallDriverImageCreators, then DriverEntry.
EXTERN_C DRIVER_INITIALIZE DriverImageEntry;
