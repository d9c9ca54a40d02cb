// haluac20_test_support.h - the class 2.0 HAL's tests: a small class 2.0 device (a clock source,
// a USB-streaming input terminal, a feature unit and a speaker behind it, one render
// AudioStreaming interface and more on request, optionally a six-byte interrupt and a bulk IN
// endpoint on the AudioControl interface), the responder's answers for a known chip, and the HAL
// of a started device. Tests mutate the device's parts.
#pragma once

#include <sim/wdk/audio_function.h>
#include <sim/wdk/usb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chipidentify.h"
#include "haluac20.h"
#include "hal_test_support.h"
#include "usbdevice.h"

namespace haluac20_test {

namespace usb = sim::wdk::usb;

constexpr uint8_t kInterruptEndpoint = 0x81;
constexpr uint8_t kBulkEndpoint = 0x82;
constexpr uint8_t kClockId = 9;
constexpr uint8_t kInputTerminalId = 1;
constexpr uint8_t kFeatureUnitId = 2;
constexpr uint8_t kOutputTerminalId = 3;

// The responder answers string descriptor 0x32 with Name and the identification with Code.
inline void AnswerKnownChip(usb::AudioFunction& responder, const std::u16string& name,
                            uint8_t code) {
    responder.SetString(0x32, name);
    usb::ChipFirmware firmware;
    firmware.chipCode = code;
    responder.SetChip(std::make_shared<usb::ChipResponder>(firmware));
}
// A chip the class 2.0 table knows and tests (8T54: FeatureBits 0x3FE0EF, Flags 3).
inline void AnswerGenericChip(usb::AudioFunction& responder) {
    AnswerKnownChip(responder, u"8T54 USB Audio", CHIP_CODE_8T54);
}

// A six-byte class 2.0 interrupt message.
inline std::vector<uint8_t> InterruptMessage(uint8_t info, uint8_t attribute, uint8_t channel,
                                             uint8_t selector, uint8_t interfaceNumber,
                                             uint8_t entity) {
    return {info, attribute, channel, selector, interfaceNumber, entity};
}

struct ClassTwoDevice {
    std::vector<uint8_t> controlInterface = {9, 4, 0, 0, 0, 1, 1, 0x20, 0};
    std::vector<uint8_t> header = {9, 0x24, 1, 0x00, 0x02, 0x08, 0, 0, 0};
    std::vector<uint8_t> clockSource = {8, 0x24, 0x0A, kClockId, 0x03, 0x07, 0, 0};
    std::vector<uint8_t> inputTerminal = {
        17, 0x24, 2, kInputTerminalId, 0x01, 0x01, 0, kClockId, 2, 0x03, 0, 0, 0, 0, 0, 0, 0};
    // Mute and volume on the master channel, nothing on the two channels.
    std::vector<uint8_t> featureUnit = {
        18, 0x24, 6, kFeatureUnitId, kInputTerminalId, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> outputTerminal = {
        12, 0x24, 3, kOutputTerminalId, 0x01, 0x03, 0, kFeatureUnitId, kClockId, 0, 0, 0};
    std::vector<uint8_t> controlEndpoints;  // WithInterruptEndpoint, WithBulkEndpoint
    uint8_t interfaceCount = 2;
    std::vector<uint8_t> streamingIdle = {9, 4, 1, 0, 0, 1, 2, 0x20, 0};
    std::vector<uint8_t> streamingActive = {9, 4, 1, 1, 1, 1, 2, 0x20, 0};
    std::vector<uint8_t> general = {16, 0x24, 1, kInputTerminalId, 0, 1, 0x01, 0, 0, 0, 2, 0x03, 0,
                                    0,  0,    0};
    std::vector<uint8_t> format = {6, 0x24, 2, 1, 2, 16};
    std::vector<uint8_t> endpoint = {7, 5, 0x01, 0x09, 0xC0, 0x00, 1};
    std::vector<uint8_t> audioEndpoint = {8, 0x25, 1, 0, 0, 0, 0, 0};

    ClassTwoDevice& WithInterruptEndpoint(uint16_t maxPacket = 6) {
        std::vector<uint8_t> e = {
            7, 5, kInterruptEndpoint, 0x03, uint8_t(maxPacket), uint8_t(maxPacket >> 8), 8};
        controlEndpoints.insert(controlEndpoints.end(), e.begin(), e.end());
        ++controlInterface[4];
        return *this;
    }
    // Another render path, USB input terminal `input` -> feature unit input + 1 -> speaker
    // `input` + 2, all clocked by the clock source, streamed by interface `interfaceNumber`.
    ClassTwoDevice& WithRenderPath(uint8_t input, uint8_t interfaceNumber) {
        std::vector<uint8_t> terminal = inputTerminal;
        terminal[3] = input;
        std::vector<uint8_t> unit = featureUnit;
        unit[3] = uint8_t(input + 1);
        unit[4] = input;
        std::vector<uint8_t> speaker(outputTerminal.begin(), outputTerminal.begin() + 12);
        speaker[3] = uint8_t(input + 2);
        speaker[7] = uint8_t(input + 1);
        for (const auto* part : {&terminal, &unit, &speaker}) {
            outputTerminal.insert(outputTerminal.end(), part->begin(), part->end());
        }
        return WithRenderStreaming(input, interfaceNumber);
    }
    std::vector<uint8_t> extraStreaming;  // WithRenderPath, WithMixedSecondInput

    // Another render AudioStreaming interface like the first, linked to input terminal `input`.
    ClassTwoDevice& WithRenderStreaming(uint8_t input, uint8_t interfaceNumber) {
        std::vector<uint8_t> idle = streamingIdle;
        std::vector<uint8_t> active = streamingActive;
        idle[2] = active[2] = interfaceNumber;
        std::vector<uint8_t> link = general;
        link[3] = input;
        std::vector<uint8_t> data = endpoint;
        data[2] = uint8_t(0x01 + interfaceNumber);
        for (const auto* part : {&idle, &active, &link, &format, &data, &audioEndpoint}) {
            extraStreaming.insert(extraStreaming.end(), part->begin(), part->end());
        }
        ++interfaceCount;
        return *this;
    }

    // A second USB-streaming input terminal `input`, streamed by interface `interfaceNumber`,
    // mixed with the first one by mixer unit input + 1 in front of the feature unit: both render
    // streams play into the one speaker.
    ClassTwoDevice& WithMixedSecondInput(uint8_t input, uint8_t interfaceNumber) {
        std::vector<uint8_t> terminal = inputTerminal;
        terminal[3] = input;
        const uint8_t mixer = uint8_t(input + 1);
        std::vector<uint8_t> unit = {16, 0x24, 4, mixer, 2, kInputTerminalId, input, 2, 0x03, 0, 0,
                                     0,  0,    0, 0,     0};
        inputTerminal.insert(inputTerminal.end(), terminal.begin(), terminal.end());
        inputTerminal.insert(inputTerminal.end(), unit.begin(), unit.end());
        featureUnit[4] = mixer;
        return WithRenderStreaming(input, interfaceNumber);
    }

    // Alternate setting 2 of the streaming interface: 16-bit stereo PCM, whatever the tests do to
    // setting 1 (a render stream must keep a format for its WaveRT filter to start).
    ClassTwoDevice& WithPcmAlternate() {
        std::vector<uint8_t> alternate = {9, 4, 1, 2, 1, 1, 2, 0x20, 0};
        std::vector<uint8_t> pcm = {16, 0x24, 1, kInputTerminalId, 0, 1, 0x01, 0, 0, 0, 2, 0x03, 0,
                                    0,  0,    0};
        std::vector<uint8_t> pcmFormat = {6, 0x24, 2, 1, 2, 16};
        std::vector<uint8_t> data = {7, 5, 0x01, 0x09, 0xC0, 0x00, 1};
        std::vector<uint8_t> dataGeneral = {8, 0x25, 1, 0, 0, 0, 0, 0};
        for (const auto* part : {&alternate, &pcm, &pcmFormat, &data, &dataGeneral}) {
            pcmAlternate.insert(pcmAlternate.end(), part->begin(), part->end());
        }
        return *this;
    }
    std::vector<uint8_t> pcmAlternate;  // WithPcmAlternate

    ClassTwoDevice& WithBulkEndpoint() {
        std::vector<uint8_t> e = {7, 5, kBulkEndpoint, 0x02, 0x00, 0x02, 0};
        controlEndpoints.insert(controlEndpoints.end(), e.begin(), e.end());
        ++controlInterface[4];
        return *this;
    }

    std::vector<uint8_t> Configuration() const {
        std::vector<uint8_t> out = {9, 2, 0, 0, interfaceCount, 1, 0, 0x80, 50};
        size_t headerAt = out.size() + controlInterface.size();
        for (const auto* part : {&controlInterface, &header, &clockSource, &inputTerminal,
                                 &featureUnit, &outputTerminal}) {
            out.insert(out.end(), part->begin(), part->end());
        }
        size_t total = out.size() - headerAt;
        out[headerAt + 6] = uint8_t(total);
        out[headerAt + 7] = uint8_t(total >> 8);
        for (const auto* part :
             {&controlEndpoints, &streamingIdle, &streamingActive, &general, &format, &endpoint,
              &audioEndpoint, &pcmAlternate, &extraStreaming}) {
            out.insert(out.end(), part->begin(), part->end());
        }
        out[2] = uint8_t(out.size());
        out[3] = uint8_t(out.size() >> 8);
        return out;
    }

    usb::DeviceModel Model() const {
        usb::DeviceModel model;
        model.deviceDescriptor = {18,   1,    0x00, 0x02, 0xEF, 2, 1, 64, 0x34,
                                  0x12, 0x79, 0x56, 0x00, 0x01, 0, 0, 0,  1};
        model.configurations = {Configuration()};
        return model;
    }
};

// The class 2.0 HAL of a started device (borrowed), or NULL.
inline CHalUAC20* Hal20Of(PDEVICE_OBJECT pdo) {
    IUSBHal* hal = hal_test::UsbHalOf(pdo);
    return hal == NULL ? NULL : static_cast<CHalUAC20*>(static_cast<IUSBHalUAC20*>(hal));
}

}  // namespace haluac20_test
