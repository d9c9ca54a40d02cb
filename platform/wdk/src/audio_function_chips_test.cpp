// audio_function_chips_test.cpp - the chip firmware behind the audio function, through the USB
// stack as the driver sends its requests: the identification exchange, register bytes and file,
// the set-up sequence, memory images, terminal requests, and the 7H63 chip's HID registers and
// jack bit across the composite split.
#include <gtest/gtest.h>
#include <sim/wdk/audio_function.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "usb_device_model.h"

namespace {

namespace usb = sim::wdk::usb;
using Block = std::array<uint8_t, 8>;

// A dump that fails to load marks the test as failed with its line number, but the check is not
// fatal: a default-constructed model comes back and the caller carries on. Plug's own check for an
// empty device list follows.
usb::DeviceModel LoadModel(const char* file) {
    usb_descriptors::DumpError error;
    auto dump = usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
    EXPECT_TRUE(dump.has_value()) << file << ":" << error.line << ": " << error.message;
    return dump ? usb_descriptors::ToDeviceModel(*dump) : usb::DeviceModel{};
}

// Completion context. It lives on SubmitUrb's stack, so SubmitUrb must not return before the event
// is set.
struct Sent {
    KEVENT done;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion of the IRP here, so that
// SubmitUrb still owns it and can read its status and free it. With any other status the I/O
// manager would go on with an IRP that SubmitUrb is about to free.
NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(&static_cast<Sent*>(context)->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one URB and blocks until it is done. The result is the IRP's status; the status in the
// URB's own header is not looked at.
NTSTATUS SubmitUrb(PDEVICE_OBJECT pdo, PURB urb) {
    // The IRP gets one location more than the device's stack needs. The request is written to the
    // next location, and no current location is set up for the sender, which works because Signal
    // ignores its device argument.
    PIRP irp = IoAllocateIrp(CCHAR(pdo->StackSize + 1), FALSE);
    Sent sent;
    KeInitializeEvent(&sent.done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The three TRUE values ask for the routine on success, on error and on cancel. If one were
    // left out, a request ending that way would never set the event and the wait below would hang.
    IoSetCompletionRoutine(irp, Signal, &sent, TRUE, TRUE, TRUE);
    IoCallDriver(pdo, irp);
    // The wait is made whatever IoCallDriver returned, as the routine runs both for a request
    // completed at once and for one left pending. The final status is therefore read from the IRP,
    // and before it is freed.
    KeWaitForSingleObject(&sent.done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// One request's outcome. The status starts as a failure, and data stays empty for OUT requests and
// for IN requests that fail.
struct Transfer {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::vector<uint8_t> data;  // IN: the bytes received
};

// One vendor or class request as the driver builds it (UsbBuildVendorRequest).
Transfer Request(PDEVICE_OBJECT pdo, USHORT function, bool in, UCHAR request, USHORT value,
                 USHORT index, std::vector<uint8_t> data, ULONG inLength = 0) {
    URB urb = {};
    // For IN the buffer is inLength zero bytes and data is ignored; for OUT it is a copy of data
    // and inLength is ignored.
    std::vector<uint8_t> buffer = in ? std::vector<uint8_t>(inLength) : data;
    // USBD_SHORT_TRANSFER_OK lets a reply shorter than the buffer count as success, which the read
    // over the end of a memory image depends on.
    ULONG flags =
        in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_TRANSFER_DIRECTION_OUT;
    // The buffer's size becomes the transfer length, so an empty buffer gives a request without a
    // data stage, and a null pointer is passed for it.
    UsbBuildVendorRequest(&urb, function, USHORT(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                          flags, 0, request, value, index, buffer.empty() ? nullptr : buffer.data(),
                          nullptr, ULONG(buffer.size()), nullptr);
    Transfer t;
    t.status = SubmitUrb(pdo, &urb);
    if (in && NT_SUCCESS(t.status)) {
        // After completion TransferBufferLength holds the number of bytes moved. Cutting the
        // buffer to it lets tests compare whole vectors: 8 bytes asked for at offset 18 of a
        // 20-byte image leave 2, not 2 followed by 6 zeros.
        buffer.resize(urb.UrbControlVendorClassRequest.TransferBufferLength);
        t.data = buffer;
    }
    return t;
}

// The length is the most that the device may return; a shorter reply shows in the size of data.
Transfer In(PDEVICE_OBJECT pdo, USHORT function, UCHAR request, USHORT value, USHORT index,
            ULONG length) {
    return Request(pdo, function, true, request, value, index, {}, length);
}

// Without data this sends a zero-length request, as the 0x91 set-up step and the empty register
// write need.
Transfer Out(PDEVICE_OBJECT pdo, USHORT function, UCHAR request, USHORT value, USHORT index,
             std::vector<uint8_t> data = {}) {
    return Request(pdo, function, false, request, value, index, std::move(data));
}

// Turns the cipher's fixed-size block into the vector type that Out takes and Transfer returns, so
// that both can be compared directly.
std::vector<uint8_t> Bytes(const Block& b) {
    return {b.begin(), b.end()};
}

// A device model on the bus, split as the generic parent splits it, with the chip behind the
// audio function (the first function) as its control handler.
class ChipTest : public sim::wdk::KernelTest {
  protected:
    // Builds the function devices, the responder and the chip, then connects them. The ASSERT
    // inside only leaves Plug, not the calling test. A second call replaces the device list
    // without deleting what it held, so a test that plugs again must call TearDownPdos first.
    void Plug(const char* file, usb::ChipFirmware firmware) {
        usb::DeviceModel model = LoadModel(file);
        m_pdos = usb::CreateFunctionPdos(model);
        ASSERT_FALSE(m_pdos.empty());
        m_function = std::make_unique<usb::AudioFunction>(model);
        m_chip = std::make_shared<usb::ChipResponder>(std::move(firmware));
        // The chip is shared between the responder and the fixture, so a test can read its
        // registers or change its jack bit while requests are being served.
        m_function->SetChip(m_chip);
        usb::SetControlHandler(m_pdos[0], m_function->Handler());
    }
    // Clearing the list makes a repeated call harmless: a test may remove its devices itself, and
    // TearDown then finds nothing left to delete.
    void TearDownPdos() {
        for (PDEVICE_OBJECT pdo : m_pdos) {
            sim::wdk::io::DeletePdo(pdo);
        }
        m_pdos.clear();
    }
    // The devices go first, while the simulated kernel set up by the base fixture still exists.
    void TearDown() override {
        TearDownPdos();
        KernelTest::TearDown();
    }
    // Valid only after a successful Plug; with an empty list the index would be out of range.
    PDEVICE_OBJECT Audio() const { return m_pdos[0]; }

    std::vector<PDEVICE_OBJECT> m_pdos;
    // Kept for the whole test, since the handler installed on the first device comes from this
    // object and its record of SET requests is read afterwards.
    std::unique_ptr<usb::AudioFunction> m_function;
    std::shared_ptr<usb::ChipResponder> m_chip;
};

// Checks each direction against a fixed answer. A round trip alone would not do, because two
// functions wrong in matching ways would still undo each other.
TEST(ChipCipher, MatchesTheStandardVectorBothWays) {
    const Block key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const Block plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const Block cipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    EXPECT_EQ(usb::ChipEncryptBlock(plain, key), cipher);
    EXPECT_EQ(usb::ChipDecryptBlock(cipher, key), plain);
}

TEST_F(ChipTest, TheStationsChipAnswersTheExchangeWithItsCode) {
    usb::ChipFirmware firmware;
    firmware.chipCode = 0x09;
    Plug("model_station.txt", firmware);
    const Block challenge = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    // The host sends the challenge encrypted, and the chip must decrypt it to be able to answer.
    // The reply is the plain challenge with the chip code XORed into its last byte: 0xFE ^ 0x09
    // gives 0xF7, and the other seven bytes come back unchanged.
    const Block sent = usb::ChipEncryptBlock(challenge, usb::kChipIdentificationKey);
    // Both rounds send the same block, so the second passes only if reading the answer leaves the
    // chip ready for a new 0x11.
    for (int round = 0; round < 2; ++round) {  // the chip answers each new challenge
        ASSERT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x11, 0, 0, Bytes(sent)).status,
                  STATUS_SUCCESS);
        // Request 0x12 repeats the block of 0x11. The chip compares the two, and the next test
        // shows a differing repeat being refused.
        ASSERT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x12, 0, 0, Bytes(sent)).status,
                  STATUS_SUCCESS);
        Transfer answer = In(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x13, 0, 0, 8);
        ASSERT_EQ(answer.status, STATUS_SUCCESS);
        Block expected = challenge;
        expected[7] ^= 0x09;
        EXPECT_EQ(answer.data, Bytes(expected));
    }
    // The answer is given once per challenge.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x13, 0, 0, 8).status, STATUS_UNSUCCESSFUL);
}

TEST_F(ChipTest, TheExchangeFailsAsTheFirmwareRefusesIt) {
    const Block challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    const Block sent = usb::ChipEncryptBlock(challenge, usb::kChipIdentificationKey);
    Block other = sent;
    other[0] ^= 1;
    // One way for the exchange to end without an answer. An empty blocks list skips both writes,
    // and repeat, the status expected of 0x12, is then not used.
    struct Case {
        const char* name;
        std::optional<uint8_t> code;
        std::vector<Block> blocks;  // 0x11, then 0x12
        NTSTATUS repeat;
    };
    // The cases fail at different steps. Without a chip code both writes succeed and only the read
    // of 0x13 is refused; with a differing repeat 0x12 is refused already, and the read after it
    // as well.
    const Case cases[] = {
        {"no chip code", std::nullopt, {sent, sent}, STATUS_SUCCESS},
        {"repeat differs", 0x09, {sent, other}, STATUS_UNSUCCESSFUL},
        {"no challenge", 0x09, {}, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usb::ChipFirmware firmware;
        firmware.chipCode = c.code;
        // Each case plugs a fresh chip, so no challenge left by the case before can affect the
        // read.
        Plug("model_station.txt", firmware);
        if (!c.blocks.empty()) {
            EXPECT_EQ(
                Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x11, 0, 0, Bytes(c.blocks[0])).status,
                STATUS_SUCCESS);
            EXPECT_EQ(
                Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x12, 0, 0, Bytes(c.blocks[1])).status,
                c.repeat);
        }
        EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x13, 0, 0, 8).status,
                  STATUS_UNSUCCESSFUL);
        // A short challenge block is refused.
        EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x11, 0, 0, {1, 2, 3}).status,
                  STATUS_UNSUCCESSFUL);
        // Needed before the next Plug overwrites the list and the pointers to these devices are
        // lost.
        TearDownPdos();
    }
    // Under another key the answer does not give the challenge back.
    usb::ChipFirmware firmware;
    firmware.chipCode = 0x09;
    // The chip decrypts with this key what was encrypted with the usual one. It cannot notice the
    // mismatch, so the exchange still succeeds and only the content is wrong.
    firmware.identificationKey = {0, 1, 2, 3, 4, 5, 6, 7};
    Plug("model_station.txt", firmware);
    Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x11, 0, 0, Bytes(sent));
    Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x12, 0, 0, Bytes(sent));
    Transfer answer = In(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x13, 0, 0, 8);
    ASSERT_EQ(answer.status, STATUS_SUCCESS);
    // Only the first seven bytes are compared. The eighth carries the chip code and would differ
    // from the challenge even under the right key, so including it would let the check pass for
    // the wrong reason.
    EXPECT_NE(std::vector<uint8_t>(answer.data.begin(), answer.data.begin() + 7),
              std::vector<uint8_t>(challenge.begin(), challenge.begin() + 7));
}

TEST_F(ChipTest, RegisterBytesTheSetUpSequenceAndTheRegisterFile) {
    usb::ChipFirmware firmware;
    // Request 0 reads these by wValue. The entry holding 0x00 shows that a register with the value
    // zero answers, unlike 0x21, which has no entry and stalls.
    firmware.registerBytes = {{0x20, 0x00}, {0x1A, 0x04}};
    firmware.setupState = {0xA1, 0xB2, 0xC3, 0xD4};
    Plug("model_station.txt", firmware);
    // Register bytes answer on the device and the "other" recipient; a missing one stalls.
    for (USHORT function : {URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_OTHER}) {
        EXPECT_EQ(In(Audio(), function, 0, 0x1A, 0, 1).data, (std::vector<uint8_t>{0x04}));
        EXPECT_EQ(In(Audio(), function, 0, 0x20, 0, 1).data, (std::vector<uint8_t>{0x00}));
        EXPECT_EQ(In(Audio(), function, 0, 0x21, 0, 1).status, STATUS_UNSUCCESSFUL);
    }
    // 0x90, 0x91 (no data, wIndex 0x0100, recorded), 0x90.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x90, 0, 0, 4).data,
              (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_DEVICE, 0x91, 0, 0x0100).status, STATUS_SUCCESS);
    ASSERT_FALSE(m_function->Sets().empty());
    EXPECT_EQ(m_function->Sets().back().bRequest, 0x91);
    EXPECT_EQ(m_function->Sets().back().wIndex, 0x0100);
    // The register file: request 1 writes, request 2 reads; unwritten bytes read 0.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_OTHER, 2, 0x30, 0, 1).data,
              (std::vector<uint8_t>{0}));
    // Writes run upward from wValue: 0x5A lands at 0x30 and 0x0F at 0x31. The three-byte read
    // below also covers 0x32, which was never written and reads 0.
    EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_OTHER, 1, 0x30, 0, {0x5A, 0x0F}).status,
              STATUS_SUCCESS);
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_OTHER, 2, 0x30, 0, 3).data,
              (std::vector<uint8_t>{0x5A, 0x0F, 0}));
    EXPECT_EQ(m_chip->RegisterFileByte(0x31), 0x0F);
    // A zero-length write changes nothing.
    EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_OTHER, 1, 0x30, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(m_chip->RegisterFileByte(0x30), 0x5A);
}

TEST_F(ChipTest, MemoryImagesAnswerGetMemFromTheirOffset) {
    usb::ChipFirmware firmware;
    std::vector<uint8_t> image(20);
    // Each byte gets its own value, so a read from a wrong offset cannot match by chance.
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = uint8_t(0x40 + i);
    }
    image[16] = 20;  // the image's length word, at offset 16
    image[17] = 0;
    // The key is interface 1, entity 2. In the requests wIndex holds the entity in its high byte
    // and the interface in its low byte, hence 0x0201; wValue is the offset into the image.
    firmware.memoryImages[{1, 2}] = image;
    Plug("model_station.txt", firmware);
    EXPECT_EQ(In(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x85, 0x0010, 0x0201, 2).data,
              (std::vector<uint8_t>{20, 0}));
    EXPECT_EQ(In(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x85, 0x0000, 0x0201, 20).data, image);
    // A read over the end is short; one from past the end stalls.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x85, 18, 0x0201, 8).data,
              (std::vector<uint8_t>{image[18], image[19]}));
    EXPECT_EQ(In(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x85, 20, 0x0201, 1).status,
              STATUS_UNSUCCESSFUL);
    // An entity without an image has no memory space.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x85, 0x0010, 0x0501, 2).status,
              STATUS_UNSUCCESSFUL);
}

TEST_F(ChipTest, VendorControlsOfAnEntityWithAnImageKeepTheirValues) {
    usb::ChipFirmware firmware;
    // The content plays no part here; an image being present for the entity is what makes its
    // vendor controls answer.
    firmware.memoryImages[{1, 2}] = std::vector<uint8_t>(21, 0);
    Plug("model_station.txt", firmware);
    // Zeros before the first set; the bytes set after it, per selector and channel.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x8C00, 0x0201, 1).data,
              (std::vector<uint8_t>{0}));
    EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x01, 0x8C00, 0x0201, {1}).status,
              STATUS_SUCCESS);
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x8C00, 0x0201, 1).data,
              (std::vector<uint8_t>{1}));
    // The low byte of wValue is the channel, so 0x8C01 is channel 1 of the selector just set on
    // channel 0 and still reads zero.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x8C01, 0x0201, 1).data,
              (std::vector<uint8_t>{0}));
    // Class selectors, and entities without an image, are not the chip's.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x0100, 0x0201, 1).status,
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x01, 0x8C00, 0x0501, {1}).status,
              STATUS_UNSUCCESSFUL);
}

TEST_F(ChipTest, TerminalRequestsFollowTheSelectedType) {
    usb::ChipFirmware firmware;
    usb::ChipTerminal speaker;
    // The first type is the current one until another is selected, so 0x0301 is read back before
    // any set.
    speaker.types = {0x0301, 0x0302};
    speaker.jacks[0x0301] = {{0x3, 0x00015100}};
    speaker.jacks[0x0302] = {{0x1, 0x00016000}, {0x2, 0x00016000}};
    speaker.connectedChannels = 0x1;
    firmware.terminals[{1, 3}] = speaker;
    Plug("model_station.txt", firmware);
    const USHORT speakerIndex = 0x0301;  // terminal 3 on AudioControl interface 1
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x86, 0x0800, speakerIndex, 2).data,
              (std::vector<uint8_t>{2, 0}));
    // A two-byte count is followed by six bytes per type, 2 + 2 * 6 = 14. The two-byte read before
    // it fetches the count alone, from which the full length can be worked out.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x86, 0x0800, speakerIndex, 14).data,
              (std::vector<uint8_t>{2, 0, 0x01, 0x03, 0, 0, 0, 0, 0x02, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x0800, speakerIndex, 2).data,
              (std::vector<uint8_t>{0x01, 0x03}));
    // One count byte, then eight bytes per jack: the channel mask and the configuration value,
    // each as four bytes with the low byte first. One jack makes 9 bytes, and the two headphone
    // jacks below make 17.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x02FF, speakerIndex, 9).data,
              (std::vector<uint8_t>{1, 3, 0, 0, 0, 0x00, 0x51, 0x01, 0x00}));
    // Selecting headphones gives their jacks; a type outside the list stalls and keeps it.
    EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x0800, speakerIndex, {0x02, 0x03})
                  .status,
              STATUS_SUCCESS);
    // The bytes 0x04, 0x04 give type 0x0404, which the list lacks, so the headphones chosen before
    // must stay selected.
    EXPECT_EQ(Out(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x0800, speakerIndex, {0x04, 0x04})
                  .status,
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_chip->CurrentTerminalType(1, 3), 0x0302);
    Transfer jacks = In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x02FF, speakerIndex, 17);
    // Fatal, because the lines below index into the data. Byte 9 is where the second jack starts,
    // after the count and the first jack's eight bytes, and holds its channel mask, 0x2.
    ASSERT_EQ(jacks.data.size(), 17u);
    EXPECT_EQ(jacks.data[0], 2);
    EXPECT_EQ(jacks.data[9], 0x2);
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x0200, speakerIndex, 6).data,
              (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
    // A terminal without a type list answers as a device without the firmware.
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x0800, 0x0401, 2).status,
              STATUS_UNSUCCESSFUL);
}

TEST_F(ChipTest, The7H63ChipsBytesHidRegistersAndJackBitAcrossTheSplit) {
    usb::ChipFirmware firmware;
    firmware.chipBytes = {{9, 0x9F}, {8, 0x03}};
    // Interface 3 belongs to the second function of the split, while the chip's handler sits on
    // the audio function alone. Requests for it must therefore get through by way of the audio
    // device.
    firmware.hidInterface = 3;
    // The bit is set from time 0, so it already reads as set when the virtual clock is started
    // below.
    firmware.jackBit = {{0, true}};
    Plug("model_7h63.txt", firmware);
    ASSERT_EQ(m_pdos.size(), 2u);  // audio (interfaces 0 to 2) and HID (interface 3)

    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_OTHER, 0x81, 0, 9, 1).data,
              (std::vector<uint8_t>{0x9F}));
    EXPECT_EQ(In(Audio(), URB_FUNCTION_VENDOR_OTHER, 0x81, 0, 8, 1).data,
              (std::vector<uint8_t>{0x03}));

    // The audio function's class requests for interface 3 reach the device unchanged, though
    // its configuration block does not hold that interface.
    EXPECT_EQ(
        Out(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x09, 0x0200, 3, {0x20, 0x34, 0x12, 1}).status,
        STATUS_SUCCESS);
    // A register write is 0x20, the low byte, the high byte and the register index. Here 0x00,
    // 0x30, 5 puts 0x3000 in register 5; the write before put 0x1234 in register 1.
    EXPECT_EQ(
        Out(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x09, 0x0200, 3, {0x20, 0x00, 0x30, 5}).status,
        STATUS_SUCCESS);
    auto log = usb::ControlLog(Audio());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().bmRequestType, 0x21);
    EXPECT_EQ(log.back().wIndex, 3);
    // Malformed writes stall and change nothing.
    for (const std::vector<uint8_t>& bad :
         std::vector<std::vector<uint8_t>>{{0x20, 1, 2}, {0x21, 1, 2, 0}, {0x20, 1, 2, 6}}) {
        // The three blocks are one byte too short, have a first byte other than 0x20, and name
        // register 6. The count of two writes checked below proves that none of them was recorded.
        EXPECT_EQ(Out(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x09, 0x0200, 3, bad).status,
                  STATUS_UNSUCCESSFUL);
    }
    ASSERT_EQ(m_chip->HidRegisterWrites().size(), 2u);
    EXPECT_EQ(m_chip->HidRegisterWrites()[0].index, 1);
    EXPECT_EQ(m_chip->HidRegister(1), 0x1234);
    EXPECT_EQ(m_chip->HidRegister(5), 0x3000);

    // The status report follows the jack bit on the virtual clock.
    sim::wdk::UseVirtualClock();
    // Read only once the virtual clock is in use, so that the times below are on the clock that
    // the report follows. They are in 100 ns units, 10000 to the millisecond: 1000 * 10000 is one
    // second after start.
    const int64_t start = sim::wdk::Now100ns();
    m_chip->SetJackBit(uint64_t(start + 1000 * 10000), false);
    m_chip->SetJackBit(uint64_t(start + 2500 * 10000), true);
    // Sends a new request at each call, so every check sees the jack bit as it is at that moment.
    // A set bit shows as 0x10 in the first byte.
    auto report = [&] { return In(Audio(), URB_FUNCTION_CLASS_INTERFACE, 0x01, 0x0100, 3, 3); };
    EXPECT_EQ(report().data, (std::vector<uint8_t>{0x10, 0, 0}));
    sim::wdk::AdvanceTimeMs(1000);
    EXPECT_EQ(report().data, (std::vector<uint8_t>{0x00, 0, 0}));
    // 1000 + 1499 = 2499 ms, the last millisecond before the bit is set again. One more reaches
    // 2500, so a change that comes early or late fails one of the two checks.
    sim::wdk::AdvanceTimeMs(1499);
    EXPECT_EQ(report().data, (std::vector<uint8_t>{0x00, 0, 0}));
    sim::wdk::AdvanceTimeMs(1);
    EXPECT_EQ(report().data, (std::vector<uint8_t>{0x10, 0, 0}));
}

}  // namespace
