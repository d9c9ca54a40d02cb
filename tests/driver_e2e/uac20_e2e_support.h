// uac20_e2e_support.h - what the class 2.0 end-to-end tests share: the answers of a chip the
// class 2.0 HAL identifies (string 0x32 and the identification exchange), and the clock
// source's sampling-frequency SET_CUR as the responder recorded it.
#pragma once

#include <sim/wdk/audio_function.h>
#include <sim/wdk/audio_chips.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "chipidentify.h"

namespace driver_e2e {

// The chip the class 2.0 HAL identifies by string 0x32, and the chip's answer to its code.
inline void AnswerAsKnownChip(sim::wdk::usb::AudioFunction& responder) {
    responder.SetString(0x32, u"8T54 USB Audio");
    sim::wdk::usb::ChipFirmware firmware;
    firmware.chipCode = CHIP_CODE_8T54;
    responder.SetChip(std::make_shared<sim::wdk::usb::ChipResponder>(firmware));
}

// The class 2.0 sampling-frequency SET_CUR (4 bytes) to clock source `clockId`.
inline bool SentClockRate(const std::vector<sim::wdk::usb::ControlRequest>& sets, uint8_t clockId,
                          uint32_t rate) {
    const std::vector<uint8_t> value = {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16),
                                        uint8_t(rate >> 24)};
    for (const sim::wdk::usb::ControlRequest& r : sets) {
        if (r.bmRequestType == 0x21 && r.bRequest == 0x01 && r.wValue == 0x0100 &&
            (r.wIndex >> 8) == clockId && r.data == value) {
            return true;
        }
    }
    return false;
}

}  // namespace driver_e2e
