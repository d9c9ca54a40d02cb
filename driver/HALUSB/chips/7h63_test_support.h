// 7h63_test_support.h - the 7H63 model (the chip's fixed descriptor, its marker string, chip
// bytes A and B, the HID interface) and a fixture that starts it through the driver image while
// the clock steps through the restore's 1 ms pulse, with the device rows, settings and power
// changes the 7H63 tests use.
#pragma once

#include <settings.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/hooks.h>

#include <atomic>
#include <thread>

#include "7h63devicerows.h"
#include "7h63hal.h"
#include "chips_test_support.h"

namespace chips_test {

namespace usb = sim::wdk::usb;

inline const std::u16string k7H63Marker = std::u16string{0x000B, 0x0005, 0x0050} + u"7H63";

inline ChipModel Model7H63(uint8_t byteA = 0x10, uint8_t byteB = 0x01) {
    ChipModel m;
    m.name = "7h63";
    m.fixture = "model_7h63.txt";
    m.function = 0;
    m.product = 0x0763;
    m.string50 = k7H63Marker;
    m.firmware.hidInterface = 3;
    m.firmware.chipBytes = {{9, byteA}, {8, byteB}};
    return m;
}

// The register writes the chip received, as (index, value).
inline std::vector<std::pair<uint8_t, uint16_t>> Hid7H63Writes(const usb::ChipResponder& chip) {
    std::vector<std::pair<uint8_t, uint16_t>> out;
    for (const usb::ChipRegisterWrite& w : chip.HidRegisterWrites()) {
        out.emplace_back(w.index, w.value);
    }
    return out;
}

class Hal7H63Fixture : public chips_test::ChipStartTest {
  protected:
    void TearDown() override {
        ChipStartTest::TearDown();
        Set7H63DeviceRowsForTest(NULL, 0);
    }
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
    NTSTATUS Start7H63(const ChipModel& chip) {
        return AdvancingDelays([&] { return StartChip(chip); });
    }
    void SetPower(CHal7H63* hal, DEVICE_POWER_STATE state) {
        AdvancingDelays([&] {
            POWER_STATE power;
            power.DeviceState = state;
            hal->PowerChangeState(power);
            return 0;
        });
    }
    CHal7H63* Hal7H63() const { return static_cast<CHal7H63*>(static_cast<CChipHal10*>(Hal())); }
    NTSTATUS StartWithSettings(const ChipModel& chip,
                               const std::vector<std::pair<std::u16string, ULONG>>& values) {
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
    void Rows(std::vector<C7H63_DEVICE_ROW> rows) {
        m_7h63Rows = std::move(rows);
        Set7H63DeviceRowsForTest(m_7h63Rows.data(), ULONG(m_7h63Rows.size()));
    }
    C7H63_DEVICE_ROW PollingRow() const {
        C7H63_DEVICE_ROW row = {};
        row.idVendor = kMaker;
        row.idProduct = 0x0763;
        row.JackPolling = TRUE;
        return row;
    }

    std::vector<C7H63_DEVICE_ROW> m_7h63Rows;
};

}  // namespace chips_test
