// chips_models_test_support.h - one device model for each chip class the factory creates (all
// but the 7H63's): the golden dumps' models, which the render test plays through as well.
#pragma once

#include <chipidentify.h>

#include "chips_test_support.h"

namespace chips_test {

// Builds the list of chip devices that the golden and render tests walk, one start per entry.
// Headset, Station and Interface8R27 fill an entry from a shared fixture, and the blocks here add
// what tells one chip from the next: product id, strings, chip code or table row. Nothing is
// patched yet: ChipModel::Model() later applies the ids, then the renumbering, then the terminal
// types. Each entry needs a name, since it picks the golden file.
inline std::vector<ChipModel> ChipModels() {
    std::vector<ChipModel> models;
    {
        ChipModel m = Headset("7h61", 0x7061, u"7H61 Headset", std::nullopt);
        m.renumbered = {{5, 9}, {4, 13}};
        models.push_back(m);
    }
    {
        ChipModel m = Headset("7h92", 0x7092, u"7H92 Headset", std::nullopt);
        m.renumbered = {{5, 9}, {4, 13}};
        models.push_back(m);
    }
    {
        ChipModel m = Headset("7v3p", 0x7003, u"QVJ762F Speaker", std::nullopt);
        m.firmware.registerBytes = {{0x20, 0x00}, {0x1A, 0x08}};  // register variant 4
        models.push_back(m);
    }
    models.push_back(Headset("4n82", 0x4082, u"QVJ768 Headset", CHIP_CODE_4N82));
    models.push_back(Headset("4n16", 0x4016, u"QVJ856 Headset", CHIP_CODE_4N16));
    {
        ChipModel m = Headset("16k9", 0x1609, u"", CHIP_CODE_16K9);
        m.renumbered = {{5, 2}, {2, 12}};  // the QV517K9 unit has id 2
        models.push_back(m);
    }
    // The casts make the tuple elements uint16_t, where the bare literals would be deduced as int.
    // Both products answer the same chip code and leave both strings empty, so the strings stall.
    for (auto [name, product, row, type] :
         {std::tuple{"16k9a", uint16_t(0x160A), HAL_CLASS_16K9A, uint16_t(0x0302)},
          std::tuple{"16k9b", uint16_t(0x160B), HAL_CLASS_16K9B, uint16_t(0x0301)}}) {
        ChipModel m;
        m.name = name;
        m.fixture = "jbl-quantum-810wireless.txt";
        m.function = 1;  // the "Chat" function: a selector on the microphone path
        m.product = product;
        m.firmware = Firmware(CHIP_CODE_16K9);
        m.row = row;
        m.terminalTypes = {{3, type}};
        models.push_back(m);
    }
    models.push_back(Headset("4y17", 0x4017, u"QVJ705 Speaker", CHIP_CODE_4Y17));
    {
        // Station() leaves the name empty, so it has to be set here.
        ChipModel m = Station(0x0600, u"QVJ709 Headset Dock", CHIP_CODE_4410, HAL_CLASS_NONE);
        m.name = "4410";
        models.push_back(m);
    }
    {
        // Same string and chip code as "4410"; the product id and the table row set it apart.
        ChipModel m = Station(0x0601, u"QVJ709 Headset Dock", CHIP_CODE_4410, HAL_CLASS_4410B);
        m.name = "4410b";
        models.push_back(m);
    }
    {
        ChipModel m = Station(0x0602, u"QV4410 Headset Dock", CHIP_CODE_4410C, HAL_CLASS_NONE);
        m.name = "4410c";
        models.push_back(m);
    }
    {
        ChipModel m = Headset("16k3", 0x1603, u"QVJ729 Headphones", std::nullopt);
        m.row = HAL_CLASS_16K3;
        // Terminal 6 becomes USB headphones (0x0302); "16k3a" below keeps the fixture's type.
        m.terminalTypes = {{6, 0x0302}};
        models.push_back(m);
    }
    {
        // No headphone output: the render formats keep the descriptor's two channels.
        ChipModel m = Headset("16k3a", 0x1613, u"Headset", std::nullopt);
        m.row = HAL_CLASS_16K3A;
        models.push_back(m);
    }
    {
        ChipModel m =
            Station(0x0519, u"QVJ709 Varnel Headset Dock", CHIP_CODE_4410, HAL_CLASS_NONE);
        m.name = "station";
        m.vendor = kMaker;
        models.push_back(m);
    }
    // The two differ in name, product id and table row; the configuration and chip code are the
    // same.
    models.push_back(Interface8R27("8r27", 0x8027, HAL_CLASS_NONE));
    models.push_back(Interface8R27("8r27a", 0x8028, HAL_CLASS_8R27A));
    return models;
}

}  // namespace chips_test
