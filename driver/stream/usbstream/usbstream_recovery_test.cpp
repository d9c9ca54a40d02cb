// usbstream_recovery_test.cpp - the stream thread's recovery after failed transfers: one
// recovery per error burst with one reconfigure notice, a restart at the current frame + 2 that
// plays the client's signal on, none while stopping, the port cycled once when the selection or
// the restart fails, nothing held after many recoveries.
#include <sim/wdk/debug.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/pool.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "usbstream_test_support.h"

namespace {

using namespace usbstream_test;

constexpr LONG kXactError = LONG(0xC0000011);  // USBD_STATUS_XACT_ERROR
constexpr LONG kLate = LONG(0xC0040000);       // USBD_STATUS_ISO_NA_LATE_USBPORT
const AltSetting kFull48k = {2, 2, 48000};
constexpr ULONG kMs = 10;
constexpr ULONG kInFlight = 4;

size_t CountLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

size_t Recoveries() {
    return CountLines(sim::wdk::DebugOutput(), "Error_ErrorOccur, m_StreamState = 2\n");
}

size_t RecoveriesDone() {
    return CountLines(sim::wdk::DebugOutput(), "Error_ErrorOccur ntStatus = ");
}

size_t ReconfigureNotices(TestClient* client) {
    std::lock_guard<std::mutex> guard(client->lock);
    return size_t(std::count(client->starts.begin(), client->starts.end(),
                             kMs | USB_STREAM_NOTIFY_RECONFIGURE));
}

class UsbStreamRecoveryTest : public UsbStreamFixture {
  protected:
    TestClient* RunStream(UCHAR explicitFrames = 1) {
        StartStream({kFull48k}, false);
        TestClient* client = NewClient(FormatOf(kFull48k), kMs, kInFlight);
        EXPECT_EQ(OpenFor(client), STATUS_SUCCESS);
        sim::wdk::ClearDebugOutput();
        EXPECT_EQ(m_stream->Run(m_stream->QueryCurrentFrame(), explicitFrames), STATUS_SUCCESS);
        m_client = client;
        Steps(30);
        return client;
    }
    // One millisecond, but never while the thread restarts the stream: from its reconfigure
    // notice until its recovery ends it needs no time, and a clock that moved meanwhile would
    // make the restart's frames late only because the test ran ahead of the thread.
    void Step() {
        for (int i = 0; i < 10000000 && ReconfigureNotices(m_client) > RecoveriesDone(); ++i) {
            std::this_thread::yield();
        }
        Advance(1);
    }
    void Steps(int ms) {
        for (int i = 0; i < ms; ++i) {
            Step();
        }
    }
    bool StepUntil(const std::function<bool()>& done, int maxSteps = 200000) {
        for (int i = 0; i < maxSteps && !done(); ++i) {
            Step();
            std::this_thread::yield();
        }
        return done();
    }
    // Until the thread has handled as many recoveries.
    bool RecoveredTimes(size_t times) {
        return StepUntil([&] { return RecoveriesDone() >= times; });
    }
    TestClient* m_client = nullptr;
};

// One failed packet: one recovery line, one code-2 notice with the reconfigure bit, the n
// transfers restarted at the current frame + 2 one transfer apart, no port cycle, and from the
// restart on the endpoint gets the client's signal without a gap.
TEST_F(UsbStreamRecoveryTest, OneErrorGivesOneRecoveryAndTheSignalPlaysOn) {
    TestClient* client = RunStream();
    std::atomic<bool> notified{false};
    std::atomic<bool> released{false};
    client->onStart = [&] {
        notified = true;
        while (!released) {
            std::this_thread::yield();
        }
    };
    usb::FailIsochPackets(m_pdo, kDataEndpoint, kXactError, 1);
    ASSERT_TRUE(AdvanceUntil([&] { return notified.load(); }));
    // The clock stands still from here until the transfers are down.
    const ULONG frame = m_stream->QueryCurrentFrame();
    const size_t restartByte = Endpoint().bytes.size();
    released = true;
    for (int i = 0; i < 1000000 && m_stream->TEST_Outstanding() < LONG(kInFlight); ++i) {
        std::this_thread::yield();
    }
    ASSERT_EQ(m_stream->TEST_Outstanding(), LONG(kInFlight));
    std::vector<int64_t> frames;
    for (ULONG slot = 0; slot < kInFlight; ++slot) {
        frames.push_back(m_stream->TEST_InFlightStartFrame(slot));
    }
    std::sort(frames.begin(), frames.end());
    for (ULONG i = 0; i < kInFlight; ++i) {
        EXPECT_EQ(frames[i], int64_t(frame) + 2 + int64_t(i * kMs)) << "transfer " << i;
    }
    client->onStart = nullptr;
    Steps(500);
    EXPECT_EQ(Recoveries(), 1u);
    EXPECT_EQ(ReconfigureNotices(client), 1u);
    EXPECT_EQ(usb::Port(m_pdo).cycles, 0);
    const usb::IsochRecord record = Endpoint();
    uint64_t base = 0;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        base = client->writtenAtStarts.back();
    }
    ASSERT_GT(record.bytes.size(), restartByte + 1000);
    for (size_t i = restartByte; i < record.bytes.size(); ++i) {
        ASSERT_EQ(record.bytes[i], SignalByte(base + (i - restartByte))) << "byte " << i;
    }
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_OPEN);
}

// One row per way an error comes: how many recoveries follow and how often the port is cycled.
struct RecoveryCase {
    const char* name;
    std::function<void(UsbStreamRecoveryTest&, PDEVICE_OBJECT, TestClient*)> inject;
    size_t recoveries;
    size_t notices;  // code-2 notices with the reconfigure bit
    int cycles;
};

class UsbStreamRecoveryTableTest : public UsbStreamRecoveryTest,
                                   public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(UsbStreamRecoveryTableTest, RecoversAsOftenAsItMust) {
    const RecoveryCase& c = GetParam();
    TestClient* client = RunStream();
    c.inject(*this, m_pdo, client);
    ASSERT_TRUE(RecoveredTimes(c.recoveries));
    Steps(1000);  // no further recovery follows
    EXPECT_EQ(Recoveries(), c.recoveries);
    EXPECT_EQ(ReconfigureNotices(client), c.notices);
    EXPECT_EQ(usb::Port(m_pdo).cycles, c.cycles);
    if (c.cycles == 0) {
        EXPECT_EQ(m_stream->TEST_Outstanding(), LONG(kInFlight));  // streaming again
    }
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->Close(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UsbStreamRecoveryTableTest,
    ::testing::Values(
        // Three transfers fail back to back: the thread handles them in one recovery.
        RecoveryCase{"Burst",
                     [](UsbStreamRecoveryTest&, PDEVICE_OBJECT pdo, TestClient*) {
                         usb::FailIsochPackets(pdo, kDataEndpoint, kXactError, 30);
                     },
                     1, 1, 0},
        // A completion's own resubmission fails inside the call.
        RecoveryCase{"FailedSubmissionInACompletion",
                     [](UsbStreamRecoveryTest&, PDEVICE_OBJECT, TestClient*) {
                         sim::wdk::FailCall("IOCTL_INTERNAL_USB_SUBMIT_URB", STATUS_UNSUCCESSFUL);
                     },
                     1, 1, 0},
        // The first packet after the restart comes back late: one recovery more, then it
        // streams.
        RecoveryCase{"LateRestart",
                     [](UsbStreamRecoveryTest&, PDEVICE_OBJECT pdo, TestClient* client) {
                         client->onStart = [pdo, client] {
                             usb::FailIsochPackets(pdo, kDataEndpoint, kLate, 1);
                             client->onStart = nullptr;
                         };
                         usb::FailIsochPackets(pdo, kDataEndpoint, kXactError, 1);
                     },
                     2, 2, 0},
        RecoveryCase{"ZeroBandwidthRefused",
                     [](UsbStreamRecoveryTest&, PDEVICE_OBJECT pdo, TestClient*) {
                         sim::wdk::FailCall("URB_FUNCTION_SELECT_INTERFACE", STATUS_UNSUCCESSFUL);
                         usb::FailIsochPackets(pdo, kDataEndpoint, kXactError, 1);
                     },
                     1, 0, 1},
        RecoveryCase{"RestartRefused",
                     [](UsbStreamRecoveryTest&, PDEVICE_OBJECT pdo, TestClient*) {
                         sim::wdk::FailCall("URB_FUNCTION_SELECT_INTERFACE", STATUS_UNSUCCESSFUL,
                                            2);
                         usb::FailIsochPackets(pdo, kDataEndpoint, kXactError, 1);
                     },
                     1, 1, 1}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return info.param.name; });

// Transfers that fail while Stop waits for them (the stream is no longer running) hand nothing
// to the thread.
TEST_F(UsbStreamRecoveryTest, AnErrorWhileStoppingRecoversNothing) {
    RunStream();
    // The failures are armed once Stop has set the stream back to open, before the clock moves.
    NTSTATUS stopped = STATUS_PENDING;
    std::thread stopper([&] { stopped = m_stream->Stop(); });
    while (m_stream->GetStreamState() == USB_STREAM_STATE_RUNNING) {
        std::this_thread::yield();
    }
    usb::FailIsochPackets(m_pdo, kDataEndpoint, kXactError, 40);
    EXPECT_TRUE(AdvanceUntil([&] { return m_stream->TEST_Outstanding() == 0; }));
    stopper.join();
    EXPECT_EQ(stopped, STATUS_SUCCESS);
    Advance(300);
    EXPECT_EQ(Recoveries(), 0u);
    EXPECT_EQ(m_stream->TEST_WorkFlag(), USB_STREAM_WORK_NONE);
    EXPECT_EQ(m_stream->Close(), STATUS_SUCCESS);
}

// A hundred recoveries hold nothing: the device object's references, the USB device's and the
// pool are where they were.
TEST_F(UsbStreamRecoveryTest, RecoveriesGiveBackWhatTheyTake) {
    RunStream();
    const ULONG deviceReferences = m_device->AddRef() - 1;
    m_device->Release();
    const size_t live = sim::wdk::pool::LiveCount();
    for (size_t i = 1; i <= 100; ++i) {
        usb::FailIsochPackets(m_pdo, kDataEndpoint, kXactError, 1);
        ASSERT_TRUE(RecoveredTimes(i)) << "recovery " << i;
    }
    Steps(50);
    EXPECT_EQ(Recoveries(), 100u);
    const ULONG after = m_device->AddRef() - 1;
    m_device->Release();
    EXPECT_EQ(after, deviceReferences);
    EXPECT_EQ(sim::wdk::pool::LiveCount(), live);
    EXPECT_EQ(usb::Port(m_pdo).cycles, 0);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
}

}  // namespace
