// wavertstream_test.cpp - the WaveRT stream driven as Windows drives it (pin states, buffers,
// events, positions and packets through the WaveRT port and the KS client) while the stream
// double plays the transfer path: the render fill and its notifications, the position between
// completions, packet mode and the end of stream, another client's format (the rate path),
// capture with injected data, the buffer sizes, and the stream's client life on failures.
#include <sim/wdk/pool.h>

#include <gmock/gmock.h>

#include "wavert_test_support.h"
#include "wavertstream.h"

namespace {

using namespace wavert_test;
using ::testing::ElementsAre;

const WAVEFORMATEXTENSIBLE k48k16 = PcmFormat(2, 48000, 16);  // 192 bytes a millisecond
const WAVEFORMATEXTENSIBLE k96k24 = PcmFormat(2, 96000, 24);  // 576 bytes a millisecond
const WAVEFORMATEXTENSIBLE k3MBps = PcmFormat(8, 96000, 32);  // 3,072,000 bytes a second

// A port stream that only counts its references (SetFormat and Init touch no pages).
class CountingPortStream : public IPortWaveRTStream {
  public:
    NTSTATUS QueryInterface(REFIID, PVOID* out) override {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    PMDL AllocatePagesForMdl(PHYSICAL_ADDRESS, SIZE_T) override { return nullptr; }
    PMDL AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T) override {
        return nullptr;
    }
    PVOID MapAllocatedPages(PMDL, MEMORY_CACHING_TYPE) override { return nullptr; }
    VOID UnmapAllocatedPages(PVOID, PMDL) override {}
    VOID FreePagesFromMdl(PMDL) override {}
    ULONG GetPhysicalPagesCount(PMDL) override { return 0; }
    PHYSICAL_ADDRESS GetPhysicalPageAddress(PMDL, ULONG) override { return PHYSICAL_ADDRESS{}; }
    ULONG m_refs = 1;
};

class WaveRTStreamTest : public WaveRTFilterTest {
  protected:
    // A running pin on a stream of these formats.
    void RunPin(ULONG direction, std::vector<WAVEFORMATEXTENSIBLE> formats,
                const WAVEFORMATEXTENSIBLE& format, ULONG bytes, ULONG notifications) {
        g_plan.direction = direction;
        g_plan.formats = std::move(formats);
        ASSERT_EQ(Install(), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(OpenPin(format, bytes, notifications));
        for (ULONG i = 0; i < m_buffer.ActualBufferSize; ++i) {
            Buffer()[i] = UCHAR(i * 7 + i / 256);
        }
        ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    }
    // The transfer path of a render stream: a transfer is filled; returns what went into it.
    std::vector<uint8_t> Fill(ULONG bytes) {
        std::vector<uint8_t> transfer(bytes, 0);
        Stream()->TEST_Fill(transfer.data(), bytes);
        return transfer;
    }
    std::vector<uint8_t> BufferBytes(ULONG offset, ULONG bytes) {
        return std::vector<uint8_t>(Buffer() + offset, Buffer() + offset + bytes);
    }
};

TEST_F(WaveRTStreamTest, RenderFillsCopyTheBufferAndTheThirdTransferOf1920SetsTheEvent) {
    // 9600 bytes, 2 notifications: 4800 bytes each; transfers of 1920 bytes.
    ASSERT_NO_FATAL_FAILURE(RunPin(0, {k48k16}, k48k16, 9600, 2));
    EXPECT_THAT(Stream()->log, ElementsAre("open 3", "run 105"));
    EXPECT_EQ(Fill(1920), BufferBytes(0, 1920));
    EXPECT_EQ(Fill(1920), BufferBytes(1920, 1920));
    ULONG packets = 99;
    for (int transfer = 1; transfer <= 3; ++transfer) {
        SCOPED_TRACE(transfer);
        Stream()->TEST_BytesDone(1920);
        EXPECT_EQ(ks::TakeNotification(m_event), transfer == 3);
        ASSERT_EQ(ks::GetPacketCount(m_pin, &packets), STATUS_SUCCESS);
        EXPECT_EQ(packets, transfer == 3 ? 1u : 0u);
        EXPECT_EQ(PlayOffset(), 1920u * transfer);
        if (transfer < 3) {
            Fill(1920);
        }
    }
    // Four transfers filled (up to 7680); the next one wraps at the buffer's end: two pieces.
    Stream()->TEST_BytesDone(1920);  // 7680 done: the accumulator kept 960, now 2880
    EXPECT_FALSE(ks::TakeNotification(m_event));
    std::vector<uint8_t> expected = BufferBytes(7680, 1920);
    std::vector<uint8_t> head = BufferBytes(0, 960);
    expected.insert(expected.end(), head.begin(), head.end());
    EXPECT_EQ(Fill(2880), expected);
    Stream()->TEST_BytesDone(2880);  // 5760 in the accumulator: the second packet
    EXPECT_TRUE(ks::TakeNotification(m_event));
    ASSERT_EQ(ks::GetPacketCount(m_pin, &packets), STATUS_SUCCESS);
    EXPECT_EQ(packets, 2u);
    EXPECT_EQ(PlayOffset(), 960u);
}

TEST_F(WaveRTStreamTest, ThePositionMovesWithinTheCompletedAndTheInFlightBytes) {
    ASSERT_NO_FATAL_FAILURE(RunPin(0, {k48k16}, k48k16, 9600, 2));
    Fill(1920);
    Fill(1920);
    EXPECT_EQ(PlayOffset(), 0u);
    sim::wdk::AdvanceTimeMs(5);
    EXPECT_EQ(PlayOffset(), 960u);  // 5 ms into the first transfer
    sim::wdk::AdvanceTimeMs(20);
    EXPECT_EQ(PlayOffset(), 1920u);  // never beyond the transfer in progress
    Stream()->TEST_BytesDone(1920);
    Fill(1920);
    EXPECT_EQ(PlayOffset(), 1920u);
    sim::wdk::AdvanceTimeMs(2);
    EXPECT_EQ(PlayOffset(), 1920u + 384u);
    ks::SetState(m_pin, KSSTATE_PAUSE);
    sim::wdk::AdvanceTimeMs(3);
    EXPECT_EQ(PlayOffset(), 1920u + 384u);  // outside RUN: the last reported offset
}

TEST_F(WaveRTStreamTest, A3MBpsPositionAfterA20msGapIsTheWholeTransferInProgress) {
    // 20 ms at 3,072,000 B/s is 61440 bytes: elapsed x rate overflows 32 bits after 14 ms.
    ASSERT_NO_FATAL_FAILURE(RunPin(0, {k3MBps}, k3MBps, 30720 * 4, 2));
    Fill(30720);
    Fill(30720);
    Stream()->TEST_BytesDone(30720);
    Fill(30720);
    sim::wdk::AdvanceTimeMs(4);
    EXPECT_EQ(PlayOffset(), 30720u + 12288u);
    sim::wdk::AdvanceTimeMs(16);
    EXPECT_EQ(PlayOffset(), 30720u + 30720u);
}

TEST_F(WaveRTStreamTest,
       SetWritePacketTakesOnlyTheExpectedPacketAndTheEndOfStreamStopsThePosition) {
    ASSERT_NO_FATAL_FAILURE(RunPin(0, {k48k16}, k48k16, 9600, 2));
    constexpr ULONG kEos = KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
    struct Step {
        const char* what;
        ULONG packet;
        ULONG flags;
        ULONG eosLength;
        NTSTATUS status;
    };
    const Step steps[] = {
        {"late", 0, 0, 0, STATUS_DATA_LATE_ERROR},
        {"ahead", 2, 0, 0, STATUS_DATA_OVERRUN},
        {"expected while running", 1, 0, 0, STATUS_SUCCESS},
        {"an end longer than a packet", 1, kEos, 4801, STATUS_INVALID_PARAMETER},
        {"the end of stream", 1, kEos, 960, STATUS_SUCCESS},
        {"after the end", 1, 0, 0, STATUS_INVALID_DEVICE_STATE},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(ks::SetWritePacket(m_pin, s.packet, s.flags, s.eosLength), s.status);
    }
    // The end lies at packet 1 + 960 bytes = 5760; the position stops there.
    Fill(1920);
    Fill(1920);
    for (int i = 0; i < 4; ++i) {
        Stream()->TEST_BytesDone(1920);
        Fill(1920);
    }
    EXPECT_EQ(PlayOffset(), 5760u);
    sim::wdk::AdvanceTimeMs(10);
    EXPECT_EQ(PlayOffset(), 5760u);
    ULONG packets = 0;
    ASSERT_EQ(ks::GetPacketCount(m_pin, &packets), STATUS_SUCCESS);
    EXPECT_EQ(packets, 0u);  // no packet counts after the end of stream
    KSAUDIO_PRESENTATION_POSITION presentation = {};
    ASSERT_EQ(ks::GetPresentationPosition(m_pin, &presentation), STATUS_SUCCESS);
    EXPECT_EQ(presentation.u64PositionInBlocks, (4u * 1920u + 1920u) / 4u);
}

TEST_F(WaveRTStreamTest, PacketModeNeedsABufferWithNotifications) {
    g_plan.formats = {k48k16};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(OpenPin(k48k16, 9600, 0));
    ULONG packets = 0;
    KSAUDIO_PRESENTATION_POSITION presentation = {};
    KSRTAUDIO_GETREADPACKET_INFO read = {};
    EXPECT_EQ(ks::SetWritePacket(m_pin, 0, 0, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ks::GetPacketCount(m_pin, &packets), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ks::GetPresentationPosition(m_pin, &presentation), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ks::GetReadPacket(m_pin, &read), STATUS_NOT_SUPPORTED);  // a render pin
}

TEST_F(WaveRTStreamTest, AnotherClientsFormatAdvancesThePositionBy192For576AndCopiesNothing) {
    // The device runs for a rank-5 client at 96 kHz 24-bit (576 B/ms); the pin's format is
    // 48 kHz 16-bit (192 B/ms).
    g_plan.formats = {k48k16, k96k24};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(RunOther(USB_CLIENT_RANK_ASIO, k96k24));
    ASSERT_NO_FATAL_FAILURE(OpenPin(k48k16, 9600, 2));
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> transfer(5760, 0xAA);
    Stream()->TEST_Fill(transfer.data(), 5760);
    EXPECT_EQ(transfer, std::vector<uint8_t>(5760, 0xAA));
    for (ULONG i = 1; i <= 3; ++i) {
        Stream()->TEST_BytesDone(576);
        EXPECT_EQ(PlayOffset(), 192u * i);
    }
    Stream()->TEST_BytesDone(576 * 10 + 100);  // 10 whole ms; 100 bytes carried
    EXPECT_EQ(PlayOffset(), 192u * 13);
    Stream()->TEST_BytesDone(476);  // with the carry, one more ms
    EXPECT_EQ(PlayOffset(), 192u * 14);
}

TEST_F(WaveRTStreamTest, AnotherClientsCaptureAndAClientBelow1000BytesASecondMoveNothing) {
    // Under 1000 B/s a client has no whole byte per millisecond: its bytes advance nothing
    // (instead of dividing by zero), and its captured data are not ours to keep.
    const WAVEFORMATEXTENSIBLE slow = PcmFormat(1, 500, 8);
    g_plan.direction = 1;
    g_plan.formats = {k48k16, slow};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(RunOther(USB_CLIENT_RANK_ASIO, slow));
    ASSERT_NO_FATAL_FAILURE(OpenPin(k48k16, 9600, 2));
    memset(Buffer(), 0x5A, m_buffer.ActualBufferSize);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<uint8_t> data(960, 0x11);
    Stream()->TEST_Captured(data.data(), 960);
    Stream()->TEST_BytesDone(960);
    EXPECT_EQ(BufferBytes(0, 960), std::vector<uint8_t>(960, 0x5A));
    EXPECT_EQ(PlayOffset(), 0u);
}

TEST_F(WaveRTStreamTest, CaptureDataFillTheBufferAndTheReadPacketCarriesItsTime) {
    ASSERT_NO_FATAL_FAILURE(RunPin(1, {k48k16}, k48k16, 9600, 2));
    KSRTAUDIO_GETREADPACKET_INFO read = {};
    EXPECT_EQ(ks::GetReadPacket(m_pin, &read), STATUS_DEVICE_NOT_READY);
    for (ULONG i = 0; i < 6; ++i) {
        std::vector<uint8_t> data(960, UCHAR(0x10 + i));
        Stream()->TEST_Captured(data.data(), 960);
        Stream()->TEST_BytesDone(960);
        EXPECT_EQ(BufferBytes(960 * i, 960), data);
    }
    // A capture transfer counts once the next one is under way: 5 x 960 = 4800 completed.
    EXPECT_TRUE(ks::TakeNotification(m_event));
    EXPECT_EQ(PlayOffset(), 4800u);
    LARGE_INTEGER frequency;
    const ULONGLONG now = ULONGLONG(KeQueryPerformanceCounter(&frequency).QuadPart);
    ASSERT_EQ(ks::GetReadPacket(m_pin, &read), STATUS_SUCCESS);
    EXPECT_EQ(read.PacketNumber, 0u);
    EXPECT_EQ(read.MoreData, FALSE);
    // Packet 0 began 4800 bytes (25 ms) before what has been captured.
    EXPECT_EQ(read.PerformanceCounterValue, now - 25 * ULONGLONG(frequency.QuadPart) / 1000);
    EXPECT_EQ(ks::GetReadPacket(m_pin, &read), STATUS_DEVICE_NOT_READY);
    // Data longer than the buffer are not taken.
    std::vector<uint8_t> huge(9600, 0xEE);
    Stream()->TEST_Captured(huge.data(), 9600);
    EXPECT_NE(BufferBytes(5760, 960), std::vector<uint8_t>(960, 0xEE));
}

TEST_F(WaveRTStreamTest, BuffersAreWholePagesAndFramesAndNotificationsHoldAFrameEach) {
    const WAVEFORMATEXTENSIBLE sixByteFrames = PcmFormat(3, 48000, 16);
    g_plan.formats = {sixByteFrames};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ASSERT_EQ(ks::CreatePin(m_filter, 0, KsFormat(sixByteFrames), &m_pin), STATUS_SUCCESS);
    // Without a buffer the pin does not run.
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_STOP), STATUS_SUCCESS);
    struct Case {
        const char* what;
        ULONG bytes;
        ULONG notifications;  // 0: AllocateBuffer
        NTSTATUS status;
        ULONG actual;
    };
    const Case cases[] = {
        {"10000 bytes: three pages, a multiple of 6", 10000, 0, STATUS_SUCCESS, 12288},
        {"near 4 GB the rounding does not wrap", 0xFFFFF001u, 0, STATUS_UNSUCCESSFUL, 0},
        {"nothing", 0, 0, STATUS_UNSUCCESSFUL, 0},
        {"9600 bytes in 2 packets", 9600, 2, STATUS_SUCCESS, 9600},
        {"9601 bytes: whole frames", 9601, 2, STATUS_SUCCESS, 9600},
        {"a packet per frame", 9600, 1600, STATUS_SUCCESS, 9600},
        {"more packets than frames", 9600, 1601, STATUS_INVALID_PARAMETER, 0},
        {"no notification", 9600, 0xFFFFFFFF, STATUS_INVALID_PARAMETER, 0},
        {"less than a frame", 5, 2, STATUS_UNSUCCESSFUL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KSRTAUDIO_BUFFER buffer = {};
        NTSTATUS status =
            c.notifications == 0
                ? ks::AllocateBuffer(m_pin, c.bytes, &buffer)
                : ks::AllocateBufferWithNotification(
                      m_pin, c.bytes, c.notifications == 0xFFFFFFFF ? 0 : c.notifications, &buffer);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(buffer.ActualBufferSize, c.actual);
    }
}

TEST_F(WaveRTStreamTest, SetFormatTakesOnlyAnExactFormatWithinItsFormatSize) {
    g_plan.formats = {k48k16, k96k24};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    auto* wave = MiniportAs<IMiniportWaveRT>(IID_IMiniportWaveRT);
    CountingPortStream portStream;
    std::vector<uint8_t> initial = KsFormat(k48k16);
    PMINIPORTWAVERTSTREAM stream = nullptr;
    ASSERT_EQ(NewWaveRTStream(&stream, CWaveRTMiniport::FromTarget(wave), &portStream, 0, FALSE,
                              reinterpret_cast<PKSDATAFORMAT>(initial.data()), Stream()),
              STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE longExtension = k96k24;
    longExtension.Format.cbSize = 200;
    struct Case {
        const char* what;
        std::vector<uint8_t> format;
        NTSTATUS status;
    };
    std::vector<uint8_t> extensibleIn82 = KsFormat(k96k24);
    extensibleIn82.resize(82);
    reinterpret_cast<KSDATAFORMAT*>(extensibleIn82.data())->FormatSize = 82;
    const Case cases[] = {
        {"an extensible tag in 82 bytes", extensibleIn82, STATUS_INVALID_PARAMETER},
        {"cbSize 200", KsFormat(longExtension), STATUS_INVALID_PARAMETER},
        {"a format the stream lacks", KsFormat(PcmFormat(2, 44100, 16)), STATUS_INVALID_PARAMETER},
        {"another format of the stream", KsFormat(k96k24), STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly FormatSize bytes: a read past them is a heap overflow (ASan).
        std::vector<uint8_t> exact(c.format);
        EXPECT_EQ(stream->SetFormat(reinterpret_cast<PKSDATAFORMAT>(exact.data())), c.status);
    }
    stream->Release();
    EXPECT_EQ(portStream.m_refs, 1u);
    wave->Release();
}

TEST_F(WaveRTStreamTest, AnEventRegisteredTwiceKeepsItsFirstRegistration) {
    ASSERT_NO_FATAL_FAILURE(RunPin(0, {k48k16}, k48k16, 9600, 2));
    EXPECT_EQ(ks::RegisterNotificationEvent(m_pin, m_event), STATUS_UNSUCCESSFUL);
    Fill(4800);
    Stream()->TEST_BytesDone(4800);
    EXPECT_TRUE(ks::TakeNotification(m_event));  // still registered, once
    EXPECT_EQ(ks::UnregisterNotificationEvent(m_pin, m_event), STATUS_SUCCESS);
    EXPECT_EQ(ks::UnregisterNotificationEvent(m_pin, m_event), STATUS_NOT_FOUND);
    Fill(4800);
    Stream()->TEST_BytesDone(4800);
    EXPECT_FALSE(ks::TakeNotification(m_event));
}

TEST_F(WaveRTStreamTest, AFailedStartLeavesNoClientAndTheNextRunSucceeds) {
    g_plan.formats = {k48k16};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(OpenPin(k48k16, 9600, 2));
    const size_t records = sim::wdk::pool::LiveCount(POOL_TAG_USB_STREAM);
    Stream()->runFailures = {STATUS_DEVICE_NOT_CONNECTED};
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_DEVICE_NOT_CONNECTED);
    KSSTATE state = KSSTATE_RUN;
    ASSERT_EQ(ks::GetState(m_pin, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_USB_STREAM), records);  // the record is gone
    EXPECT_EQ(Stream()->GetAcquiredClient(), nullptr);
    Stream()->log.clear();
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_THAT(Stream()->log, ElementsAre("open 3", "run 105"));
}

TEST_F(WaveRTStreamTest, LeavingRunStopsReleasesAndRemovesEvenWhenTheStopFails) {
    // A lower-ranked client is started too: when the WaveRT client stops, the stream reopens for
    // it, and that Open fails. The WaveRT record is released and removed all the same.
    g_plan.formats = {k48k16};
    ASSERT_EQ(Install(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(OpenPin(k48k16, 9600, 2));
    const size_t records = sim::wdk::pool::LiveCount(POOL_TAG_USB_STREAM);
    ASSERT_EQ(ks::SetState(m_pin, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(RunOther(2, k48k16));
    Stream()->openFailures = {STATUS_INSUFFICIENT_RESOURCES};
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE_PAUSE), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(sim::wdk::pool::LiveCount(POOL_TAG_USB_STREAM), records + 1);  // the other only
    EXPECT_EQ(Stream()->GetAcquiredClient(), m_other.record);
    // The pin can leave RUN now: it has no client to end.
    EXPECT_EQ(ks::SetState(m_pin, KSSTATE_PAUSE), STATUS_SUCCESS);
}

}  // namespace
