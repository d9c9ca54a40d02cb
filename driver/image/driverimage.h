// driverimage.h - the driver image: its load entry puts every creator of the image into the
// driver's seams (the USB device object, the hardware-abstraction factory and each HAL class
// built so far) and then runs DriverEntry.
//
// The Topology and WaveRT miniport creators join the image when those miniports exist; until
// then their seams (g_AdapterFactories.NewTopologyMiniport, .NewWaveRTMiniport) stay as they are,
// for tests to fill. PASSIVE_LEVEL, at driver load.
#pragma once

#include "adapter.h"

// Installs the image's creators; idempotent.
_IRQL_requires_(PASSIVE_LEVEL) VOID InstallDriverImageCreators();

// The image's entry point: InstallDriverImageCreators, then DriverEntry.
EXTERN_C DRIVER_INITIALIZE DriverImageEntry;
