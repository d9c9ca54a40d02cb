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
#include "usbstream_test_device.h"

namespace usbstream_test {

namespace usb = sim::wdk::usb;

constexpr ULONG kTestStreamTag = MakePoolTag("tSsU");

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
    uint64_t written = 0;                   // bytes written into fill buffers
    uint64_t done = 0;                      // bytes the code-1 notifications reported
    uint64_t fills = 0;                     // code-3 notifications
    uint64_t fillBytes = 0;                 // bytes they asked for
    std::vector<ULONG> starts;              // First of every code-2 notification
    std::vector<uint64_t> writtenAtStarts;  // `written` at each code-2 notification
    // Run on each code-2 notification, outside the client's lock (on the stream's thread).
    std::function<void()> onStart;
    // Run on each fill after the signal is written (may change the record, as a bad peer would).
    std::function<void(StreamNotification*)> afterFill;

    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<TestClient*>(context);
        auto* notification = static_cast<StreamNotification*>(argument1);
        if (notification->Client != &self->record) {
            return;
        }
        self->Record(notification);
        if (notification->Code == USB_STREAM_NOTIFY_START && self->onStart) {
            self->onStart();
        }
    }
    void Record(StreamNotification* notification) {
        TestClient* self = this;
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
                self->writtenAtStarts.push_back(self->written);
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
        StartStreamOn(RenderDevice(alts, highSpeed), alts);
    }
    // The same over a device model of the test's own (its settings' formats from `alts`).
    void StartStreamOn(const usb::DeviceModel& model, const std::vector<AltSetting>& alts) {
        Plug(model);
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

    // Runs `call` on a helper thread while the clock moves a millisecond at a time, until the
    // call returns (a wait on transfers returns only once they come back), however slowly the
    // helper thread is scheduled.
    NTSTATUS WhileAdvancing(const std::function<NTSTATUS()>& call) {
        return sim::wdk::RunWhileClockMoves(call);
    }
    NTSTATUS StopStream() {
        return WhileAdvancing([this] { return m_stream->Stop(); });
    }

    static void Advance(int ms) { AdvanceClock(ms); }
    // Moves the clock a millisecond at a time until `done` holds (the stream's thread runs on
    // its own, so each step also yields to it); false when it does not within a generous bound.
    static bool AdvanceUntil(const std::function<bool()>& done, int maxSteps = 200000) {
        for (int i = 0; i < maxSteps; ++i) {
            if (done()) {
                return true;
            }
            AdvanceClock(1);
            std::this_thread::yield();
        }
        return done();
    }
    usb::IsochRecord Endpoint() const { return usb::Isoch(m_pdo, kDataEndpoint); }

    TestRenderStream* m_stream = nullptr;
    std::vector<TestClient*> m_clients;
};

// The drift rows' minutes: from the sixth second to `seconds`, R (read through `rate`) within
// 1 Hz of `deviceHz` each second, then a second of the clock in 5 ms steps (each completion still
// runs before the next of the 40 ms queued is due), the endpoints' records cleared as it goes.
// Wrap in ASSERT_NO_FATAL_FAILURE.
inline void FollowDeviceClock(PDEVICE_OBJECT pdo, int seconds, double deviceHz,
                              const std::function<ULONG()>& rate) {
    for (int second = 6; second < seconds; ++second) {
        ASSERT_NEAR(double(rate()), deviceHz, 1.0) << "second " << second;
        for (int step = 0; step < 200; ++step) {
            sim::wdk::AdvanceTimeMs(5);
            sim::wdk::DrainDpcs();
        }
        usb::ClearIsochRecord(pdo, kDataEndpoint);
        usb::ClearIsochRecord(pdo, kFeedbackEndpoint);
    }
}

}  // namespace usbstream_test
