// driverimage.cpp - the driver image's creators and its entry point.
#include "driverimage.h"

#include "halclass.h"
#include "halfactory.h"
#include "haluac10.h"
#include "haluac20.h"
#include "identificationkey.h"
#include "topologyminiport.h"
#include "usbdevice.h"
#include "wavertminiport.h"

#pragma code_seg("PAGE")
VOID InstallDriverImageCreators() {
    PAGED_CODE();
    InstallUsbDeviceFactory();
    InstallHalFactory();
    g_AdapterFactories.NewTopologyMiniport = NewTopologyMiniport;
    g_AdapterFactories.NewWaveRTMiniport = NewWaveRTMiniport;
    // Each hardware-abstraction class registers its creator here once it is built.
    RegisterHalCreator(HAL_CLASS_UAC10, NewHalUAC10);
    RegisterHalCreator(HAL_CLASS_UAC20, NewHalUAC20);
}

EXTERN_C NTSTATUS DriverImageEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName) {
    PAGED_CODE();
    InstallDriverImageCreators();
    // The chip identification key is a setting of the driver's own key.
    SetIdentificationKeyPath(RegistryPathName);
    return DriverEntry(DriverObject, RegistryPathName);
}
#pragma code_seg()
