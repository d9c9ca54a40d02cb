// usb_test.cpp - the USB stack behind a PDO: descriptors from the model, configuration selection,
// the bounded USBD parse helpers, the bus interface, pending requests ended by a cancel or an
// unplug, interrupt IN transfers, and composite devices split into functions.
#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/usb.h>
#include <usbbusif.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <vector>

namespace {

namespace usb = sim::wdk::usb;

// Tests the simulated USB bus by sending IRPs to a PDO built from a device model and reading back
// what the bus wrote into the URB, the IRP and the buffers. Requests go through Send, which either
// waits for completion or hands the IRP to the test; the test then ends it by a cancel, an unplug,
// an abort or posted data, and frees it. Tests of interrupt reads call SelectAll first, because
// their pipe handle comes from the selected configuration. The split tests build configuration
// blocks from small byte helpers and compare the resulting groups, or the block read from each
// function's PDO.
usb::DeviceModel Model() {
    usb::DeviceModel m;
    m.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 0, 2, 0, 1};
    // The bytes must agree with one another: 9 + 9 + 9 + 7 gives the total of 34, and interface 1
    // declares the one endpoint that follows it. A new descriptor changes the 34 here and in the
    // expected bytes of the descriptor test.
    m.configurations = {{9, 2, 34,   0,    2,    1,    0, 0x80, 50,  // configuration 1
                         9, 4, 0,    0,    0,    1,    1, 0,    0,   // interface 0
                         9, 4, 1,    0,    1,    3,    0, 0,    0,   // interface 1, one endpoint
                         7, 5, 0x83, 0x03, 0x10, 0x00, 4}};          // interrupt IN, 16 bytes
    // The key is string index and language; index 2 is the product string that the device
    // descriptor names at offset 15.
    m.strings[{2, 0x0409}] = usb::StringDescriptor(u"Dock");
    m.highSpeed = true;
    return m;
}

// Lives on the sender's stack, so the sender must not return while an IRP still carries its
// address as context.
struct Sent {
    KEVENT done;
};

NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID context) {
    if (context != nullptr) {  // a kept IRP is waited for by its status alone
        KeSetEvent(&static_cast<Sent*>(context)->done, IO_NO_INCREMENT, FALSE);
    }
    // Stops the I/O manager from finishing the IRP, so the sender can still read IoStatus and must
    // free the IRP itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// An IRP to the PDO with one stack location for the bus; waits for its completion.
NTSTATUS Send(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, ULONG code, PVOID argument,
              PIRP* keep = nullptr) {
    PIRP irp = IoAllocateIrp(CCHAR(pdo->StackSize + 1), FALSE);
    Sent sent;
    KeInitializeEvent(&sent.done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    // Parameters is a union: Argument1 lies over the start of the DeviceIoControl member and not
    // over IoControlCode, so both writes survive.
    next->Parameters.Others.Argument1 = argument;
    // A kept IRP may complete after this function has returned, when sent no longer exists, so it
    // gets a null context and Signal leaves the event alone. The three TRUE flags run the routine
    // on success, error and cancel, so the wait below also ends for a refused request.
    IoSetCompletionRoutine(irp, Signal, keep != nullptr ? nullptr : &sent, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(pdo, irp);
    if (keep != nullptr) {
        *keep = irp;  // the caller waits for it (or finds it completed) and frees it
        return status;
    }
    KeWaitForSingleObject(&sent.done, Executive, KernelMode, FALSE, nullptr);
    // IoCallDriver may have returned STATUS_PENDING; the final result is in the IRP and has to be
    // read before it is freed.
    status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// Returns the final status, not STATUS_PENDING, and the URB may be a local of the caller because
// the bus is done with it on return.
NTSTATUS SubmitUrb(PDEVICE_OBJECT pdo, PURB urb) {
    return Send(pdo, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
}

class UsbStackTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        // The base class resets the simulated kernel, so the PDO has to be created after it.
        KernelTest::SetUp();
        m_pdo = usb::CreateDevicePdo(Model());
    }
    void TearDown() override {
        // The PDO goes first because the base TearDown counts the pool blocks still alive and
        // fails the test if there are any.
        sim::wdk::io::DeletePdo(m_pdo);
        KernelTest::TearDown();
    }
    PDEVICE_OBJECT m_pdo = nullptr;
};

TEST_F(UsbStackTest, DescriptorsComeFromTheModelCutToTheRequest) {
    struct Case {
        UCHAR type, index;
        USHORT language;
        ULONG length;
        NTSTATUS status;
        std::vector<uint8_t> bytes;
    };
    // Lengths of 8 and 9 cut a longer descriptor, while 255 asks for more than there is and gets
    // the real size back. String index 0 is the language table; configuration index 1 fails
    // because the model has one configuration, at index 0.
    const Case cases[] = {
        {1, 0, 0, 8, STATUS_SUCCESS, {18, 1, 0, 2, 0, 0, 0, 64}},
        {2, 0, 0, 9, STATUS_SUCCESS, {9, 2, 34, 0, 2, 1, 0, 0x80, 50}},
        {3, 0, 0, 255, STATUS_SUCCESS, {4, 3, 0x09, 0x04}},  // the language table
        {3, 2, 0x0409, 255, STATUS_SUCCESS, {10, 3, 'D', 0, 'o', 0, 'c', 0, 'k', 0}},
        {3, 5, 0x0409, 255, STATUS_UNSUCCESSFUL, {}},  // no such string: a stall
        {2, 1, 0, 9, STATUS_UNSUCCESSFUL, {}},
    };
    for (const Case& c : cases) {
        // Names the failing case as type and index in one number: string 5 shows as 305.
        SCOPED_TRACE(int(c.type) * 100 + c.index);
        URB urb = {};
        std::vector<uint8_t> buffer(c.length, 0xEE);
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), c.type, c.index,
                                     c.language, buffer.data(), nullptr, c.length, nullptr);
        EXPECT_EQ(SubmitUrb(m_pdo, &urb), c.status);
        if (c.status == STATUS_SUCCESS) {
            // The bus writes the number of bytes moved back into TransferBufferLength. A wrong
            // count stops the test here, before the buffer is cut to that size and compared.
            ASSERT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, c.bytes.size());
            buffer.resize(c.bytes.size());
            EXPECT_EQ(buffer, c.bytes);
        } else {
            EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_STALL_PID);
        }
    }
    URB small = {};
    UsbBuildGetDescriptorRequest(&small, 24, 1, 0, 0, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(SubmitUrb(m_pdo, &small), STATUS_INVALID_PARAMETER);  // Length below the record
}

TEST_F(UsbStackTest, SelectingTheConfigurationFillsEveryPipe) {
    std::vector<uint8_t> config = Model().configurations[0];
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    // Two entries are used; the third stays zero, and its null InterfaceDescriptor ends the list.
    USBD_INTERFACE_LIST_ENTRY list[3] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1);
    // Searches by interface number 1 and class 3 with the alternate setting left open; -1 matches
    // any value.
    list[1].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 1, -1, 3, -1, -1);
    ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
    ASSERT_NE(list[1].InterfaceDescriptor, nullptr);
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    ASSERT_NE(urb, nullptr);
    // 40 bytes come before the first interface block, 24 are for interface 0 without pipes, and 48
    // are for interface 1: 24 plus 24 for its one pipe.
    EXPECT_EQ(urb->UrbHeader.Length, 40 + 24 + 48);
    ASSERT_EQ(SubmitUrb(m_pdo, urb), STATUS_SUCCESS);
    EXPECT_NE(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);
    // USBD_CreateConfigurationRequestEx left this pointer aimed into the URB, so the bus's answers
    // are read in place and the pointer dies with the URB.
    PUSBD_INTERFACE_INFORMATION pipes = list[1].Interface;
    ASSERT_EQ(pipes->NumberOfPipes, 1u);
    EXPECT_EQ(pipes->Class, 3);
    EXPECT_EQ(pipes->Pipes[0].EndpointAddress, 0x83);
    EXPECT_EQ(pipes->Pipes[0].PipeType, UsbdPipeTypeInterrupt);
    EXPECT_EQ(pipes->Pipes[0].MaximumPacketSize, 16);
    EXPECT_NE(pipes->Pipes[0].PipeHandle, nullptr);
    EXPECT_EQ(usb::SelectedConfiguration(m_pdo), 1);

    // A block too short for the pipes its interface has is refused.
    list[1].Interface->Length = USHORT(GET_USBD_INTERFACE_SIZE(0));
    // Both lengths shrink together, so the blocks still add up to the URB's 88 bytes; what no
    // longer fits is the pipe that NumberOfPipes still counts.
    urb->UrbHeader.Length = USHORT(40 + 24 + 24);
    EXPECT_EQ(SubmitUrb(m_pdo, urb), STATUS_INVALID_PARAMETER);
    // The helper took the URB from the pool, so leaving it would fail the leak count in TearDown.
    ExFreePool(urb);
}

TEST_F(UsbStackTest, ParseHelpersStayInsideTheBlock) {
    struct Case {
        std::vector<uint8_t> block;
        bool finds;
    };
    // In the fourth case a total of 17 leaves 8 bytes after the configuration descriptor, fewer
    // than the 9 the interface claims. In the last case the 7-byte descriptor fits its block
    // exactly and has the right type, but is shorter than an interface descriptor, so the search
    // skips it and reaches the end.
    const Case cases[] = {
        {{9, 2, 18, 0, 1, 1, 0, 0, 0, 9, 4, 0, 0, 0, 1, 1, 0, 0}, true},
        {{9, 2, 18, 0, 1, 1, 0, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0}, false},   // length 0
        {{9, 2, 18, 0, 1, 1, 0, 0, 0, 10, 4, 0, 0, 0, 1, 1, 0, 0}, false},  // runs past
        {{9, 2, 17, 0, 1, 1, 0, 0, 0, 9, 4, 0, 0, 0, 1, 1, 0, 0}, false},   // cut by wTotal
        {{9, 2, 16, 0, 1, 1, 0, 0, 0, 7, 4, 0, 0, 0, 1, 1}, false},         // too short
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block = c.block;
        auto* d = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.data());
        EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(d, d, 0, 0, -1, -1, -1) != nullptr, c.finds);
    }
}

TEST_F(UsbStackTest, TheBusInterfaceGivesTheFrameClockAndTheSpeed) {
    USB_BUS_INTERFACE_USBDI_V1 bus = {};
    // Built by hand because Send fills the device-control parameters, while this query needs the
    // QueryInterface member of the same union.
    PIRP irp = IoAllocateIrp(CCHAR(m_pdo->StackSize + 1), FALSE);
    Sent sent;
    KeInitializeEvent(&sent.done, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(bus);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bus);
    IoSetCompletionRoutine(irp, Signal, &sent, TRUE, TRUE, TRUE);
    // Requires completion inside the call, which is why the IRP can be freed next without waiting
    // on the event.
    ASSERT_EQ(IoCallDriver(m_pdo, irp), STATUS_SUCCESS);
    IoFreeIrp(irp);
    // With 64-bit pointers, version 1 is 8 bytes for size, version and padding plus eight pointers
    // of 8 bytes: 72.
    EXPECT_EQ(bus.Size, 72);
    EXPECT_TRUE(bus.IsDeviceHighSpeed(bus.BusContext));
    // The query itself took this reference for the caller; the dereference at the end of the test
    // gives it back.
    EXPECT_EQ(usb::BusInterfaceReferences(m_pdo), 1);
    ULONG before = 0;
    ULONG after = 0;
    ASSERT_EQ(bus.QueryBusTime(bus.BusContext, &before), STATUS_SUCCESS);
    sim::wdk::AdvanceTimeMs(7);
    ASSERT_EQ(bus.QueryBusTime(bus.BusContext, &after), STATUS_SUCCESS);
    // Frames last one millisecond, so moving the simulated clock by 7 ms moves the frame number by
    // 7.
    EXPECT_EQ(after - before, 7u);
    bus.InterfaceDereference(bus.BusContext);
    EXPECT_EQ(usb::BusInterfaceReferences(m_pdo), 0);
}

TEST_F(UsbStackTest, PendingRequestsEndByCancelOrUnplug) {
    // The handler answers with Pend, so the vendor request stays with the bus until something else
    // ends it.
    usb::SetControlHandler(m_pdo, [](const usb::ControlRequest&) {
        usb::ControlReply reply;
        reply.kind = usb::ControlReply::Kind::Pend;
        return reply;
    });
    // The cancel round runs first because both rounds share m_pdo and the unplugged device is not
    // plugged in again.
    for (bool unplug : {false, true}) {
        URB urb = {};
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                              sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 1, 0, 0, nullptr,
                              nullptr, 0, nullptr);
        PIRP irp = nullptr;
        ASSERT_EQ(Send(m_pdo, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, IOCTL_INTERNAL_USB_SUBMIT_URB,
                       &urb, &irp),
                  STATUS_PENDING);
        EXPECT_EQ(usb::PendingRequests(m_pdo), 1u);
        if (unplug) {
            usb::Unplug(m_pdo);
        } else {
            EXPECT_TRUE(IoCancelIrp(irp));
        }
        // The request must be finished at this point: the URB it refers to goes out of scope at
        // the end of the round.
        EXPECT_EQ(usb::PendingRequests(m_pdo), 0u);
        // The IRP can still be read because Signal kept it from being finished, so the two endings
        // can be told apart by status.
        EXPECT_EQ(irp->IoStatus.Status, unplug ? STATUS_DEVICE_NOT_CONNECTED : STATUS_CANCELLED);
        IoFreeIrp(irp);
    }
    // Starts non-zero so that the 0 checked below has to come from the bus.
    ULONG port = 0xFF;
    EXPECT_EQ(
        Send(m_pdo, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port),
        STATUS_SUCCESS);
    EXPECT_EQ(port, 0u);  // unplugged
}

// Selects the model's configuration with every interface at alternate setting 0; the pipe
// handle of the interrupt endpoint 0x83.
PVOID SelectAll(PDEVICE_OBJECT pdo) {
    // A local copy is enough: the URB points into it, but SubmitUrb waits for completion and the
    // URB is freed before the copy goes away.
    std::vector<uint8_t> config = Model().configurations[0];
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    USBD_INTERFACE_LIST_ENTRY list[3] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1);
    list[1].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 1, 0, -1, -1, -1);
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    EXPECT_EQ(SubmitUrb(pdo, urb), STATUS_SUCCESS);
    // Interface points into the URB, so the handle has to be copied out before the URB is freed.
    PVOID handle = list[1].Interface->Pipes[0].PipeHandle;
    ExFreePool(urb);
    return handle;
}

// The IRP points at urb and urb at buffer, so the object must stay in place until the IRP
// completes. The test frees irp. The 0xEE fill shows which bytes a transfer left untouched.
struct InterruptRead {
    URB urb = {};
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    PIRP irp = nullptr;
};

// The default length of 2 is half the buffer, so a write past the requested length shows up in
// bytes 2 and 3. A length above 4 would exceed the buffer.
NTSTATUS StartRead(PDEVICE_OBJECT pdo, PVOID pipe, InterruptRead* read, ULONG length = 2) {
    auto& t = read->urb.UrbBulkOrInterruptTransfer;
    read->urb.UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    read->urb.UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    t.PipeHandle = pipe;
    t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    t.TransferBuffer = read->buffer;
    t.TransferBufferLength = length;
    // Passing &read->irp makes Send return without waiting, so a read can stay pending; the result
    // is then taken from the IRP.
    return Send(pdo, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, IOCTL_INTERNAL_USB_SUBMIT_URB, &read->urb,
                &read->irp);
}

// Serves pipe requests that carry nothing but a handle, such as abort and reset; it waits for the
// result, so the URB can be a local.
NTSTATUS PipeRequest(PDEVICE_OBJECT pdo, USHORT function, PVOID pipe) {
    URB urb = {};
    urb.UrbHeader.Function = function;
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbPipeRequest.PipeHandle = pipe;
    return SubmitUrb(pdo, &urb);
}

TEST_F(UsbStackTest, InterruptInTransfersPendUntilTheDevicePostsData) {
    PVOID pipe = SelectAll(m_pdo);
    InterruptRead read;
    ASSERT_EQ(StartRead(m_pdo, pipe, &read), STATUS_PENDING);
    EXPECT_EQ(usb::PendingRequests(m_pdo), 1u);
    usb::PostInterruptData(m_pdo, 0x83, {0x00, 0x05});
    EXPECT_EQ(usb::PendingRequests(m_pdo), 0u);
    EXPECT_EQ(read.irp->IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 2u);
    EXPECT_EQ(read.buffer[0], 0x00);
    EXPECT_EQ(read.buffer[1], 0x05);
    EXPECT_EQ(read.buffer[2], 0xEE);
    IoFreeIrp(read.irp);

    // Data posted before the read is kept for it; a short post is a short transfer, a long one
    // is cut to the buffer.
    usb::PostInterruptData(m_pdo, 0x83, {0x81});
    usb::PostInterruptData(m_pdo, 0x83, {1, 2, 3, 4});
    InterruptRead first, second;
    // The call returns STATUS_PENDING even though the data was already there, so the outcome has
    // to be read from the IRP and not from the return value.
    EXPECT_EQ(StartRead(m_pdo, pipe, &first), STATUS_PENDING);  // completed in the call
    EXPECT_EQ(first.irp->IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(first.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 1u);
    StartRead(m_pdo, pipe, &second);
    EXPECT_EQ(second.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 2u);
    EXPECT_EQ(second.buffer[1], 2);
    IoFreeIrp(first.irp);
    IoFreeIrp(second.irp);
}

TEST_F(UsbStackTest, AbortPipeEndsItsTransfersWithCancelled) {
    PVOID pipe = SelectAll(m_pdo);
    InterruptRead reads[2];
    for (InterruptRead& read : reads) {
        ASSERT_EQ(StartRead(m_pdo, pipe, &read), STATUS_PENDING);
    }
    // One abort ends both queued reads before it returns, so their IRPs can be checked and freed
    // without waiting.
    EXPECT_EQ(PipeRequest(m_pdo, URB_FUNCTION_ABORT_PIPE, pipe), STATUS_SUCCESS);
    for (InterruptRead& read : reads) {
        EXPECT_EQ(read.irp->IoStatus.Status, STATUS_CANCELLED);
        EXPECT_EQ(read.urb.UrbHeader.Status, USBD_STATUS_CANCELED);
        IoFreeIrp(read.irp);
    }
    EXPECT_EQ(usb::PendingRequests(m_pdo), 0u);
    EXPECT_EQ(PipeRequest(m_pdo, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe),
              STATUS_SUCCESS);
    // Unknown pipes are refused; so is a transfer before any configuration.
    EXPECT_EQ(PipeRequest(m_pdo, URB_FUNCTION_ABORT_PIPE, reinterpret_cast<PVOID>(1)),
              STATUS_UNSUCCESSFUL);
    InterruptRead stray;
    EXPECT_EQ(StartRead(m_pdo, reinterpret_cast<PVOID>(1), &stray), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(stray.urb.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    // Send hands over the IRP for a refused transfer too, so it is freed here like the others.
    IoFreeIrp(stray.irp);
}

TEST_F(UsbStackTest, UnplugEndsAPendingInterruptTransfer) {
    PVOID pipe = SelectAll(m_pdo);
    InterruptRead read;
    ASSERT_EQ(StartRead(m_pdo, pipe, &read), STATUS_PENDING);
    usb::Unplug(m_pdo);
    EXPECT_EQ(read.irp->IoStatus.Status, STATUS_DEVICE_NOT_CONNECTED);
    IoFreeIrp(read.irp);
}

TEST_F(UsbStackTest, StringsTheModelLacksGoToTheDevicesHandler) {
    usb::SetControlHandler(m_pdo, [](const usb::ControlRequest& r) {
        usb::ControlReply reply;
        // wValue holds the descriptor type in its high byte and the index in its low byte: 0x0350
        // is string 0x50.
        if (r.wValue == 0x0350 && r.wIndex == 0x0409) {
            reply.data = usb::StringDescriptor(u"Q");
        } else {
            reply.kind = usb::ControlReply::Kind::Stall;
        }
        return reply;
    });
    // Index 0x50 is not in the model and reaches the handler. Index 2 is in the model; if it went
    // to the handler it would stall and fail the status check.
    for (UCHAR index : {UCHAR(0x50), UCHAR(2)}) {
        URB urb = {};
        std::vector<uint8_t> buffer(255);
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_STRING_DESCRIPTOR_TYPE, index, 0x0409, buffer.data(),
                                     nullptr, 255, nullptr);
        ASSERT_EQ(SubmitUrb(m_pdo, &urb), STATUS_SUCCESS);
        // Bytes 0 and 1 are length and type, so byte 2 is the low half of the first UTF-16
        // character.
        EXPECT_EQ(buffer[2], index == 2 ? 'D' : 'Q');  // the model's own string stays its own
    }
}

// Descriptor builders for the split cases.
std::vector<uint8_t> Interface(uint8_t number, uint8_t cls, uint8_t subclass, uint8_t alt = 0) {
    // The endpoint count stays 0 even where a test puts an endpoint descriptor after the
    // interface.
    return {9, 4, number, alt, 0, cls, subclass, 0, 0};
}
std::vector<uint8_t> Iad(uint8_t first, uint8_t count) {
    return {8, 0x0B, first, count, 1, 0, 0, 0};
}
// A class 1.0 AudioControl header collecting the interfaces; bLength may cut the list.
std::vector<uint8_t> AcHeader(std::vector<uint8_t> members, int cut = 0, uint16_t bcd = 0x0100) {
    // The last byte keeps the full member count even when cut drops members: {1, 2} with cut 1
    // gives 9 bytes that claim two members and hold one.
    std::vector<uint8_t> d = {
        0, 0x24, 1, uint8_t(bcd), uint8_t(bcd >> 8), 0, 0, uint8_t(members.size())};
    d.insert(d.end(), members.begin(), members.end());
    d.resize(d.size() - cut);
    // Set last, so bLength matches the bytes left after the cut.
    d[0] = uint8_t(d.size());
    return d;
}
std::vector<uint8_t> Config(std::vector<std::vector<uint8_t>> parts) {
    // The interface count at offset 4 is left 0; a test that compares against a real block sets it
    // afterwards.
    std::vector<uint8_t> block = {9, 2, 0, 0, 0, 1, 0, 0x80, 50};
    for (const auto& p : parts) {
        block.insert(block.end(), p.begin(), p.end());
    }
    block[2] = uint8_t(block.size());  // the split never trusts it anyway
    return block;
}

TEST(UsbCompositeSplit, FunctionsFollowAssociationsThenAudioCollectionsThenSingleInterfaces) {
    struct Case {
        const char* what;
        std::vector<uint8_t> config;
        std::vector<usb::Function> functions;
    };
    // Members keep the order of the header, so the second collection reads 2, 4, 3. In the
    // association case interface 2 stays alone although the header lists it, because the
    // association has already formed the function. In the last case 7 does not exist, 0 is the
    // header's own interface, alternate setting 1 adds no function, and the association names no
    // interface present.
    const Case cases[] = {
        {"two AC collections, the second not contiguous, and a HID interface",
         Config({Interface(0, 1, 1), AcHeader({1}), Interface(1, 1, 2), Interface(2, 1, 1),
                 AcHeader({4, 3}), Interface(3, 1, 2), Interface(4, 1, 2), Interface(5, 3, 0)}),
         {{0, {0, 1}}, {2, {2, 4, 3}}, {5, {5}}}},
        {"an association first, whatever the header lists",
         Config({Iad(0, 2), Interface(0, 1, 1), AcHeader({1, 2}), Interface(1, 1, 2),
                 Interface(2, 1, 2)}),
         {{0, {0, 1}}, {2, {2}}}},
        {"a header cut by its bLength collects only what it holds",
         Config({Interface(0, 1, 1), AcHeader({1, 2}, 1), Interface(1, 1, 2), Interface(2, 1, 2)}),
         {{0, {0, 1}}, {2, {2}}}},
        {"a class 2.0 header without association collects nothing",
         Config({Interface(0, 1, 1), AcHeader({1}, 0, 0x0200), Interface(1, 1, 2)}),
         {{0, {0}}, {1, {1}}}},
        {"members that do not exist, alternate settings and an interface taken twice",
         Config({Interface(0, 1, 1), AcHeader({1, 7, 0}), Interface(1, 1, 2), Interface(1, 1, 2, 1),
                 Iad(9, 3)}),
         {{0, {0, 1}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usb::SplitFunctions(c.config), c.functions) << c.what;
    }
}

TEST_F(UsbStackTest, ACompositeDeviceGetsOnePdoPerFunctionSeeingOnlyItsInterfaces) {
    usb::DeviceModel model = Model();
    // The audio function is interfaces 0 and 2, with the HID interface 1 between them, so its
    // block has to be put together from separate pieces.
    model.configurations = {Config({Interface(0, 1, 1),
                                    AcHeader({2}),
                                    Interface(1, 3, 0),
                                    Interface(2, 1, 2),
                                    {7, 5, 0x81, 1, 0x40, 0, 1}})};
    std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
    ASSERT_EQ(pdos.size(), 2u);
    std::vector<std::vector<uint8_t>> blocks;
    for (PDEVICE_OBJECT pdo : pdos) {
        URB urb = {};
        std::vector<uint8_t> buffer(255);
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer.data(),
                                     nullptr, 255, nullptr);
        ASSERT_EQ(SubmitUrb(pdo, &urb), STATUS_SUCCESS);
        buffer.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
        blocks.push_back(buffer);
    }
    // Config also fills in the total length, 43 here, so the comparison covers the rebuilt length.
    // Interface 2 and the header's member list keep their original numbers.
    std::vector<uint8_t> audio = Config(
        {Interface(0, 1, 1), AcHeader({2}), Interface(2, 1, 2), {7, 5, 0x81, 1, 0x40, 0, 1}});
    audio[4] = 2;  // bNumInterfaces
    std::vector<uint8_t> hid = Config({Interface(1, 3, 0)});
    hid[4] = 1;
    EXPECT_EQ(blocks[0], audio);
    EXPECT_EQ(blocks[1], hid);
    // TearDown deletes m_pdo alone, so PDOs created inside the test are deleted by it.
    for (PDEVICE_OBJECT pdo : pdos) {
        sim::wdk::io::DeletePdo(pdo);
    }
    // A device of one interface is not split.
    usb::DeviceModel single = Model();
    single.configurations = {Config({Interface(0, 1, 1)})};
    std::vector<PDEVICE_OBJECT> one = usb::CreateFunctionPdos(single);
    ASSERT_EQ(one.size(), 1u);
    sim::wdk::io::DeletePdo(one[0]);
}

}  // namespace
