// usbstream_test_support.h - what the stream object's tests share: a class 1.0 device with one
// render streaming interface (full or high speed, one isochronous OUT endpoint per alternate
// setting), a render stream that tests can serve as its client does, a test client that fills
// every transfer with a byte sequence and counts what comes back, and a fixture that starts the
// USB device object over the device with the fake HAL as its hardware-abstraction class.
//
// Time is the layer's virtual clock: a test advances it (Advance) and waits that block on
// transfers (Stop, a failing Run) run on a helper thread while the clock moves (WhileAdvancing).
#pragma once

#include <sim/wdk/clock.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/usb_isoch.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "streamengine_test_support.h"
#include "usbdevice_test_support.h"
#include "usbstream.h"

namespace usbstream_test {

namespace usb = sim::wdk::usb;

constexpr UCHAR kStreamInterface = 1;
constexpr UCHAR kDataEndpoint = 0x01;
constexpr ULONG kTestStreamTag = MakePoolTag("tSsU");

// One alternate setting of the streaming interface: its format and its data endpoint.
struct AltSetting {
    uint8_t channels = 2;
    uint8_t subframeBytes = 2;
    uint32_t rate = 48000;
    uint16_t maxPacket = 0;  // 0: room for rate / 1000 + 1 frames (per bus interval at high speed)
    uint8_t bInterval = 1;
};

// The class 1.0 render device: AudioControl interface 0, streaming interface 1 with alternate
// setting 0 (no endpoint) and one setting per AltSetting, numbered from 1.
inline usb::DeviceModel RenderDevice(const std::vector<AltSetting>& alts, bool highSpeed) {
    std::vector<uint8_t> config = {9, 2, 0, 0, 2, 1, 0, 0x80, 50};
    const std::vector<uint8_t> control = {9, 4,    0, 0,    0,    1, 1, 0, 0,
                                          9, 0x24, 1, 0x00, 0x01, 9, 0, 1, kStreamInterface};
    config.insert(config.end(), control.begin(), control.end());
    const std::vector<uint8_t> idle = {9, 4, kStreamInterface, 0, 0, 1, 2, 0, 0};
    config.insert(config.end(), idle.begin(), idle.end());
    uint8_t number = 1;
    for (const AltSetting& alt : alts) {
        uint32_t packetsPerMs =
            highSpeed ? 8u >> (alt.bInterval >= 1 && alt.bInterval <= 4 ? alt.bInterval - 1 : 0)
                      : 1u;
        uint16_t maxPacket =
            alt.maxPacket != 0
                ? alt.maxPacket
                : uint16_t((alt.rate / 1000 / packetsPerMs + 2) * alt.channels * alt.subframeBytes);
        const std::vector<uint8_t> setting = {9, 4, kStreamInterface, number, 1, 1, 2, 0, 0,
                                              // AS general: terminal 1, delay 1, PCM
                                              7, 0x24, 1, 1, 1, 0x01, 0x00,
                                              // Format type I with one rate
                                              11, 0x24, 2, 1, alt.channels, alt.subframeBytes,
                                              uint8_t(alt.subframeBytes * 8), 1, uint8_t(alt.rate),
                                              uint8_t(alt.rate >> 8), uint8_t(alt.rate >> 16),
                                              // Isochronous adaptive OUT data endpoint
                                              9, 5, kDataEndpoint, 0x09, uint8_t(maxPacket),
                                              uint8_t(maxPacket >> 8), alt.bInterval, 0, 0,
                                              // Class-specific endpoint: sampling-frequency control
                                              7, 0x25, 1, 0x01, 0, 0, 0};
        config.insert(config.end(), setting.begin(), setting.end());
        ++number;
    }
    config[2] = uint8_t(config.size());
    config[3] = uint8_t(config.size() >> 8);
    usb::DeviceModel model;
    model.deviceDescriptor = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0,  1};
    model.configurations = {config};
    model.highSpeed = highSpeed;
    return model;
}

inline WAVEFORMATEXTENSIBLE FormatOf(const AltSetting& alt) {
    WAVEFORMATEXTENSIBLE f = driver_test::PcmFormat(alt.channels, alt.rate, alt.subframeBytes * 8);
    return f;
}

// The class 1.0 render stream with the hooks a client (and a test) needs.
class TestRenderStream : public CUSBStream10Render {
  public:
    TestRenderStream(PUNKNOWN outer, ULONG interfaceNumber, ULONG terminal)
        : CUSBStream10Render(outer, interfaceNumber, terminal) {}
    // What the client layer does once the stream is open and running for a client.
    void TEST_Serve(PUSB_STREAM_CLIENT client) {
        m_pAcquiredClient = client;
        m_pRunningClient = client;
        m_CurrentWaveFormat = client != nullptr ? client->Format : WAVEFORMATEXTENSIBLE{};
    }
    LONG TEST_WorkFlag() { return InterlockedCompareExchange(&m_lWorkFlag, 0, 0); }
    bool TEST_WorkEventSet() { return KeReadStateEvent(&m_WorkEvent) != 0; }
    void TEST_ClearWorkEvent() { KeClearEvent(&m_WorkEvent); }
    LONG TEST_Outstanding() { return InterlockedCompareExchange(&m_lOutstanding, 0, 0); }
    void TEST_SetRate(ULONG rate) { m_ulCurrentRate = rate; }
    ULONG TEST_TransferBufferBytes() const { return m_ulTransferBufferBytes; }
    ULONG TEST_RoomFrames() const { return m_ulPacketRoomFrames; }
    PIRP TEST_InFlightIrp(ULONG slot) {
        PUSB_TRANSFER_CONTEXT context = m_InFlight[slot];
        return context != nullptr ? context->Irp : nullptr;
    }
    PUSB_TRANSFER_CONTEXT TEST_GetFreeTransfer() { return GetFreeTransfer(); }
    void TEST_Recycle(PUSB_TRANSFER_CONTEXT context) { RecycleTransfer(context); }
};

// The byte a client writes at position `index` of its stream: no two neighbours alike, so a gap
// or a repeat shows.
inline uint8_t SignalByte(uint64_t index) {
    return uint8_t((index * 2654435761u) >> 13);
}

// Every byte of the record is the client's signal, in order, from the first byte on.
inline ::testing::AssertionResult IsTheSignal(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != SignalByte(i)) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " of " << bytes.size() << " is not the client's";
        }
    }
    return ::testing::AssertionSuccess();
}

// A client of the stream: its record, and a callback that fills code-3 buffers with SignalByte
// and counts code-1 bytes. Callbacks run on the DPC thread and on the test thread.
struct TestClient {
    USB_STREAM_CLIENT record = {};
    PVOID registration = nullptr;
    std::mutex lock;
    uint64_t written = 0;       // bytes written into fill buffers
    uint64_t done = 0;          // bytes the code-1 notifications reported
    uint64_t fills = 0;         // code-3 notifications
    uint64_t fillBytes = 0;     // bytes they asked for
    std::vector<ULONG> starts;  // First of every code-2 notification
    // Run on each fill after the signal is written (may change the record, as a bad peer would).
    std::function<void(StreamNotification*)> afterFill;

    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<TestClient*>(context);
        auto* notification = static_cast<StreamNotification*>(argument1);
        if (notification->Client != &self->record) {
            return;
        }
        std::lock_guard<std::mutex> guard(self->lock);
        switch (notification->Code) {
            case USB_STREAM_NOTIFY_FILL: {
                auto* bytes = static_cast<uint8_t*>(notification->Buffer);
                for (ULONG i = 0; i < notification->Bytes; ++i) {
                    bytes[i] = SignalByte(self->written + i);
                }
                self->written += notification->Bytes;
                self->fillBytes += notification->Bytes;
                ++self->fills;
                if (self->afterFill) {
                    self->afterFill(notification);
                }
                break;
            }
            case USB_STREAM_NOTIFY_BYTES_DONE:
                self->done += notification->Values.First;
                break;
            case USB_STREAM_NOTIFY_START:
                self->starts.push_back(notification->Values.First);
                break;
            default:
                break;
        }
    }
};

// Moves the clock forward a millisecond at a time, letting completions run each step.
inline void AdvanceClock(int ms) {
    for (int i = 0; i < ms; ++i) {
        sim::wdk::AdvanceTimeMs(1);
        sim::wdk::DrainDpcs();
    }
}

class UsbStreamFixture : public usb_test::UsbDeviceTest {
  protected:
    void TearDown() override {
        if (m_stream != nullptr) {
            if (m_stream->GetStreamState() == USB_STREAM_STATE_RUNNING) {
                StopStream();
            }
            if (m_stream->GetStreamState() == USB_STREAM_STATE_OPEN) {
                m_stream->Close();
            }
        }
        for (TestClient* client : m_clients) {
            if (client->registration != nullptr) {
                ExUnregisterCallback(client->registration);
            }
            delete client;
        }
        m_clients.clear();
        if (m_stream != nullptr) {
            static_cast<PSTREAMENGINE>(m_stream)->Release();
            m_stream = nullptr;
        }
        usb_test::UsbDeviceTest::TearDown();
    }

    // Plugs and starts the device, creates the render stream over it with one format per
    // alternate setting.
    void StartStream(const std::vector<AltSetting>& alts, bool highSpeed) {
        Plug(RenderDevice(alts, highSpeed));
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        m_stream = new (NonPagedPoolNx, kTestStreamTag) TestRenderStream(NULL, kStreamInterface, 7);
        ASSERT_NE(m_stream, nullptr);
        static_cast<PSTREAMENGINE>(m_stream)->AddRef();
        ASSERT_EQ(m_stream->Init(0, m_adapter, 0), STATUS_SUCCESS);
        UCHAR number = 1;
        for (const AltSetting& alt : alts) {
            WAVEFORMATEXTENSIBLE format = FormatOf(alt);
            ASSERT_EQ(m_stream->AddFormat(&format, number++), STATUS_SUCCESS);
        }
    }

    // A client record registered on the stream's callback object (owned by the fixture).
    TestClient* NewClient(const WAVEFORMATEXTENSIBLE& format, ULONG ms = 10, ULONG inFlight = 4) {
        auto* client = new TestClient();
        client->record.Head.Rank = USB_CLIENT_RANK_WAVERT;
        client->record.MsPerTransfer = ms;
        client->record.TransfersInFlight = inFlight;
        client->record.Format = format;
        client->registration =
            ExRegisterCallback(m_stream->GetStreamCallbackObject(), TestClient::Callback, client);
        client->record.Head.Key = client->registration;
        m_clients.push_back(client);
        return client;
    }

    // Opens the stream for the client and serves it, as the client layer does.
    NTSTATUS OpenFor(TestClient* client, PULONG frame = nullptr) {
        ULONG ignored = 0;
        NTSTATUS status = m_stream->Open(&client->record, frame != nullptr ? frame : &ignored);
        if (NT_SUCCESS(status)) {
            m_stream->TEST_Serve(&client->record);
        }
        return status;
    }

    // Runs `call` on a helper thread while the clock moves a millisecond at a time (a wait on
    // transfers returns only once they come back); at most `limitMs`.
    NTSTATUS WhileAdvancing(const std::function<NTSTATUS()>& call, int limitMs = 2000) {
        std::atomic<bool> finished{false};
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        std::thread worker([&] {
            status = call();
            finished = true;
        });
        for (int i = 0; i < limitMs && !finished; ++i) {
            sim::wdk::AdvanceTimeMs(1);
            sim::wdk::DrainDpcs();
        }
        worker.join();
        return status;
    }
    NTSTATUS StopStream() {
        return WhileAdvancing([this] { return m_stream->Stop(); });
    }

    static void Advance(int ms) { AdvanceClock(ms); }
    usb::IsochRecord Endpoint() const { return usb::Isoch(m_pdo, kDataEndpoint); }

    TestRenderStream* m_stream = nullptr;
    std::vector<TestClient*> m_clients;
};

}  // namespace usbstream_test
