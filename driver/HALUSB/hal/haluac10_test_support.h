// haluac10_test_support.h - a small class 1.0 device for the HAL's tests: a USB-streaming input
// terminal, a feature unit and a speaker behind it, one render AudioStreaming interface, and
// optionally a status interrupt endpoint on the AudioControl interface. Tests mutate its bytes.
#pragma once

#include <sim/wdk/usb.h>

#include <cstdint>
#include <vector>

#include "haluac10.h"
#include "hal_test_support.h"
#include "usbdevice.h"

namespace haluac10_test {

namespace usb = sim::wdk::usb;

constexpr uint8_t kInterruptEndpoint = 0x81;
constexpr uint8_t kFeatureUnitId = 2;

// The parts of the configuration, in order; offsets into Bytes() follow from their sizes.
struct ClassOneDevice {
    std::vector<uint8_t> controlInterface = {9, 4, 0, 0, 0, 1, 1, 0, 0};
    std::vector<uint8_t> header = {9, 0x24, 1, 0x00, 0x01, 0, 0, 1, 1};
    std::vector<uint8_t> inputTerminal = {12, 0x24, 2, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0};
    std::vector<uint8_t> featureUnit = {10, 0x24, 6, kFeatureUnitId, 1, 1, 0x03, 0, 0, 0};
    std::vector<uint8_t> outputTerminal = {9, 0x24, 3, 3, 0x01, 0x03, 0, kFeatureUnitId, 0};
    // Set by WithInterruptEndpoint.
    std::vector<uint8_t> interruptEndpoint;
    std::vector<uint8_t> streamingIdle = {9, 4, 1, 0, 0, 1, 2, 0, 0};
    std::vector<uint8_t> streamingActive = {9, 4, 1, 1, 1, 1, 2, 0, 0};
    std::vector<uint8_t> general = {7, 0x24, 1, 1, 1, 0x01, 0x00};
    std::vector<uint8_t> format = {11, 0x24, 2, 1, 2, 2, 16, 1, 0x80, 0xBB, 0x00};
    std::vector<uint8_t> endpoint = {9, 5, 0x01, 0x09, 0xC0, 0x00, 1, 0, 0};
    std::vector<uint8_t> audioEndpoint = {7, 0x25, 1, 1, 0, 0, 0};

    ClassOneDevice& WithInterruptEndpoint(uint16_t maxPacket) {
        interruptEndpoint = {
            9, 5, kInterruptEndpoint, 0x03, uint8_t(maxPacket), uint8_t(maxPacket >> 8), 10, 0, 0};
        controlInterface[4] = 1;
        return *this;
    }

    std::vector<uint8_t> Configuration() const {
        std::vector<uint8_t> out = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
        for (const auto* part : {&controlInterface, &header, &inputTerminal, &featureUnit,
                                 &outputTerminal, &interruptEndpoint, &streamingIdle,
                                 &streamingActive, &general, &format, &endpoint, &audioEndpoint}) {
            out.insert(out.end(), part->begin(), part->end());
        }
        out[2] = uint8_t(out.size());
        out[3] = uint8_t(out.size() >> 8);
        return out;
    }

    usb::DeviceModel Model() const {
        usb::DeviceModel model;
        model.deviceDescriptor = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x34,
                                  0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0,  1};
        model.configurations = {Configuration()};
        return model;
    }
};

// A fixture's configuration with a status interrupt IN endpoint (address 0x81, wMaxPacketSize
// MaxPacket) added to its first AudioControl interface, whose bNumEndpoints becomes 1: the endpoint
// follows the interface's class-specific descriptors, as the class puts it.
inline std::vector<uint8_t> WithControlInterruptEndpoint(std::vector<uint8_t> config,
                                                         uint16_t maxPacket) {
    size_t control = 0;
    size_t at = 9;
    for (; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        if (control == 0 && config[at + 1] == 4 && config[at + 5] == 1 && config[at + 6] == 1) {
            control = at;
            config[at + 4] = 1;
        } else if (control != 0 && config[at + 1] != 0x24) {
            break;
        }
    }
    const std::vector<uint8_t> endpoint = {
        9, 5, kInterruptEndpoint, 0x03, uint8_t(maxPacket), uint8_t(maxPacket >> 8), 10, 0, 0};
    config.insert(config.begin() + std::ptrdiff_t(at), endpoint.begin(), endpoint.end());
    config[2] = uint8_t(config.size());
    config[3] = uint8_t(config.size() >> 8);
    return config;
}

// The class 1.0 HAL of a started device (borrowed), or NULL.
inline CHalUAC10* HalOf(PDEVICE_OBJECT pdo) {
    IUSBHal* hal = hal_test::UsbHalOf(pdo);
    return hal == NULL ? NULL : static_cast<CHalUAC10*>(static_cast<IUSBHalUAC10*>(hal));
}

}  // namespace haluac10_test
