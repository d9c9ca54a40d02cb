// usb_test.cpp - the USB stack behind a PDO: descriptors from the model, configuration selection,
// the bounded USBD parse helpers, the bus interface, and pending requests ended by a cancel or an
// unplug.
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

usb::DeviceModel Model() {
    usb::DeviceModel m;
    m.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 0, 2, 0, 1};
    m.configurations = {{9, 2, 34,   0,    2,    1,    0, 0x80, 50,  // configuration 1
                         9, 4, 0,    0,    0,    1,    1, 0,    0,   // interface 0
                         9, 4, 1,    0,    1,    3,    0, 0,    0,   // interface 1, one endpoint
                         7, 5, 0x83, 0x03, 0x10, 0x00, 4}};          // interrupt IN, 16 bytes
    m.strings[{2, 0x0409}] = usb::StringDescriptor(u"Dock");
    m.highSpeed = true;
    return m;
}

struct Sent {
    KEVENT done;
};

NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID context) {
    if (context != nullptr) {  // a kept IRP is waited for by its status alone
        KeSetEvent(&static_cast<Sent*>(context)->done, IO_NO_INCREMENT, FALSE);
    }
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
    next->Parameters.Others.Argument1 = argument;
    IoSetCompletionRoutine(irp, Signal, keep != nullptr ? nullptr : &sent, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(pdo, irp);
    if (status == STATUS_PENDING && keep != nullptr) {
        *keep = irp;  // the caller waits for it
        return status;
    }
    KeWaitForSingleObject(&sent.done, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

NTSTATUS SubmitUrb(PDEVICE_OBJECT pdo, PURB urb) {
    return Send(pdo, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
}

class UsbStackTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_pdo = usb::CreateDevicePdo(Model());
    }
    void TearDown() override {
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
    const Case cases[] = {
        {1, 0, 0, 8, STATUS_SUCCESS, {18, 1, 0, 2, 0, 0, 0, 64}},
        {2, 0, 0, 9, STATUS_SUCCESS, {9, 2, 34, 0, 2, 1, 0, 0x80, 50}},
        {3, 0, 0, 255, STATUS_SUCCESS, {4, 3, 0x09, 0x04}},  // the language table
        {3, 2, 0x0409, 255, STATUS_SUCCESS, {10, 3, 'D', 0, 'o', 0, 'c', 0, 'k', 0}},
        {3, 5, 0x0409, 255, STATUS_UNSUCCESSFUL, {}},  // no such string: a stall
        {2, 1, 0, 9, STATUS_UNSUCCESSFUL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type) * 100 + c.index);
        URB urb = {};
        std::vector<uint8_t> buffer(c.length, 0xEE);
        UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), c.type, c.index,
                                     c.language, buffer.data(), nullptr, c.length, nullptr);
        EXPECT_EQ(SubmitUrb(m_pdo, &urb), c.status);
        if (c.status == STATUS_SUCCESS) {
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
    USBD_INTERFACE_LIST_ENTRY list[3] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1);
    list[1].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 1, -1, 3, -1, -1);
    ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
    ASSERT_NE(list[1].InterfaceDescriptor, nullptr);
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Length, 40 + 24 + 48);
    ASSERT_EQ(SubmitUrb(m_pdo, urb), STATUS_SUCCESS);
    EXPECT_NE(urb->UrbSelectConfiguration.ConfigurationHandle, nullptr);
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
    urb->UrbHeader.Length = USHORT(40 + 24 + 24);
    EXPECT_EQ(SubmitUrb(m_pdo, urb), STATUS_INVALID_PARAMETER);
    ExFreePool(urb);
}

TEST_F(UsbStackTest, ParseHelpersStayInsideTheBlock) {
    struct Case {
        std::vector<uint8_t> block;
        bool finds;
    };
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
    ASSERT_EQ(IoCallDriver(m_pdo, irp), STATUS_SUCCESS);
    IoFreeIrp(irp);
    EXPECT_EQ(bus.Size, 72);
    EXPECT_TRUE(bus.IsDeviceHighSpeed(bus.BusContext));
    EXPECT_EQ(usb::BusInterfaceReferences(m_pdo), 1);
    ULONG before = 0;
    ULONG after = 0;
    ASSERT_EQ(bus.QueryBusTime(bus.BusContext, &before), STATUS_SUCCESS);
    sim::wdk::AdvanceTimeMs(7);
    ASSERT_EQ(bus.QueryBusTime(bus.BusContext, &after), STATUS_SUCCESS);
    EXPECT_EQ(after - before, 7u);
    bus.InterfaceDereference(bus.BusContext);
    EXPECT_EQ(usb::BusInterfaceReferences(m_pdo), 0);
}

TEST_F(UsbStackTest, PendingRequestsEndByCancelOrUnplug) {
    usb::SetControlHandler(m_pdo, [](const usb::ControlRequest&) {
        usb::ControlReply reply;
        reply.kind = usb::ControlReply::Kind::Pend;
        return reply;
    });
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
        EXPECT_EQ(usb::PendingRequests(m_pdo), 0u);
        EXPECT_EQ(irp->IoStatus.Status, unplug ? STATUS_DEVICE_NOT_CONNECTED : STATUS_CANCELLED);
        IoFreeIrp(irp);
    }
    ULONG port = 0xFF;
    EXPECT_EQ(
        Send(m_pdo, IRP_MJ_INTERNAL_DEVICE_CONTROL, 0, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port),
        STATUS_SUCCESS);
    EXPECT_EQ(port, 0u);  // unplugged
}

}  // namespace
