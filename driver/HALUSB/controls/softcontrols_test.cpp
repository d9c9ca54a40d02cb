// softcontrols_test.cpp - the soft mute and the soft volume on audio blocks at DISPATCH_LEVEL,
// with no allocation, and their device and selector-link sides.
#include "softcontrols.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "controls_test_support.h"

namespace {

using controls_test::ControlTest;
using controls_test::UnitCall;

// Levels count in 1/65536 dB, so -20 * kDb is -1310720 and stands for a gain of 10^(-20/20) = 0.1,
// the figure several tests below expect.
constexpr LONG kDb = 65536;
constexpr ULONG kFrames = 64;

WAVEFORMATEXTENSIBLE Format(USHORT tag, USHORT channels) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    // Four bytes a sample: a stereo block of 64 frames is 64 * 8 = 512 bytes, or 128 floats.
    f.Format.nBlockAlign = USHORT(channels * 4);
    f.SubFormat.Data1 = 1;  // PCM, for the extensible form
    return f;
}

// Per-channel float blocks as the stream engine hands them over.
struct Blocks {
    explicit Blocks(size_t channels, float value = 0.5f)
        : data(channels, std::vector<float>(kFrames, value)) {
        // The pointers stay valid only because no channel vector is resized afterwards. A copied
        // Blocks would still point into the samples of the original.
        for (auto& d : data) {
            pointers.push_back(d.data());
        }
    }
    // The PCM cases pass this array of channel pointers, while the IEEE float cases pass the
    // sample buffer itself through the same PVOID parameter.
    PVOID Arg() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Process at DISPATCH_LEVEL, failing the test if it allocated.
template <class T>
void ProcessAtDispatch(T* node, const WAVEFORMATEXTENSIBLE& format, PVOID data) {
    // The counter also takes in allocations made by other threads, so use this helper only while
    // nothing else is running.
    uint64_t before = sim::wdk::pool::AllocationCount();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(node->Process(&format, data, kFrames), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
}

class SoftControlTest : public ControlTest {};

TEST_F(SoftControlTest, SoftMuteZeroesPcmBlocksAndInterleavedBytesOnlyWhileMuted) {
    auto* mute = Make<CSoftMuteControl>(3);
    EXPECT_EQ(mute->Init(0, 2), STATUS_INSUFFICIENT_RESOURCES);
    // The same object is initialised again after the refused call, and the count of 3 that follows
    // shows that the failed attempt left no allocation behind.
    ASSERT_EQ(mute->Init(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(sim::wdk::pool::LiveCount(controls_test::kTestTag), 3u);  // unit, HAL, mute
    PSTREAMPROCESSOR processor = NULL;
    ASSERT_EQ(mute->QueryInterface(IID_IStreamProcessor, reinterpret_cast<PVOID*>(&processor)),
              STATUS_SUCCESS);
    EXPECT_EQ(processor->Reserved1(), STATUS_NOT_IMPLEMENTED);
    processor->Release();

    struct Case {
        const char* name;
        USHORT tag;
        bool muted;
        bool zeroed;
    };
    // Tag 0xFFFE is the extensible form, where the node has to take the format from SubFormat,
    // which Format() sets to PCM.
    const Case cases[] = {
        {"PCM unmuted", 1, false, false},
        {"PCM muted", 1, true, true},
        {"extensible PCM muted", 0xFFFE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mute->SetValue(0, c.muted ? 1 : 0), STATUS_SUCCESS);
        Blocks blocks(6);
        ProcessAtDispatch(mute, Format(c.tag, 6), blocks.Arg());
        for (const auto& channel : blocks.data) {
            // Checking the last frame, index 63, in all six channels shows that the whole block
            // was cleared and not just its start.
            EXPECT_EQ(channel[kFrames - 1], c.zeroed ? 0.0f : 0.5f);
        }
    }
    // IEEE float: the interleaved buffer, frames x nBlockAlign bytes.
    std::vector<float> interleaved(kFrames * 2 + 4, 0.25f);
    // The mute is still on from the last table case.
    ProcessAtDispatch(mute, Format(3, 2), interleaved.data());
    // Index 127 is the last sample of 64 stereo frames and must be cleared. Index 128 is the first
    // of four guard samples, which catch a clear that runs past the block.
    EXPECT_EQ(interleaved[kFrames * 2 - 1], 0.0f);
    EXPECT_EQ(interleaved[kFrames * 2], 0.25f);
    ASSERT_EQ(mute->SetValue(0, 0), STATUS_SUCCESS);
    std::fill(interleaved.begin(), interleaved.end(), 0.25f);
    ProcessAtDispatch(mute, Format(3, 2), interleaved.data());
    EXPECT_EQ(interleaved[0], 0.25f);
    EXPECT_EQ(mute->ApplyValues(), STATUS_SUCCESS);
    EXPECT_EQ(mute->ReadValues(), STATUS_SUCCESS);
}

TEST_F(SoftControlTest, SoftVolumeMultipliesBlocksByTheGainOfEachChannelsLevel) {
    // Two levels make a two-channel control, which is why SetLevel on channel 2 is refused further
    // down.
    unit->levels = {0, -6 * kDb};
    unit->maximum = 0;
    unit->minimum = -48 * kDb;
    unit->resolution = kDb;
    auto* volume = Make<CUSBUASoftVolumeControl>(5);
    ASSERT_EQ(volume->Init(Unit(), 0x82, m_fdo), STATUS_SUCCESS);
    EXPECT_FLOAT_EQ(volume->GetGain(0), 1.0f);
    // The expected gain is 10^(-0.3), about 0.501.
    EXPECT_NEAR(volume->GetGain(1), std::pow(10.0f, -6.0f / 20), 0.006);

    // Minus infinity silences its channel; above the maximum gives the maximum's gain.
    ASSERT_EQ(volume->SetLevel(1, LEVEL_MINUS_INFINITY), STATUS_SUCCESS);
    EXPECT_EQ(volume->GetGain(1), 0.0f);
    // A level 6 dB over the maximum of 0 dB is accepted, not refused, and its gain stays at 1.0.
    ASSERT_EQ(volume->SetLevel(0, 6 * kDb), STATUS_SUCCESS);
    EXPECT_FLOAT_EQ(volume->GetGain(0), 1.0f);
    EXPECT_EQ(volume->SetLevel(2, 0), STATUS_INVALID_PARAMETER);

    // A four-channel stream on a two-channel control: the surplus channels take the last gain.
    ASSERT_EQ(volume->SetLevel(1, -20 * kDb), STATUS_SUCCESS);
    Blocks blocks(4, 1.0f);
    ProcessAtDispatch(volume, Format(1, 4), blocks.Arg());
    // Channel 0 keeps its gain of 1.0, channel 1 has 0.1, and channels 2 and 3 reuse the 0.1 of
    // channel 1.
    EXPECT_FLOAT_EQ(blocks.data[0][0], 1.0f);
    EXPECT_NEAR(blocks.data[1][0], 0.1f, 0.001f);
    EXPECT_NEAR(blocks.data[3][0], 0.1f, 0.001f);
    // Other formats pass unchanged.
    std::vector<float> interleaved(kFrames * 2, 1.0f);
    ProcessAtDispatch(volume, Format(3, 2), interleaved.data());
    // Index 1 belongs to the second channel, whose gain is 0.1, so a wrongly scaled block would
    // show here. Index 0 could not tell, as its gain is 1.0.
    EXPECT_EQ(interleaved[1], 1.0f);
}

TEST_F(SoftControlTest, SoftVolumeWorksOnlyWhileItsSelectorInputIsSelected) {
    unit->levels = {-20 * kDb};
    unit->resolution = kDb;
    auto* volume = Make<CUSBUASoftVolumeControl>(5);
    ASSERT_EQ(volume->Init(Unit(), 0x82, m_fdo), STATUS_SUCCESS);
    // From here on the volume applies its gain only while the stream state equals this id. The
    // test above sets no id, and there the gain applies at once.
    ASSERT_EQ(volume->SetStreamId(2), STATUS_SUCCESS);
    ASSERT_EQ(volume->SetStreamState(1), STATUS_SUCCESS);
    Blocks blocks(1, 1.0f);
    ProcessAtDispatch(volume, Format(1, 1), blocks.Arg());
    EXPECT_EQ(blocks.data[0][0], 1.0f);
    ASSERT_EQ(volume->SetStreamState(2), STATUS_SUCCESS);
    // The same block can be used again because the pass with state 1 left it at 1.0.
    ProcessAtDispatch(volume, Format(1, 1), blocks.Arg());
    EXPECT_NEAR(blocks.data[0][0], 0.1f, 0.001f);
}

TEST_F(SoftControlTest, SoftVolumeWithoutGainsPassesBlocksAndStillSetsTheDevice) {
    unit->levels = {-20 * kDb};
    unit->resolution = kDb;
    auto* volume = Make<CUSBUASoftVolumeControl>(5);
    // The level array is the first allocation of Init, the gains the second.
    sim::wdk::pool::FailTag(MakePoolTag("VTag"), 2);
    // This failure makes Init itself fail, unlike the failure of the last allocation further down,
    // which Init survives. The object can then be initialised again.
    EXPECT_EQ(volume->Init(Unit(), 0x82, m_fdo), STATUS_INSUFFICIENT_RESOURCES);
    sim::wdk::pool::ClearFailures();
    ASSERT_EQ(volume->Init(Unit(), 0x82, m_fdo), STATUS_SUCCESS);
    // The gains are the last allocation of Init: count them on a twin, then fail that one.
    auto* twin = Make<CUSBUASoftVolumeControl>(6);
    uint64_t before = sim::wdk::pool::AllocationCount();
    ASSERT_EQ(twin->Init(Unit(), 0x82, m_fdo), STATUS_SUCCESS);
    uint64_t perInit = sim::wdk::pool::AllocationCount() - before;
    // Both nodes are made outside the counted and armed stretches, so allocations by Make do not
    // shift the number. The failure then falls on the last allocation of this node's Init.
    auto* bare = Make<CUSBUASoftVolumeControl>(6);
    sim::wdk::pool::FailNthAllocation(perInit);
    ASSERT_EQ(bare->Init(Unit(), 0x82, m_fdo), STATUS_SUCCESS);
    sim::wdk::pool::ClearFailures();
    // Dropping the calls made by the three Init runs leaves just the request from SetLevel to
    // count.
    unit->calls.clear();
    ASSERT_EQ(bare->SetLevel(0, -6 * kDb), STATUS_SUCCESS);
    EXPECT_EQ(unit->CallsOf("SetLevelCur").size(), 1u);
    Blocks blocks(1, 1.0f);
    ProcessAtDispatch(bare, Format(1, 1), blocks.Arg());
    EXPECT_EQ(blocks.data[0][0], 1.0f);
}

TEST_F(SoftControlTest, SoftVolumeEndpointTypeAndReadValuesRenewTheGains) {
    unit->levels = {0, 0, 0};
    unit->resolution = kDb;
    auto* volume = Make<CUSBUASoftVolumeControl>(7);
    ASSERT_EQ(volume->Init(Unit(), 0x82, m_fdo), STATUS_SUCCESS);
    // The value is saved after Init, so only SetEndpointType can bring it in. The last digit of
    // the name is the channel, here the third, whose gain was 1.0 until now.
    Save(u"Unit07_ 2_2", Le(-20 * kDb));  // beyond the two channels type 2 shows
    ASSERT_EQ(volume->SetEndpointType(2, Callback()), STATUS_SUCCESS);
    EXPECT_EQ(notices.nodes, (std::vector<ULONG>{7, 7}));
    EXPECT_NEAR(volume->GetGain(2), 0.1f, 0.001f);

    // The device level changes behind the control's back, so the new gain can only come from
    // ReadValues asking the device again.
    unit->levels = {-20 * kDb, 0, 0};
    unit->calls.clear();
    ASSERT_EQ(volume->ReadValues(), STATUS_SUCCESS);
    EXPECT_NEAR(volume->GetGain(0), 0.1f, 0.001f);
    EXPECT_EQ(unit->CallsOf("SetLevelCur").size(), 3u);  // each level is sent back
    EXPECT_EQ(Stored(u"Unit07_ 2_0"), Le(-20 * kDb));
}

TEST_F(SoftControlTest, LevelsAndLinksChangeWhileBlocksAreProcessed) {
    unit->levels = {0, 0};
    unit->resolution = kDb;
    auto* volume = Make<CUSBUASoftVolumeControl>(9);
    ASSERT_EQ(volume->Init(Unit(), 0x82, m_fdo), STATUS_SUCCESS);
    auto* mute = Make<CSoftMuteControl>(10);
    ASSERT_EQ(mute->Init(0, 1), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    // The control path: levels, selections and the mute change at PASSIVE_LEVEL.
    std::thread controls([&] {
        for (int i = 0; i < 100; ++i) {
            // The levels run from 0 down to -39 dB and never above 0 dB, which keeps each gain at
            // or below 1.0 for the check in the audio loop.
            EXPECT_EQ(volume->SetLevel(ULONG(i % 2), -kDb * (i % 40)), STATUS_SUCCESS);
            EXPECT_EQ(volume->SetStreamState(ULONG(i % 3)), STATUS_SUCCESS);
            EXPECT_EQ(mute->SetValue(0, BYTE(i % 2)), STATUS_SUCCESS);
        }
        stop = true;
    });
    const WAVEFORMATEXTENSIBLE format = Format(1, 2);
    // The audio path meanwhile (the other thread's registry writes allocate, so no count here).
    while (!stop) {
        // A fresh block each round starts at 1.0, so the gains do not pile up, and its vectors are
        // allocated before the IRQL is raised.
        Blocks blocks(2, 1.0f);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(volume->Process(&format, blocks.Arg(), kFrames), STATUS_SUCCESS);
        EXPECT_EQ(mute->Process(&format, blocks.Arg(), kFrames), STATUS_SUCCESS);
        KeLowerIrql(old);
        // Whatever setting the block meets, old or new, muted or not, a sample that started at 1.0
        // cannot end above it.
        EXPECT_LE(blocks.data[1][0], 1.0f);
    }
    // The thread uses locals of this test by reference, and destroying a std::thread that is still
    // joinable would end the process.
    controls.join();
}

TEST_F(SoftControlTest, StreamMuteKeepsItsSelectorLink) {
    unit->bools = {0};
    auto* mute = Make<CUSBUAStreamMuteControl>(8);
    ASSERT_EQ(mute->Init(Unit(), 1, m_fdo), STATUS_SUCCESS);
    PSTREAMLINK link = NULL;
    ASSERT_EQ(mute->QueryInterface(IID_IStreamLink, reinterpret_cast<PVOID*>(&link)),
              STATUS_SUCCESS);
    // A change notice is accepted even before the link has been given an id.
    EXPECT_EQ(link->OnStreamStateChanging(2, 1), STATUS_SUCCESS);
    EXPECT_EQ(link->SetStreamId(2), STATUS_SUCCESS);
    EXPECT_EQ(link->SetStreamState(1), STATUS_SUCCESS);
    // The link has id 2 and state 1, so it is not selected. State 2 below matches the id. The
    // calls go through the queried interface and the result is read from the node, so both must
    // share one link.
    EXPECT_FALSE(mute->GetLink().IsSelected());
    EXPECT_EQ(link->SetStreamState(2), STATUS_SUCCESS);
    EXPECT_TRUE(mute->GetLink().IsSelected());
    link->Release();
}

}  // namespace
