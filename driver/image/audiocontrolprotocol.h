// audiocontrolprotocol.h - which class version a function of a plugged device speaks, for tests
// and tools that start functions through the driver image: the bInterfaceProtocol of its first
// AudioControl interface.
#pragma once

#include <sim/wdk/usb.h>

#include <cstdint>
#include <vector>

namespace driver_image_test {

// The bInterfaceProtocol of the function's AudioControl interface (0 class 1.0, 0x20 class 2.0),
// or -1 when the function has none.
inline int AudioControlProtocol(const std::vector<uint8_t>& configuration,
                                const sim::wdk::usb::Function& function) {
    std::vector<uint8_t> block = sim::wdk::usb::FunctionConfiguration(configuration, function);
    for (size_t at = 9; at + 9 <= block.size() && block[at] >= 2; at += block[at]) {
        if (block[at + 1] == 4 && block[at + 5] == 1 && block[at + 6] == 1) {
            return block[at + 7];
        }
    }
    return -1;
}

}  // namespace driver_image_test
