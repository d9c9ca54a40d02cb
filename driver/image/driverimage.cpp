// driverimage.cpp - the driver image's creators and its entry point.
#include "driverimage.h"

#include "halclass.h"
#include "halfactory.h"
#include "topologyminiport.h"
#include "usbdevice.h"

#pragma code_seg("PAGE")
VOID InstallDriverImageCreators() {
    PAGED_CODE();
    InstallUsbDeviceFactory();
    InstallHalFactory();
    g_AdapterFactories.NewTopologyMiniport = NewTopologyMiniport;
    // Each hardware-abstraction class registers its creator here once it is built.
}

EXTERN_C NTSTATUS DriverImageEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName) {
    PAGED_CODE();
    InstallDriverImageCreators();
    return DriverEntry(DriverObject, RegistryPathName);
}
#pragma code_seg()
