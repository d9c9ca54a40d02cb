// CSpeakerPanner: routing by azimuth and distance, identity for the nominal layout, crossfades,
// allocation through the kit.
#include "speaker_panner.h"

#include <sim/wdk/kernel_test.h>

#include <cmath>

#include "effects_test_support.h"
#include "fast_math.h"

namespace {

using effects_test::Planar;
using sim::wdk::pool::Tag;

// Gives each test a panner with its vectors allocated and the identity routing in place. TearDown
// releases the panner before the base class tears down its own state.
class SpeakerPannerTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        panner_ = effects_test::MakePlaced<CSpeakerPanner>();
        ASSERT_TRUE(panner_->AllocateBuffers());
    }
    void TearDown() override {
        panner_.reset();
        KernelTest::TearDown();
    }
    effects_test::Placed<CSpeakerPanner> panner_;
};

// Internal speaker indexes.
enum { FL, FR, BL, BR, FC, SL, SR };

// Each case overwrites channel 0's pending routing, and no Process call is needed to see it.
// Azimuth 200 wraps to -160, 50 degrees into the 60-degree arc from BR to BL, hence the shares 1/6
// and 5/6. Azimuth 65 lies halfway between FR at 30 and SR at 100, and distance 60 scales both
// gains by 0.25.
TEST_F(SpeakerPannerTest, PositionSelectsTheTwoNearestSpeakersWithConstantPowerGains) {
    struct Case {
        float distance, azimuth;
        ULONG first, second;
        float firstGain, secondGain;
    } cases[] = {
        {30, -30, FL, FL, 1.0f, 1e-12f},
        {30, -15, FL, FC, 0.70710677f, 0.70710677f},
        {15, -30, FL, FL, 2.37f, 2.37f * 1e-12f},  // (30/15)^2 = 4 is capped
        {0, -30, FL, FL, 2.37f, 2.37f * 1e-12f},   // no division by zero
        {30, 200, BR, BL, FastSqrtF(1.0f / 6), FastSqrtF(5.0f / 6)},
        {60, 65, FR, SR, 0.25f * FastSqrtF(1 - 35.0f / 70), 0.25f * FastSqrtF(35.0f / 70)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(panner_->SetSpeakerPosition(0, c.distance, c.azimuth));
        const PANNER_ROUTING& r = panner_->GetPendingRouting();
        EXPECT_EQ(r.ulFirstSpeaker[0], c.first) << c.azimuth;
        EXPECT_EQ(r.ulSecondSpeaker[0], c.second) << c.azimuth;
        EXPECT_FLOAT_EQ(r.fFirstGain[0], c.firstGain) << c.azimuth;
        EXPECT_FLOAT_EQ(r.fSecondGain[0], c.secondGain) << c.azimuth;
    }
    // 65 is the azimuth of the last case in the table; 200 must be stored in its wrapped form.
    EXPECT_EQ(panner_->GetStoredAzimuth(0), 65.0f);
    ASSERT_TRUE(panner_->SetSpeakerPosition(0, 30, 200));
    EXPECT_EQ(panner_->GetStoredAzimuth(0), -160.0f);
}

// Channel 8 is the first invalid index. Distance 60 gives the LFE (30 / 60)^2 = 0.25.
TEST_F(SpeakerPannerTest, RefusesChannelsAboveSevenAndSetsTheLfeGainByDistance) {
    EXPECT_FALSE(panner_->SetSpeakerPosition(8, 30, 0));
    EXPECT_TRUE(panner_->SetSpeakerPosition(PANNER_LFE_CHANNEL, 60, 999));
    EXPECT_FLOAT_EQ(panner_->GetLfeGain(), 0.25f);
    // The LFE has no azimuth: the seven speakers' stored azimuths stay as they were.
    for (ULONG s = 0; s < PANNER_SPEAKERS; ++s) {
        EXPECT_NE(panner_->GetStoredAzimuth(s), 999.0f);
    }
}

// Frame 150 falls in the second chunk, so the chunk offset is tested too, with input and output
// sharing the same blocks. The tolerance of 1e-9 leaves room for the 1e-12 traces of the silent
// gain.
TEST_F(SpeakerPannerTest, ImpulsePerChannelComesBackOnItsOwnChannelUndelayed) {
    for (size_t ch = 0; ch < 8; ++ch) {
        Planar p(8, 300);
        p.data[ch][150] = 1.0f;
        panner_->Process(p.ptrs.data(), p.ptrs.data(), 300);
        for (size_t c = 0; c < 8; ++c) {
            for (size_t i = 0; i < 300; ++i) {
                const float expected = (c == ch && i == 150) ? 1.0f : 0.0f;
                ASSERT_NEAR(p.data[c][i], expected, 1e-9) << "impulse in " << ch;
            }
        }
    }
}

// The warm-up block runs the steady path first, so the fade starts from a panner already in use.
TEST_F(SpeakerPannerTest, PositionChangeCrossfadesLinearlyOverTheNextChunkOnly) {
    Planar warm(8, 128);
    panner_->Process(warm.ptrs.data(), warm.ptrs.data(), 128);

    ASSERT_TRUE(panner_->SetSpeakerPosition(0, 30, -15));  // FL between FL and FC
    Planar p(8, 300);
    std::fill(p.data[0].begin(), p.data[0].end(), 1.0f);  // WAVE FL
    panner_->Process(p.ptrs.data(), p.ptrs.data(), 300);
    const float g = 0.70710677f;
    for (size_t k = 0; k < 128; ++k) {
        const float f = k / 128.0f;
        // FL loses its old gain of 1 while the new 0.707 comes in: at k = 64 that makes 0.5 +
        // 0.354. FC had no share before, so it shows the incoming part alone.
        ASSERT_NEAR(p.data[0][k], (1 - f) * (1.0f + 1e-12f) + f * g, 1e-6) << k;
        ASSERT_NEAR(p.data[2][k], f * g, 1e-6) << k;  // WAVE FC
    }
    // The second and third chunks must hold the new gains without any ramp.
    for (size_t k = 128; k < 300; ++k) {
        ASSERT_NEAR(p.data[0][k], g, 1e-6);
        ASSERT_NEAR(p.data[2][k], g, 1e-6);
    }
}

TEST_F(SpeakerPannerTest, LfeDistanceChangeRampsTheLfeGain) {
    ASSERT_TRUE(panner_->SetSpeakerPosition(PANNER_LFE_CHANNEL, 15, 0));  // gain 2.37
    Planar p(8, 256);
    std::fill(p.data[3].begin(), p.data[3].end(), 1.0f);  // WAVE LFE
    panner_->Process(p.ptrs.data(), p.ptrs.data(), 256);
    // Frame 0 still has the old gain of 1, because the ramp starts at 0. Frame 64 is halfway
    // through the 128-frame fade, and frame 200 lies in the next chunk at the full 2.37.
    EXPECT_FLOAT_EQ(p.data[3][0], 1.0f);
    EXPECT_NEAR(p.data[3][64], 1.0f + 1.37f * 0.5f, 1e-6);
    EXPECT_NEAR(p.data[3][200], 2.37f, 1e-6);
}

TEST_F(SpeakerPannerTest, WorkVectorsComeFromTheKitAndProcessingAllocatesNothing) {
    // Eight input vectors, seven accumulators and one ramp vector make 16.
    EXPECT_EQ(sim::wdk::pool::LiveCount(Tag("IPP ")), 16u);
    Planar p(8, 1000);
    const uint64_t before = sim::wdk::pool::AllocationCount();
    panner_->Process(p.ptrs.data(), p.ptrs.data(), 1000);
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
}

TEST_F(SpeakerPannerTest, FailedAllocationFreesEveryVector) {
    CSpeakerPanner other;
    // The ninth request is the first accumulator, so eight input vectors already exist and have to
    // be released again.
    sim::wdk::pool::FailNthAllocation(9);
    EXPECT_FALSE(other.AllocateBuffers());
    EXPECT_EQ(sim::wdk::pool::LiveCount(Tag("IPP ")), 16u);  // only the fixture's panner
    Planar p(8, 10);
    p.data[0][0] = 1.0f;
    other.Process(p.ptrs.data(), p.ptrs.data(), 10);  // without vectors nothing happens
    EXPECT_EQ(p.data[0][0], 1.0f);
    // A retry works because the failed attempt reset the pointers to NULL.
    EXPECT_TRUE(other.AllocateBuffers());
}

}  // namespace
