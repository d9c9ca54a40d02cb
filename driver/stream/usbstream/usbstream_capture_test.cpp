// usbstream_capture_test.cpp - the capture streams over a simulated class 1.0 capture device: a
// device clock's ramp arrives bit-exact, empty packets become the silence of their nominal frame
// count (one maximum packet in the fixed class), odd packets keep the frames aligned, over-long
// lengths are cut, an endpoint without the rate control opens, and at least 10 ms stay queued.
#include <sim/wdk/audio_function.h>
#include <sim/wdk/debug.h>
#include <sim/wdk/usb_device_clock.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>

#include "usbstream_classes.h"
#include "usbstream_test_support.h"

namespace {

using namespace usbstream_test;

template <class Base>
class TestCapture : public Base {
  public:
    TestCapture(PUNKNOWN outer, ULONG interfaceNumber, ULONG terminal)
        : Base(outer, interfaceNumber, terminal) {}
    void TEST_Serve(PUSB_STREAM_CLIENT client) {
        this->m_pAcquiredClient = client;
        this->m_pRunningClient = client;
        this->m_CurrentWaveFormat = client->Format;
    }
    // Runs CaptureData over a transfer of the stream's geometry whose packets report `lengths`.
    void TEST_Capture(const std::vector<ULONG>& lengths) {
        PUSB_TRANSFER_CONTEXT context = this->GetFreeTransfer();
        ASSERT_NE(context, nullptr);
        struct _URB_ISOCH_TRANSFER* iso = &context->Urb->UrbIsochronousTransfer;
        iso->NumberOfPackets = ULONG(lengths.size());
        for (ULONG k = 0; k < lengths.size(); ++k) {
            iso->IsoPacket[k].Offset = k * this->m_ulMaxPacketBytes;
            iso->IsoPacket[k].Length = lengths[k];
            iso->IsoPacket[k].Status = 0;
        }
        context->Bytes = this->m_ulTransferBufferBytes;
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        this->CaptureData(context);
        KeLowerIrql(irql);
        this->RecycleTransfer(context);
    }
};

// A capture client: every byte the code-4 notifications deliver, in order.
struct CaptureClient {
    USB_STREAM_CLIENT record = {};
    PVOID registration = nullptr;
    std::mutex lock;
    std::vector<uint8_t> bytes;
    std::vector<ULONG> deliveries;
    uint64_t done = 0;

    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<CaptureClient*>(context);
        auto* notification = static_cast<StreamNotification*>(argument1);
        if (notification->Client != &self->record) {
            return;
        }
        std::lock_guard<std::mutex> guard(self->lock);
        if (notification->Code == USB_STREAM_NOTIFY_CAPTURED) {
            auto* data = static_cast<const uint8_t*>(notification->Buffer);
            self->bytes.insert(self->bytes.end(), data, data + notification->Bytes);
            self->deliveries.push_back(notification->Bytes);
        } else if (notification->Code == USB_STREAM_NOTIFY_BYTES_DONE) {
            self->done += notification->Values.First;
        }
    }
};

class UsbStreamCaptureTest : public usb_test::UsbDeviceTest {
  protected:
    void TearDown() override {
        if (m_stream != nullptr) {
            if (m_stream->GetStreamState() == USB_STREAM_STATE_RUNNING) {
                Stop();
            }
            if (m_stream->GetStreamState() == USB_STREAM_STATE_OPEN) {
                m_stream->Close();
            }
        }
        if (m_client.registration != nullptr) {
            ExUnregisterCallback(m_client.registration);
        }
        if (m_stream != nullptr) {
            static_cast<PSTREAMENGINE>(m_stream)->Release();
            m_stream = nullptr;
        }
        usb_test::UsbDeviceTest::TearDown();
    }

    template <class Stream = TestCapture<CUSBStream10Capture>>
    void Create(const AltSetting& alt, bool highSpeed) {
        const usb::DeviceModel model = RenderDevice({alt}, highSpeed, true);
        Plug(model);
        // The class requests as a device answers them: a rate request stalls where the
        // endpoint does not announce the control.
        usb::SetControlHandler(m_pdo, usb::AudioFunction(model).Handler());
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        auto* stream = new (NonPagedPoolNx, kTestStreamTag) Stream(NULL, kStreamInterface, 7);
        ASSERT_NE(stream, nullptr);
        m_stream = stream;
        m_serve = [stream](PUSB_STREAM_CLIENT client) { stream->TEST_Serve(client); };
        m_capture = [stream](const std::vector<ULONG>& lengths) { stream->TEST_Capture(lengths); };
        static_cast<PSTREAMENGINE>(m_stream)->AddRef();
        ASSERT_EQ(m_stream->Init(1, m_adapter, 0), STATUS_SUCCESS);
        WAVEFORMATEXTENSIBLE format = FormatOf(alt);
        ASSERT_EQ(m_stream->AddFormat(&format, 1), STATUS_SUCCESS);
        m_client.record.Head.Rank = USB_CLIENT_RANK_WAVERT;
        m_client.record.Format = format;
        m_client.registration = ExRegisterCallback(m_stream->GetStreamCallbackObject(),
                                                   CaptureClient::Callback, &m_client);
        m_client.record.Head.Key = m_client.registration;
    }
    NTSTATUS Open(ULONG ms = 10, ULONG inFlight = 4) {
        m_client.record.MsPerTransfer = ms;
        m_client.record.TransfersInFlight = inFlight;
        ULONG frame = 0;
        NTSTATUS status = m_stream->Open(&m_client.record, &frame);
        if (NT_SUCCESS(status)) {
            m_serve(&m_client.record);
        }
        return status;
    }
    NTSTATUS Stop() {
        std::atomic<bool> finished{false};
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        std::thread worker([&] {
            status = m_stream->Stop();
            finished = true;
        });
        while (!finished) {
            AdvanceClock(1);
            std::this_thread::yield();
        }
        worker.join();
        return status;
    }

    CUSBStream10Capture* m_stream = nullptr;
    std::function<void(PUSB_STREAM_CLIENT)> m_serve;
    std::function<void(const std::vector<ULONG>&)> m_capture;
    CaptureClient m_client;
};

// One row per device: its speed, format and clock offset. Ten seconds of its ramp arrive in
// order, none lost, in whole frames.
struct RampCase {
    const char* name;
    bool highSpeed;
    AltSetting alt;
    int32_t ppm;
};

class UsbStreamRampTest : public UsbStreamCaptureTest,
                          public ::testing::WithParamInterface<RampCase> {};

TEST_P(UsbStreamRampTest, TheDevicesRampArrivesBitExact) {
    const RampCase& c = GetParam();
    Create(c.alt, c.highSpeed);
    const uint32_t blockAlign = c.alt.channels * c.alt.subframeBytes;
    usb::SetDeviceClock(m_pdo, kStreamInterface, {c.alt.rate, c.ppm});
    usb::SetCaptureEndpoint(m_pdo, kCaptureEndpoint, {blockAlign, {}});
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    AdvanceClock(10000);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    const usb::CaptureState sent = usb::CaptureOf(m_pdo, kCaptureEndpoint);
    EXPECT_EQ(sent.lostFrames, 0u);
    std::lock_guard<std::mutex> guard(m_client.lock);
    EXPECT_EQ(m_client.bytes.size(), sent.sentFrames * blockAlign);
    EXPECT_GT(m_client.bytes.size(), uint64_t(c.alt.rate) * 9 * blockAlign);
    for (size_t i = 0; i < m_client.bytes.size(); ++i) {
        ASSERT_EQ(m_client.bytes[i], uint8_t(i)) << "byte " << i;
    }
    for (ULONG delivery : m_client.deliveries) {
        ASSERT_EQ(delivery % blockAlign, 0u);
    }
    EXPECT_EQ(m_client.done, m_client.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Devices, UsbStreamRampTest,
                         ::testing::Values(RampCase{"Full48k", false, {2, 2, 48000}, 0},
                                           RampCase{"Full44k1Fast", false, {2, 2, 44100}, 1000},
                                           RampCase{"Full48kSlow", false, {2, 2, 48000}, -1000},
                                           RampCase{"High48kFast", true, {2, 3, 48000}, 1000},
                                           RampCase{"High96kSlow", true, {2, 2, 96000}, -1000}),
                         [](const ::testing::TestParamInfo<RampCase>& info) {
                             return info.param.name;
                         });

// Empty packets become silence: the nominal frames of each packet (48 at 48 kHz full speed, not
// 49 although the endpoint takes 49; 44.1 kHz gives 441 a 10-packet transfer), one maximum packet
// in the fixed class.
TEST_F(UsbStreamCaptureTest, EmptyPacketsAreTheNominalSilence) {
    Create({2, 2, 48000, 196}, false);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->GetMaxPacketBytes(), 196u);
    m_capture(std::vector<ULONG>(10, 0));
    std::lock_guard<std::mutex> guard(m_client.lock);
    ASSERT_EQ(m_client.deliveries, std::vector<ULONG>{480 * 4});
    EXPECT_EQ(std::count(m_client.bytes.begin(), m_client.bytes.end(), 0), 480 * 4);
}

TEST_F(UsbStreamCaptureTest, EmptyPacketsAt44k1KeepThePace) {
    Create({2, 2, 44100}, false);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        m_capture(std::vector<ULONG>(10, 0));
    }
    std::lock_guard<std::mutex> guard(m_client.lock);
    EXPECT_EQ(m_client.deliveries, (std::vector<ULONG>{441 * 4, 441 * 4, 441 * 4}));
}

TEST_F(UsbStreamCaptureTest, TheFixedClassMakesAnEmptyPacketOneMaximumPacket) {
    Create<TestCapture<CUSBStream10CaptureFixed>>({2, 2, 48000, 196}, false);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    m_capture(std::vector<ULONG>(10, 0));
    std::lock_guard<std::mutex> guard(m_client.lock);
    EXPECT_EQ(m_client.deliveries, std::vector<ULONG>{1960});
}

// 195-byte packets at 4 bytes a frame: each is reported, and the partial frames wait in the
// ring, so every delivery is whole frames and nothing is lost.
TEST_F(UsbStreamCaptureTest, OddPacketsKeepTheFramesAligned) {
    Create({2, 2, 48000, 196}, false);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    sim::wdk::ClearDebugOutput();
    m_capture(std::vector<ULONG>(10, 195));
    m_capture(std::vector<ULONG>(2, 195));
    const std::string output = sim::wdk::DebugOutput();
    EXPECT_NE(output.find("IsoPacket[Idx].Length = 195\n"), std::string::npos);
    EXPECT_NE(output.find("CaptureDataLen = 1950\n"), std::string::npos);
    std::lock_guard<std::mutex> guard(m_client.lock);
    EXPECT_EQ(m_client.deliveries, (std::vector<ULONG>{1948, 392}));
}

// A length beyond the packet's share of the buffer is cut to it, in both capture classes.
TEST_F(UsbStreamCaptureTest, OverLongLengthsAreCut) {
    Create<TestCapture<CUSBStream10CaptureFixed>>({2, 2, 48000, 196}, false);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    m_capture(std::vector<ULONG>(10, 5000));
    std::lock_guard<std::mutex> guard(m_client.lock);
    EXPECT_EQ(m_client.deliveries, std::vector<ULONG>{1960});
}

// An endpoint whose descriptor does not announce the rate control stalls the request: Open goes
// on. One that announces it and refuses fails Open, which leaves zero bandwidth.
TEST_F(UsbStreamCaptureTest, AnEndpointWithoutTheRateControlOpens) {
    AltSetting alt = {2, 2, 48000};
    alt.rateControl = false;
    Create(alt, false);
    EXPECT_EQ(Open(), STATUS_SUCCESS);
    EXPECT_GT(usb::IsochBandwidth(m_pdo), 0u);
}

// At least 10 ms queued: a 1 ms x 2 client gets 10 transfers and its record says so; 5 ms x 3
// keeps 3.
TEST_F(UsbStreamCaptureTest, AtLeastTenMillisecondsAreQueued) {
    Create({2, 2, 48000}, false);
    ASSERT_EQ(Open(1, 2), STATUS_SUCCESS);
    EXPECT_EQ(m_client.record.TransfersInFlight, 10u);
    EXPECT_EQ(m_stream->GetTransfersInFlight(), 10u);
    ASSERT_EQ(m_stream->Close(), STATUS_SUCCESS);
    ASSERT_EQ(Open(5, 3), STATUS_SUCCESS);
    EXPECT_EQ(m_client.record.TransfersInFlight, 3u);
}

}  // namespace
