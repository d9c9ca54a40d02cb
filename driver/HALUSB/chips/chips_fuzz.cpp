// chips_fuzz.cpp - fuzz target over a whole device start on every chip class's parsers: the input
// is the configuration block the device sends, and its last byte also picks a chip identity
// (product strings, chip firmware code, device-table row). The factory picks the chip class, whose
// ProbHW runs its unit, terminal and stream parsers; then Start and removal. Nothing may read
// outside the block, hang or leak.
//
// The 7H63 rebuild of the configuration descriptor runs over the same block first, stored as the
// USB device object keeps it (wTotalLength no longer than the block), its options from the last
// byte.
//
// Input: the configuration block (seeds: the fixtures' configurations).
#include <sim/wdk/audio_chips.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/audio_function.h>
#include <sim/wdk/io.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/world.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "7h63configdescriptor.h"
#include "chipidentify.h"
#include "driverimage_test_support.h"
#include "haldevicetable.h"
#include "identificationkey_test_support.h"

namespace {

namespace usb = sim::wdk::usb;

struct Identity {
    const char16_t* string50;  // NULL: the string stalls
    const char16_t* string32;
    std::optional<uint8_t> code;
    uint16_t product;
    HAL_CLASS row;
};

// The 7H63 chip's non-text product marker.
const char16_t kMarker7H63[] = {0x000B, 0x0005, 0x0050, u'X', 0};

const Identity kIdentities[] = {
    {kMarker7H63, NULL, std::nullopt, 0x0763, HAL_CLASS_NONE},
    {u"7H61 X", NULL, std::nullopt, 0x7061, HAL_CLASS_NONE},
    {u"7H92 X", NULL, std::nullopt, 0x7092, HAL_CLASS_NONE},
    {u"QVJ762F X", NULL, std::nullopt, 0x7003, HAL_CLASS_NONE},
    {u"QVJ746 X", NULL, std::nullopt, 0x7046, HAL_CLASS_NONE},
    {u"QVJ768 X", NULL, CHIP_CODE_4N82, 0x4082, HAL_CLASS_NONE},
    {u"QVJ753 X", NULL, CHIP_CODE_4N82_SETUP, 0x4053, HAL_CLASS_NONE},
    {u"QVJ856 X", NULL, CHIP_CODE_4N16, 0x4016, HAL_CLASS_NONE},
    {NULL, NULL, CHIP_CODE_16K9, 0x1609, HAL_CLASS_NONE},
    {NULL, NULL, CHIP_CODE_16K9, 0x160A, HAL_CLASS_16K9A},
    {NULL, NULL, CHIP_CODE_16K9, 0x160B, HAL_CLASS_16K9B},
    {u"QVJ705 X", NULL, CHIP_CODE_4Y17, 0x4017, HAL_CLASS_NONE},
    {u"QVJ709 X", NULL, CHIP_CODE_4410, 0x0600, HAL_CLASS_NONE},
    {u"QVJ709 X", NULL, CHIP_CODE_4410, 0x0519, HAL_CLASS_4410A},
    {u"QVJ709 X", NULL, CHIP_CODE_4410, 0x0601, HAL_CLASS_4410B},
    {u"QV4410 X", NULL, CHIP_CODE_4410C, 0x0602, HAL_CLASS_NONE},
    {u"QVJ729 X", NULL, std::nullopt, 0x1603, HAL_CLASS_16K3},
    {u"X", NULL, std::nullopt, 0x1613, HAL_CLASS_16K3A},
    {NULL, u"8R27K9 X", CHIP_CODE_8R27K9, 0x8027, HAL_CLASS_NONE},
    {NULL, u"8R27K9 X", CHIP_CODE_8R27K9, 0x8028, HAL_CLASS_8R27A},
};
constexpr size_t kIdentityCount = sizeof(kIdentities) / sizeof(kIdentities[0]);

PDRIVER_OBJECT TheDriver() {
    static PDRIVER_OBJECT driver = [] {
        sim::wdk::ResetWorld();
        // The 7H63 restore waits 1 ms in its start; nothing here moves a virtual clock.
        sim::wdk::UseRealClock();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > 0xFFFF || data[1] != 2) {
        return 0;
    }
    PDRIVER_OBJECT driver = TheDriver();
    {
        std::vector<uint8_t> stored(data, data + size);
        const size_t total = std::min<size_t>(size, size_t(stored[2] | stored[3] << 8));
        stored[2] = uint8_t(total);
        stored[3] = uint8_t(total >> 8);
        stored.resize(std::max<size_t>(total, 9));
        C7H63_OPTIONS options = Default7H63Options();
        const uint8_t pick = data[size - 1];
        options.DisableMicInTerminal = pick & 1;
        options.DisableLineInAAUnit = pick & 2;
        options.DisableStereoMixRecUnit = pick & 4;
        options.Disable8ChOutSupported = pick & 8;
        options.DisableSpdifInTerminal = pick & 16;
        (void)Rebuild7H63ConfigDescriptor(
            reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(stored.data()), &options);
    }
    const Identity& identity = kIdentities[data[size - 1] % kIdentityCount];
    static HAL_DEVICE_ROW row;
    row = {0x2E47, identity.product, identity.row};
    SetHalDeviceTableForTest(identity.row != HAL_CLASS_NONE ? &row : NULL, 1);
    usb::DeviceModel model;
    model.deviceDescriptor = {18,
                              1,
                              0x00,
                              0x02,
                              0,
                              0,
                              0,
                              64,
                              0x47,
                              0x2E,
                              uint8_t(identity.product),
                              uint8_t(identity.product >> 8),
                              0x00,
                              0x01,
                              0,
                              0,
                              0,
                              1};
    model.configurations = {std::vector<uint8_t>(data, data + size)};
    PDEVICE_OBJECT pdo = usb::CreateDevicePdo(model);
    if (pdo == nullptr) {
        return 0;
    }
    auto responder = std::make_unique<usb::AudioFunction>(model);
    usb::ChipFirmware firmware;
    firmware.chipCode = identity.code;
    firmware.registerBytes = {{0x20, 0x00}, {0x1A, 0x48}};  // both register checks pass
    firmware.chipBytes = {{9, 0x9F}, {8, 0x03}};            // the 7H63 chip bytes
    firmware.hidInterface = 3;
    responder->SetChip(std::make_shared<usb::ChipResponder>(firmware));
    for (uint8_t index : {uint8_t(0x50), uint8_t(0x32)}) {
        const char16_t* text = index == 0x50 ? identity.string50 : identity.string32;
        if (text != NULL) {
            responder->SetString(index, text);
        } else {
            responder->Script({0x80, 6, uint16_t(0x0300 | index), {}}, usb::AnswerStall());
        }
    }
    usb::SetControlHandler(pdo, responder->Handler());
    if (NT_SUCCESS(sim::wdk::io::AddDevice(driver, pdo))) {
        (void)sim::wdk::io::SendPnp(pdo, IRP_MN_START_DEVICE);
        (void)sim::wdk::io::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    }
    sim::wdk::io::DeletePdo(pdo);
    SetHalDeviceTableForTest(NULL, 0);
    return 0;
}
