// usbstream_transfers_test.cpp - the class 1.0 render stream on the simulated bus: packet lengths
// from the rate accumulator, explicit start frames, what reaches the endpoint, the requests of
// Open and Close, the states, the transfer failures, cancel and unplug.
#include <sim/wdk/debug.h>
#include <sim/wdk/faults.h>
#include <sim/wdk/lookaside.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/portcls_drm.h>

#include <string>

#include "usbstream_test_support.h"

namespace {

using namespace usbstream_test;

// The frames of each packet that reached the endpoint.
std::vector<ULONG> PacketFrames(const usb::IsochRecord& record, ULONG blockAlign) {
    // Packet lengths are in bytes. The integer division drops the remainder of a packet that ends
    // inside a frame, so a split frame would not show here; tests that need exact bytes look at
    // record.bytes.
    std::vector<ULONG> frames;
    for (const usb::IsochPacket& packet : record.packets) {
        frames.push_back(packet.length / blockAlign);
    }
    return frames;
}

class UsbStreamTransferTest : public UsbStreamFixture {};

// One endpoint geometry with the pace it must give. The initialiser of alt reads channels, bytes
// per sample and rate; its last value is the polling interval of the high-speed cases.
struct GeometryCase {
    const char* name;
    bool highSpeed;
    AltSetting alt;
    // Expected packets in a millisecond: 1 at full speed. At high speed the 8 microframes are
    // served every 2^(interval - 1)th time, so interval 1 gives 8, interval 2 gives 4 and interval
    // 4 gives 1.
    ULONG packetsPerMs;
};

class UsbStreamGeometryTest : public UsbStreamFixture,
                              public ::testing::WithParamInterface<GeometryCase> {};

// Packet k carries floor((k + 1) R / s) - floor(k R / s) frames: the accumulator's exact pace.
TEST_P(UsbStreamGeometryTest, PacketLengthsFollowTheRateAccumulator) {
    const GeometryCase& c = GetParam();
    StartStream({c.alt}, c.highSpeed);
    TestClient* client = NewClient(FormatOf(c.alt));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->GetPacketsPerMsOpen(), c.packetsPerMs);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    // 100 ms more than the second that is checked, so the start-up delay and the stop still leave
    // a full second of packets on the endpoint.
    Advance(1100);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);

    const ULONG blockAlign = client->record.Format.Format.nBlockAlign;
    std::vector<ULONG> frames = PacketFrames(Endpoint(), blockAlign);
    const uint64_t perSecond = uint64_t(c.packetsPerMs) * 1000;
    ASSERT_GE(frames.size(), perSecond);
    uint64_t total = 0;
    for (uint64_t k = 0; k < perSecond; ++k) {
        // Each product is taken before its division, so no fraction is lost along the way. At
        // 44100 Hz and 1000 packets per second, packet 0 gives 44 - 0 = 44 and packet 9 gives 441
        // - 396 = 45; at 8000 packets per second, packet 0 gives 5 and packet 1 gives 11 - 5 = 6.
        // Neighbouring terms cancel in the sum, which is why the total must equal the rate.
        const uint64_t expected = (k + 1) * c.alt.rate / perSecond - k * c.alt.rate / perSecond;
        ASSERT_EQ(frames[k], expected) << "packet " << k;
        total += frames[k];
    }
    EXPECT_EQ(total, c.alt.rate);  // one second of packets carries one second of frames
    EXPECT_EQ(Endpoint().failedPackets, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UsbStreamGeometryTest,
    ::testing::Values(GeometryCase{"FullSpeed44k1", false, {2, 2, 44100}, 1},
                      GeometryCase{"FullSpeed48k", false, {2, 2, 48000}, 1},
                      GeometryCase{"FullSpeed96k24bit", false, {2, 3, 96000}, 1},
                      GeometryCase{"HighSpeed44k1Interval1", true, {2, 2, 44100, 0, 1}, 8},
                      GeometryCase{"HighSpeed44k1Interval4", true, {2, 2, 44100, 0, 4}, 1},
                      GeometryCase{"HighSpeed48kInterval2", true, {8, 3, 48000, 0, 2}, 4}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

// Pins the pattern with literal numbers, independent of the formula in the parameterised test. A
// millisecond holds 44.1 frames, so each packet leaves a tenth of a frame behind and the tenth
// packet carries the whole frame that has built up: 9 x 44 + 45 = 441 frames in 10 ms.
TEST_F(UsbStreamTransferTest, At44k1FullSpeedNinePacketsOf44AndOneOf45) {
    StartStream({{2, 2, 44100}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 44100}));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(100);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);
    // The block align is 4: two channels of two bytes.
    std::vector<ULONG> frames = PacketFrames(Endpoint(), 4);
    ASSERT_GE(frames.size(), 40u);
    for (size_t k = 0; k < 40; ++k) {
        EXPECT_EQ(frames[k], k % 10 == 9 ? 45u : 44u) << "packet " << k;
    }
}

// With 8000 packets per second a packet holds 44100 / 8000 = 5.5125 frames on average, hence 5 or
// 6. The sum over eight packets is checked too, because packets that are each in range could still
// drift: eight fives make only 40 frames, where 44 or 45 are due.
TEST_F(UsbStreamTransferTest, At44k1HighSpeedEveryPacketCarriesFiveOrSixFrames) {
    StartStream({{2, 2, 44100, 0, 1}}, true);
    TestClient* client = NewClient(FormatOf({2, 2, 44100}));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(50);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);
    usb::IsochRecord record = Endpoint();
    ASSERT_GE(record.packets.size(), 80u);
    ULONG millisecond = 0;
    for (size_t k = 0; k < 80; ++k) {
        ULONG frames = record.packets[k].length / 4;
        EXPECT_TRUE(frames == 5 || frames == 6) << "packet " << k;
        millisecond += frames;
        // The eighth packet closes the millisecond; 80 packets make ten such sums.
        if (k % 8 == 7) {
            EXPECT_TRUE(millisecond == 44 || millisecond == 45) << "ms " << k / 8;
            millisecond = 0;
        }
    }
}

struct StartFrameCase {
    const char* name;
    uint32_t frameOffset;  // the bus's frame number at time 0
    // Signed, because a negative value asks for a frame that has already passed.
    int32_t askedAhead;    // the start frame the client asks for, from the current frame
};

class UsbStreamStartFrameTest : public UsbStreamFixture,
                                public ::testing::WithParamInterface<StartFrameCase> {};

// The first transfers start no earlier than the current frame + 10, later ones follow back to
// back, also when the frame number wraps at 32 bits meanwhile.
TEST_P(UsbStreamStartFrameTest, ExplicitFramesStartTenAheadAndRunBackToBack) {
    const StartFrameCase& c = GetParam();
    // At full speed there is one packet per frame, so back-to-back packets differ by exactly one
    // frame number.
    StartStream({{2, 2, 48000}}, false);
    // Set before Open, which reports the bus's current frame; the comparison below holds because
    // no simulated time passes in between.
    usb::SetFrameOffset(m_pdo, c.frameOffset);
    TestClient* client = NewClient(FormatOf({2, 2, 48000}), 10, 4);
    ULONG frame = 0;
    ASSERT_EQ(OpenFor(client, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, c.frameOffset);
    // The conversion to ULONG makes the addition wrap modulo 2^32, so -3 gives frame - 3. The
    // second argument 1 selects explicit start frames; the runs that pass 0 leave the choice to
    // the bus.
    ASSERT_EQ(m_stream->Run(frame + ULONG(c.askedAhead), 1), STATUS_SUCCESS);
    Advance(200);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);

    usb::IsochRecord record = Endpoint();
    // 150 packets reach beyond the wrap in StreamCrossesTheWrap: that stream starts at 0xFFFFFF80
    // + 10 = 0xFFFFFF8A, and its packet 118 is the one in frame 0.
    ASSERT_GE(record.packets.size(), 150u);
    // A start less than the lead away is moved up to the lead: asked for 5000 or 4997 at frame
    // 5000, the stream starts at 5010, while 5025 is kept. The sum wraps like the frame number, so
    // 0xFFFFFFFA + 10 is frame 4.
    const ULONG expectedFirst =
        c.askedAhead >= 10 ? frame + ULONG(c.askedAhead) : frame + USB_STREAM_START_FRAME_LEAD;
    EXPECT_EQ(record.packets.front().frame, expectedFirst);
    for (size_t k = 1; k < record.packets.size(); ++k) {
        // The difference is narrowed to 32 bits before the comparison, so the step from 0xFFFFFFFF
        // to 0 also counts as 1.
        ASSERT_EQ(ULONG(record.packets[k].frame - record.packets[k - 1].frame), 1u)
            << "packet " << k;
    }
    EXPECT_EQ(record.failedPackets, 0u);
    EXPECT_TRUE(IsTheSignal(record.bytes));
}

INSTANTIATE_TEST_SUITE_P(Frames, UsbStreamStartFrameTest,
                         ::testing::Values(StartFrameCase{"AskedForTheCurrentFrame", 5000, 0},
                                           StartFrameCase{"AskedForAPastFrame", 5000, -3},
                                           StartFrameCase{"AskedForALaterFrame", 5000, 25},
                                           StartFrameCase{"LeadCrossesTheWrap", 0xFFFFFFFAu, 0},
                                           StartFrameCase{"StreamCrossesTheWrap", 0xFFFFFF80u, 5}),
                         [](const ::testing::TestParamInfo<StartFrameCase>& info) {
                             return info.param.name;
                         });

// One stream set-up: ms is the length of a transfer and inFlight how many of them the client keeps
// submitted, so 1 and 2 leave only two milliseconds queued at a time.
struct SignalCase {
    const char* name;
    bool highSpeed;
    AltSetting alt;
    UCHAR explicitFrames;
    ULONG ms;
    ULONG inFlight;
};

class UsbStreamSignalTest : public UsbStreamFixture,
                            public ::testing::WithParamInterface<SignalCase> {};

// What the client wrote reaches the endpoint byte for byte: no gap, no repeat, nothing late.
TEST_P(UsbStreamSignalTest, TheClientsBytesReachTheEndpointExactly) {
    const SignalCase& c = GetParam();
    StartStream({c.alt}, c.highSpeed);
    TestClient* client = NewClient(FormatOf(c.alt), c.ms, c.inFlight);
    ULONG frame = 0;
    ASSERT_EQ(OpenFor(client, &frame), STATUS_SUCCESS);
    // Five frames ahead lies inside the ten-frame lead, so an explicit run begins later than
    // asked. The signal must still start with its first byte.
    ASSERT_EQ(m_stream->Run(frame + 5, c.explicitFrames), STATUS_SUCCESS);
    Advance(3000);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);

    usb::IsochRecord record = Endpoint();
    const uint64_t secondBytes = uint64_t(c.alt.rate) * client->record.Format.Format.nBlockAlign;
    // Three seconds were played and two are demanded, which leaves room for the start. For 48 kHz,
    // two channels and two bytes that means at least 384000 bytes; without this bound an almost
    // empty record could pass the signal check.
    EXPECT_GE(record.bytes.size(), 2 * secondBytes);
    EXPECT_EQ(record.failedPackets, 0u);
    EXPECT_TRUE(IsTheSignal(record.bytes));
    // Every transfer came back and was counted: what was written is what was done.
    EXPECT_EQ(client->written, record.bytes.size());
    EXPECT_EQ(client->done, client->written);
    EXPECT_EQ(m_stream->TEST_Outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UsbStreamSignalTest,
    ::testing::Values(SignalCase{"FullSpeed48kExplicit", false, {2, 2, 48000}, 1, 10, 4},
                      SignalCase{"FullSpeed44k1Asap", false, {2, 2, 44100}, 0, 10, 4},
                      SignalCase{"FullSpeed44k1TwoOfOneMs", false, {2, 3, 44100}, 1, 1, 2},
                      SignalCase{"HighSpeed44k1Interval1", true, {2, 3, 44100, 0, 1}, 1, 10, 8},
                      SignalCase{"HighSpeed96kEightChannels", true, {8, 3, 96000, 0, 1}, 1, 10, 4},
                      SignalCase{"FiftyInFlight", false, {2, 2, 48000}, 1, 2, 50}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST_F(UsbStreamTransferTest, OpenSetsTheRateAndTheSettingAndCloseLeavesZeroBandwidth) {
    StartStream({{2, 2, 44100}, {2, 3, 96000}}, false);
    TestClient* client = NewClient(FormatOf({2, 3, 96000}));
    // Drops whatever was logged earlier, so the single entry expected below is what Open sent.
    usb::ClearControlLog(m_pdo);
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);

    std::vector<usb::ControlRequest> log = usb::ControlLog(m_pdo);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bmRequestType, 0x22);  // class request to an endpoint, host to device
    EXPECT_EQ(log[0].bRequest, 0x01);       // SET_CUR
    EXPECT_EQ(log[0].wValue, 0x0100);       // sampling frequency control
    EXPECT_EQ(log[0].wIndex, kDataEndpoint);
    // The rate travels as three bytes, lowest first: 96000 is 0x017700.
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x00, 0x77, 0x01}));  // 96000
    // Settings count from 1 in the order given to StartStream, with 0 as the zero-bandwidth one;
    // the 96 kHz format is the second entry.
    EXPECT_EQ(usb::SelectedAlternateSettings(m_pdo)[kStreamInterface], 2);
    EXPECT_GT(usb::IsochBandwidth(m_pdo), 0u);
    EXPECT_EQ(m_device->GetActiveStreams(), 1);

    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    Advance(30);
    // Stop has to come first: Close refuses a running stream.
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->Close(), STATUS_SUCCESS);
    EXPECT_EQ(usb::SelectedAlternateSettings(m_pdo)[kStreamInterface], 0);
    EXPECT_EQ(usb::IsochBandwidth(m_pdo), 0u);
    EXPECT_EQ(m_device->GetActiveStreams(), 0);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_CLOSED);
    // Close must also delete the lookaside lists the stream set up.
    EXPECT_TRUE(sim::wdk::lookaside::LiveLists().empty());
}

// The device's active-stream count follows this stream's own steps between setting 0 and
// another, however often a setting is selected again.
TEST_F(UsbStreamTransferTest, ActiveStreamsCountEachStreamOnce) {
    StartStream({{2, 2, 48000}, {2, 2, 44100}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 48000}));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    EXPECT_EQ(m_device->GetActiveStreams(), 1);
    // Moves between two settings other than 0 must leave the count at 1.
    ASSERT_EQ(m_stream->SelectAlternateSetting(2, &client->record), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->SelectAlternateSetting(1, &client->record), STATUS_SUCCESS);
    EXPECT_EQ(m_device->GetActiveStreams(), 1);
    // Only the first of the two calls steps down to setting 0; the second finds the stream there
    // already and must not lower the count again. The stream stays open throughout, which is why
    // the Close below still succeeds.
    ASSERT_EQ(m_stream->SelectZeroBandwidth(), STATUS_SUCCESS);
    ASSERT_EQ(m_stream->SelectZeroBandwidth(), STATUS_SUCCESS);
    EXPECT_EQ(m_device->GetActiveStreams(), 0);
    ASSERT_EQ(m_stream->Close(), STATUS_SUCCESS);  // zero bandwidth again
    EXPECT_EQ(m_device->GetActiveStreams(), 0);
    // The same stream can be opened again after Close and is then counted anew.
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    EXPECT_EQ(m_device->GetActiveStreams(), 1);
    ASSERT_EQ(m_stream->Close(), STATUS_SUCCESS);
    EXPECT_EQ(m_device->GetActiveStreams(), 0);
}

// Walks through the closed, open and running states and tries in each the calls that do not belong
// there. The refusals differ: Run and Stop report STATUS_UNSUCCESSFUL, Close
// STATUS_INVALID_PARAMETER and a second Open STATUS_INSUFFICIENT_RESOURCES.
TEST_F(UsbStreamTransferTest, OperationsInTheWrongStateChangeNothing) {
    StartStream({{2, 2, 48000}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 48000}));
    EXPECT_EQ(m_stream->Run(0, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_stream->Stop(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_stream->Close(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_CLOSED);

    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->Stop(), STATUS_UNSUCCESSFUL);
    ULONG frame = 0;
    EXPECT_EQ(m_stream->Open(&client->record, &frame), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_OPEN);

    ASSERT_EQ(m_stream->Run(0, 0), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->Run(0, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_stream->Close(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_stream->Open(&client->record, &frame), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_RUNNING);
    // Still the four transfers of the first Run: the refused calls neither submitted more nor
    // cancelled one.
    EXPECT_EQ(m_stream->TEST_Outstanding(), 4);
    ASSERT_EQ(StopStream(), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_OPEN);
}

// Transfers in flight 2: a third claim finds no slot although 50 contexts exist.
TEST_F(UsbStreamTransferTest, OnlyTheFirstTransfersInFlightSlotsAreClaimed) {
    StartStream({{2, 2, 48000}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 48000}), 10, 2);
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    PUSB_TRANSFER_CONTEXT first = m_stream->TEST_GetFreeTransfer();
    PUSB_TRANSFER_CONTEXT second = m_stream->TEST_GetFreeTransfer();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_stream->TEST_GetFreeTransfer(), nullptr);
    // With the first slot still claimed, the recycled one is the only slot free, so the next claim
    // must return that same context.
    m_stream->TEST_Recycle(second);
    EXPECT_EQ(m_stream->TEST_GetFreeTransfer(), second);
    // Both go back so that no slot is left claimed at teardown.
    m_stream->TEST_Recycle(first);
    m_stream->TEST_Recycle(second);
}

TEST_F(UsbStreamTransferTest, ARunWhoseSecondSubmissionFailsEndsOpenOnceTheFirstIsBack) {
    StartStream({{2, 2, 48000}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 48000}));
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    // The 2 picks the second submission: the first transfer is already on the bus when Run fails.
    sim::wdk::FailCall("IOCTL_INTERNAL_USB_SUBMIT_URB", STATUS_INSUFFICIENT_RESOURCES, 2);
    // Run has to wait for the first transfer before it can return, and that completes only as
    // simulated time passes, so the clock is advanced while Run is in progress.
    NTSTATUS status = WhileAdvancing([this] { return m_stream->Run(0, 0); });
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(m_stream->GetStreamState(), USB_STREAM_STATE_OPEN);
    EXPECT_EQ(m_stream->TEST_Outstanding(), 0);
    // Gives a wrongly resubmitted transfer time to reach the endpoint and be counted.
    Advance(50);
    EXPECT_EQ(Endpoint().transfers, 1u);  // the first came home and was not resubmitted
}

// Content forwarding names the device below and the data pipe of the selected setting, and
// nothing while no setting is selected.
TEST_F(UsbStreamTransferTest, ContentIdIsForwardedWithTheDataPipe) {
    StartStream({{2, 2, 48000}}, false);
    TestClient* client = NewClient(FormatOf({2, 2, 48000}));
    // Before Open no setting is selected, so there is no pipe to name; the call still succeeds and
    // is forwarded with a null context.
    EXPECT_EQ(m_stream->SetContentId(7), STATUS_SUCCESS);
    ASSERT_EQ(OpenFor(client), STATUS_SUCCESS);
    EXPECT_EQ(m_stream->SetContentId(9), STATUS_SUCCESS);
    std::vector<sim::wdk::portcls::ForwardedContent> forwarded =
        sim::wdk::portcls::ForwardedContents();
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0].contentId, 7u);
    EXPECT_EQ(forwarded[0].forward.Context, nullptr);
    EXPECT_EQ(forwarded[1].contentId, 9u);
    EXPECT_EQ(forwarded[1].forward.Flags, 0u);
    EXPECT_EQ(forwarded[1].forward.DeviceObject, m_device->GetLowerDeviceObject());
    EXPECT_NE(forwarded[1].forward.Context, nullptr);
    // The pipe handle is passed in both fields, so they must agree.
    EXPECT_EQ(static_cast<PVOID>(forwarded[1].forward.FileObject), forwarded[1].forward.Context);
}

}  // namespace
