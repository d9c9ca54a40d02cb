// usb_device_clock_test.cpp - the device's sample clock behind its isochronous endpoints: the
// asynchronous OUT FIFO at +/-1000 ppm (glitch times and counts with a sender at the nominal
// rate, none with a sender that follows the feedback), the feedback values in both formats with
// their FIFO correction, capture packets at the clock, scripted IN packets and URB statuses, and
// a setting change stopping the FIFO.
#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/usb_device_clock.h>
#include <sim/wdk/usb_isoch.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "usb_isoch_testing.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace usb = sim::wdk::usb;
using namespace sim::wdk::usb_testing;

constexpr uint8_t kOut = 0x01;
constexpr uint8_t kFeedback = 0x81;
constexpr uint8_t kCapture = 0x82;
constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo
constexpr uint32_t kDepth = 480;

// Interface 0 (control); interface 1: setting 1 with an asynchronous OUT endpoint (200 bytes) and
// its feedback IN endpoint (3 bytes at full speed, 4 at high speed); interface 2: setting 1 with
// an asynchronous capture IN endpoint (200 bytes). Every endpoint serves each (micro)frame.
usb::DeviceModel Model(bool highSpeed) {
    const uint8_t fb = highSpeed ? 4 : 3;
    std::vector<uint8_t> c = {9, 2, 0,         0,    3,   1, 0, 0x80, 50,  //
                              9, 4, 0,         0,    0,   1, 1, 0,    0,   //
                              9, 4, 1,         0,    0,   1, 2, 0,    0,   //
                              9, 4, 1,         1,    2,   1, 2, 0,    0,   //
                              7, 5, kOut,      0x05, 200, 0, 1,            //
                              7, 5, kFeedback, 0x11, fb,  0, 1,            //
                              9, 4, 2,         0,    0,   1, 2, 0,    0,   //
                              9, 4, 2,         1,    1,   1, 2, 0,    0,   //
                              7, 5, kCapture,  0x05, 200, 0, 1};
    c[2] = uint8_t(c.size());
    usb::DeviceModel m;
    m.deviceDescriptor = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 0, 0, 0, 1};
    m.configurations = {c};
    m.highSpeed = highSpeed;
    return m;
}

// A rate in Hz from one feedback value: 10.14 per frame, or 16.16 per microframe.
uint32_t HzOfFeedback(uint32_t value, bool highSpeed) {
    return highSpeed ? uint32_t((uint64_t(value) * 8000) >> 16)
                     : uint32_t((uint64_t(value) * 4 * 1000) >> 16);
}

// The value the device should report: (rate + depth/2 - level) samples per second, per frame
// in 10.14 or per microframe in 16.16, worked out in floating point.
uint32_t ExpectedFeedback(uint32_t nominal, int32_t ppm, int64_t correction, bool highSpeed) {
    double hz = nominal * (1.0 + ppm / 1e6) + double(correction);
    return highSpeed ? uint32_t(std::llround(hz / 8000 * 65536))
                     : uint32_t(std::llround(hz / 1000 * 16384));
}

class UsbDeviceClockTest : public sim::wdk::KernelTest {
  protected:
    void TearDown() override {
        Stop();
        KernelTest::TearDown();
    }

    void Stop() {
        m_stopping = true;
        if (m_pdo != nullptr) {
            sim::wdk::io::DeletePdo(m_pdo);
            m_pdo = nullptr;
        }
        sim::wdk::DrainDpcs();
        m_transfers.clear();
    }

    void Open(bool highSpeed, usb::DeviceClock clock) {
        m_highSpeed = highSpeed;
        m_packetsPerSecond = highSpeed ? 8000 : 1000;
        usb::DeviceModel model = Model(highSpeed);
        m_pdo = usb::CreateDevicePdo(model);
        m_config = model.configurations[0];
        auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_config.data());
        USBD_INTERFACE_LIST_ENTRY list[4] = {};
        for (int i = 0; i < 3; ++i) {
            list[i].InterfaceDescriptor =
                USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, i, 0, -1, -1, -1);
        }
        PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
        ASSERT_NE(urb, nullptr);
        ASSERT_EQ(SubmitSync(m_pdo, urb), STATUS_SUCCESS);
        m_configHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        ExFreePool(urb);
        usb::SetDeviceClock(m_pdo, 1, clock);
        usb::SetDeviceClock(m_pdo, 2, clock);
        usb::SetOutFifo(m_pdo, kOut, {kDepth, kFrameBytes, kFeedback});
        usb::SetCaptureEndpoint(m_pdo, kCapture, {kFrameBytes, {}});
        Select(1, 1);
        Select(2, 1);
    }

    void Select(UCHAR interfaceNumber, UCHAR alternate) {
        ULONG pipes = alternate == 0 ? 0 : (interfaceNumber == 1 ? 2 : 1);
        std::vector<uint8_t> bytes(offsetof(_URB_SELECT_INTERFACE, Interface) +
                                   GET_USBD_INTERFACE_SIZE(pipes));
        auto* urb = reinterpret_cast<PURB>(bytes.data());
        urb->UrbHeader.Length = USHORT(bytes.size());
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        urb->UrbSelectInterface.ConfigurationHandle = m_configHandle;
        auto& info = urb->UrbSelectInterface.Interface;
        info.Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
        info.InterfaceNumber = interfaceNumber;
        info.AlternateSetting = alternate;
        ASSERT_EQ(SubmitSync(m_pdo, urb), STATUS_SUCCESS);
        if (interfaceNumber == 1 && pipes == 2) {
            m_outPipe = info.Pipes[0].PipeHandle;
            m_feedbackPipe = info.Pipes[1].PipeHandle;
        } else if (interfaceNumber == 2 && pipes == 1) {
            m_capturePipe = info.Pipes[0].PipeHandle;
        }
    }

    Iso& NewTransfer() {
        m_transfers.push_back(std::make_unique<Iso>());
        return *m_transfers.back();
    }

    void Advance(int64_t ms) {
        sim::wdk::AdvanceTimeMs(ms);
        sim::wdk::DrainDpcs();
    }

    // Packet lengths for the next transfer at rate R: R / s frames each, plus one whenever the
    // remainder adds up (as a driver's rate accumulator does). Runs on the completion path.
    std::vector<ULONG> NextLengths(size_t packets) {
        std::vector<ULONG> lengths(packets);
        uint32_t rate = m_rate.load();
        for (auto& length : lengths) {
            m_remainder += rate % m_packetsPerSecond;
            uint32_t frames = rate / m_packetsPerSecond;
            if (m_remainder >= m_packetsPerSecond) {
                m_remainder -= m_packetsPerSecond;
                frames += 1;
            }
            length = frames * kFrameBytes;
        }
        return lengths;
    }

    // Keeps `count` OUT transfers of `packets` packets in flight at m_rate, and (with `follow`)
    // two feedback transfers whose values set m_rate, as an asynchronous render stream does.
    void StartRender(size_t count, size_t packets, bool follow) {
        for (size_t i = 0; i < count; ++i) {
            Iso& iso = NewTransfer();
            iso.resubmit = [this, packets](Iso& self) {
                if (!m_stopping && NT_SUCCESS(self.irp->IoStatus.Status)) {
                    BuildPackets(self, m_outPipe, NextLengths(packets));
                    Submit(m_pdo, self);
                }
            };
            BuildPackets(iso, m_outPipe, NextLengths(packets));
            ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
        }
        if (!follow) {
            return;
        }
        const ULONG z = m_highSpeed ? 4 : 3;
        for (int i = 0; i < 2; ++i) {
            Iso& iso = NewTransfer();
            iso.resubmit = [this, packets, z](Iso& self) {
                if (m_stopping || !NT_SUCCESS(self.irp->IoStatus.Status)) {
                    return;
                }
                auto& t = self.t();
                uint64_t sum = 0;
                uint32_t kept = 0;
                for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
                    if (!USBD_SUCCESS(t.IsoPacket[k].Status) || t.IsoPacket[k].Length != z) {
                        continue;
                    }
                    const uint8_t* p = self.data.data() + t.IsoPacket[k].Offset;
                    uint32_t value = p[0] | p[1] << 8 | p[2] << 16 | (z == 4 ? p[3] << 24 : 0);
                    sum += HzOfFeedback(value, m_highSpeed);
                    kept += 1;
                }
                if (kept > 0) {
                    m_rate = uint32_t(sum / kept);
                }
                BuildPackets(self, m_feedbackPipe, std::vector<ULONG>(packets, z));
                Submit(m_pdo, self);
            };
            BuildPackets(iso, m_feedbackPipe, std::vector<ULONG>(packets, z));
            ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
        }
    }

    // One feedback transfer of `packets` packets; returns each packet's value.
    std::vector<uint32_t> ReadFeedback(size_t packets) {
        const ULONG z = m_highSpeed ? 4 : 3;
        Iso& iso = NewTransfer();
        BuildPackets(iso, m_feedbackPipe, std::vector<ULONG>(packets, z));
        EXPECT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
        Advance(int64_t(packets * 8 / (m_highSpeed ? 8 : 1)) / 8 + 2);
        EXPECT_EQ(iso.completions, 1);
        std::vector<uint32_t> values;
        for (ULONG k = 0; k < packets; ++k) {
            const auto& packet = iso.t().IsoPacket[k];
            EXPECT_EQ(packet.Length, z);
            const uint8_t* p = iso.data.data() + packet.Offset;
            values.push_back(p[0] | p[1] << 8 | p[2] << 16 | (z == 4 ? uint32_t(p[3]) << 24 : 0));
        }
        return values;
    }

    PDEVICE_OBJECT m_pdo = nullptr;
    bool m_highSpeed = false;
    uint32_t m_packetsPerSecond = 1000;
    std::vector<uint8_t> m_config;
    USBD_CONFIGURATION_HANDLE m_configHandle = nullptr;
    USBD_PIPE_HANDLE m_outPipe = nullptr;
    USBD_PIPE_HANDLE m_feedbackPipe = nullptr;
    USBD_PIPE_HANDLE m_capturePipe = nullptr;
    std::vector<std::unique_ptr<Iso>> m_transfers;
    std::atomic<bool> m_stopping{false};
    std::atomic<uint32_t> m_rate{48000};
    uint32_t m_remainder = 0;  // the completion path's only
};

// A sender at the nominal rate, 48 frames a packet: the device at -1000 ppm gains 48 frames a
// second and at +1000 ppm loses them. From half full (240 frames) it glitches once a packet no
// longer fits (-1000: 240 frames later, after 5 s) or the FIFO no longer holds the next
// millisecond's 48 or 49 frames (+1000: 192 frames later, after 4 s). From then on each frame
// gained (lost) is one overrun (underrun).
TEST_F(UsbDeviceClockTest, FifoAtTheNominalRateGlitchesWhenTheClockIsOff) {
    for (int32_t ppm : {-1000, +1000}) {
        const int64_t firstGlitchMs = ppm < 0 ? 5000 : 4000;
        SCOPED_TRACE(ppm);
        m_stopping = false;
        m_remainder = 0;
        m_rate = 48000;
        Open(false, {48000, ppm});
        StartRender(3, 10, false);
        Advance(firstGlitchMs - 100);
        usb::FifoState early = usb::OutFifo(m_pdo, kOut);
        EXPECT_TRUE(early.playing);
        EXPECT_EQ(early.underruns + early.overruns, 0u);
        Advance(300);
        usb::FifoState first = usb::OutFifo(m_pdo, kOut);
        EXPECT_GE(ppm < 0 ? first.overruns : first.underruns, 1u);
        Advance(120000 - firstGlitchMs - 200);  // two simulated minutes in all
        usb::FifoState end = usb::OutFifo(m_pdo, kOut);
        const double expected = 48.0 * double(120000 - firstGlitchMs) / 1000;
        EXPECT_NEAR(double(ppm < 0 ? end.overruns : end.underruns), expected, 0.02 * expected);
        EXPECT_EQ(ppm < 0 ? end.underruns : end.overruns, 0u);
        EXPECT_EQ(end.partialFrames, 0u);
        Stop();
    }
}

// A sender that follows the feedback keeps the FIFO near half full at either clock, full and
// high speed, 44.1 and 48 kHz, for a simulated minute (15 s at high speed); its rate ends within 1
// Hz of the device's. Another thread reads the device's state meanwhile (TSan covers the paths).
TEST_F(UsbDeviceClockTest, FeedbackKeepsTheFifoHalfFull) {
    struct Row {
        bool highSpeed;
        uint32_t nominal;
        int32_t ppm;
        int64_t ms;
    } rows[] = {{false, 44100, +1000, 60000},
                {false, 48000, -1000, 60000},
                {true, 48000, +1000, 15000},
                {true, 44100, -1000, 15000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.highSpeed << " " << row.nominal << " " << row.ppm);
        m_stopping = false;
        m_remainder = 0;
        m_rate = row.nominal;
        Open(row.highSpeed, {row.nominal, row.ppm});
        StartRender(3, row.highSpeed ? 80 : 10, true);
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done) {
                usb::OutFifo(m_pdo, kOut);
                usb::FeedbackValueNow(m_pdo, kOut, row.highSpeed);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        Advance(row.ms);
        done = true;
        reader.join();
        usb::FifoState state = usb::OutFifo(m_pdo, kOut);
        EXPECT_EQ(state.underruns, 0u);
        EXPECT_EQ(state.overruns, 0u);
        EXPECT_NEAR(double(state.level), kDepth / 2.0, 60.0);
        double deviceHz = row.nominal * (1.0 + row.ppm / 1e6);
        EXPECT_NEAR(double(m_rate.load()), deviceHz, 1.0 + 60.0);  // correction included
        Stop();
    }
}

// The device reports its rate plus (half depth - level): a FIFO below half asks for more.
TEST_F(UsbDeviceClockTest, FeedbackValuesCarryTheRateAndTheFifoCorrection) {
    struct Row {
        bool highSpeed;
        uint32_t nominal;
        int32_t ppm;
        uint32_t primedFrames;  // frames sent before reading (the FIFO stays below half)
    } rows[] = {{false, 48000, +1000, 0},  {false, 48000, -1000, 100}, {false, 44100, 0, 0},
                {false, 44100, +999, 200}, {true, 48000, +1000, 0},    {true, 48000, -1000, 100},
                {true, 96000, 0, 0},       {true, 44100, -500, 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.highSpeed << " " << row.nominal << " " << row.ppm
                                        << " " << row.primedFrames);
        m_stopping = false;
        Open(row.highSpeed, {row.nominal, row.ppm});
        if (row.primedFrames > 0) {
            Iso& prime = NewTransfer();
            // Four packets of a quarter each (at high speed in a frame of eight microframes).
            std::vector<ULONG> lengths(row.highSpeed ? 8 : 4, 0);
            for (size_t k = 0; k < 4; ++k) {
                lengths[k] = row.primedFrames / 4 * kFrameBytes;
            }
            BuildPackets(prime, m_outPipe, lengths);
            ASSERT_EQ(Submit(m_pdo, prime), STATUS_PENDING);
            Advance(6);
            ASSERT_EQ(usb::OutFifo(m_pdo, kOut).level, row.primedFrames);
        }
        int64_t correction = int64_t(kDepth / 2) - int64_t(row.primedFrames);
        uint32_t expected = ExpectedFeedback(row.nominal, row.ppm, correction, row.highSpeed);
        for (uint32_t value : ReadFeedback(row.highSpeed ? 8 : 4)) {
            EXPECT_EQ(value, expected);
        }
        EXPECT_EQ(usb::FeedbackValueNow(m_pdo, kOut, row.highSpeed), expected);
        Stop();
    }
    // One value worked by hand: 48 048 + 240 Hz is 48.288 samples a frame, 0x0C126F in 10.14.
    EXPECT_EQ(ExpectedFeedback(48000, 1000, 240, false), 0x0C126Fu);
}

// Capture packets carry what the clock produced in their interval: 48 048 frames a second at
// +1000 ppm (full speed, 48 or 49 a frame) as one continuous ramp; a packet with too little room
// takes whole frames and the rest is lost.
TEST_F(UsbDeviceClockTest, CaptureRunsAtTheDeviceClock) {
    Open(false, {48000, +1000});
    std::vector<uint8_t> received;
    std::vector<ULONG> lengths;
    size_t submitted = 20;  // packets: two transfers of ten in flight, a thousand in all
    for (int i = 0; i < 2; ++i) {
        Iso& iso = NewTransfer();
        iso.resubmit = [&](Iso& self) {
            auto& t = self.t();
            for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
                const uint8_t* p = self.data.data() + t.IsoPacket[k].Offset;
                received.insert(received.end(), p, p + t.IsoPacket[k].Length);
                lengths.push_back(t.IsoPacket[k].Length);
            }
            if (!m_stopping && submitted < 1000) {
                submitted += 10;
                BuildPackets(self, m_capturePipe, std::vector<ULONG>(10, 200));
                Submit(m_pdo, self);
            }
        };
        BuildPackets(iso, m_capturePipe, std::vector<ULONG>(10, 200));
        ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
    }
    Advance(1020);
    ASSERT_EQ(lengths.size(), 1000u);
    EXPECT_EQ(received.size(), 48048 * kFrameBytes);
    for (size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], uint8_t(i)) << i;
    }
    for (ULONG length : lengths) {
        EXPECT_TRUE(length == 48 * kFrameBytes || length == 49 * kFrameBytes) << length;
    }
    // Room for 25 frames: 23 or 24 of each packet are lost, and the ramp skips them.
    Iso& narrow = NewTransfer();
    BuildPackets(narrow, m_capturePipe, std::vector<ULONG>(4, 100));
    usb::CaptureState before = usb::CaptureOf(m_pdo, kCapture);
    ASSERT_EQ(Submit(m_pdo, narrow), STATUS_PENDING);
    Advance(6);
    usb::CaptureState after = usb::CaptureOf(m_pdo, kCapture);
    EXPECT_EQ(after.sentFrames - before.sentFrames, 100u);
    EXPECT_GE(after.lostFrames - before.lostFrames, 4 * 23u);
    EXPECT_EQ(narrow.t().IsoPacket[0].Length, 100u);
}

// Scripted packets replace what the device would send, one packet each, then the clock's packets
// follow; a scripted URB status is the transfer's.
TEST_F(UsbDeviceClockTest, ScriptedInPacketsAndUrbStatus) {
    Open(false, {48000, 0});
    usb::ScriptInPackets(m_pdo, kCapture,
                         {usb::PacketBytes({1, 2, 3}), usb::PacketEmpty(), usb::PacketShort(5),
                          usb::PacketFailed(USBD_STATUS_XACT_ERROR)});
    Iso& iso = NewTransfer();
    BuildPackets(iso, m_capturePipe, std::vector<ULONG>(6, 200));
    ASSERT_EQ(Submit(m_pdo, iso), STATUS_PENDING);
    Advance(8);
    ASSERT_EQ(iso.completions, 1);
    auto& t = iso.t();
    struct Expect {
        ULONG length;
        LONG status;
    } expected[] = {{3, USBD_STATUS_SUCCESS},   {0, USBD_STATUS_SUCCESS},
                    {5, USBD_STATUS_SUCCESS},   {0, USBD_STATUS_XACT_ERROR},
                    {192, USBD_STATUS_SUCCESS}, {192, USBD_STATUS_SUCCESS}};
    for (ULONG k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(t.IsoPacket[k].Length, expected[k].length);
        EXPECT_EQ(t.IsoPacket[k].Status, expected[k].status);
    }
    EXPECT_EQ(std::vector<uint8_t>(iso.data.begin(), iso.data.begin() + 3),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(t.ErrorCount, 1u);
    EXPECT_EQ(t.Hdr.Status, USBD_STATUS_SUCCESS);

    // Raw feedback values in the device's format, and a failed URB.
    usb::ScriptInPackets(m_pdo, kFeedback,
                         {usb::PacketFeedback(0x0B0666, false), usb::PacketShort(2)});
    usb::ScriptUrbStatus(m_pdo, kFeedback, USBD_STATUS_XACT_ERROR);
    Iso& feedback = NewTransfer();
    BuildPackets(feedback, m_feedbackPipe, std::vector<ULONG>(3, 3));
    ASSERT_EQ(Submit(m_pdo, feedback), STATUS_PENDING);
    Advance(5);
    ASSERT_EQ(feedback.completions, 1);
    EXPECT_EQ(std::vector<uint8_t>(feedback.data.begin(), feedback.data.begin() + 3),
              (std::vector<uint8_t>{0x66, 0x06, 0x0B}));
    EXPECT_EQ(feedback.t().IsoPacket[1].Length, 2u);
    EXPECT_EQ(feedback.t().IsoPacket[2].Length, 3u);
    EXPECT_EQ(feedback.t().Hdr.Status, USBD_STATUS_XACT_ERROR);
    EXPECT_EQ(feedback.irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
    // Only the one transfer.
    Iso& next = NewTransfer();
    BuildPackets(next, m_feedbackPipe, std::vector<ULONG>(1, 3));
    ASSERT_EQ(Submit(m_pdo, next), STATUS_PENDING);
    Advance(3);
    EXPECT_EQ(next.t().Hdr.Status, USBD_STATUS_SUCCESS);
}

// Selecting the zero-bandwidth setting stops and empties the FIFO; the counts stay.
TEST_F(UsbDeviceClockTest, AnotherSettingStopsTheFifo) {
    Open(false, {48000, 0});
    StartRender(2, 10, false);
    Advance(50);
    ASSERT_TRUE(usb::OutFifo(m_pdo, kOut).playing);
    m_stopping = true;
    Select(1, 0);
    sim::wdk::DrainDpcs();
    usb::FifoState state = usb::OutFifo(m_pdo, kOut);
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.level, 0u);
    EXPECT_GT(state.receivedFrames, 0u);
}

}  // namespace
