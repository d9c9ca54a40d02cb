// CHrtfVirtualizer: unit impulses per channel come out as the stored ear taps at the stated
// delays; LFE mix, distance gain, unsupported rates, allocation.
#include "hrtf_virtualizer.h"

#include <sim/wdk/kernel_test.h>

#include "effects_test_support.h"

namespace {

using effects_test::Planar;
using sim::wdk::pool::Tag;

// Feeds unit impulses through one virtualiser and compares both ears, sample by sample, with the
// stored filter taps. The fixture creates the filter bank before each test, and a test then picks
// a sample rate, because the rate selects the filters. Impulse produces the processed block and
// ExpectEar rebuilds from the table row what an ear should hold. The table test at the end checks
// the row layout on which those expectations rest.
class HrtfVirtualizerTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        hrtf_ = effects_test::MakePlaced<CHrtfVirtualizer>();
        ASSERT_TRUE(hrtf_->Create());
    }
    // The virtualiser goes first, so that its pool blocks are returned while the simulated kernel
    // is still set up.
    void TearDown() override {
        hrtf_.reset();
        KernelTest::TearDown();
    }
    // Runs an impulse in one channel through the virtualiser in calls of 100 frames.
    Planar Impulse(size_t channel, size_t at, size_t frames = 400) {
        Planar p(8, frames);
        p.data[channel][at] = 1.0f;
        // The filter history must carry over from call to call. With 400 frames and the impulse at
        // 50, the longest response (delay 31, 25 taps) ends at frame 105, so the silence after it
        // clears the history for the next impulse on the same object.
        for (size_t offset = 0; offset < frames; offset += 100) {
            auto ptrs = p.At(offset);
            hrtf_->Process(ptrs.data(), nullptr,
                           static_cast<ULONG>(std::min<size_t>(100, frames - offset)));
        }
        return p;
    }
    effects_test::Placed<CHrtfVirtualizer> hrtf_;
};

const float kOut = 1.1875f;
const float kUnitMix = 1.0f + 1e-10f;  // mix gain 1024 in Q10 plus the bias

// The response the ear should give: Q15 taps, the channel's mix gain and the output gain, late by
// the delay.
void ExpectEar(const std::vector<float>& ear, size_t at, const SHORT* taps, int delay, float gain,
               const char* what) {
    for (size_t i = 0; i < ear.size(); ++i) {
        float expected = 0.0f;
        // The casts keep the difference signed: samples before the response give a negative k and
        // must be 0, where size_t would wrap. With the impulse at 50 and a delay of 11, tap 0 is
        // due at sample 61 and tap 24 at 85.
        const long k = static_cast<long>(i) - static_cast<long>(at) - delay;
        if (k >= 0 && k < HRTF_TAPS) {
            expected = taps[k] / 32768.0f * gain * kOut;
        }
        ASSERT_NEAR(ear[i], expected, 1e-6) << what << " sample " << i;
    }
}

TEST_F(HrtfVirtualizerTest, ImpulsePerChannelGivesTheStoredTapsAtTheStatedDelays) {
    struct Rate {
        ULONG hz;
        const HRTF_EAR_ROW* table;
    } rates[] = {{44100, g_HrtfEarFilters44100}, {48000, g_HrtfEarFilters48000}};
    // Indexed by channel. Channel 2 counts as not left, so its left ear is compared with taps A;
    // both of its delays are 0.
    const bool leftSource[8] = {true, false, false, false, true, false, true, false};
    for (const Rate& rate : rates) {
        hrtf_->SetSampleRate(rate.hz);
        for (size_t ch = 0; ch < 8; ++ch) {
            // The LFE bypasses the ear filters and has its own test.
            if (ch == 3) {
                continue;
            }
            Planar p = Impulse(ch, 50);  // the responses cross chunk and call boundaries
            const HRTF_EAR_ROW& row = rate.table[ch];
            // A source on the left hears the near response (taps B, no delay) on ear 1 (left).
            const SHORT* left = leftSource[ch] ? row.sTapsB : row.sTapsA;
            const SHORT* right = leftSource[ch] ? row.sTapsA : row.sTapsB;
            const int leftDelay = leftSource[ch] ? row.sDelayB : row.sDelayA;
            const int rightDelay = leftSource[ch] ? row.sDelayA : row.sDelayB;
            ExpectEar(p.data[0], 50, left, leftDelay, kUnitMix, "left");
            ExpectEar(p.data[1], 50, right, rightDelay, kUnitMix, "right");
            for (size_t c : {2, 4, 5, 6, 7}) {
                EXPECT_EQ(p.data[c], std::vector<float>(400, 0.0f));
            }
        }
    }
}

// The LFE is not filtered: the impulse appears in both ears in its own frame as 0.5 x 1.1875 =
// 0.59375, and the next frame is already 0.
TEST_F(HrtfVirtualizerTest, LfeGoesHalfIntoEachEarAndKeepsItsChannel) {
    hrtf_->SetSampleRate(48000);
    Planar p = Impulse(3, 70);
    EXPECT_FLOAT_EQ(p.data[0][70], 0.5f * kOut);
    EXPECT_FLOAT_EQ(p.data[1][70], 0.5f * kOut);
    EXPECT_EQ(p.data[3][70], 1.0f);
    EXPECT_EQ(p.data[0][71], 0.0f);
}

// The gain is inverse to distance around the reference of 30: 15 gives 2 and 60 gives 0.5.
// Distance 1 would give 30 and distance 0 has no quotient, so both must end at the limit of 6461 /
// 1024, about 6.31.
TEST_F(HrtfVirtualizerTest, DistanceScalesTheChannelUpToItsLimit) {
    hrtf_->SetSampleRate(48000);
    const HRTF_EAR_ROW& row = g_HrtfEarFilters48000[0];
    struct Case {
        float distance;
        float gain;
    } cases[] = {{15.0f, 2.0f}, {0.0f, 6461.0f / 1024}, {1.0f, 6461.0f / 1024}, {60.0f, 0.5f}};
    for (const Case& c : cases) {
        hrtf_->SetChannelDirection(0, -30.0f, 0.5f, c.distance);
        Planar p = Impulse(0, 10, 100);
        ExpectEar(p.data[0], 10, row.sTapsB, 0, c.gain + 1e-10f, "near ear");
    }
}

// The sign of the azimuth decides which ear is near, while the taps still come from the row of
// channel 0. Distance 30 keeps the mix gain at 1.
TEST_F(HrtfVirtualizerTest, DirectionOnTheOtherSideSwapsTheEars) {
    hrtf_->SetSampleRate(44100);
    hrtf_->SetChannelDirection(0, 30.0f, 0.0f, 30.0f);  // FL moved to the right
    const HRTF_EAR_ROW& row = g_HrtfEarFilters44100[0];
    Planar p = Impulse(0, 20, 100);
    ExpectEar(p.data[0], 20, row.sTapsA, row.sDelayA, kUnitMix, "far ear now left");
    ExpectEar(p.data[1], 20, row.sTapsB, row.sDelayB, kUnitMix, "near ear now right");
}

TEST_F(HrtfVirtualizerTest, RatesWithoutEarFiltersLeaveTheBlockUnchanged) {
    hrtf_->SetSampleRate(96000);
    Planar p(8, 200);
    for (size_t c = 0; c < 8; ++c) {
        // A different frame per channel makes a mix, a swap or a cleared channel visible.
        p.data[c][c * 10] = 1.0f;
    }
    Planar before = p;
    hrtf_->Process(p.ptrs.data(), nullptr, 200);
    EXPECT_EQ(p.data, before.data);
}

TEST_F(HrtfVirtualizerTest, ProcessingAllocatesNothing) {
    hrtf_->SetSampleRate(48000);
    Planar p(8, 1024);
    const uint64_t before = sim::wdk::pool::AllocationCount();
    hrtf_->Process(p.ptrs.data(), nullptr, 1024);
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
    EXPECT_EQ(sim::wdk::pool::LiveCount(Tag("HRTF")), 1u);
    EXPECT_EQ(sim::wdk::pool::LiveCount(Tag("RP3D")), 1u);
}

TEST_F(HrtfVirtualizerTest, FailedCreateLeavesNothingAndProcessDoesNothing) {
    CHrtfVirtualizer other;
    // The fixture already has its work memory, so the failure hits the second object.
    sim::wdk::pool::FailTag(Tag("RP3D"), 1);
    EXPECT_FALSE(other.Create());
    EXPECT_EQ(sim::wdk::pool::LiveCount(Tag("HRTF")), 1u);  // only the fixture's
    other.SetSampleRate(48000);
    Planar p(8, 10);
    // Channel 4 is one that a working virtualiser sets to 0, so a surviving 1.0 proves that the
    // block was not touched.
    p.data[4][0] = 1.0f;
    other.Process(p.ptrs.data(), nullptr, 10);
    EXPECT_EQ(p.data[4][0], 1.0f);
}

TEST(HrtfTables, RowsHaveTheShapeTheVirtualiserExpects) {
    struct Rate {
        const HRTF_EAR_ROW* table;
        // Far-ear delays in frames, one per channel pair. They differ by rate because the time
        // stays about the same: 11 frames at 44100 Hz and 12 at 48000 Hz are both roughly 0.25 ms.
        SHORT delays[4];
    } rates[] = {{g_HrtfEarFilters44100, {11, 0, 13, 28}},
                 {g_HrtfEarFilters48000, {12, 0, 14, 31}}};
    const SHORT azimuths[4] = {30, 0, 150, 99};
    for (const Rate& rate : rates) {
        for (int pair = 0; pair < 4; ++pair) {
            const HRTF_EAR_ROW& a = rate.table[2 * pair];
            const HRTF_EAR_ROW& b = rate.table[2 * pair + 1];
            // Left and right channels of a pair share one filter row; the side comes from the
            // direction, not from the table.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << pair;
            EXPECT_EQ(a.sAzimuth, azimuths[pair]);
            EXPECT_EQ(a.sDelayA, rate.delays[pair]);
            EXPECT_EQ(a.sDelayB, 0);
            int energy = 0;
            for (ULONG k = 0; k < HRTF_TAPS; ++k) {
                energy += std::abs(a.sTapsB[k]);
            }
            EXPECT_GT(energy, 0) << "near-ear taps of pair " << pair;
        }
    }
}

}  // namespace
