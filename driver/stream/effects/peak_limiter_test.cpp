// CPeakLimiter: delay, ceiling, look-ahead ramps, hold and release, block-split invariance,
// allocation and formats.
#include "peak_limiter.h"

#include <sim/wdk/kernel_test.h>

#include <cmath>
#include <random>

#include "effects_test_support.h"

namespace {

using effects_test::FormatRecord;
using effects_test::Planar;

// Runs sample buffers through the limiter in place and compares the result with a copy of the
// input or with gains worked out by hand. Prepare brings a limiter to its working state and Run
// feeds it a buffer in calls of chosen sizes. Input block b leaves at frame 256 + 128 x b, which
// is how the tests find a block in the output; the last 256 input frames stay inside the limiter.
// The gain starts at 1 and survives a reset, so each case builds a fresh limiter.
class PeakLimiterTest : public sim::wdk::KernelTest {
  protected:
    // A limiter as every creator sets one up.
    void Prepare(CPeakLimiter& l, uint16_t channels, float gain, float ceiling) {
        // Buffers come first, because a reset does nothing without them. The ramp from gain 1 to
        // the requested gain falls on the silent block ahead of the signal, so block 0 already
        // leaves at full gain unless a peak limits it.
        ASSERT_TRUE(l.AllocateBuffers());
        l.SetMode(0);
        l.SetGain(gain);
        l.SetCeiling(ceiling);
        auto format = FormatRecord(channels);
        l.SetFormat(&format);
    }
    // Runs the whole buffer through in calls of the given sizes (repeated as needed).
    static void Run(CPeakLimiter& l, Planar& p, const std::vector<size_t>& splits) {
        // The size list must not be empty and needs a size above 0, or the loop could not advance.
        // The last call is cut to the frames left.
        size_t offset = 0;
        for (size_t i = 0; offset < p.frames(); ++i) {
            size_t n = std::min(splits[i % splits.size()], p.frames() - offset);
            auto ptrs = p.At(offset);
            l.Process(ptrs.data(), static_cast<ULONG>(n));
            offset += n;
        }
    }
};

// The peaks of 0.9 and 0.5 stay under the ceiling, so the gain remains exactly 1 and the samples
// can be compared for equality. 2000 frames end inside a block (15 x 128 = 1920), so a part-filled
// block is covered too.
TEST_F(PeakLimiterTest, UnityGainPassesQuietInputDelayedByExactly256Frames) {
    CPeakLimiter l;
    Prepare(l, 2, 1.0f, 1.0f);
    Planar p(2, 2000);
    for (size_t i = 0; i < 2000; ++i) {
        p.data[0][i] = 0.9f * std::sin(0.01f * i);
        p.data[1][i] = -0.5f + 0.001f * (i % 300);
    }
    Planar in = p;
    Run(l, p, {2000});
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(p.data[c][i], 0.0f);
        }
        for (size_t i = 256; i < 2000; ++i) {
            ASSERT_EQ(p.data[c][i], in.data[c][i - 256]) << i;
        }
    }
}

TEST_F(PeakLimiterTest, OutputIsTheSameForAnySplitIntoCalls) {
    Planar source(3, 5000);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (auto& c : source.data) {
        for (size_t i = 0; i < c.size(); ++i) {
            // Quiet stretches reach 0.3, or 0.6 after gain 2, and pass under the ceiling; loud
            // ones near 3 need a gain of about 1/3. As 700 is no multiple of 128, the level
            // changes inside blocks.
            c[i] = (i / 700 % 2) ? u(rng) : 0.1f * u(rng);
        }
    }

    Planar whole = source;
    CPeakLimiter reference;
    Prepare(reference, 3, 2.0f, 1.0f);
    Run(reference, whole, {5000});

    // Gains are computed only on full blocks of 128 frames, so results must match bit for bit.
    // Sizes 127 and 129 shift the call edge by one frame against the block edge each time, and 512
    // and 1000 span several blocks in one call.
    const std::vector<std::vector<size_t>> splits = {{1},   {50, 78, 128},     {127}, {129},
                                                     {512}, {3, 250, 7, 1000}, {128}};
    for (const auto& split : splits) {
        Planar p = source;
        CPeakLimiter l;
        Prepare(l, 3, 2.0f, 1.0f);
        Run(l, p, split);
        EXPECT_EQ(p.data, whole.data) << "split starting with " << split[0];
    }
}

TEST_F(PeakLimiterTest, OutputNeverExceedsTheCeilingOnASweepOfSignals) {
    struct Signal {
        const char* name;
        float (*sample)(size_t i, std::mt19937& rng);
    };
    const Signal signals[] = {
        {"loud sine", [](size_t i, std::mt19937&) { return 3.0f * std::sin(0.05f * i); }},
        {"bursts",
         [](size_t i, std::mt19937&) { return (i % 3000 < 40) ? 4.0f : 0.01f * (i % 7); }},
        {"impulses", [](size_t i, std::mt19937&) { return (i % 997 == 0) ? -8.0f : 0.0f; }},
        {"noise",
         [](size_t, std::mt19937& rng) {
             return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
         }},
        {"rising", [](size_t i, std::mt19937&) { return 1e-4f * i * std::sin(0.3f * i); }},
    };
    const float gains[] = {1.0f, 2.0f, 5.0f};
    const float ceilings[] = {1.0f, 0.5f};
    for (const Signal& s : signals) {
        for (float gain : gains) {
            for (float ceiling : ceilings) {
                std::mt19937 rng(11);
                Planar p(2, 30000);
                for (size_t i = 0; i < p.frames(); ++i) {
                    p.data[0][i] = s.sample(i, rng);
                    // The second channel is quieter and 17 frames ahead, so the two channels ask
                    // for different gains.
                    p.data[1][i] = 0.3f * s.sample(i + 17, rng);
                }
                CPeakLimiter l;
                Prepare(l, 2, gain, ceiling);
                Run(l, p, {480});
                float peak = 0.0f;
                for (auto& c : p.data) {
                    for (float v : c) {
                        peak = std::max(peak, std::fabs(v));
                    }
                }
                // No tolerance is needed: the target gain is stepped down until gain x peak is not
                // above the ceiling, and an attack ends on exactly that target.
                EXPECT_LE(peak, ceiling) << s.name << " gain " << gain << " ceiling " << ceiling;
            }
        }
    }
}

TEST_F(PeakLimiterTest, LoudBlockIsPrecededByAOneBlockRampAndLeavesAtTheCeiling) {
    CPeakLimiter l;
    Prepare(l, 1, 2.0f, 1.0f);
    Planar p(1, 128 * 10);
    for (size_t i = 0; i < p.frames(); ++i) {
        p.data[0][i] = 0.1f;
    }
    for (size_t i = 128 * 5; i < 128 * 6; ++i) {
        p.data[0][i] = 1.0f;  // block 5 at full scale
    }
    Run(l, p, {128});

    const auto& out = p.data[0];
    // The peak of block 5 is known when block 4 is processed, so block 4 carries the whole ramp.
    // The gain falls from 2 to 1 in steps of 1/128, each sample being multiplied before its step,
    // hence 1 + 1/128 at its last sample.
    const size_t before = 256 + 128 * 4;     // block 4 leaves here
    EXPECT_FLOAT_EQ(out[before - 1], 0.2f);  // block 3 at gain 2
    EXPECT_FLOAT_EQ(out[before], 0.2f);      // the ramp starts at gain 2 ...
    for (size_t i = 1; i < 128; ++i) {
        ASSERT_LT(out[before + i], out[before + i - 1]);
    }
    EXPECT_NEAR(out[before + 127], 0.1f * (1.0f + 1.0f / 128), 1e-6);  // ... down to 1
    for (size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(out[before + 128 + i], 1.0f);
    }
}

TEST_F(PeakLimiterTest, GainStaysReducedForNineteenBlocksThenReleasesSlowly) {
    CPeakLimiter l;
    Prepare(l, 1, 2.0f, 1.0f);
    const size_t loud = 4;
    Planar p(1, 128 * 30);
    for (size_t i = 0; i < p.frames(); ++i) {
        p.data[0][i] = 0.1f;
    }
    for (size_t i = 128 * loud; i < 128 * (loud + 1); ++i) {
        p.data[0][i] = 1.0f;
    }
    Run(l, p, {100});

    const auto& out = p.data[0];
    auto block = [&](size_t b) { return out.begin() + 256 + 128 * b; };
    // A target computed at block k covers the peaks of blocks k - 19 to k and is applied to block
    // k - 1. The loud block 4 therefore holds the gain at 1 for blocks 4 to 22, and block 23 is
    // the first to rise.
    for (size_t b = loud + 1; b <= loud + 18; ++b) {
        for (size_t i = 0; i < 128; ++i) {
            ASSERT_FLOAT_EQ(block(b)[i], 0.1f) << b;
        }
    }
    // The block that follows ramps up by 1/10240 of the gap (1.0) per sample.
    auto ramp = block(loud + 19);
    EXPECT_FLOAT_EQ(ramp[0], 0.1f);
    EXPECT_NEAR(ramp[100], 0.1f * (1.0f + 100.0f / 10240), 5e-7);
    EXPECT_NEAR(ramp[127], 0.1f * (1.0f + 127.0f / 10240), 5e-7);
}

TEST_F(PeakLimiterTest, LinkedChannelsFollowTheLoudestOne) {
    CPeakLimiter l;
    Prepare(l, 2, 1.0f, 1.0f);
    Planar p(2, 128 * 6);
    for (size_t i = 0; i < p.frames(); ++i) {
        p.data[0][i] = 0.25f;
        // Channel 1 needs gain 0.5 to bring 2.0 down to 1.0. Channel 0 would need no reduction
        // alone, yet it takes the same gain and leaves at 0.125.
        p.data[1][i] = (i / 128 == 2) ? 2.0f : 0.0f;
    }
    Run(l, p, {128});
    // Block 2 leaves at frames 512..639 with the gain that channel 1 needs.
    for (size_t i = 512; i < 640; ++i) {
        ASSERT_FLOAT_EQ(p.data[0][i], 0.125f);
        ASSERT_FLOAT_EQ(p.data[1][i], 1.0f);
    }
}

// In mode 0 a new gain is a fast ramp, reached within one block; in another mode it is a release
// that closes 1/10240 of the gap per sample.
TEST_F(PeakLimiterTest, SetGainOnARunningLimiterRampsFastOnlyInModeZero) {
    struct Case {
        ULONG mode;
        float gainAfterOneBlock;
    } cases[] = {{0, 2.0f}, {1, 1.0f + 128.0f / 10240.0f}};
    for (const Case& c : cases) {
        CPeakLimiter l;
        Prepare(l, 1, 1.0f, 4.0f);
        l.SetMode(c.mode);
        Planar p(1, 128 * 4);
        for (auto& v : p.data[0]) {
            v = 0.01f;
        }
        // Preparing the limiter and setting its mode both request a fast ramp. These blocks use
        // that request up, so the next ramp speed depends on SetGain alone. The ceiling of 4 keeps
        // the limiter itself out of the result.
        Run(l, p, {128});
        EXPECT_EQ(l.GetCurrentGain(0), 1.0f);
        l.SetGain(2.0f);
        auto ptrs = p.At(0);
        l.Process(ptrs.data(), 128);
        EXPECT_NEAR(l.GetCurrentGain(0), c.gainAfterOneBlock, 1e-5f) << "mode " << c.mode;
    }
}

TEST_F(PeakLimiterTest, PositionsWrapAtTheBlockEdgesForCallsOf50And78And128) {
    CPeakLimiter l;
    Prepare(l, 1, 1.0f, 1.0f);
    Planar p(1, 256);
    for (size_t i = 0; i < 256; ++i) {
        p.data[0][i] = 0.001f * (i + 1);
    }
    Planar in = p;
    // 50 + 78 completes the first block exactly and 128 the second, so the fill and output
    // positions must return to 0 at both edges.
    Run(l, p, {50, 78, 128});
    EXPECT_EQ(p.data[0], std::vector<float>(256, 0.0f));  // two blocks of delay
    Planar next(1, 128);
    auto ptrs = next.At(0);
    l.Process(ptrs.data(), 128);
    for (size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(next.data[0][i], in.data[0][i]);
    }
}

TEST_F(PeakLimiterTest, ProcessingAllocatesNothing) {
    CPeakLimiter l;
    Prepare(l, 8, 2.0f, 1.0f);
    Planar p(8, 4096);
    for (auto& c : p.data) {
        for (size_t i = 0; i < c.size(); ++i) {
            c[i] = std::sin(0.1f * i);
        }
    }
    const uint64_t before = sim::wdk::pool::AllocationCount();
    Run(l, p, {512, 37});
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
    // An input and an output block for each of 8 channels.
    EXPECT_EQ(sim::wdk::pool::LiveCount(sim::wdk::pool::Tag("DSPs")), 16u);
}

TEST_F(PeakLimiterTest, FailedAllocationIsReportedAndFreedByTheOwner) {
    // Tries allocations 1, 6, 11 and 16, which covers the first, the last, and both input and
    // output blocks. FreeBuffers must release a partial set, and the destructor then finds nothing
    // left to free.
    for (uint64_t n = 1; n <= 16; n += 5) {
        CPeakLimiter l;
        sim::wdk::pool::FailNthAllocation(n);
        EXPECT_FALSE(l.AllocateBuffers()) << n;
        l.FreeBuffers();
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u);
    }
}

TEST_F(PeakLimiterTest, UnallocatedOrChannelLessLimiterLeavesTheDataAlone) {
    Planar p(2, 300);
    for (auto& c : p.data) {
        for (size_t i = 0; i < c.size(); ++i) {
            c[i] = 0.5f + i;
        }
    }
    Planar in = p;

    CPeakLimiter never;
    never.Reset();
    auto format = FormatRecord(2);
    // The format is stored even without buffers, so the channel count is 2 here and only the
    // missing buffers stop Process. The second limiter has buffers but no channels.
    never.SetFormat(&format);
    never.Process(p.ptrs.data(), 300);
    EXPECT_EQ(p.data, in.data);

    CPeakLimiter none;
    Prepare(none, 0, 1.0f, 1.0f);
    none.Process(p.ptrs.data(), 300);
    EXPECT_EQ(p.data, in.data);
}

TEST_F(PeakLimiterTest, ChannelsBeyondEightAreLeftAsTheyCome) {
    CPeakLimiter l;
    Prepare(l, 10, 1.0f, 1.0f);
    // The count is capped at 8, so Process never reads the pointers of channels 8 and 9.
    EXPECT_EQ(l.GetChannelCount(), 8u);
    Planar p(10, 300);
    for (auto& c : p.data) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    l.Process(p.ptrs.data(), 300);
    EXPECT_EQ(p.data[7][0], 0.0f);  // delayed
    EXPECT_EQ(p.data[8], std::vector<float>(300, 0.5f));
    EXPECT_EQ(p.data[9], std::vector<float>(300, 0.5f));
}

}  // namespace
