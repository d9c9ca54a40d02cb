// usb_isoch_test.cpp - isochronous transfers on the frame clock: ASAP and explicit start frames,
// late packets, the 32-bit wrap, the packet limits, completion on the DPC, cancel, abort, unplug,
// injected packet failures, the IN source and the bandwidth of the selected setting.
#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/usb_isoch.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "usb_isoch_testing.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace usb = sim::wdk::usb;
using namespace sim::wdk::usb_testing;

// Endpoint addresses carry the direction in bit 7, so 0x01 is OUT endpoint 1 and 0x82 is IN
// endpoint 2. The simulator calls below pick an endpoint by this address, the URBs by its pipe
// handle.
constexpr uint8_t kOut = 0x01;
constexpr uint8_t kIn = 0x82;
// Must stay at 255 or below: it is written as a single byte of the configuration descriptor, and
// the brace initialisation there rejects a larger constant.
constexpr USHORT kOutMaxPacket = 200;

// Interface 0 (control), interface 1: alternate setting 0 without endpoints, 1 with an
// isochronous OUT endpoint (200 bytes) and an isochronous IN endpoint (16 bytes).
usb::DeviceModel Model(bool highSpeed = false, uint8_t interval = 1) {
    usb::DeviceModel m;
    m.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 0, 0, 0, 1};
    m.configurations = {{9, 2,        50,   0,    2,
                         1, 0,        0x80, 50,  //
                         9, 4,        0,    0,    0,
                         1, 1,        0,    0,  // control
                         9, 4,        1,    0,    0,
                         1, 2,        0,    0,  // zero bandwidth
                         9, 4,        1,    1,    2,
                         1, 2,        0,    0,  // streaming
                         7, 5,        kOut, 0x09, kOutMaxPacket,
                         0, interval,  // OUT, adaptive
                         7, 5,        kIn,  0x05, 16,
                         0, interval}};  // IN
    m.highSpeed = highSpeed;
    return m;
}

class UsbIsochTest : public sim::wdk::KernelTest {
  protected:
    // The order matters. Deleting the PDO ends the queued requests, draining runs their
    // completions, and only then may the Iso objects which those completions write to be freed.
    // This also cleans up after a test that an ASSERT left early.
    void TearDown() override {
        if (m_pdo != nullptr) {
            sim::wdk::io::DeletePdo(m_pdo);  // ends what is still queued before the URBs go
        }
        sim::wdk::DrainDpcs();
        m_transfers.clear();
        KernelTest::TearDown();
    }

    // Puts the device on the bus, selects the configuration and the streaming setting.
    void Open(const usb::DeviceModel& model, uint32_t frameOffset = 0x1000) {
        m_pdo = usb::CreateDevicePdo(model);
        usb::SetFrameOffset(m_pdo, frameOffset);
        // The list entries below point into these bytes. The model is const while the parser takes
        // non-const pointers, so the fixture works on its own copy.
        m_config = model.configurations[0];
        auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_config.data());
        // Two interfaces plus a zeroed third entry, whose null descriptor ends the list.
        USBD_INTERFACE_LIST_ENTRY list[3] = {};
        // The -1 arguments match any class, subclass and protocol, so interface number and
        // alternate setting alone decide. Both interfaces start in setting 0.
        list[0].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 0, 0, -1, -1, -1);
        list[1].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, 1, 0, -1, -1, -1);
        PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
        ASSERT_NE(urb, nullptr);
        ASSERT_EQ(SubmitSync(m_pdo, urb), STATUS_SUCCESS);
        // The handle lives inside the URB and has to be read before the URB is freed. The caller
        // owns what USBD_CreateConfigurationRequestEx returns.
        m_configHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        ExFreePool(urb);
        // Interface 1 is still in its setting without endpoints here. The pipe handles which the
        // tests use come from this second step.
        SelectSetting(1);
    }

    // Builds the select-interface URB by hand, because its size depends on the number of pipes.
    // Needs the configuration handle that Open stores.
    void SelectSetting(UCHAR alternate) {
        ULONG pipes = alternate == 1 ? 2 : 0;
        // The interface information is the variable tail of the URB, so the size is its offset
        // plus the room for two pipes or none. The vector starts out zeroed, which leaves the
        // fields not set below at zero.
        std::vector<uint8_t> bytes(offsetof(_URB_SELECT_INTERFACE, Interface) +
                                   GET_USBD_INTERFACE_SIZE(pipes));
        auto* urb = reinterpret_cast<PURB>(bytes.data());
        urb->UrbHeader.Length = USHORT(bytes.size());
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        urb->UrbSelectInterface.ConfigurationHandle = m_configHandle;
        auto& info = urb->UrbSelectInterface.Interface;
        info.Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
        info.InterfaceNumber = 1;
        info.AlternateSetting = alternate;
        ASSERT_EQ(SubmitSync(m_pdo, urb), STATUS_SUCCESS);
        // Pipes come back in the order of the endpoint descriptors, OUT before IN. For setting 0
        // both members keep the handles of the setting just left.
        if (pipes == 2) {
            m_outPipe = info.Pipes[0].PipeHandle;
            m_inPipe = info.Pipes[1].PipeHandle;
        }
    }

    // Asks through a URB, as a driver would. The check is an EXPECT because ASSERT macros cannot
    // be used in a function that returns a value.
    ULONG CurrentFrame() {
        URB urb = {};
        urb.UrbHeader.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
        urb.UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
        EXPECT_EQ(SubmitSync(m_pdo, &urb), STATUS_SUCCESS);
        return urb.UrbGetCurrentFrameNumber.FrameNumber;
    }

    // Lets a test open several devices in a loop, with the same order of steps as TearDown.
    // Clearing m_pdo keeps TearDown from deleting the device a second time.
    void Close() {
        sim::wdk::io::DeletePdo(m_pdo);
        m_pdo = nullptr;
        sim::wdk::DrainDpcs();
        m_transfers.clear();
    }

    // Each Iso has its own allocation, so the returned reference and the addresses held by a
    // pending request stay valid when the vector grows. They end with Close or TearDown.
    Iso& NewTransfer() {
        m_transfers.push_back(std::make_unique<Iso>());
        return *m_transfers.back();
    }

    // Moving the clock makes completions due and draining runs them, so a test can check
    // completion counts as soon as this returns.
    void Advance(int64_t ms) {
        sim::wdk::AdvanceTimeMs(ms);
        sim::wdk::DrainDpcs();
    }

    // Null means that there is no device to delete, either before Open or after Close.
    PDEVICE_OBJECT m_pdo = nullptr;
    std::vector<uint8_t> m_config;
    USBD_CONFIGURATION_HANDLE m_configHandle = nullptr;
    USBD_PIPE_HANDLE m_outPipe = nullptr;
    USBD_PIPE_HANDLE m_inPipe = nullptr;
    // Owns the transfers' IRPs, URBs and buffers. An entry must not go while its request is still
    // queued.
    std::vector<std::unique_ptr<Iso>> m_transfers;
};

TEST_F(UsbIsochTest, AsapTransfersRunBackToBackAndCompleteFrameByFrameAtDispatch) {
    Open(Model());
    ULONG frame0 = CurrentFrame();
    std::vector<uint8_t> sent;
    // All three are queued before time moves. Each ASAP start follows the last frame already
    // booked on the pipe: frame0 + 1, + 11 and + 21.
    for (int i = 0; i < 3; ++i) {
        Iso& iso = NewTransfer();
        Build(iso, m_outPipe, 10, 96, true, 0, uint8_t(i * 50));
        ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
        EXPECT_EQ(iso.t().StartFrame, frame0 + 1 + 10 * ULONG(i));
        sent.insert(sent.end(), iso.data.begin(), iso.data.end());
    }
    EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 3u);
    // The first transfer's last packet goes out in frame0 + 10: it completes when that frame ends.
    Advance(10);
    EXPECT_EQ(m_transfers[0]->completions, 0);
    Advance(1);
    EXPECT_EQ(m_transfers[0]->completions, 1);
    EXPECT_EQ(m_transfers[1]->completions, 0);
    // Now at frame0 + 20, the frame that carries the second transfer's last packet, so it is still
    // one millisecond short of completing.
    Advance(9);
    EXPECT_EQ(m_transfers[1]->completions, 0);
    // Reaches frame0 + 31, the end of the third transfer's last frame, frame0 + 30.
    Advance(11);
    for (auto& iso : m_transfers) {
        EXPECT_EQ(iso->completions, 1);
        EXPECT_EQ(iso->irql, DISPATCH_LEVEL);
        EXPECT_EQ(iso->irp->IoStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(iso->t().Hdr.Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(iso->t().ErrorCount, 0u);
        EXPECT_EQ(iso->t().IsoPacket[9].Status, USBD_STATUS_SUCCESS);
    }
    usb::IsochRecord record = usb::Isoch(m_pdo, kOut);
    EXPECT_EQ(record.bytes, sent);
    ASSERT_EQ(record.packets.size(), 30u);
    for (size_t k = 0; k < 30; ++k) {
        EXPECT_EQ(record.packets[k].frame, frame0 + 1 + k);
        EXPECT_EQ(record.packets[k].length, 96u);
    }
    EXPECT_EQ(record.transfers, 3u);

    // After the endpoint ran dry, ASAP starts at the next frame again.
    Iso& late = NewTransfer();
    Build(late, m_outPipe, 1, 96, true);
    ASSERT_EQ(Submit(m_pdo, late), STATUS_PENDING);
    EXPECT_EQ(late.t().StartFrame, CurrentFrame() + 1);
    // One millisecond to reach the start frame and one more for that frame to end.
    Advance(2);
    EXPECT_EQ(late.completions, 1);
}

TEST_F(UsbIsochTest, ExplicitStartFramesWithinBeyondAndBehindTheCurrentFrame) {
    struct Case {
        // Start frame relative to the current one at submission; negative values lie in the past.
        int32_t ahead;
        ULONG packets;
        NTSTATUS status;     // what IoCallDriver returns
        NTSTATUS irpStatus;  // what the IRP completes with
        USBD_STATUS urbStatus;
        ULONG late;  // packets whose frame had begun
    };
    // A start may lie at most 1024 frames ahead. A packet is late if its frame has begun, the
    // current frame included: starting at -3, packets 0 to 3 fall on -3, -2, -1 and 0, so 4 of 10
    // are late and the other 6 go out. Some late packets leave the URB successful. Only when all
    // are late, as from -20 to -11, does the accepted transfer end as failed.
    const Case cases[] = {
        {1024, 4, STATUS_PENDING, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 0},
        {1025, 4, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME, 0},
        {2, 4, STATUS_PENDING, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 0},
        {0, 4, STATUS_PENDING, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 1},
        {-3, 10, STATUS_PENDING, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 4},
        {-20, 10, STATUS_PENDING, STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED, 10},
    };
    Open(Model());
    Advance(50);  // frames behind the current one exist
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        Iso& iso = NewTransfer();
        // Unsigned arithmetic wraps, so adding the converted negative value subtracts: ULONG(-3)
        // moves the start three frames back.
        ULONG start = CurrentFrame() + ULONG(c.ahead);
        Build(iso, m_outPipe, c.packets, 8, false, start);
        EXPECT_EQ(Submit(m_pdo, iso), c.status);
        if (c.status != STATUS_PENDING) {
            EXPECT_TRUE(iso.duringCall);  // a refusal completes inside IoCallDriver
        }
        // Long enough for the last packet's frame to end, for instance 1024 + 4 + 1 = 1029 ms for
        // the farthest start. A start in the past adds no waiting time.
        Advance(std::max(0, c.ahead) + int(c.packets) + 1);
        ASSERT_EQ(iso.completions, 1);
        EXPECT_EQ(iso.irp->IoStatus.Status, c.irpStatus);
        EXPECT_EQ(iso.t().Hdr.Status, c.urbStatus);
        if (c.status != STATUS_PENDING) {
            continue;
        }
        EXPECT_EQ(iso.t().StartFrame, start);
        EXPECT_EQ(iso.t().ErrorCount, c.late);
        for (ULONG k = 0; k < c.packets; ++k) {
            EXPECT_EQ(iso.t().IsoPacket[k].Status,
                      k < c.late ? USBD_STATUS_ISO_NA_LATE_USBPORT : USBD_STATUS_SUCCESS);
        }
    }
}

TEST_F(UsbIsochTest, FrameNumbersWrapAt32Bits) {
    // Eight frames before the counter returns to zero.
    Open(Model(), 0xFFFFFFF8);
    ULONG frame0 = CurrentFrame();
    ASSERT_EQ(frame0, 0xFFFFFFF8u);
    Iso& first = NewTransfer();
    Build(first, m_outPipe, 10, 8, false, frame0 + 5);  // 0xFFFFFFFD to 0x00000006
    ASSERT_EQ(Submit(m_pdo, first), STATUS_PENDING);
    Iso& second = NewTransfer();
    Build(second, m_outPipe, 10, 8, false, first.t().StartFrame + 10);  // 7, after the wrap
    ASSERT_EQ(Submit(m_pdo, second), STATUS_PENDING);
    Iso& asap = NewTransfer();
    Build(asap, m_outPipe, 2, 8, true);
    ASSERT_EQ(Submit(m_pdo, asap), STATUS_PENDING);
    EXPECT_EQ(asap.t().StartFrame, 17u);  // right after the second
    Advance(30);
    std::vector<ULONG> frames;
    for (const auto& p : usb::Isoch(m_pdo, kOut).packets) {
        frames.push_back(p.frame);
    }
    // 10 + 10 + 2 packets: the three transfers join up across the wrap without losing or repeating
    // a frame.
    ASSERT_EQ(frames.size(), 22u);
    for (size_t k = 0; k < frames.size(); ++k) {
        // The cast cuts the sum to 32 bits, so k = 2 expects 0xFFFFFFFF and k = 3 expects 0.
        EXPECT_EQ(frames[k], ULONG(0xFFFFFFFD + k));
    }
    EXPECT_EQ(first.t().ErrorCount + second.t().ErrorCount + asap.t().ErrorCount, 0u);
}

TEST_F(UsbIsochTest, PacketCountsFollowTheBusSpeedAndInterval) {
    struct Case {
        bool highSpeed;
        uint8_t interval;
        ULONG packets;
        bool accepted;
    };
    // Full speed takes 1 to 255 packets, one per frame. High speed takes up to 1024, and they must
    // fill whole frames. Interval n means one packet every 2^(n-1) microframes: interval 1 gives 8
    // per frame, so 12 is refused; interval 2 gives 4 per frame, so 6 is refused; interval 4 gives
    // one per frame, so 10 is fine. 1032 is a multiple of 8 but above the limit.
    const Case cases[] = {
        {false, 1, 1, true}, {false, 1, 255, true}, {false, 1, 256, false}, {false, 1, 0, false},
        {true, 1, 8, true},  {true, 1, 12, false},  {true, 1, 1024, true},  {true, 1, 1032, false},
        {true, 2, 4, true},  {true, 2, 6, false},   {true, 4, 10, true},    {true, 4, 1025, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.highSpeed << "/" << int(c.interval) << "/" << c.packets);
        Open(Model(c.highSpeed, c.interval));
        Iso& iso = NewTransfer();
        Build(iso, m_outPipe, c.packets, 8, true);
        NTSTATUS status = Submit(m_pdo, iso);
        if (c.accepted) {
            EXPECT_EQ(status, STATUS_PENDING);
            // Acceptance is all that matters here, so the transfer is cancelled instead of being
            // run for up to 1024 frames.
            EXPECT_TRUE(IoCancelIrp(iso.irp));
            sim::wdk::DrainDpcs();
            EXPECT_EQ(iso.irp->IoStatus.Status, STATUS_CANCELLED);
        } else {
            EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
            EXPECT_TRUE(iso.duringCall);
            EXPECT_EQ(iso.t().Hdr.Status, USBD_STATUS_INVALID_PARAMETER);
        }
        Close();
    }
}

TEST_F(UsbIsochTest, HighSpeedPacketsTakeMicroframesByTheInterval) {
    for (uint8_t interval : {uint8_t(1), uint8_t(4)}) {
        SCOPED_TRACE(int(interval));
        Open(Model(true, interval));
        ULONG frame0 = CurrentFrame();
        Iso& iso = NewTransfer();
        // 16 packets in every microframe fill two frames; 4 packets, one every eighth microframe,
        // take four.
        ULONG packets = interval == 1 ? 16 : 4;
        Build(iso, m_outPipe, packets, 8, true);
        ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
        // Microframes used, divided by 8, plus one for the wait until the first frame: 16 / 8 + 1
        // = 3 ms and 4 * 8 / 8 + 1 = 5 ms.
        Advance(packets * (interval == 1 ? 1 : 8) / 8 + 1);
        ASSERT_EQ(iso.completions, 1);
        auto record = usb::Isoch(m_pdo, kOut);
        ASSERT_EQ(record.packets.size(), packets);
        for (ULONG k = 0; k < packets; ++k) {
            // Counted from the start of the transfer's first frame. At interval 1, packet 9 is
            // microframe 9, which is microframe 1 of frame0 + 2. At interval 4 each packet falls
            // on microframe 0 of its own frame.
            ULONG microframe = interval == 1 ? k : k * 8;
            EXPECT_EQ(record.packets[k].frame, frame0 + 1 + microframe / 8);
            EXPECT_EQ(record.packets[k].microframe, microframe % 8);
        }
        Close();
    }
}

TEST_F(UsbIsochTest, MalformedTransfersAreRefusedInsideTheCall) {
    Open(Model());
    struct Case {
        const char* what;
        // Breaks one property of a transfer that Build has just made valid, so the refusal can
        // only come from that property.
        std::function<void(Iso&)> spoil;
        NTSTATUS status;
        USBD_STATUS urbStatus;
    };
    const Case cases[] = {
        {"URB shorter than its packets",
         [](Iso& i) {
             // One byte less than the header and the packet descriptors need, the closest length
             // that must fail.
             i.t().Hdr.Length =
                 USHORT(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                        i.t().NumberOfPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR) - 1);
         },
         STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
        {"packet above the maximum",
         [](Iso& i) {
             i.data.resize(4 * size_t(kOutMaxPacket + 1));
             // resize may move the bytes, so the URB needs the new address as well as the new
             // length.
             i.t().TransferBuffer = i.data.data();
             i.t().TransferBufferLength = ULONG(i.data.size());
             // An OUT packet reaches to the next packet's offset, the last one to the end of the
             // buffer. With 4 * 201 = 804 bytes and offsets 0, 200, 400 and 600, only the last
             // exceeds the limit of 200.
             i.t().IsoPacket[3].Offset = 3 * kOutMaxPacket;  // the last is 204 bytes
             for (int k = 1; k < 3; ++k) {
                 i.t().IsoPacket[k].Offset = k * kOutMaxPacket;
             }
         },
         STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
        {"offsets out of order", [](Iso& i) { i.t().IsoPacket[2].Offset = 0; },
         STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
        {"offset past the buffer", [](Iso& i) { i.t().IsoPacket[3].Offset = 1000; },
         STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER},
        {"no buffer", [](Iso& i) { i.t().TransferBuffer = nullptr; }, STATUS_INVALID_PARAMETER,
         USBD_STATUS_INVALID_PARAMETER},
        {"unknown pipe", [](Iso& i) { i.t().PipeHandle = &i; }, STATUS_UNSUCCESSFUL,
         USBD_STATUS_INVALID_PIPE_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Iso& iso = NewTransfer();
        Build(iso, m_outPipe, 4, 8, true);
        c.spoil(iso);
        EXPECT_EQ(Submit(m_pdo, iso), c.status);
        EXPECT_TRUE(iso.duringCall);
        EXPECT_EQ(iso.t().Hdr.Status, c.urbStatus);
    }
    // A refused transfer leaves no trace: nothing is queued and no packet reaches the record.
    EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 0u);
    EXPECT_TRUE(usb::Isoch(m_pdo, kOut).packets.empty());
}

TEST_F(UsbIsochTest, CancelAbortAndUnplugEndAStreamMidway) {
    enum class End { Cancel, Abort, Unplug };
    for (End end : {End::Cancel, End::Abort, End::Unplug}) {
        SCOPED_TRACE(int(end));
        Open(Model());
        for (int i = 0; i < 2; ++i) {
            Iso& iso = NewTransfer();
            Build(iso, m_outPipe, 10, 8, true);
            ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
        }
        Advance(5);  // frames +1 to +4 are gone, +5 is under way
        NTSTATUS expected = STATUS_CANCELLED;
        if (end == End::Cancel) {
            for (auto& iso : m_transfers) {
                EXPECT_TRUE(IoCancelIrp(iso->irp));
            }
        } else if (end == End::Abort) {
            // May live on the stack because SubmitSync returns only after the request has ended.
            URB abort = {};
            abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
            abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
            abort.UrbPipeRequest.PipeHandle = m_outPipe;
            EXPECT_EQ(SubmitSync(m_pdo, &abort), STATUS_SUCCESS);
            // The abort returns once the pipe's transfers are back.
            EXPECT_EQ(m_transfers[0]->completions + m_transfers[1]->completions, 2);
        } else {
            usb::Unplug(m_pdo);
            expected = STATUS_DEVICE_NOT_CONNECTED;
        }
        // The cancel and unplug cases rely on this drain for their completions, which are also
        // expected at DISPATCH_LEVEL.
        sim::wdk::DrainDpcs();
        for (auto& iso : m_transfers) {
            EXPECT_EQ(iso->completions, 1);
            EXPECT_EQ(iso->irql, DISPATCH_LEVEL);
            EXPECT_EQ(iso->irp->IoStatus.Status, expected);
        }
        // Packet 3 went out in frame +4, which has ended. Packet 4 belongs to frame +5, which was
        // cut off, so it must not report success and is missing from the record.
        EXPECT_EQ(m_transfers[0]->t().IsoPacket[3].Status, USBD_STATUS_SUCCESS);
        EXPECT_NE(m_transfers[0]->t().IsoPacket[4].Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(usb::Isoch(m_pdo, kOut).packets.size(), 4u);
        EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 0u);
        Advance(30);  // nothing completes twice
        EXPECT_EQ(m_transfers[0]->completions, 1);
        // The unplugged device's PDO exists until Close, so a new request still reaches it and is
        // refused within the call.
        if (end == End::Unplug) {
            Iso& after = NewTransfer();
            Build(after, m_outPipe, 1, 8, true);
            EXPECT_EQ(Submit(m_pdo, after), STATUS_DEVICE_NOT_CONNECTED);
            EXPECT_TRUE(after.duringCall);
        }
        Close();
    }
}

TEST_F(UsbIsochTest, InjectedPacketFailuresFailOnlyThosePackets) {
    Open(Model());
    // Lets three packets pass and then fails the next two, which are indexes 3 and 4 of the
    // transfer below.
    usb::FailIsochPackets(m_pdo, kOut, USBD_STATUS_XACT_ERROR, 2, 3);
    Iso& some = NewTransfer();
    Build(some, m_outPipe, 10, 8, true);
    ASSERT_EQ(Submit(m_pdo, some), STATUS_PENDING);
    Advance(12);
    ASSERT_EQ(some.completions, 1);
    // Single packet errors show up in ErrorCount and in the packet's own status; the request as a
    // whole still succeeds.
    EXPECT_EQ(some.irp->IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(some.t().Hdr.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(some.t().ErrorCount, 2u);
    for (ULONG k = 0; k < 10; ++k) {
        EXPECT_EQ(some.t().IsoPacket[k].Status,
                  k == 3 || k == 4 ? USBD_STATUS_XACT_ERROR : USBD_STATUS_SUCCESS);
    }
    auto record = usb::Isoch(m_pdo, kOut);
    // Failed packets are counted apart and add no data: 8 packets of 8 bytes make the 64 bytes.
    EXPECT_EQ(record.packets.size(), 8u);
    EXPECT_EQ(record.failedPackets, 2u);
    EXPECT_EQ(record.bytes.size(), 64u);

    usb::FailIsochPackets(m_pdo, kOut, USBD_STATUS_XACT_ERROR, 10);
    Iso& all = NewTransfer();
    Build(all, m_outPipe, 10, 8, true);
    ASSERT_EQ(Submit(m_pdo, all), STATUS_PENDING);
    Advance(12);
    // With no packet left that succeeded, the error moves up to the URB and the IRP.
    EXPECT_EQ(all.irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(all.t().Hdr.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    EXPECT_EQ(all.t().ErrorCount, 10u);
}

TEST_F(UsbIsochTest, TheSourceFeedsInPacketsCutToTheirRoom) {
    Open(Model());
    ULONG frame0 = CurrentFrame();
    usb::SetIsochSource(m_pdo, kIn, [](const usb::IsochSlot& slot) {
        // Any eight frames in a row contain two multiples of four, so both the oversized and the
        // short answer occur whatever frame0 is.
        if (slot.frame % 4 == 0) {
            return std::vector<uint8_t>(40, 0xEE);  // more than the room
        }
        // Frame number and room are sent back as data, which lets the checks below prove that the
        // source was asked for the right slot.
        return std::vector<uint8_t>{uint8_t(slot.frame), uint8_t(slot.room), 0x77};
    });
    Iso& iso = NewTransfer();
    Build(iso, m_inPipe, 8, 16, true);
    // Zeroed so that a byte behind a short packet shows whether anything was written there.
    std::fill(iso.data.begin(), iso.data.end(), 0);
    ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
    Advance(10);
    ASSERT_EQ(iso.completions, 1);
    EXPECT_EQ(iso.t().Hdr.Status, USBD_STATUS_SUCCESS);
    for (ULONG k = 0; k < 8; ++k) {
        ULONG frame = frame0 + 1 + k;
        // Every packet keeps its own 16-byte place in the buffer. Short packets are not moved
        // together, and Length tells how much of each place is filled.
        const uint8_t* p = iso.data.data() + 16 * k;
        if (frame % 4 == 0) {
            EXPECT_EQ(iso.t().IsoPacket[k].Length, 16u);
            EXPECT_EQ(p[15], 0xEE);
        } else {
            EXPECT_EQ(iso.t().IsoPacket[k].Length, 3u);
            EXPECT_EQ(p[0], uint8_t(frame));
            EXPECT_EQ(p[1], 16);
            EXPECT_EQ(p[2], 0x77);
            EXPECT_EQ(p[3], 0);
        }
    }
    EXPECT_EQ(usb::Isoch(m_pdo, kIn).packets.size(), 8u);

    usb::SetIsochSource(m_pdo, kIn, nullptr);  // a silent device sends zero-length packets
    Iso& silent = NewTransfer();
    Build(silent, m_inPipe, 2, 16, true);
    ASSERT_EQ(Submit(m_pdo, silent), STATUS_PENDING);
    Advance(3);
    // A packet without data is a valid result and does not count as an error.
    EXPECT_EQ(silent.t().IsoPacket[0].Length, 0u);
    EXPECT_EQ(silent.t().Hdr.Status, USBD_STATUS_SUCCESS);
}

TEST_F(UsbIsochTest, TheZeroBandwidthSettingEndsTransfersAndFreesTheBandwidth) {
    Open(Model());
    // The sum of the maximum packet sizes in the selected setting, 200 + 16 = 216 bytes, reserved
    // even with no transfer queued.
    EXPECT_EQ(usb::IsochBandwidth(m_pdo), kOutMaxPacket + 16u);
    Iso& iso = NewTransfer();
    Build(iso, m_outPipe, 10, 8, true);
    ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
    USBD_PIPE_HANDLE old = m_outPipe;
    // The clock has not moved since the submission, so the completion below can only come from the
    // change of setting.
    SelectSetting(0);
    sim::wdk::DrainDpcs();
    EXPECT_EQ(iso.completions, 1);
    EXPECT_EQ(iso.irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(usb::IsochBandwidth(m_pdo), 0u);
    // Indexed by interface number, so [1] is the streaming interface.
    EXPECT_EQ(usb::SelectedAlternateSettings(m_pdo)[1], 0);
    // Handles end with their setting: the old one is refused as invalid even though the device is
    // still present.
    Iso& stale = NewTransfer();
    Build(stale, old, 1, 8, true);
    EXPECT_EQ(Submit(m_pdo, stale), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(stale.t().Hdr.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

// Two transfers in flight that resubmit themselves from their completions, as a streaming driver
// does, while another thread reads the record: the pipe stays full with no gap.
TEST_F(UsbIsochTest, AResubmittingStreamKeepsThePipeFull) {
    Open(Model());
    std::atomic<bool> running{true};
    for (int i = 0; i < 2; ++i) {
        Iso& iso = NewTransfer();
        Build(iso, m_outPipe, 10, 8, true);
        // Runs from the transfer's completion and queues the same Iso again. Meanwhile the other
        // transfer still has ten frames booked, which is the time available to resubmit without
        // leaving a gap.
        iso.resubmit = [this, &running](Iso& self) {
            if (running) {
                EXPECT_EQ(Submit(m_pdo, self), STATUS_PENDING);
            }
        };
        ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
    }
    std::atomic<bool> reading{true};
    // Calls the query functions all the while, so that they run concurrently with the clock and
    // the completions. It uses locals by reference and has to be joined before they go out of
    // scope.
    std::thread reader([&] {
        while (reading) {
            usb::Isoch(m_pdo, kOut);
            usb::PendingIsochTransfers(m_pdo);
        }
    });
    // Single steps let completions resubmit as the stream moves on. One jump of 200 ms would not
    // imitate a running driver.
    for (int ms = 0; ms < 200; ++ms) {
        sim::wdk::AdvanceTimeMs(1);
    }
    sim::wdk::DrainDpcs();
    // Must come before the cancels, or a cancelled transfer would queue itself again from its
    // completion and the pipe would never empty.
    running = false;
    for (auto& iso : m_transfers) {
        IoCancelIrp(iso->irp);
    }
    sim::wdk::DrainDpcs();
    reading = false;
    reader.join();
    EXPECT_EQ(usb::PendingIsochTransfers(m_pdo), 0u);
    auto record = usb::Isoch(m_pdo, kOut);
    // After 200 ms the frames +1 to +199 have ended; 190 leaves some slack at the end. The loop
    // below allows none: a transfer that was resubmitted too late would start at a later frame and
    // break the sequence.
    ASSERT_GE(record.packets.size(), 190u);
    for (size_t k = 1; k < record.packets.size(); ++k) {
        ASSERT_EQ(record.packets[k].frame, record.packets[k - 1].frame + 1) << k;
    }
}

}  // namespace

TEST_F(UsbIsochTest, EachEndpointRecordsItsAcceptedTransfersInTheBusOrder) {
    Open(Model());
    Iso& in1 = NewTransfer();
    Build(in1, m_inPipe, 2, 96, true);
    Iso& out = NewTransfer();
    Build(out, m_outPipe, 2, 96, true);
    Iso& refused = NewTransfer();
    Build(refused, m_outPipe, 0, 96, true);  // no packets: refused, not recorded
    Iso& in2 = NewTransfer();
    Build(in2, m_inPipe, 2, 96, true);
    // The submission order is what counts here, not the order in which the transfers were built:
    // IN, OUT, the refused one, IN.
    ASSERT_EQ(Submit(m_pdo, in1), STATUS_PENDING);
    ASSERT_EQ(Submit(m_pdo, out), STATUS_PENDING);
    EXPECT_NE(Submit(m_pdo, refused), STATUS_PENDING);
    ASSERT_EQ(Submit(m_pdo, in2), STATUS_PENDING);
    Advance(4);
    auto inOrder = usb::Isoch(m_pdo, kIn).submits;
    auto outOrder = usb::Isoch(m_pdo, kOut).submits;
    ASSERT_EQ(inOrder.size(), 2u);
    ASSERT_EQ(outOrder.size(), 1u);
    EXPECT_LT(inOrder[0], outOrder[0]);
    // Both endpoints draw their numbers from one shared count. The refused transfer came between
    // these two, so a difference of exactly 1 proves that it took no number.
    EXPECT_EQ(inOrder[1], outOrder[0] + 1);
    // Clearing the record drops the submission numbers too, while the device stays open.
    usb::ClearIsochRecord(m_pdo, kIn);
    EXPECT_TRUE(usb::Isoch(m_pdo, kIn).submits.empty());
}
