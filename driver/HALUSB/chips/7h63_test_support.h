// 7h63_test_support.h - the 7H63 chip model the 7H63 tests start: the hand-made fixture
// (tools/usb_descriptors/fixtures/model_7h63.txt) with the chip's marker product string, its HID
// interface 3 and the two chip bytes, and a variant whose output terminal switches.
#pragma once

#include "chips_test_support.h"

namespace chips_test {

inline const std::u16string kMarker7H63 = std::u16string{0x000B, 0x0005, 0x0050} + u"7H63";

inline ChipModel Model7H63(uint8_t byteA = 0x10, uint8_t byteB = 0x01) {
    ChipModel m;
    m.name = "7h63";
    m.fixture = "model_7h63.txt";
    m.function = 0;
    m.product = 0x0763;
    m.string50 = kMarker7H63;
    m.firmware.hidInterface = 3;
    m.firmware.chipBytes = {{9, byteA}, {8, byteB}};
    return m;
}

// The model whose chip switches its output terminal (entity 3) between a speaker (current at
// start) and headphones, so that the terminal gets an endpoint-type selector.
inline ChipModel Model7H63WithSwitchableOutput() {
    ChipModel m = Model7H63();
    m.firmware.terminals[{0, 3}].types = {0x0301, 0x0302};
    return m;
}

}  // namespace chips_test
