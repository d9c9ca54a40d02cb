// device_models_test.cpp - the hand-made device models (the docking station and the 7H63 chip)
// as the bus presents them: their identity, the composite split with the hardware IDs the
// application looks for, and the 7H63 audio function's fixed descriptor layout; and the render
// alternate settings of the high-speed model derived from a dump.
#include <gtest/gtest.h>

#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "usb_device_model.h"

namespace usb_descriptors {
namespace {

namespace usb = sim::wdk::usb;

// Both hand-made models keep their product string at this index. The station test also checks that
// the device descriptor's iProduct names it, while the 7H63 test only looks the string up here.
constexpr uint8_t kProductStringIndex = 0x50;

// A dump that does not parse is recorded as a failure without stopping the test: the caller gets a
// default model. Tests must therefore check sizes with ASSERT before they index into a descriptor
// or a configuration.
usb::DeviceModel LoadModel(const char* file) {
    DumpError error;
    auto dump = LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
    EXPECT_TRUE(dump.has_value()) << file << ":" << error.line << ": " << error.message;
    return dump ? ToDeviceModel(*dump) : usb::DeviceModel{};
}

// The descriptors of a block, each as its bytes.
std::vector<std::vector<uint8_t>> Descriptors(const std::vector<uint8_t>& block) {
    std::vector<std::vector<uint8_t>> out;
    // The walk needs two readable bytes, length and type, and stops at a length below 2, since a
    // length of 0 would never advance. Each entry returned therefore has at least two bytes, so
    // callers may read d[1] unchecked but must know the size for anything beyond it.
    for (size_t at = 0; at + 2 <= block.size() && block[at] >= 2;) {
        // A last descriptor that claims more bytes than are left is cut at the end of the block
        // rather than read past it.
        size_t end = std::min(block.size(), at + block[at]);
        out.emplace_back(block.begin() + at, block.begin() + end);
        at = end;
    }
    return out;
}

// The text of a string descriptor (after its 2-byte header).
std::u16string StringText(const usb::DeviceModel& model, uint8_t index) {
    // Strings are keyed by index and language together. A missing one yields empty text, which
    // then fails the caller's comparison.
    auto it = model.strings.find({index, kLanguageEnglishUs});
    std::u16string text;
    if (it == model.strings.end()) {
        return text;
    }
    // The characters are UTF-16 with the low byte first, so the bytes 0x51 0x00 give 'Q'. The
    // bound on i + 1 drops an odd last byte.
    for (size_t i = 2; i + 1 < it->second.size(); i += 2) {
        text += char16_t(it->second[i] | it->second[i + 1] << 8);
    }
    return text;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager's completion work and leaves the
// IRP with ReadConfiguration, which still has to read its status and free it. The event passed as
// context tells the waiter that this point is reached.
NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The configuration block a function's driver reads from its PDO.
std::vector<uint8_t> ReadConfiguration(PDEVICE_OBJECT pdo) {
    // The buffer has to exceed the longest block under test, the 7H63 audio function's 509 bytes,
    // or the size checks would see a cut block.
    std::vector<uint8_t> buffer(1024);
    URB urb = {};
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer.data(), nullptr,
                                 ULONG(buffer.size()), nullptr);
    PIRP irp = IoAllocateIrp(CCHAR(pdo->StackSize + 1), FALSE);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    // The URB travels by pointer in Argument1, where IOCTL_INTERNAL_USB_SUBMIT_URB expects it. It
    // lives on this stack frame, so the function must not return before the request completes.
    next->Parameters.Others.Argument1 = &urb;
    // The three TRUE values run the routine on success, on error and on cancellation, so the wait
    // below ends whichever way the request completes.
    IoSetCompletionRoutine(irp, Completed, &done, TRUE, TRUE, TRUE);
    IoCallDriver(pdo, irp);
    // IoCallDriver's result is not needed: the event is set whether the driver completes the IRP
    // inside the call or later, and the final status is in the IRP.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The status has to be copied out before IoFreeIrp, after which the IRP may not be touched.
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    EXPECT_EQ(status, STATUS_SUCCESS);
    // On completion TransferBufferLength holds the number of bytes transferred, so the result is
    // trimmed to the real block. A failed request gives an empty vector, which the callers' size
    // checks catch.
    buffer.resize(NT_SUCCESS(status) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0);
    return buffer;
}

std::vector<std::u16string> HardwareIds(PDEVICE_OBJECT pdo) {
    std::u16string buffer(512, u'\0');
    ULONG length = 0;
    // Both the size passed in and the length returned count bytes, not characters, hence the
    // factor of sizeof(WCHAR) here and the division below.
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID,
                                  ULONG(buffer.size() * sizeof(WCHAR)), buffer.data(), &length),
              STATUS_SUCCESS);
    std::vector<std::u16string> ids;
    // The property is a multi-string: each ID ends with a zero and one more zero ends the list.
    // "A\0B\0\0" gives A and B, then stops because the character at the next start is zero.
    for (size_t at = 0; at < length / sizeof(WCHAR) && buffer[at] != u'\0';) {
        size_t end = buffer.find(u'\0', at);
        ids.push_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    return ids;
}

// Interface numbers of a block, each once, in order of appearance.
std::vector<uint8_t> InterfaceNumbers(const std::vector<uint8_t>& block) {
    std::vector<uint8_t> numbers;
    for (const auto& d : Descriptors(block)) {
        // An interface has one descriptor for each alternate setting, so its number recurs and is
        // kept only the first time. Keeping the order of appearance lets a test tell {1, 2, 4}
        // from the same numbers in another order.
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d.size() >= 9 &&
            std::find(numbers.begin(), numbers.end(), d[2]) == numbers.end()) {
            numbers.push_back(d[2]);
        }
    }
    return numbers;
}

// The tests that create PDOs and send IRPs to them run on this fixture; the derived-model tests
// further down only read bytes and use plain TEST.
class DeviceModels : public sim::wdk::KernelTest {};

// One pass over the configuration sorts the descriptors into audio units, formats, terminal links
// and a feedback count. The unit graph is then followed backwards from each output terminal to the
// input terminal that feeds it.
TEST_F(DeviceModels, TheStationIsTheDockTheApplicationLooksFor) {
    usb::DeviceModel model = LoadModel("model_station.txt");
    // The exact size is asserted first because the bytes are then read through a
    // USB_DEVICE_DESCRIPTOR pointer.
    ASSERT_EQ(model.deviceDescriptor.size(), 18u);
    const auto* device =
        reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(model.deviceDescriptor.data());
    EXPECT_EQ(device->idVendor, 0x2E47);
    EXPECT_EQ(device->idProduct, 0x0519);
    EXPECT_EQ(device->bcdDevice, 0x0100);
    EXPECT_EQ(device->iProduct, kProductStringIndex);
    EXPECT_EQ(StringText(model, kProductStringIndex).substr(0, 6), u"QVJ709");
    EXPECT_FALSE(model.highSpeed);
    const std::vector<uint8_t>& block = model.configurations.at(0);
    EXPECT_EQ(block[4], 5);  // bNumInterfaces
    // wTotalLength is stored low byte first; its agreement with the block's size shows that the
    // model holds the whole configuration.
    EXPECT_EQ(size_t(block[2] | block[3] << 8), block.size());

    // Class 1.0 audio without an interface association; the header collects 2 and 4.
    const std::vector<uint8_t> header = {10, 0x24, 1, 0x00, 0x01, 0x47, 0x00, 2, 2, 4};
    std::vector<uint8_t> streamingTerminals;  // bTerminalLink of every streaming alternate
    struct Format {
        uint8_t channels, subframe, bits;
        std::vector<uint32_t> rates;
    };
    std::vector<Format> render;
    std::vector<Format> capture;
    // The number of the interface descriptor seen last, which owns the class-specific descriptors
    // after it. 0xFF stands for none yet and matches neither interface 1 nor 2.
    uint8_t current = 0xFF;
    size_t feedbackEndpoints = 0;
    bool speakerFromUsbStereo = false;
    bool microphoneToUsb = false;
    std::vector<std::vector<uint8_t>> units;
    for (const auto& d : Descriptors(block)) {
        EXPECT_NE(d[1], 0x0B) << "no interface association";
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
            current = d[2];
        } else if (d[1] == 0x24 && current == 1) {
            // Subtypes mean different things on the control interface and on streaming interfaces:
            // 2 is an input terminal here but a format type below. The test for interface 1 must
            // come first, or a terminal would be read as a sample format.
            if (d[2] == 1) {
                EXPECT_EQ(d, header);
            }
            units.push_back(d);
        } else if (d[1] == 0x24 && d[2] == 2 && d.size() >= 8) {  // format type I
            Format f{d[4], d[5], d[6], {}};
            // Byte 7 counts the discrete rates, each three bytes from offset 8, low byte first: 80
            // BB 00 is 0xBB80, or 48000. The second condition keeps a count larger than the
            // descriptor from reading past its end.
            for (size_t i = 0; i < d[7] && 8 + 3 * i + 2 < d.size(); ++i) {
                f.rates.push_back(d[8 + 3 * i] | d[9 + 3 * i] << 8 | d[10 + 3 * i] << 16);
            }
            (current == 2 ? render : capture).push_back(f);
        } else if (d[1] == 0x24 && d[2] == 1) {
            streamingTerminals.push_back(d[3]);
        } else if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && (d[3] & 0x30) == 0x10) {
            // Bits 4 and 5 of bmAttributes give an endpoint's usage, and 01 there marks explicit
            // feedback.
            ++feedbackEndpoints;
        }
    }
    // The speaker (0x0301) is fed, through a feature unit, by a 2-channel USB streaming input;
    // the microphone (0x0201) reaches a USB streaming output.
    auto unit = [&](uint8_t id) -> const std::vector<uint8_t>* {
        // Looks an entity up by the ID in byte 3. The subtype range 2 to 6 leaves out the header,
        // which is also in the list but has part of its version number in that byte. The pointer
        // stays valid because units no longer grows.
        for (const auto& u : units) {
            if (u[2] >= 2 && u[2] <= 6 && u[3] == id) {
                return &u;
            }
        }
        return nullptr;
    };
    auto sourceOf = [](const std::vector<uint8_t>& u) {
        // The source ID is byte 7 of an output terminal and byte 4 of a feature unit. Other kinds
        // keep it elsewhere, so the loop below calls this only for these two.
        return u[2] == 3 ? u[7] : u[4];  // output terminal or feature unit
    };
    for (const auto& u : units) {
        if (u[2] != 3) {
            continue;
        }
        uint16_t type = uint16_t(u[4] | u[5] << 8);
        const std::vector<uint8_t>* s = unit(sourceOf(u));
        // Steps back through any number of feature units, which change volume or mute but not
        // where the signal comes from. It ends at the first entity of another kind, or at null
        // when a source ID names nothing.
        while (s != nullptr && (*s)[2] == 6) {
            s = unit(sourceOf(*s));
        }
        ASSERT_NE(s, nullptr) << "an output terminal's chain ends at no input terminal";
        uint16_t inputType = uint16_t((*s)[4] | (*s)[5] << 8);
        if (type == 0x0301 && inputType == 0x0101 && (*s)[7] == 2) {
            speakerFromUsbStereo = true;
            // The USB end of the path must also be named by a streaming alternate setting;
            // otherwise no interface would carry data for that terminal.
            EXPECT_NE(std::find(streamingTerminals.begin(), streamingTerminals.end(), (*s)[3]),
                      streamingTerminals.end());
        }
        if (type == 0x0101 && inputType == 0x0201) {
            microphoneToUsb = true;
            // For the microphone the USB end is the output terminal itself, so its own ID is
            // looked up, not the source's.
            EXPECT_NE(std::find(streamingTerminals.begin(), streamingTerminals.end(), u[3]),
                      streamingTerminals.end());
        }
    }
    // The loop above passes silently when no terminal matches, so the flags prove that both paths
    // were found.
    EXPECT_TRUE(speakerFromUsbStereo);
    EXPECT_TRUE(microphoneToUsb);
    // Render and capture each offer 16- and 24-bit samples at 48 kHz; render has its feedback.
    for (const auto* formats : {&render, &capture}) {
        for (uint8_t bits : {16, 24}) {
            EXPECT_TRUE(std::any_of(formats->begin(), formats->end(),
                                    [&](const Format& f) {
                                        // The subframe only has to be large enough: 24-bit samples
                                        // may sit in 3 or 4 bytes.
                                        return f.bits == bits && f.subframe * 8 >= bits &&
                                               std::find(f.rates.begin(), f.rates.end(), 48000u) !=
                                                   f.rates.end();
                                    }))
                << int(bits) << "-bit 48 kHz";
        }
    }
    for (const Format& f : render) {
        EXPECT_EQ(f.channels, 2);
    }
    // Each render alternate setting contributes one format, so equal counts mean one feedback
    // endpoint for each. The count covers the whole configuration, so one on a capture setting
    // would also be included.
    EXPECT_EQ(feedbackEndpoints, render.size());
}

// Checks each function through its PDO, the way a driver would see it: the IDs from the device
// property and the configuration from a URB.
TEST_F(DeviceModels, TheStationSplitsIntoTheFunctionsTheApplicationSees) {
    usb::DeviceModel model = LoadModel("model_station.txt");
    ASSERT_TRUE(usb::IsComposite(model));
    std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
    struct Expected {
        const char16_t* id;
        std::vector<uint8_t> interfaces;
        // The bInterfaceClass of the first interface descriptor in the function's own block.
        uint8_t firstClass;
    };
    const Expected expected[] = {
        {u"USB\\VID_2E47&PID_0519&MI_00", {0}, 0xFF},        // the vendor interface
        {u"USB\\VID_2E47&PID_0519&MI_01", {1, 2, 4}, 0x01},  // audio: not contiguous
        {u"USB\\VID_2E47&PID_0519&MI_03", {3}, 0x03},        // HID
    };
    ASSERT_EQ(pdos.size(), std::size(expected));
    for (size_t i = 0; i < pdos.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(std::string(e.id, e.id + std::char_traits<char16_t>::length(e.id)));
        std::u16string id = e.id;
        // The revision goes between product and interface number. "USB\VID_2E47&PID_0519" is 21
        // characters (4 + 8 + 1 + 8), so the split gives "USB\VID_2E47&PID_0519&REV_0100&MI_00".
        std::u16string withRevision = id.substr(0, 21) + u"&REV_0100" + id.substr(21);
        // The order counts: hardware IDs run from the most specific to the least, so the one with
        // the revision comes first.
        EXPECT_EQ(HardwareIds(pdos[i]), (std::vector<std::u16string>{withRevision, id}));
        // The instance path the application matches ("...&MI_01\"), the backslash included.
        EXPECT_NE(sim::wdk::io::DeviceKeyPath(pdos[i]).find(id + u"\\"), std::u16string::npos);
        std::vector<uint8_t> block = ReadConfiguration(pdos[i]);
        // 18 bytes are the configuration descriptor and the first interface descriptor, 9 each,
        // which the reads below reach into.
        ASSERT_GE(block.size(), 18u);
        // The length and the interface count in the header must describe this function's part, not
        // the whole device's configuration.
        EXPECT_EQ(size_t(block[2] | block[3] << 8), block.size());
        EXPECT_EQ(block[4], e.interfaces.size());
        EXPECT_EQ(InterfaceNumbers(block), e.interfaces);
        // The first interface descriptor starts at byte 9, right after the configuration
        // descriptor, and its class is byte 5.
        EXPECT_EQ(block[9 + 5], e.firstClass);
    }
    for (PDEVICE_OBJECT pdo : pdos) {
        sim::wdk::io::DeletePdo(pdo);
    }
}

TEST_F(DeviceModels, The7H63AudioFunctionHoldsTheChipsFixedLayout) {
    usb::DeviceModel model = LoadModel("model_7h63.txt");
    // The product string is the chip's marker, not text.
    EXPECT_EQ(StringText(model, kProductStringIndex).substr(0, 3),
              (std::u16string{0x000B, 0x0005, 0x0050}));
    std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
    ASSERT_EQ(pdos.size(), 2u);
    // The last hardware ID is the one without the revision.
    EXPECT_EQ(HardwareIds(pdos[1]).back(), u"USB\\VID_2E47&PID_0763&MI_03");
    EXPECT_EQ(InterfaceNumbers(ReadConfiguration(pdos[1])), (std::vector<uint8_t>{3}));
    EXPECT_EQ(HardwareIds(pdos[0]).back(), u"USB\\VID_2E47&PID_0763&MI_00");
    const std::vector<uint8_t> block = ReadConfiguration(pdos[0]);
    // The block is already a copy, so the PDOs can go before the assertions below, any of which
    // may leave the test early.
    for (PDEVICE_OBJECT pdo : pdos) {
        sim::wdk::io::DeletePdo(pdo);
    }
    // The fixed offsets used from here on are in range only for this exact size; the last block
    // starts at 0x1C6 = 454 and 454 + 55 = 509.
    ASSERT_EQ(block.size(), 509u);
    EXPECT_EQ(block[2] | block[3] << 8, 509);
    EXPECT_EQ(block[4], 3);  // AudioControl 0, render 1, capture 2
    EXPECT_EQ(InterfaceNumbers(block), (std::vector<uint8_t>{0, 1, 2}));

    // Every block of the layout: its offset, length, descriptor type and subtype, and the id
    // that the rebuilt mixer, selector and recording terminal refer to (0: none named).
    struct Block {
        size_t offset, length;
        // A zero subtype or id means that the value is not compared for that block. Interface
        // blocks have no subtype, and ids are given only where another unit or the driver depends
        // on the number.
        uint8_t type, subtype, id;
    };
    constexpr uint8_t kInterface = 4, kClass = 0x24;
    constexpr uint8_t kIt = 2, kOt = 3, kMu = 4, kSu = 5, kFu = 6;
    const Block layout[] = {
        {0x000, 9, 2, 0, 0},           {0x009, 9, kInterface, 0, 0},  {0x012, 10, kClass, 1, 0},
        {0x01C, 12, kClass, kIt, 1},   {0x028, 12, kClass, kIt, 0},   {0x034, 10, kClass, kFu, 8},
        {0x03E, 10, kClass, kFu, 9},   {0x048, 25, kClass, kMu, 0},   {0x061, 16, kClass, kFu, 0},
        {0x071, 9, kClass, kOt, 3},    {0x07A, 13, kClass, 0, 0},     {0x087, 9, kClass, kOt, 0},
        {0x090, 10, kClass, kSu, 0},   {0x09A, 12, kClass, kIt, 0},   {0x0A6, 10, kClass, kFu, 15},
        {0x0B0, 10, kClass, kFu, 11},  {0x0BA, 12, kClass, kIt, 0},   {0x0C6, 10, kClass, kFu, 2},
        {0x0D0, 10, kClass, kFu, 16},  {0x0DA, 9, kInterface, 0, 0},  {0x0E3, 46, kInterface, 0, 0},
        {0x111, 46, kInterface, 0, 0}, {0x13F, 46, kInterface, 0, 0}, {0x16D, 46, kInterface, 0, 0},
        {0x19B, 43, kInterface, 0, 0}, {0x1C6, 55, kInterface, 0, 0},
    };
    for (size_t i = 0; i < std::size(layout); ++i) {
        const Block& b = layout[i];
        SCOPED_TRACE(testing::Message() << "block at 0x" << std::hex << b.offset);
        ASSERT_LE(b.offset + b.length, block.size());
        // Each block must end where the next begins, and the last at the end of the data. As the
        // first starts at 0, the table accounts for every byte.
        size_t end = i + 1 < std::size(layout) ? layout[i + 1].offset : block.size();
        EXPECT_EQ(b.offset + b.length, end) << "blocks follow one another";
        EXPECT_EQ(block[b.offset + 1], b.type);
        // Such a block is a single descriptor, so its own length byte must equal the table's.
        // Interface blocks may span several and are measured by the walk below.
        if (b.type == kClass && b.subtype != 0) {
            EXPECT_EQ(block[b.offset], b.length);
            EXPECT_EQ(block[b.offset + 2], b.subtype);
        }
        if (b.id != 0) {
            EXPECT_EQ(block[b.offset + 3], b.id);
        }
        // A block that spans descriptors walks whole within its length.
        size_t at = b.offset;
        // Adds up the length bytes: alternate setting 1 at 0x0E3 gives 9 + 7 + 14 + 9 + 7 = 46. A
        // length that is too long overshoots the end and one below 2 stops short, and both fail
        // the comparison after the loop.
        while (at < b.offset + b.length && block[at] >= 2) {
            at += block[at];
        }
        EXPECT_EQ(at, b.offset + b.length);
    }
    // The AudioControl header counts the class descriptors from itself to 0x0DA and collects
    // the two streaming interfaces.
    EXPECT_EQ(block[0x012 + 5] | block[0x012 + 6] << 8, 0x0DA - 0x012);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 0x012 + 7, block.begin() + 0x012 + 10),
              (std::vector<uint8_t>{2, 1, 2}));
    // Terminal 1 streams 8 channels (7.1).
    EXPECT_EQ(block[0x01C + 4] | block[0x01C + 5] << 8, 0x0101);
    EXPECT_EQ(block[0x01C + 7], 8);
    // 0x063F has eight bits set, one for each of the eight channels.
    EXPECT_EQ(block[0x01C + 8] | block[0x01C + 9] << 8, 0x063F);
    // The mixer takes terminal 1 and units 9 and 11 into 8 channels; the output's feature unit
    // (8 channels, 1-byte controls) follows it.
    const uint8_t mixerId = block[0x048 + 3];
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 0x048 + 4, block.begin() + 0x048 + 9),
              (std::vector<uint8_t>{3, 1, 9, 11, 8}));
    EXPECT_EQ(block[0x048 + 9] | block[0x048 + 10] << 8, 0x063F);
    // Its controls and its name are the device's own (the driver's rebuild clears them).
    EXPECT_NE(std::count(block.begin() + 0x048 + 12, block.begin() + 0x048 + 24, 0), 12);
    // Byte 24, the last of the mixer's 25, is its string index; bytes 12 to 23 before it are the
    // control bits.
    EXPECT_EQ(StringText(model, block[0x048 + 24]), u"Output Mix");
    EXPECT_EQ(block[0x061 + 4], mixerId);
    EXPECT_EQ(block[0x061 + 5], 1);
    // Byte 7 is the terminal's source and byte 3 the feature unit's ID, which completes the chain
    // from mixer through feature unit to output terminal 3.
    EXPECT_EQ(block[0x071 + 7], block[0x061 + 3]);  // the output terminal hangs on it
    // The recording selector lists 8, 15, 16 and 2; the capture terminal records from it.
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 0x090 + 4, block.begin() + 0x090 + 9),
              (std::vector<uint8_t>{4, 8, 15, 16, 2}));
    // The terminal at 0x087 takes the selector as its source, and its type 0x0101 makes it the USB
    // streaming end of the recording path.
    EXPECT_EQ(block[0x087 + 7], block[0x090 + 3]);
    EXPECT_EQ(block[0x087 + 4] | block[0x087 + 5] << 8, 0x0101);
    // Render alternate settings: channels 8, 2, 4, 6 with two rates each, then one rate.
    const struct {
        size_t offset;
        uint8_t alternate, channels, rates;
    } alternates[] = {
        {0x0E3, 1, 8, 2}, {0x111, 2, 2, 2}, {0x13F, 3, 4, 2}, {0x16D, 4, 6, 2}, {0x19B, 5, 2, 1}};
    // The 9 bytes at 0x0DA are render's alternate setting 0, a bare interface descriptor; the
    // settings with a stream follow it.
    EXPECT_EQ(block[0x0DA + 2], 1);
    EXPECT_EQ(block[0x0DA + 3], 0);
    for (const auto& a : alternates) {
        SCOPED_TRACE(testing::Message() << "alternate " << int(a.alternate));
        EXPECT_EQ(block[a.offset + 2], 1);
        EXPECT_EQ(block[a.offset + 3], a.alternate);
        EXPECT_EQ(block[a.offset + 9 + 3], 1);  // the stream is terminal 1's
        // The format descriptor starts at 16, after the 9-byte interface and the 7-byte general
        // descriptor; its byte 4 is the channel count and byte 7 the number of rates.
        EXPECT_EQ(block[a.offset + 16 + 4], a.channels);
        EXPECT_EQ(block[a.offset + 16 + 7], a.rates);
        // Interface, class-specific general, format type I, endpoint, class-specific endpoint.
        size_t at = a.offset;
        std::vector<std::pair<uint8_t, uint8_t>> kinds;
        for (int i = 0; i < 5; ++i) {
            // An interface descriptor has its number, not a subtype, in byte 2, so 0 stands in for
            // it. For the endpoint, byte 2 is the address, so {5, 0x01} also checks that it is OUT
            // endpoint 1.
            kinds.push_back({block[at + 1], block[at + 1] == kInterface ? 0 : block[at + 2]});
            at += block[at];
        }
        EXPECT_EQ(kinds, (std::vector<std::pair<uint8_t, uint8_t>>{
                             {kInterface, 0}, {kClass, 1}, {kClass, 2}, {5, 0x01}, {0x25, 1}}));
    }
    // The last alternate setting's one rate stands in bytes 24 to 26 of its block.
    EXPECT_EQ(block[0x19B + 16], 11);
    EXPECT_EQ(block[0x19B + 24] | block[0x19B + 25] << 8 | block[0x19B + 26] << 16, 48000);
    // Capture: interface 2, alternate settings 0 and 1, from the capture terminal.
    EXPECT_EQ(block[0x1C6 + 2], 2);
    // The block opens with two interface descriptors of 9 bytes, so alternate setting 1 has its
    // number at 9 + 3 and the general descriptor begins at 18.
    EXPECT_EQ(block[0x1C6 + 9 + 3], 1);
    EXPECT_EQ(block[0x1C6 + 18 + 3], block[0x087 + 3]);
}

}  // namespace
}  // namespace usb_descriptors

namespace usb_descriptors {
namespace {

// One streaming alternate setting as the derived high-speed model declares it.
struct RenderSetting {
    uint8_t interfaceNumber, alternate, subframe, bits;
    // Kept in descriptor order, and the defaulted comparison is sensitive to it: the same rates
    // listed the other way round would not be equal.
    std::vector<uint32_t> rates;
    uint8_t endpoint;
    uint16_t maxPacket;
    uint8_t interval;
    bool operator==(const RenderSetting&) const = default;
};

// Gathers each render alternate setting into one record and compares the whole list, so an extra,
// missing or reordered setting fails as well.
TEST(DerivedDeviceModels,
     TheDerivedHighSpeedModelOffersTwentyFourBitsAndTwoRatesAtIntervalsOneAndFour) {
    usb::DeviceModel model = LoadModel("jbl-quantum-810wireless-derived.txt");
    ASSERT_EQ(model.configurations.size(), 1u);
    EXPECT_TRUE(model.highSpeed);
    const std::vector<uint8_t>& block = model.configurations[0];
    EXPECT_EQ(block[2] | block[3] << 8, int(block.size()));  // wTotalLength counts it all
    std::vector<RenderSetting> settings;
    RenderSetting current{};
    bool streaming = false;
    for (const auto& d : Descriptors(block)) {
        if (d[1] == 4) {
            // True only for an audio streaming interface (class 1, subclass 2) with a nonzero
            // alternate setting, so control interfaces and idle settings are passed over.
            streaming = d[5] == 1 && d[6] == 2 && d[3] != 0;
            // Starting a fresh record clears the rates; otherwise they would pile up from one
            // setting to the next.
            current = RenderSetting{d[2], d[3]};
        } else if (streaming && d[1] == 0x24 && d[2] == 2) {
            current.subframe = d[5];
            current.bits = d[6];
            for (size_t i = 0; i < d[7]; ++i) {
                current.rates.push_back(d[8 + 3 * i] | d[9 + 3 * i] << 8 | d[10 + 3 * i] << 16);
            }
        } else if (streaming && d[1] == 5 && (d[2] & 0x80) == 0) {
            // Only OUT endpoints get here, so capture settings are never stored. The record is
            // complete at this point because the format descriptor comes before the endpoint.
            current.endpoint = d[2];
            current.maxPacket = uint16_t(d[4] | d[5] << 8);
            // At high speed the period is 2^(bInterval - 1) microframes of 125 µs: 4 means 8
            // microframes, or 1 ms, and 1 means every microframe.
            current.interval = d[6];
            settings.push_back(current);
        }
    }
    const std::vector<uint32_t> both = {44100, 48000};
    EXPECT_EQ(settings, (std::vector<RenderSetting>{{1, 1, 2, 16, both, 0x01, 512, 4},
                                                    {1, 2, 3, 24, both, 0x01, 512, 4},
                                                    {3, 1, 2, 16, both, 0x02, 64, 1},
                                                    {3, 2, 3, 24, both, 0x02, 64, 1}}));
}

TEST(DerivedDeviceModels,
     TheDerivedFeedbackModelIsAFullSpeedAsynchronousRenderWithAThreeByteFeedbackEndpoint) {
    usb::DeviceModel model = LoadModel("uac1_stereo_headset-derived.txt");
    ASSERT_EQ(model.configurations.size(), 1u);
    EXPECT_FALSE(model.highSpeed);
    const std::vector<uint8_t>& block = model.configurations[0];
    EXPECT_EQ(block[2] | block[3] << 8, int(block.size()));  // wTotalLength counts it all
    std::vector<RenderSetting> settings;
    RenderSetting current{};
    bool render = false;
    std::vector<std::vector<uint8_t>> renderEndpoints;
    for (const auto& d : Descriptors(block)) {
        if (d[1] == 4) {
            // Here the interface number is fixed at 1 too, so the endpoints collected below belong
            // to that interface alone.
            render = d[5] == 1 && d[6] == 2 && d[2] == 1 && d[3] != 0;
            current = RenderSetting{};
            current.interfaceNumber = d[2];
            current.alternate = d[3];
        } else if (render && d[1] == 0x24 && d[2] == 2) {
            current.subframe = d[5];
            current.bits = d[6];
            for (size_t i = 0; i < d[7]; ++i) {
                current.rates.push_back(d[8 + 3 * i] | d[9 + 3 * i] << 8 | d[10 + 3 * i] << 16);
            }
        } else if (render && (d[1] == 5 || d[1] == 0x25)) {
            // Endpoints of both directions and their class-specific descriptors are kept in order,
            // because the feedback endpoint is IN and adds no record to settings.
            renderEndpoints.push_back(d);
            if (d[1] == 5 && (d[2] & 0x80) == 0) {
                current.endpoint = d[2];
                current.maxPacket = uint16_t(d[4] | d[5] << 8);
                current.interval = d[6];
                settings.push_back(current);
            }
        }
    }
    // 200 bytes: 50 frames of 2 x 16 bits, the room 48 kHz needs at 1000 Hz above nominal.
    EXPECT_EQ(settings, (std::vector<RenderSetting>{{1, 1, 2, 16, {44100, 48000}, 0x01, 200, 1}}));
    // The three are the data endpoint, its class-specific descriptor and the feedback endpoint, in
    // that order; the indices below rely on it.
    ASSERT_EQ(renderEndpoints.size(), 3u);
    EXPECT_EQ(renderEndpoints[0][3] & 0x0C, 0x04);  // asynchronous
    EXPECT_EQ(renderEndpoints[0][8], 0x81);         // bSynchAddress: the feedback endpoint
    EXPECT_EQ(renderEndpoints[1][3] & 0x01, 0x01);  // the sampling-frequency control
    // Attributes 0x11 mean isochronous with feedback usage, and the packet size of 3 bytes fits a
    // full-speed feedback value. The 1 in byte 7 is bRefresh, a new value every 2^1 = 2 ms.
    EXPECT_EQ(renderEndpoints[2], (std::vector<uint8_t>{9, 5, 0x81, 0x11, 3, 0, 1, 1, 0}));
}

}  // namespace
}  // namespace usb_descriptors
