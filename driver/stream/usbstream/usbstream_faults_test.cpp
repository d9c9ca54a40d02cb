// usbstream_faults_test.cpp - the stream's refusals of bad endpoints, client values and formats,
// packets kept inside their buffer, failed transfers handed to the thread once per burst, cancel
// and unplug while streaming, and a transfer path that allocates nothing.
#include <sim/wdk/debug.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/lookaside.h>
#include <sim/wdk/pool.h>

#include <algorithm>
#include <string>

#include "usbstream_test_support.h"

namespace {

using namespace usbstream_test;

constexpr LONG kXactError = LONG(0xC0000011);  // USBD_STATUS_XACT_ERROR

size_t CountLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

class UsbStreamFaultTest : public UsbStreamFixture {};

class UsbStreamFaultTableTest;

// One row per fault: the device and client it needs, what it does, the status it must get.
struct FaultCase {
    const char* name;
    bool highSpeed;
    AltSetting alt;
    ULONG ms;
    ULONG inFlight;
    std::function<NTSTATUS(UsbStreamFaultTableTest&, TestClient*)> action;
    NTSTATUS expected;
};

class UsbStreamFaultTableTest : public UsbStreamFaultTest,
                                public ::testing::WithParamInterface<FaultCase> {
  public:
    NTSTATUS Open(TestClient* client) { return OpenFor(client); }
    NTSTATUS Stop() { return StopStream(); }
    TestRenderStream* Stream() { return m_stream; }
    CUSBDevice* Device() { return m_device; }
    PDEVICE_OBJECT Pdo() { return m_pdo; }
};

TEST_P(UsbStreamFaultTableTest, IsRefusedOrMended) {
    const FaultCase& c = GetParam();
    StartStream({c.alt}, c.highSpeed);
    TestClient* client = NewClient(FormatOf(c.alt), c.ms, c.inFlight);
    EXPECT_EQ(c.action(*this, client), c.expected);
    if (!NT_SUCCESS(c.expected)) {
        // A refused Open leaves nothing behind: closed, no bandwidth, no lists.
        EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_CLOSED);
        EXPECT_EQ(usb::IsochBandwidth(m_pdo), 0u);
        EXPECT_TRUE(sim::wdk::lookaside::LiveLists().empty());
        EXPECT_EQ(m_device->GetActiveStreams(), 0);
    }
}

NTSTATUS OpenIt(UsbStreamFaultTableTest& t, TestClient* client) {
    return t.Open(client);
}

// Streams one second at a rate 1000 Hz above nominal, where the accumulator would make packets
// of N + 2 frames: each stays at the N + 1 its share of the buffer holds.
NTSTATUS StreamFast(UsbStreamFaultTableTest& t, TestClient* client) {
    NTSTATUS status = t.Open(client);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG rate = client->record.Format.Format.nSamplesPerSec;
    t.Stream()->TEST_SetRate(rate + 1000);
    status = t.Stream()->Run(0, 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    AdvanceClock(1000);
    status = t.Stop();
    const ULONG blockAlign = client->record.Format.Format.nBlockAlign;
    usb::IsochRecord record = usb::Isoch(t.Pdo(), kDataEndpoint);
    ULONG largest = 0;
    for (const usb::IsochPacket& packet : record.packets) {
        largest = std::max(largest, packet.length / blockAlign);
    }
    EXPECT_EQ(largest, t.Stream()->TEST_RoomFrames());
    EXPECT_LE(client->fillBytes / client->fills, t.Stream()->TEST_TransferBufferBytes());
    EXPECT_EQ(record.failedPackets, 0u);
    return status;
}

// Explicit frames from a current frame 6 before the 32-bit wrap: the lead of 10 lies past it.
NTSTATUS StreamAcrossTheWrap(UsbStreamFaultTableTest& t, TestClient* client) {
    usb::SetFrameOffset(t.Pdo(), 0xFFFFFFFAu);
    ULONG frame = 0;
    NTSTATUS status = t.Stream()->Open(&client->record, &frame);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    t.Stream()->TEST_Serve(&client->record);
    status = t.Stream()->Run(frame, 1);
    AdvanceClock(100);
    NTSTATUS stopped = t.Stop();
    usb::IsochRecord record = usb::Isoch(t.Pdo(), kDataEndpoint);
    EXPECT_FALSE(record.packets.empty());
    EXPECT_EQ(record.failedPackets, 0u);
    if (!record.packets.empty()) {
        EXPECT_EQ(record.packets.front().frame, 4u);
    }
    return NT_SUCCESS(status) ? stopped : status;
}

// An extensible record is compared only as a whole 40-byte record (cbSize 22).
NTSTATUS FindShortExtensible(UsbStreamFaultTableTest& t, TestClient* client) {
    WAVEFORMATEXTENSIBLE format = client->record.Format;
    format.Format.cbSize = 0;
    UCHAR alternate = 0xEE;
    NTSTATUS status = t.Stream()->FindAlternateSetting(&format.Format, &alternate);
    EXPECT_EQ(alternate, 0xEE);
    return status;
}

NTSTATUS FindLongExtensible(UsbStreamFaultTableTest& t, TestClient* client) {
    WAVEFORMATEXTENSIBLE format = client->record.Format;
    format.Format.cbSize = 200;  // a caller's claim of bytes beyond the record
    UCHAR alternate = 0xEE;
    return t.Stream()->FindAlternateSetting(&format.Format, &alternate);
}

// Selecting settings again and zero bandwidth twice moves the device's count only on this
// stream's own steps between 0 and another setting.
NTSTATUS CountActiveStreams(UsbStreamFaultTableTest& t, TestClient* client) {
    NTSTATUS status = t.Open(client);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    t.Stream()->SelectAlternateSetting(1, &client->record);
    EXPECT_EQ(t.Device()->GetActiveStreams(), 1);
    t.Stream()->SelectZeroBandwidth();
    t.Stream()->SelectZeroBandwidth();
    EXPECT_EQ(t.Device()->GetActiveStreams(), 0);
    status = t.Stream()->Close();
    EXPECT_EQ(t.Device()->GetActiveStreams(), 0);
    return status;
}

// A receiver that changes the fill record's buffer and count: the stream processes and sends
// its own buffer and count all the same.
NTSTATUS FillRecordChanged(UsbStreamFaultTableTest& t, TestClient* client) {
    auto* processor = driver_test::NewNode<driver_test::CFakeProcessorNode>(ULONG(40));
    if (processor == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = t.Stream()->AddNode(processor);
    processor->Release();  // the stream holds it
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = t.Stream()->AllocateWorkBuffers();  // as the HAL does for a stream with processors
    if (!NT_SUCCESS(status)) {
        return status;
    }
    client->afterFill = [](StreamNotification* fill) {
        fill->Buffer = nullptr;
        fill->Bytes = 4;
    };
    status = t.Open(client);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = t.Stream()->Run(0, 0);
    AdvanceClock(100);
    NTSTATUS stopped = t.Stop();
    uint64_t processed = 0;
    for (ULONG frames : processor->m_blocks) {
        processed += frames;
    }
    const ULONG blockAlign = client->record.Format.Format.nBlockAlign;
    EXPECT_EQ(processed * blockAlign, client->fillBytes);
    usb::IsochRecord record = usb::Isoch(t.Pdo(), kDataEndpoint);
    EXPECT_EQ(record.bytes.size(), client->fillBytes);
    EXPECT_TRUE(IsTheSignal(record.bytes));  // 16-bit PCM through the float path unchanged
    return NT_SUCCESS(status) ? stopped : status;
}

const AltSetting kFull48k = {2, 2, 48000};
const AltSetting kHighSpeedInterval0 = {2, 2, 48000, 200, 0};
const AltSetting kHighSpeedInterval5 = {2, 2, 48000, 200, 5};

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbStreamFaultTableTest,
    ::testing::Values(
        FaultCase{"HighSpeedIntervalZero", true, kHighSpeedInterval0, 10, 4, OpenIt,
                  STATUS_DEVICE_CONFIGURATION_ERROR},
        FaultCase{"HighSpeedIntervalFive", true, kHighSpeedInterval5, 10, 4, OpenIt,
                  STATUS_DEVICE_CONFIGURATION_ERROR},
        FaultCase{"NoTransfersInFlight", false, kFull48k, 10, 0, OpenIt, STATUS_INVALID_PARAMETER},
        FaultCase{"MoreTransfersInFlightThanSlots", false, kFull48k, 10, 51, OpenIt,
                  STATUS_INVALID_PARAMETER},
        FaultCase{"NoMillisecondsPerTransfer", false, kFull48k, 0, 4, OpenIt,
                  STATUS_INVALID_PARAMETER},
        FaultCase{"MoreMillisecondsThanOneUrbCarries", false, kFull48k,
                  USB_STREAM_MAX_MS_PER_TRANSFER + 1, 4, OpenIt, STATUS_INVALID_PARAMETER},
        FaultCase{"MillisecondsThatOverflowTheUrbSize", false, kFull48k, 0x15555556, 4, OpenIt,
                  STATUS_INVALID_PARAMETER},
        FaultCase{"LongestTransferOpens",
                  true,
                  {2, 2, 48000, 0, 1},
                  USB_STREAM_MAX_MS_PER_TRANSFER,
                  USB_STREAM_MAX_TRANSFERS_IN_FLIGHT,
                  OpenIt,
                  STATUS_SUCCESS},
        FaultCase{"PacketsStayInsideTheirBuffer",
                  false,
                  {2, 2, 44100},
                  10,
                  4,
                  StreamFast,
                  STATUS_SUCCESS},
        FaultCase{"HighSpeedPacketsStayInsideTheirBuffer",
                  true,
                  {2, 3, 44100, 0, 1},
                  10,
                  4,
                  StreamFast,
                  STATUS_SUCCESS},
        FaultCase{"StartFramesAcrossTheWrap", false, kFull48k, 10, 4, StreamAcrossTheWrap,
                  STATUS_SUCCESS},
        FaultCase{"ExtensibleWithShortCbSize", false, kFull48k, 10, 4, FindShortExtensible,
                  STATUS_INVALID_PARAMETER},
        FaultCase{"ExtensibleWithLongCbSize", false, kFull48k, 10, 4, FindLongExtensible,
                  STATUS_INVALID_PARAMETER},
        FaultCase{"ActiveStreamsCountedPerStream", false, kFull48k, 10, 4, CountActiveStreams,
                  STATUS_SUCCESS},
        FaultCase{"FillRecordChangedByAReceiver", false, kFull48k, 10, 4, FillRecordChanged,
                  STATUS_SUCCESS}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Three failed transfers in a row: each is printed and recycled, only the first sets the work
// event, nothing is resubmitted, and the flag stays 2 for the thread through later successes.
TEST_F(UsbStreamFaultTest, ABurstOfFailuresRaisesOneWorkEvent) {
    StartStream({kFull48k}, false);
    TestClient* client = NewClient(FormatOf(kFull48k), 10, 4);
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    usb::FailIsochPackets(m_pdo, kDataEndpoint, kXactError, 30);
    sim::wdk::ClearDebugOutput();
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    for (int i = 0; i < 100 && !m_stream->TEST_WorkEventSet(); ++i) {
        Advance(1);
    }
    ASSERT_TRUE(m_stream->TEST_WorkEventSet());
    EXPECT_EQ(m_stream->TEST_WorkFlag(), USB_STREAM_WORK_ERROR);
    m_stream->TEST_ClearWorkEvent();
    Advance(100);
    EXPECT_FALSE(m_stream->TEST_WorkEventSet());  // the rest of the burst set it no more
    EXPECT_EQ(m_stream->TEST_WorkFlag(), USB_STREAM_WORK_ERROR);
    EXPECT_EQ(CountLines(sim::wdk::DebugOutput(), "Transfer Error ntStatus = "), 3u);
    EXPECT_EQ(m_stream->TEST_Outstanding(), 0);  // the fourth came home and was not resubmitted
    EXPECT_EQ(Endpoint().transfers, 4u);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_RUNNING);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->Close(), STATUS_SUCCESS);
}

// A cancelled transfer is recycled silently: no flag, no event, no resubmission; the others go
// on. Aborting the pipe then brings every transfer home.
TEST_F(UsbStreamFaultTest, CancelledTransfersAreRecycledAndTheRestStream) {
    StartStream({kFull48k}, false);
    TestClient* client = NewClient(FormatOf(kFull48k), 10, 4);
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(5);
    PIRP irp = m_stream->TEST_InFlightIrp(3);
    ASSERT_NE(irp, nullptr);
    IoCancelIrp(irp);
    sim::wdk::DrainDpcs();
    EXPECT_EQ(m_stream->TEST_Outstanding(), 3);
    EXPECT_EQ(m_stream->TEST_WorkFlag(), USB_STREAM_WORK_NONE);
    EXPECT_FALSE(m_stream->TEST_WorkEventSet());
    const uint64_t before = Endpoint().transfers;
    Advance(100);
    EXPECT_GE(Endpoint().transfers, before + 9);
    EXPECT_EQ(m_stream->TEST_Outstanding(), 3);

    // The clock stands still: the abort returns once the pipe's transfers are back.
    EXPECT_EQ(m_stream->AbortPipe(), STATUS_SUCCESS);
    sim::wdk::DrainDpcs();
    EXPECT_EQ(m_stream->TEST_Outstanding(), 0);
    EXPECT_EQ(m_stream->TEST_WorkFlag(), USB_STREAM_WORK_NONE);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->Close(), STATUS_SUCCESS);
}

// Unplugged while running: the completions mark the device gone, nothing is resubmitted, Stop
// returns and Close succeeds though zero bandwidth cannot be selected; nothing leaks.
TEST_F(UsbStreamFaultTest, UnplugWhileRunningEndsTheTransfersAndCloseSucceeds) {
    StartStream({kFull48k}, false);
    TestClient* client = NewClient(FormatOf(kFull48k), 10, 4);
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 1), STATUS_SUCCESS);
    Advance(55);
    usb::Unplug(m_pdo);
    Advance(5);
    EXPECT_TRUE(m_stream->IsDeviceGone());
    EXPECT_EQ(m_stream->TEST_Outstanding(), 0);
    EXPECT_EQ(m_stream->TEST_WorkFlag(), USB_STREAM_WORK_ERROR);
    EXPECT_EQ(m_stream->SubmitNextTransfer(), STATUS_SUCCESS);  // does nothing once gone
    EXPECT_EQ(m_stream->TEST_Outstanding(), 0);
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->Close(), STATUS_SUCCESS);
    EXPECT_EQ(m_device->GetActiveStreams(), 0);
    EXPECT_EQ(client->done, client->written);
}

// While streaming, nothing is allocated: contexts, IRPs, URBs and buffers come from Open.
TEST_F(UsbStreamFaultTest, TheTransferPathAllocatesNothing) {
    StartStream({{2, 2, 44100}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 44100}), 10, 8);
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 1), STATUS_SUCCESS);
    Advance(50);
    const uint64_t allocations = sim::wdk::pool::AllocationCount();
    const size_t live = sim::wdk::pool::LiveCount();
    const uint64_t transfers = Endpoint().transfers;
    Advance(1000);
    EXPECT_GE(Endpoint().transfers, transfers + 99);
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), allocations);
    EXPECT_EQ(sim::wdk::pool::LiveCount(), live);
    for (const auto& list : sim::wdk::lookaside::LiveLists()) {
        EXPECT_EQ(list.outstanding(), 50u);  // the 50 contexts made at Open
    }
    EXPECT_EQ(StopStream(), STATUS_SUCCESS);
}

// A failed piece of a transfer context fails Open and frees every piece taken so far.
TEST_F(UsbStreamFaultTest, AFailedContextAllocationFailsOpenAndFreesEverything) {
    StartStream({kFull48k}, false);
    TestClient* client = NewClient(FormatOf(kFull48k), 10, 4);
    const size_t live = sim::wdk::pool::LiveCount();
    sim::wdk::FailCall("ExAllocateFromNPagedLookasideList", STATUS_INSUFFICIENT_RESOURCES, 77);
    EXPECT_EQ(OpenFor(client), STATUS_INSUFFICIENT_RESOURCES);
    sim::wdk::ClearCallFailures();
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_CLOSED);
    EXPECT_TRUE(sim::wdk::lookaside::LiveLists().empty());
    EXPECT_EQ(sim::wdk::pool::LiveCount(), live);
    EXPECT_EQ(sim::wdk::io::LiveIrps(), 0u);
    EXPECT_EQ(OpenFor(client), STATUS_SUCCESS);  // and opens once the memory is there
}

// Setting 1 announces an endpoint it does not carry: the walk stops at the next interface
// instead of taking setting 2's endpoint (whose bInterval 0 would refuse setting 1).
TEST_F(UsbStreamFaultTest, TheEndpointWalkStaysInsideItsInterface) {
    const std::vector<AltSetting> alts = {{2, 2, 48000, 0, 1}, {2, 2, 48000, 0, 0}};
    std::vector<uint8_t> config = RenderConfiguration(alts, true);
    size_t at = 9;
    while (at + 1 < config.size() && config[at + 1] != USB_ENDPOINT_DESCRIPTOR_TYPE) {
        at += config[at];
    }
    ASSERT_LT(at, config.size());
    config.erase(config.begin() + long(at), config.begin() + long(at) + 9 + 7);
    config[2] = uint8_t(config.size());
    config[3] = uint8_t(config.size() >> 8);
    usb::DeviceModel model = RenderDevice(alts, true);
    model.configurations = {config};
    StartStreamOn(model, alts);
    EXPECT_EQ(m_stream->GetPacketsPerMs(1), 1u);
    EXPECT_EQ(m_stream->GetPacketsPerMs(2), 0u);
    EXPECT_EQ(m_stream->GetPacketsPerMs(3), 1u);  // no such setting: the full-speed answer
}

}  // namespace
