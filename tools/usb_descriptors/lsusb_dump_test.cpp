// lsusb_dump_test.cpp - the converter on every fixture dump and on malformed dumps.
#include "lsusb_dump.h"

#include <gtest/gtest.h>

#include "usb_device_model.h"

namespace usb_descriptors {
namespace {

struct FixtureCase {
    const char* file;
    uint16_t vendor;
    uint16_t product;
    size_t configurations;
    bool highSpeed;
};

// Walks a block: every descriptor whole, and the number of interface descriptors.
size_t CountInterfaces(const std::vector<uint8_t>& block, size_t* walked) {
    size_t count = 0;
    size_t at = 0;
    while (at + 2 <= block.size() && block[at] >= 2 && at + block[at] <= block.size()) {
        count += block[at + 1] == 4 ? 1 : 0;
        at += block[at];
    }
    *walked = at;
    return count;
}

TEST(LsusbDump, EveryFixtureGivesWholeDescriptorsWithTheDumpsIds) {
    const FixtureCase cases[] = {
        {"anker-dongle.txt", 0x0572, 0x1B08, 1, false},
        {"apple-dongle.txt", 0x05AC, 0x110A, 3, false},
        {"jbl-quantum-810wireless.txt", 0x0ECB, 0x2069, 1, true},
        {"sennheiser-gsx120.txt", 0x1395, 0x005F, 1, false},
        {"smsl-d6s.txt", 0x152A, 0x85DD, 2, true},
        {"steelseries-arctis7.txt", 0x1038, 0x1260, 1, false},
        {"uac1_stereo_headset.txt", 0x0D8C, 0x0014, 1, false},
        {"uac2_audio_interface.txt", 0x1235, 0x8211, 1, false},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        DumpError error;
        auto dump = LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + c.file, &error);
        ASSERT_TRUE(dump.has_value()) << error.line << ": " << error.message;
        ASSERT_EQ(dump->device.size(), 18u);
        EXPECT_EQ(dump->device[0], 18);
        EXPECT_EQ(dump->device[8] | dump->device[9] << 8, c.vendor);
        EXPECT_EQ(dump->device[10] | dump->device[11] << 8, c.product);
        EXPECT_EQ(dump->configurations.size(), c.configurations);
        EXPECT_EQ(dump->highSpeed, c.highSpeed);
        for (const auto& block : dump->configurations) {
            ASSERT_GE(block.size(), 9u);
            EXPECT_EQ(block[1], 2);
            size_t walked = 0;
            size_t interfaces = CountInterfaces(block, &walked);
            EXPECT_EQ(walked, block.size()) << "a descriptor runs past the block";
            EXPECT_GE(interfaces, 1u);
        }
    }
}

TEST(LsusbDump, FieldsTakeTheirWireWidthsAndTheStringsTheirIndexes) {
    DumpError error;
    auto dump = LoadDumpFile(std::string(SV_USB_FIXTURES) + "/uac1_stereo_headset.txt", &error);
    ASSERT_TRUE(dump);
    // Device: bcdUSB 1.10, class 239, idVendor little-endian, iProduct 2.
    EXPECT_EQ(dump->device[2], 0x10);
    EXPECT_EQ(dump->device[3], 0x01);
    EXPECT_EQ(dump->device[4], 239);
    EXPECT_EQ(dump->device[15], 2);
    const auto& block = dump->configurations[0];
    // wTotalLength is kept as printed (0x00fb) though the dump holds fewer bytes; MaxPower in 2 mA.
    EXPECT_EQ(block[2] | block[3] << 8, 0xFB);
    EXPECT_LT(block.size(), 0xFBu);
    EXPECT_EQ(block[8], 50);
    // The first class descriptor after the AudioControl interface: a 10-byte header, bcdADC 1.00.
    const std::vector<uint8_t> header = {10, 36, 1, 0x00, 0x01, 0x47, 0x00, 2, 1, 2};
    EXPECT_NE(std::search(block.begin(), block.end(), header.begin(), header.end()), block.end());
    EXPECT_EQ(dump->strings.at(2), u"USB Audio Device");
    EXPECT_EQ(dump->strings.at(1), u"C-Media Electronics Inc.");
}

TEST(LsusbDump, BitMapsWidenToTheLengthTheDescriptorGives) {
    // A class 2.0 feature unit: bLength 18 with three 4-byte bmaControls.
    const char* text =
        "Device Descriptor:\n  bLength 18\n  bDescriptorType 1\n  bcdUSB 2.00\n"
        "  bDeviceClass 0\n  bDeviceSubClass 0\n  bDeviceProtocol 0\n  bMaxPacketSize0 64\n"
        "  idVendor 0x1234\n  idProduct 0x5678\n  bcdDevice 1.00\n  iManufacturer 0\n"
        "  iProduct 0\n  iSerial 0\n  bNumConfigurations 1\n"
        "  Configuration Descriptor:\n    bLength 9\n    bDescriptorType 2\n"
        "    wTotalLength 0x001b\n    bNumInterfaces 1\n    bConfigurationValue 1\n"
        "    iConfiguration 0\n    bmAttributes 0x80\n    MaxPower 100mA\n"
        "      AudioControl Interface Descriptor:\n        bLength 18\n"
        "        bDescriptorType 36\n        bDescriptorSubtype 6 (FEATURE_UNIT)\n"
        "        bUnitID 10\n        bSourceID 1\n        bmaControls(0) 0x0000000f\n"
        "          Mute Control (read/write)\n        bmaControls(1) 0x00000000\n"
        "        bmaControls(2) 0x00000000\n        iFeature 0\n";
    DumpError error;
    auto dump = ParseLsusbDump(text, &error);
    ASSERT_TRUE(dump) << error.message;
    const std::vector<uint8_t> unit = {18, 36, 6, 10, 1, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(dump->configurations[0].size(), 27u);
    EXPECT_EQ(
        std::vector<uint8_t>(dump->configurations[0].begin() + 9, dump->configurations[0].end()),
        unit);
}

TEST(LsusbDump, MalformedDumpsAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        size_t line;
    };
    const Case cases[] = {
        {"", 0},                                                         // nothing
        {"Device Descriptor:\n  bDescriptorType 1\n", 1},                // no bLength first
        {"Device Descriptor:\n  bLength 1\n  bDescriptorType 1\n", 1},   // bLength below 2
        {"Device Descriptor:\n  bLength 18\n  bDescriptorType 1\n", 0},  // no configuration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DumpError error;
        EXPECT_FALSE(ParseLsusbDump(c.text, &error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_FALSE(error.message.empty());
    }
    std::string longLine = "Device Descriptor:\n  bLength " + std::string(5000, '1') + "\n";
    DumpError error;
    EXPECT_FALSE(ParseLsusbDump(longLine, &error));
    EXPECT_EQ(error.line, 2u);
}

}  // namespace
}  // namespace usb_descriptors
