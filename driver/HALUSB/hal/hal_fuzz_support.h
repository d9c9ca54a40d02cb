// hal_fuzz_support.h - the HAL fuzz targets' one run: the driver image loaded once, then a
// device whose configuration block is the fuzzer's input started behind a responder the target
// prepares, and removed. Nothing may read outside the block, hang or leak.
#pragma once

#include <sim/wdk/audio_function.h>
#include <sim/wdk/io.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/world.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "driverimage_test_support.h"
#include "identificationkey_test_support.h"

namespace hal_fuzz {

namespace usb = sim::wdk::usb;

inline PDRIVER_OBJECT TheDriver() {
    static PDRIVER_OBJECT driver = [] {
        sim::wdk::ResetWorld();
        g_AdapterFactories = {NULL, driver_image_test::NewTestTopologyMiniport,
                              driver_image_test::NewTestWaveRTMiniport};
        identification_test::InstallIdentificationKey();
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        PDRIVER_OBJECT loaded = sim::wdk::io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
        if (loaded == nullptr || !NT_SUCCESS(status)) {
            std::abort();
        }
        return loaded;
    }();
    return driver;
}

// One start and removal of a device with the configuration block Data.
inline int RunDeviceStart(const uint8_t* data, size_t size, void (*prepare)(usb::AudioFunction&)) {
    if (size < 9 || size > 0xFFFF || data[1] != 2) {
        return 0;
    }
    PDRIVER_OBJECT driver = TheDriver();
    usb::DeviceModel model;
    model.deviceDescriptor = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0,  1};
    model.configurations = {std::vector<uint8_t>(data, data + size)};
    PDEVICE_OBJECT pdo = usb::CreateDevicePdo(model);
    if (pdo == nullptr) {
        return 0;
    }
    auto responder = std::make_unique<usb::AudioFunction>(model);
    prepare(*responder);
    usb::SetControlHandler(pdo, responder->Handler());
    if (NT_SUCCESS(sim::wdk::io::AddDevice(driver, pdo))) {
        (void)sim::wdk::io::SendPnp(pdo, IRP_MN_START_DEVICE);
        (void)sim::wdk::io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    }
    sim::wdk::io::DeletePdo(pdo);
    return 0;
}

}  // namespace hal_fuzz
