// 7h63_test_support.h - the 7H63 model and a fixture that starts it through the driver image,
// moving the virtual clock on through the restore's 1 ms pulse.
#pragma once

#include <settings.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/hooks.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "7h63hal.h"
#include "chips_test_support.h"

namespace chips_7h63_test {

namespace usb = sim::wdk::usb;

// The marker product string the factory knows the family by.
inline const std::u16string& Marker7H63() {
    static const std::u16string marker = std::u16string{0x000B, 0x0005, 0x0050} + u"7H63";
    return marker;
}

inline chips_test::ChipModel Model7H63(uint8_t byteA = 0x10, uint8_t byteB = 0x01) {
    chips_test::ChipModel m;
    m.name = "7h63";
    m.fixture = "model_7h63.txt";
    m.function = 0;
    m.product = 0x0763;
    m.string50 = Marker7H63();
    m.firmware.hidInterface = 3;
    m.firmware.chipBytes = {{9, byteA}, {8, byteB}};
    return m;
}

// One HID SET_REPORT the chip received: its four data bytes (tag 0x20, value low and high,
// register).
inline std::vector<std::vector<uint8_t>> HidReports(const usb::AudioFunction& responder) {
    std::vector<std::vector<uint8_t>> out;
    for (const usb::ControlRequest& r : responder.Sets()) {
        if (r.bmRequestType == 0x21 && r.bRequest == 0x09 && r.wValue == 0x0200 && r.wIndex == 3) {
            out.push_back(r.data);
        }
    }
    return out;
}

class Chip7H63Test : public chips_test::ChipStartTest {
  protected:
    // Runs Step on a thread of its own; once it waits in a delay (the restore's 1 ms pulse) this
    // thread moves the clock on in 1 ms steps until the step is done. Time stands still otherwise.
    template <class Step>
    auto AdvancingDelays(Step step) {
        std::atomic<bool> done{false};
        std::atomic<bool> delaying{false};
        sim::wdk::SetCallHook("KeDelayExecutionThread", [&] { delaying = true; });
        decltype(step()) result{};
        std::thread runner([&] {
            result = step();
            done = true;
        });
        while (!done) {
            if (delaying) {
                sim::wdk::AdvanceTimeMs(1);
            }
            std::this_thread::yield();
        }
        runner.join();
        sim::wdk::ClearCallHook("KeDelayExecutionThread");
        return result;
    }
    NTSTATUS Start7H63(const chips_test::ChipModel& chip = Model7H63()) {
        return AdvancingDelays([&] { return StartChip(chip); });
    }
    // Starts once to write the settings, then again with them in place.
    NTSTATUS StartWithSettings(const std::vector<std::pair<std::u16string, ULONG>>& values,
                               const chips_test::ChipModel& chip = Model7H63()) {
        NTSTATUS status = Start7H63(chip);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        for (auto [name, value] : values) {
            SettingsValue(Hal()->GetDeviceObject(), SETTINGS_WRITE, &value, sizeof(value),
                          reinterpret_cast<PCWSTR>(name.c_str()));
        }
        return Start7H63(chip);
    }
    CHal7H63* Hal7H63() const { return static_cast<CHal7H63*>(static_cast<CChipHal10*>(Hal())); }
    // The unit with entity Id as the parse made it (borrowed), or nullptr.
    PCUSBUAUNIT Unit(ULONG id) const {
        PCUSBUAUNIT unit = NULL;
        return Hal() != nullptr && NT_SUCCESS(Hal()->FindUnit(id, &unit)) ? unit : nullptr;
    }
    ULONG ReadSavedValue(const char16_t* name) const {
        ULONG value = 0;
        SettingsValue(Hal()->GetDeviceObject(), SETTINGS_READ, &value, sizeof(value),
                      reinterpret_cast<PCWSTR>(name));
        return value;
    }
};

}  // namespace chips_7h63_test
