// lsusb_dump_test.cpp - the converter on every fixture dump and on malformed dumps, and the
// fixtures' composite devices split into functions.
#include "lsusb_dump.h"

#include <gtest/gtest.h>

#include <sim/wdk/usb.h>

#include "usb_device_model.h"

namespace usb_descriptors {
namespace {

// One row per fixture: the file under SV_USB_FIXTURES and what its dump must convert to. The ids
// are compared with device bytes 8 to 11, and highSpeed with the converter's own decision, whether
// a speed line or the endpoint evidence led to it.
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
    // The loop stops at the end of the block, at a length below 2, which would never move `at`
    // forward, or at a descriptor that runs past the end. In the last two cases *walked stays
    // short of block.size(), which is what callers compare.
    while (at + 2 <= block.size() && block[at] >= 2 && at + block[at] <= block.size()) {
        // Byte 1 is the descriptor type and 4 is an interface. Each alternate setting has its own
        // descriptor, so the count can exceed the number of distinct interfaces.
        count += block[at + 1] == 4 ? 1 : 0;
        at += block[at];
    }
    *walked = at;
    return count;
}

// Runs each fixture through the file loader and the parser, then checks properties that hold for
// any good dump: an 18-byte device descriptor, the expected ids, and configuration blocks that
// walk to their last byte. A field given the wrong width would shift later bytes and tend to show
// up here.
TEST(LsusbDump, EveryFixtureGivesWholeDescriptorsWithTheDumpsIds) {
    const FixtureCase cases[] = {
        {"anker-dongle.txt", 0x0572, 0x1B08, 1, false},
        {"apple-dongle.txt", 0x05AC, 0x110A, 3, false},
        {"jbl-quantum-810wireless.txt", 0x0ECB, 0x2069, 1, true},
        {"jbl-quantum-810wireless-derived.txt", 0x0ECB, 0x2069, 1, true},
        {"sennheiser-gsx120.txt", 0x1395, 0x005F, 1, false},
        {"smsl-d6s.txt", 0x152A, 0x85DD, 2, true},
        {"smsl-d6s-derived.txt", 0x152A, 0x85DD, 2, true},
        {"steelseries-arctis7.txt", 0x1038, 0x1260, 1, false},
        {"uac1_stereo_headset.txt", 0x0D8C, 0x0014, 1, false},
        {"uac1_stereo_headset-derived.txt", 0x0D8C, 0x0014, 1, false},
        {"uac2_audio_interface.txt", 0x1235, 0x8211, 1, false},
        {"model_station.txt", 0x2E47, 0x0519, 1, false},
        {"model_7h63.txt", 0x2E47, 0x0763, 1, false},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        DumpError error;
        auto dump = LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + c.file, &error);
        ASSERT_TRUE(dump.has_value()) << error.line << ": " << error.message;
        // ASSERT rather than EXPECT, because the id checks below index up to byte 11.
        ASSERT_EQ(dump->device.size(), 18u);
        EXPECT_EQ(dump->device[0], 18);
        // idVendor and idProduct are sent low byte first, so 0x0572 is stored as 0x72, 0x05.
        EXPECT_EQ(dump->device[8] | dump->device[9] << 8, c.vendor);
        EXPECT_EQ(dump->device[10] | dump->device[11] << 8, c.product);
        EXPECT_EQ(dump->configurations.size(), c.configurations);
        EXPECT_EQ(dump->highSpeed, c.highSpeed);
        for (const auto& block : dump->configurations) {
            ASSERT_GE(block.size(), 9u);
            EXPECT_EQ(block[1], 2);
            size_t walked = 0;
            size_t interfaces = CountInterfaces(block, &walked);
            // Equality means the declared lengths add up to the block exactly, with no bytes left
            // over and none missing.
            EXPECT_EQ(walked, block.size()) << "a descriptor runs past the block";
            EXPECT_GE(interfaces, 1u);
        }
    }
}

// Pins single bytes of one real dump, so that a change in SetWidth, in the bcd parsing or in the
// string collection fails at a known offset.
TEST(LsusbDump, FieldsTakeTheirWireWidthsAndTheStringsTheirIndexes) {
    DumpError error;
    auto dump = LoadDumpFile(std::string(SV_USB_FIXTURES) + "/uac1_stereo_headset.txt", &error);
    ASSERT_TRUE(dump);
    // Device: bcdUSB 1.10, class 239, idVendor little-endian, iProduct 2.
    EXPECT_EQ(dump->device[2], 0x10);
    // "1.10" is read as two hex halves, 0x01 and 0x10, giving 0x0110. Low byte first, that is 0x10
    // at offset 2 and 0x01 at offset 3.
    EXPECT_EQ(dump->device[3], 0x01);
    EXPECT_EQ(dump->device[4], 239);
    EXPECT_EQ(dump->device[15], 2);
    const auto& block = dump->configurations[0];
    // wTotalLength is kept as printed (0x00fb) though the dump holds fewer bytes; MaxPower in 2 mA.
    EXPECT_EQ(block[2] | block[3] << 8, 0xFB);
    // The converter never recomputes wTotalLength, so the declared total and the block's real size
    // may differ. Code that walks a block must go by block.size().
    EXPECT_LT(block.size(), 0xFBu);
    // MaxPower is halved on the way in: a printed 100mA becomes 50.
    EXPECT_EQ(block[8], 50);
    // The first class descriptor after the AudioControl interface: a 10-byte header, bcdADC 1.00.
    const std::vector<uint8_t> header = {10, 36, 1, 0x00, 0x01, 0x47, 0x00, 2, 1, 2};
    // The search finds the ten bytes anywhere in the block. It proves they are contiguous and
    // rightly ordered, not where they stand.
    EXPECT_NE(std::search(block.begin(), block.end(), header.begin(), header.end()), block.end());
    // These texts come from what lsusb printed beside the i... fields, keyed by the index value.
    // The first text seen for an index is kept.
    EXPECT_EQ(dump->strings.at(2), u"USB Audio Device");
    EXPECT_EQ(dump->strings.at(1), u"C-Media Electronics Inc.");
}

// Checks the widening step in Encode. At their name's width the nine fields sum to 9 bytes against
// a bLength of 18; the 9 bytes left over are shared by three flexible bmaControls, 3 extra each,
// so each is written in 4 bytes: 5 + 3 * 4 + 1 = 18.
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
    // 9 bytes of configuration descriptor and 18 of feature unit. The "Mute Control" line adds
    // nothing, since it starts with a capital and is not read as a field.
    ASSERT_EQ(dump->configurations[0].size(), 27u);
    EXPECT_EQ(
        std::vector<uint8_t>(dump->configurations[0].begin() + 9, dump->configurations[0].end()),
        unit);
}

// Each input must fail with a message and a line. Errors found while encoding a descriptor carry
// the line of its header, here 1, and errors about the whole dump carry 0.
TEST(LsusbDump, MalformedDumpsAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        size_t line;
    };
    // The last case gets past the device check: its two printed fields are padded with zeros to
    // the 18 bytes bLength asks for, so the failure is the absent configuration.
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

// A dump of one device whose configuration holds `body` after its configuration descriptor;
// `extra` follows the configuration (a qualifier, the speed line).
std::string Dump(const std::string& body, const std::string& extra = "",
                 const char* bcdUSB = "2.00") {
    return std::string(
               "Bus 001 Device 002: ID 1234:5678 Test\n"
               "Device Descriptor:\n  bLength 18\n  bDescriptorType 1\n  bcdUSB ") +
           bcdUSB +
           "\n  bDeviceClass 0\n  bDeviceSubClass 0\n  bDeviceProtocol 0\n  bMaxPacketSize0 64\n"
           "  idVendor 0x1234\n  idProduct 0x5678\n  bcdDevice 1.00\n  iManufacturer 0\n"
           "  iProduct 0\n  iSerial 0\n  bNumConfigurations 1\n"
           "  Configuration Descriptor:\n    bLength 9\n    bDescriptorType 2\n"
           "    wTotalLength 0x0040\n    bNumInterfaces 1\n    bConfigurationValue 1\n"
           "    iConfiguration 0\n    bmAttributes 0x80\n    MaxPower 100mA\n" +
           body + extra;
}

// The configuration block after its 9-byte configuration descriptor.
std::vector<uint8_t> Body(const DeviceDump& dump) {
    // Stepping over 9 bytes is valid because ParseLsusbDump refuses a dump whose first
    // configuration holds fewer.
    return std::vector<uint8_t>(dump.configurations[0].begin() + 9, dump.configurations[0].end());
}

const char* kInterface =
    "    Interface Descriptor:\n      bLength 9\n      bDescriptorType 4\n"
    "      bInterfaceNumber 0\n      bAlternateSetting 0\n      bNumEndpoints 1\n"
    "      bInterfaceClass 255 Vendor Specific Class\n      bInterfaceSubClass 0\n"
    "      bInterfaceProtocol 0\n      iInterface 0\n";

// Both arguments are pasted as lsusb would print them. The low two bits of `type` select the
// transfer type: "1" is isochronous, "2" bulk and "3" interrupt.
std::string Endpoint(const char* type, const char* packet) {
    return std::string(
               "      Endpoint Descriptor:\n        bLength 7\n        bDescriptorType 5\n"
               "        bEndpointAddress 0x81  EP 1 IN\n        bmAttributes ") +
           type + "\n        wMaxPacketSize " + packet + "\n        bInterval 1\n";
}

// The word "Qualifier" in the header sets the speed evidence and switches the parser to skipping,
// so none of these fields reach the configuration block.
const char* kQualifier =
    "Device Qualifier (for other device speed):\n  bLength 10\n  bDescriptorType 6\n"
    "  bcdUSB 2.00\n  bDeviceClass 0\n  bDeviceSubClass 0\n  bDeviceProtocol 0\n"
    "  bMaxPacketSize0 64\n  bNumConfigurations 1\n";

// An UNRECOGNIZED line closes the interface before it and is written out at once, so the order of
// the dump is kept. Both spellings, with and without the leading asterisks, must give the same
// bytes.
TEST(LsusbDump, UnrecognizedDescriptorsAreKeptAsTheirBytesInPlace) {
    for (const char* prefix : {"** ", ""}) {
        SCOPED_TRACE(prefix);
        std::string body = std::string(kInterface) + "      " + prefix +
                           "UNRECOGNIZED:  07 24 01 01 01 01 00\n" + Endpoint("2", "0x0040");
        DumpError error;
        auto dump = ParseLsusbDump(Dump(body), &error);
        ASSERT_TRUE(dump) << error.line << ": " << error.message;
        std::vector<uint8_t> bytes = Body(*dump);
        ASSERT_EQ(bytes.size(), 9u + 7u + 7u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 9, bytes.begin() + 16),
                  (std::vector<uint8_t>{7, 0x24, 1, 1, 1, 1, 0}));
        // The interface takes bytes 0 to 8 and the raw descriptor 9 to 15, so the endpoint starts
        // at 16 and its type is at 17.
        EXPECT_EQ(bytes[16 + 1], 5);  // the endpoint follows it
    }
    // Bytes that disagree with their own length are refused with the line.
    std::string bad = std::string(kInterface) + "      ** UNRECOGNIZED:  09 24 01\n";
    DumpError error;
    EXPECT_FALSE(ParseLsusbDump(Dump(bad), &error));
    EXPECT_EQ(error.line, 36u);
}

// Without a speed line, high speed needs both a qualifier and an endpoint that full speed does not
// allow; either one alone gives full speed. The reason text is checked too, since it is what the
// user reads.
TEST(LsusbDump, WithoutASpeedLineTheDumpDecidesAndSaysWhy) {
    struct Case {
        const char* what;
        std::string endpoint;
        bool qualifier;
        bool highSpeed;
        const char* reason;
    };
    // The values sit at the edges of NoteEndpoint. 0x0200 is 512, over the bulk limit of 64.
    // 0x0a00 has a size of only 512, within the isochronous 1023, but bit 11 is set, which asks
    // for extra transactions. 0x03ff is exactly 1023 and still allowed. 0x0400 is 1024 on an
    // interrupt endpoint, yet does not count without a qualifier.
    const Case cases[] = {
        {"bcdUSB 2.00 alone", Endpoint("2", "0x0040"), false, false, "no Device Qualifier"},
        {"a qualifier and 512-byte bulk packets", Endpoint("2", "0x0200"), true, true,
         "endpoint 0x81 with wMaxPacketSize 0x0200"},
        {"a qualifier and extra transactions", Endpoint("1", "0x0a00"), true, true,
         "wMaxPacketSize 0x0A00"},
        {"a qualifier, full-speed packets", Endpoint("1", "0x03ff"), true, false,
         "no packet size that needs high speed"},
        {"high-speed packets, no qualifier", Endpoint("3", "0x0400"), false, false,
         "no Device Qualifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DumpError error;
        auto dump =
            ParseLsusbDump(Dump(kInterface + c.endpoint, c.qualifier ? kQualifier : ""), &error);
        ASSERT_TRUE(dump) << error.line << ": " << error.message;
        EXPECT_EQ(dump->highSpeed, c.highSpeed);
        EXPECT_NE(dump->speed.find(c.reason), std::string::npos) << dump->speed;
    }
    DumpError error;
    // There is no qualifier and no endpoint here, so the high speed result can come only from the
    // printed line.
    auto told =
        ParseLsusbDump(Dump(kInterface, "Negotiated speed: High Speed (480Mbps)\n"), &error);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->highSpeed);
    EXPECT_NE(told->speed.find("Negotiated speed"), std::string::npos);
}

// Covers the two layouts ParseLsusbDump tries after a plain number, a GUID and a frequency, and
// then values that fit none of them. Refusal matters because a dropped field would move the ones
// after it.
TEST(LsusbDump, ValuesThatAreNotPlainNumbersAreWrittenByTheirLayoutOrRefused) {
    // A video-class header with its clock in MHz, and a format with its GUID.
    std::string body =
        std::string(kInterface) +
        "      VideoControl Interface Descriptor:\n        bLength 12\n"
        "        bDescriptorType 36\n        bDescriptorSubtype 1 (HEADER)\n"
        "        bcdUVC 1.00\n        wTotalLength 0x0000\n"
        "        dwClockFrequency 48.000000MHz\n        bInCollection 0\n"
        "      VideoStreaming Interface Descriptor:\n        bLength 21\n"
        "        bDescriptorType 36\n        bDescriptorSubtype 4 (FORMAT_UNCOMPRESSED)\n"
        "        guidFormat {32595559-0000-0010-8000-00aa00389b71}\n"
        "        bBitsPerPixel 16\n";
    DumpError error;
    auto dump = ParseLsusbDump(Dump(body), &error);
    ASSERT_TRUE(dump) << error.line << ": " << error.message;
    std::vector<uint8_t> bytes = Body(*dump);
    ASSERT_EQ(bytes.size(), 9u + 12u + 21u);
    // 48.000000MHz is 48000000 Hz, or 0x02DC6C00, stored low byte first as 00 6C DC 02. The widths
    // add up to bLength without any padding: 1+1+1+2+2+4+1 = 12.
    const std::vector<uint8_t> header = {12, 36, 1, 0x00, 0x01, 0, 0, 0x00, 0x6C, 0xDC, 0x02, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 9, bytes.begin() + 21), header);
    // The GUID's first three groups are byte-reversed, so 32595559 becomes 59 55 59 32 and 0010
    // becomes 10 00, while the last eight bytes keep their printed order. The printed fields fill
    // 20 bytes, and the final 0 is padding up to bLength 21.
    const std::vector<uint8_t> format = {21,   36,   4,    0x59, 0x55, 0x59, 0x32,
                                         0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00,
                                         0xAA, 0x00, 0x38, 0x9B, 0x71, 16,   0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 21, bytes.end()), format);

    // Each refused with its own line: the one after the unit's bLength.
    constexpr size_t kFieldLine = 38;
    // In turn: a word, a dotted number on a field that is not bcd, a number with text attached, a
    // GUID of the wrong length, and a frequency on a one-byte field, where only four-byte fields
    // accept one.
    for (const char* field :
         {"        bSourceID two\n", "        wTotalLength 1.5\n", "        bNrChannels 2ch\n",
          "        bmControls {32595559-0000}\n", "        bNrChannels 48.000000MHz\n"}) {
        SCOPED_TRACE(field);
        std::string unit = std::string(kInterface) +
                           "      AudioControl Interface Descriptor:\n        bLength 4\n" + field;
        DumpError refused;
        EXPECT_FALSE(ParseLsusbDump(Dump(unit), &refused));
        EXPECT_EQ(refused.line, kFieldLine);
        EXPECT_NE(refused.message.find("is not a number"), std::string::npos);
    }
    // lsusb's own messages are no fields.
    DumpError messages;
    // These lines arrive while the interface descriptor is still open. Having no indentation is
    // what keeps them out: "cannot" would otherwise pass as a field name, and its value "read"
    // would be refused.
    EXPECT_TRUE(ParseLsusbDump(Dump(kInterface,
                                    "can't get debug descriptor: Resource busy\n"
                                    "cannot read device status, Operation not "
                                    "permitted (1)\n"),
                               &messages))
        << messages.message;
}

// The printed fields would fill 10 bytes but bLength says 7, so Encode cuts the result after
// bmaControls(0). The two further bmaControls and iFeature are not part of the output.
TEST(LsusbDump, ADescriptorLsusbCallsTooShortKeepsItsOwnLength) {
    // A class 1.0 feature unit of 7 bytes: lsusb warns and prints the fields it would expect;
    // they are not widened, and the descriptor keeps its 7 bytes.
    for (const char* where : {"before", "inside"}) {
        SCOPED_TRACE(where);
        std::string warning = "      Warning: Descriptor too short\n";
        // The std::string wrappers make this a comparison of text; comparing the bare pointers
        // would compare addresses.
        std::string unit = std::string(where) == std::string("before") ? warning : "";
        unit +=
            "      AudioControl Interface Descriptor:\n        bLength 7\n"
            "        bDescriptorType 36\n        bDescriptorSubtype 6 (FEATURE_UNIT)\n";
        if (std::string(where) == std::string("inside")) {
            // Dropping the warning's six spaces and adding eight puts it at the indentation of
            // this unit's fields, which is how the parser ties it to the open descriptor.
            unit += "        " + warning.substr(6);
        }
        unit +=
            "        bUnitID 5\n        bSourceID 1\n        bControlSize 1\n"
            "        bmaControls(0) 0x01\n        bmaControls(1) 0x02\n"
            "        bmaControls(2) 0x02\n        iFeature 0\n";
        DumpError error;
        auto dump = ParseLsusbDump(Dump(kInterface + unit), &error);
        ASSERT_TRUE(dump) << error.line << ": " << error.message;
        std::vector<uint8_t> bytes = Body(*dump);
        ASSERT_EQ(bytes.size(), 9u + 7u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 9, bytes.end()),
                  (std::vector<uint8_t>{7, 36, 6, 5, 1, 1, 0x01}));
    }
}

// Takes parsed dumps on into the device model and checks how the interfaces of the first
// configuration are grouped. It ties the converter to its consumer: a misplaced byte in a block
// would change the split.
TEST(LsusbDump, CompositeFixturesSplitIntoTheirFunctions) {
    struct Case {
        const char* file;
        std::vector<sim::wdk::usb::Function> functions;
    };
    // Each expected function is its first interface number and then all its interfaces. They need
    // not be adjacent: in model_station.txt one function holds 1, 2 and 4, while 3 stands alone.
    const Case cases[] = {
        {"anker-dongle.txt", {{0, {0, 1, 2}}, {3, {3}}}},
        {"jbl-quantum-810wireless.txt", {{0, {0, 1}}, {2, {2, 3, 4}}, {5, {5}}}},
        {"jbl-quantum-810wireless-derived.txt", {{0, {0, 1}}, {2, {2, 3, 4}}, {5, {5}}}},
        {"sennheiser-gsx120.txt", {{0, {0, 1, 2}}, {3, {3, 4}}, {5, {5}}}},
        {"steelseries-arctis7.txt", {{0, {0, 1, 2}}, {3, {3, 4}}, {5, {5}}}},
        {"uac1_stereo_headset.txt", {{0, {0, 1, 2}}}},
        {"uac1_stereo_headset-derived.txt", {{0, {0, 1, 2}}}},
        {"model_station.txt", {{0, {0}}, {1, {1, 2, 4}}, {3, {3}}}},
        {"model_7h63.txt", {{0, {0, 1, 2}}, {3, {3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DumpError error;
        auto dump = LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + c.file, &error);
        ASSERT_TRUE(dump);
        sim::wdk::usb::DeviceModel model = ToDeviceModel(*dump);
        EXPECT_TRUE(sim::wdk::usb::IsComposite(model));  // the generic parent takes each
        std::vector<sim::wdk::usb::Function> functions =
            sim::wdk::usb::SplitFunctions(model.configurations[0]);
        EXPECT_EQ(functions, c.functions);
        // Each function's block walks whole and holds exactly its interfaces.
        for (const auto& f : functions) {
            std::vector<uint8_t> block =
                sim::wdk::usb::FunctionConfiguration(model.configurations[0], f);
            size_t walked = 0;
            // Only the walked length is used. The returned count would include alternate settings,
            // so it is not compared with the number of interfaces.
            CountInterfaces(block, &walked);
            EXPECT_EQ(walked, block.size());
            // Unlike a parsed dump, which keeps the printed total, a function's block must declare
            // its own real size in wTotalLength.
            EXPECT_EQ(block[2] | block[3] << 8, int(block.size()));
            // Byte 4 is bNumInterfaces, which must be the function's own count and not that of the
            // whole device.
            EXPECT_EQ(block[4], f.interfaces.size());
        }
    }
}

}  // namespace
}  // namespace usb_descriptors
