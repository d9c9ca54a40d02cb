// The processing chains of the effect units: both paths against the effect objects run directly,
// the switch fade, pass-through cases, long blocks, resets and set-up failures.
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include <cstring>
#include <vector>

#include "effect_chain_test_support.h"
#include "surround_chain.h"
#include "virtualizer_chain.h"

namespace {

using chain_test::PcmFormat;
using chain_test::Planar;
using chain_test::ReferencePaths;
using chain_test::Signal;

// Pool tags are read in memory order, so on a little-endian machine this one shows as "Test".
constexpr ULONG kTag = 'tseT';

// The control side of a surround unit: its enable byte, pending flag and processing enable, and
// the lock and enable-change flag it lends the chain.
class FakeEffectControl : public ISurroundEnableSource {
  public:
    FakeEffectControl() { KeInitializeSpinLock(&lock); }
    // Stores the new enable before raising the flags, so whoever takes a flag finds the new value.
    // The processing enable does not move yet; that waits for TakePendingEnable. The changed flag
    // reaches a chain only if Binding was passed to its Init; otherwise the test must also call
    // RaiseSwitchChange.
    void SetEnable(bool on) {
        enable = on;
        InterlockedCompareExchange(&pending, 1, 0);
        InterlockedCompareExchange(&changed, 1, 0);
    }
    // Moves the enable to the processing side once per pending change; without one, the processing
    // enable stays as it is. With the binding in use this is the chain's own working lock, and
    // spin locks are not recursive, so the caller must not already hold it.
    VOID TakePendingEnable() override {
        KLOCK_QUEUE_HANDLE h;
        KeAcquireInStackQueuedSpinLock(&lock, &h);
        if (InterlockedCompareExchange(&pending, 0, 1) == 1) {
            processing = enable;
        }
        KeReleaseInStackQueuedSpinLock(&h);
    }
    BOOLEAN GetProcessingEnable() override { return processing; }
    // Lends pointers into this object, so the control must outlive the chain's use of them. The
    // tests declare it before the rig, which is therefore destroyed first.
    EFFECT_CHAIN_BINDING Binding() { return {&lock, &changed}; }

    KSPIN_LOCK lock;
    LONG volatile pending = 0;
    LONG volatile changed = 0;
    bool enable = false;
    bool processing = false;
};

class EffectChainTest : public sim::wdk::KernelTest {};

// One chain under test, its reference, and the block helpers.
template <class Chain>
struct Rig {
    // Sets up the format and the reference kind only. A test still has to call Init on the chain
    // and give the format to both the chain and the reference before the first block.
    Rig(size_t channels, uint32_t rate, bool virtualizer)
        : channels(channels),
          format(PcmFormat(static_cast<uint16_t>(channels), rate)),
          reference(virtualizer) {}
    // Runs the next block through the chain and the reference; returns the chain's output.
    Planar Block(size_t frames) {
        // The seed is raised before use, so blocks differ and a test can rebuild the coming input
        // from seed + 1.
        Planar in = Signal(channels, frames, ++seed);
        // The reference must run first, because Process overwrites the input in place. Both sides
        // carry limiter history from block to block, so a block given to just one of them would
        // spoil later comparisons.
        reference.Run(in, channels, a, b);
        chain.Process(&format, in.ptrs.data(), static_cast<ULONG>(frames));
        return in;
    }
    size_t channels;
    WAVEFORMATEXTENSIBLE format;
    Chain chain;
    ReferencePaths reference;
    // The reference's set A and set B for the latest block; the initial size of one frame is a
    // placeholder.
    Planar a{8, 1}, b{8, 1};
    unsigned seed = 0;
};

// Compares channels first up to, but not including, last for exact equality, so any stray fade or
// gain shows. An empty range passes. A failed ASSERT leaves this helper but not the calling test.
void ExpectChannelsEqual(const Planar& out, const Planar& set, size_t first, size_t last) {
    for (size_t c = first; c < last; ++c) {
        for (size_t i = 0; i < out.frames(); ++i) {
            ASSERT_EQ(out.data[c][i], set.data[c][i]) << "channel " << c << " frame " << i;
        }
    }
}

// Channels 0 and 1 of a block that took a switch change, from the two sets by the fade rules.
void ExpectFade(const Planar& out, const Planar& a, const Planar& b, bool toB, bool outputIsB,
                size_t perMs) {
    // The fade-out covers frames 0 to half - 1 and the fade-in half to end - 1. At 48 frames per
    // ms that is 0 to 95 and 96 to 191.
    const size_t half = 2 * perMs, end = 4 * perMs;
    // One less than the ramp length, so both ramps reach their end values: with d = 95 the gain is
    // 1 at frame 0, 0 at frames 95 and 96, and 1 again at frame 191.
    const float d = static_cast<float>(half - 1);
    const Planar& outSet = outputIsB ? b : a;
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < out.frames(); ++i) {
            float expected;
            if (toB) {
                // Towards B, the first ramp takes set A down and the second brings the output set
                // up. Frame 48 has gain 1 - 48/95, about 0.495.
                expected = i < half  ? (1.0f - i / d) * a.data[c][i]
                           : i < end ? outSet.data[c][i] * ((i - half) / d)
                                     : outSet.data[c][i];
            } else {
                // Towards A, the output set goes down and set A comes up. After the fade these two
                // channels stay on set A, even when the block's output set is B.
                expected = i < half  ? outSet.data[c][i] * (1.0f - i / d)
                           : i < end ? a.data[c][i] * ((i - half) / d)
                                     : a.data[c][i];
            }
            ASSERT_NEAR(out.data[c][i], expected, 1e-6f) << "channel " << c << " frame " << i;
        }
    }
}

TEST_F(EffectChainTest, VirtualizerOffFoldsDownUnderTheUnityLimiter) {
    Rig<CVirtualizerChain> rig(6, 48000, true);
    ASSERT_EQ(rig.chain.Init(kTag), STATUS_SUCCESS);
    ASSERT_EQ(rig.chain.SetStreamFormat(&rig.format), STATUS_SUCCESS);
    rig.reference.SetFormat(rig.format);
    for (int block = 0; block < 3; ++block) {
        // Rebuilds the input that Block is about to generate, since Block returns its own copy
        // already processed.
        Planar in = Signal(6, 480, rig.seed + 1);
        Planar out = rig.Block(480);
        ExpectChannelsEqual(out, rig.a, 0, 6);
        // Checks the mix against plain arithmetic, independently of the reference. Only the first
        // block suits this: later ones begin with 256 frames delayed from the block before. Here
        // 480 - 256 = 224 frames are compared.
        if (block == 0) {
            // The limiter leaves the quiet signal as it is, 256 frames late.
            for (size_t i = 256; i < 480; ++i) {
                const size_t j = i - 256;
                const auto& x = in.data;
                ASSERT_NEAR(out.data[0][i], x[0][j] + 0.707f * x[2][j] + x[3][j] + x[4][j], 1e-6);
                ASSERT_NEAR(out.data[1][i], x[1][j] + 0.707f * x[2][j] + x[3][j] + x[5][j], 1e-6);
                for (size_t c = 2; c < 6; ++c) {
                    // Channels 2 to 5 are not altered by the fold-down; they are just delayed
                    // along with the mix.
                    ASSERT_EQ(out.data[c][i], x[c][j]);
                }
            }
        }
    }
}

TEST_F(EffectChainTest, VirtualizerOnRendersTheBinauralPath) {
    Rig<CVirtualizerChain> rig(6, 48000, true);
    ASSERT_EQ(rig.chain.Init(kTag), STATUS_SUCCESS);
    rig.chain.SetStreamFormat(&rig.format);
    rig.reference.SetFormat(rig.format);
    rig.chain.ApplyMode(1);
    rig.Block(480);  // takes the change and fades
    // The fade takes 4 ms, 192 frames at 48 kHz, so it has ended within this block of 480.
    EXPECT_EQ(rig.chain.GetSwitchState(), EFFECT_SWITCH_STEADY);
    for (int block = 0; block < 3; ++block) {
        Planar out = rig.Block(480);
        ExpectChannelsEqual(out, rig.b, 0, 6);
        // Channel 3 is left out of the silence check; it is compared with the reference alone.
        for (size_t c : {2, 4, 5}) {
            for (float v : out.data[c]) {
                ASSERT_EQ(v, 0.0f);
            }
        }
    }
    // Applying the same mode again is no change.
    rig.chain.ApplyMode(1);
    // Block runs while the arguments are evaluated, and rig.b is passed by reference, so the
    // comparison sees the set of this same block. A repeated fade would break the exact match on
    // channels 0 and 1.
    ExpectChannelsEqual(rig.Block(480), rig.b, 0, 6);
}

TEST_F(EffectChainTest, SwitchingTheVirtualizerFadesWithinTheBlockThatTakesTheChange) {
    // 480 frames hold the whole 192-frame fade. 128 frames stop 32 frames into the fade-in, at a
    // gain of 31/95, about 0.33, and the next block must then start at full level.
    for (size_t frames : {480u, 128u}) {
        SCOPED_TRACE(frames);
        Rig<CVirtualizerChain> rig(6, 48000, true);
        ASSERT_EQ(rig.chain.Init(kTag), STATUS_SUCCESS);
        rig.chain.SetStreamFormat(&rig.format);
        rig.reference.SetFormat(rig.format);
        rig.Block(frames);

        rig.chain.ApplyMode(1);
        Planar out = rig.Block(frames);
        ExpectFade(out, rig.a, rig.b, true, true, 48);
        ExpectChannelsEqual(out, rig.b, 2, 6);                // the other channels switch at once
        ExpectChannelsEqual(rig.Block(frames), rig.b, 0, 6);  // a short block ended the fade

        rig.chain.ApplyMode(0);
        out = rig.Block(frames);
        ExpectFade(out, rig.a, rig.b, false, false, 48);  // set A dips and comes back
        ExpectChannelsEqual(out, rig.a, 2, 6);
        ExpectChannelsEqual(rig.Block(frames), rig.a, 0, 6);
    }
}

TEST_F(EffectChainTest, SurroundEnableSwitchesBetweenFoldDownAndFullChannelPath) {
    const struct {
        size_t channels;
        bool offFadesFromB;  // 6 to 8 channels: the block that switches off is set B
    } cases[] = {{8, true}, {6, true}, {2, false}, {4, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.channels);
        FakeEffectControl control;
        const EFFECT_CHAIN_BINDING binding = control.Binding();
        CVirtualSurround vs;
        Rig<CSurroundChain> rig(k.channels, 48000, false);
        ASSERT_EQ(rig.chain.Init(kTag, &binding), STATUS_SUCCESS);
        rig.chain.Attach(&vs, &control);
        rig.chain.SetStreamFormat(&rig.format);
        rig.reference.SetFormat(rig.format);
        ExpectChannelsEqual(rig.Block(480), rig.a, 0, k.channels);

        // The changed flag is lent through the binding, so this call alone is enough for the chain
        // to notice the change.
        control.SetEnable(true);
        Planar out = rig.Block(480);
        EXPECT_TRUE(control.processing);
        // Process has taken the flag and put it back to 0, so the next block sees no change.
        EXPECT_EQ(control.changed, 0);
        ExpectFade(out, rig.a, rig.b, true, true, 48);
        ExpectChannelsEqual(out, rig.b, 2, k.channels);
        ExpectChannelsEqual(rig.Block(480), rig.b, 0, k.channels);

        control.SetEnable(false);
        out = rig.Block(480);
        EXPECT_FALSE(control.processing);
        // With 6 or 8 channels the block that switches off still puts out set B, so channels 0 and
        // 1 cross from B to A while the others wait for the next block. With 2 or 4 channels the
        // output is already set A, which dips and returns.
        ExpectFade(out, rig.a, rig.b, false, k.offFadesFromB, 48);
        ExpectChannelsEqual(out, k.offFadesFromB ? rig.b : rig.a, 2, k.channels);
        ExpectChannelsEqual(rig.Block(480), rig.a, 0, k.channels);
    }
}

// Blocks longer than the channel sets are processed in pieces, and a fade longer than a piece
// (4 ms at 192 kHz is 768 frames) runs on across them.
TEST_F(EffectChainTest, LongBlocksAreSplitAndFadeAcrossThePieces) {
    FakeEffectControl control;
    CVirtualSurround vs;
    Rig<CSurroundChain> rig(8, 192000, false);
    ASSERT_EQ(rig.chain.Init(kTag), STATUS_SUCCESS);
    rig.chain.Attach(&vs, &control);
    rig.chain.SetStreamFormat(&rig.format);
    rig.reference.SetFormat(rig.format);
    // 1100 frames run as pieces of 512, 512 and 76.
    ExpectChannelsEqual(rig.Block(1100), rig.a, 0, 8);
    control.SetEnable(true);
    rig.chain.RaiseSwitchChange();  // the chain's own flag: no binding here
    Planar out = rig.Block(1100);
    // At 192 frames per ms the fade-in starts at frame 384, in the first piece, and ends at frame
    // 767, in the second. The fade position must therefore carry over between pieces.
    ExpectFade(out, rig.a, rig.b, true, true, 192);
    ExpectChannelsEqual(out, rig.b, 2, 8);
    ExpectChannelsEqual(rig.Block(1100), rig.b, 0, 8);
    // Switching off: channels 0 and 1 stay on set A in the pieces after the fade.
    control.SetEnable(false);
    rig.chain.RaiseSwitchChange();
    // 1600 frames make four pieces, so two whole pieces follow the one in which the fade ends.
    out = rig.Block(1600);
    ExpectFade(out, rig.a, rig.b, false, true, 192);
    ExpectChannelsEqual(out, rig.b, 2, 8);
}

TEST_F(EffectChainTest, BlocksPassUnchangedWhenTheChainCannotProcessThem) {
    CVirtualSurround vs;
    FakeEffectControl control;
    // Set directly, with no flag raised: the switch reads as on without a change to fade.
    control.processing = true;
    const WAVEFORMATEXTENSIBLE pcm = PcmFormat(8);
    WAVEFORMATEXTENSIBLE ieee = pcm;
    ieee.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    WAVEFORMATEXTENSIBLE extensibleFloat = pcm;
    // The PCM and IEEE float SubFormat GUIDs differ only in Data1, so this turns the format into
    // extensible float.
    extensibleFloat.SubFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT;
    WAVEFORMATEXTENSIBLE nine = pcm;
    nine.Format.nChannels = 9;
    const struct {
        const char* what;
        bool attach;
        const WAVEFORMATEXTENSIBLE* format;
        bool nullChannel;
    } cases[] = {
        {"no virtual surround", false, &pcm, false},         {"IEEE float", true, &ieee, false},
        {"extensible float", true, &extensibleFloat, false}, {"nine channels", true, &nine, false},
        {"a missing channel block", true, &pcm, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CSurroundChain chain;
        ASSERT_EQ(chain.Init(kTag), STATUS_SUCCESS);
        chain.Attach(k.attach ? &vs : nullptr, &control);
        // The chain gets the good format here in every case, so a rejected format can only be
        // noticed from what Process itself is given.
        chain.SetStreamFormat(&pcm);
        // Nine channels, so that the nine-channel format has a block behind each pointer; the
        // 8-channel formats use the first eight.
        Planar in = Signal(9, 300, 5);
        for (auto& c : in.data) {
            for (auto& v : c) {
                v *= 20.0f;  // loud enough that any limiting would show
            }
        }
        const Planar before = in;
        if (k.nullChannel) {
            // Only the pointer is cleared. The samples stay in the data, so the comparison still
            // covers all nine channels.
            in.ptrs[3] = nullptr;
        }
        chain.Process(k.format, in.ptrs.data(), 300);
        EXPECT_EQ(in.data, before.data);
    }
    CSurroundChain chain;
    ASSERT_EQ(chain.Init(kTag), STATUS_SUCCESS);
    chain.Process(nullptr, nullptr, 10);
    chain.Process(&pcm, nullptr, 10);
}

TEST_F(EffectChainTest, ResetStateClearsTheLimitersButKeepsTheSwitch) {
    FakeEffectControl control;
    CVirtualSurround vs;
    Rig<CSurroundChain> rig(2, 48000, false);
    ASSERT_EQ(rig.chain.Init(kTag), STATUS_SUCCESS);
    rig.chain.Attach(&vs, &control);
    rig.chain.SetStreamFormat(&rig.format);
    rig.Block(300);
    control.SetEnable(true);
    // Raised before the reset on purpose: the pending change must survive ResetState, and the next
    // Process must still fade to set B.
    rig.chain.RaiseSwitchChange();
    rig.chain.ResetState();
    EXPECT_EQ(rig.chain.GetSwitchState(), EFFECT_SWITCH_STEADY);
    // After the reset the chain behaves like a fresh one: the delay line holds silence.
    ReferencePaths fresh(false);
    fresh.SetFormat(rig.format);
    Planar in = Signal(2, 300, 99);
    Planar a(8, 1), b(8, 1);
    fresh.Run(in, 2, a, b);
    rig.chain.Process(&rig.format, in.ptrs.data(), 300);
    ExpectFade(in, a, b, true, true, 48);
    rig.chain.ResetStream();
}

TEST(EffectChainFormat, FloatCopyOfTheStreamFormat) {
    WAVEFORMATEXTENSIBLE pcm16 = PcmFormat(2);
    pcm16.Format.wFormatTag = WAVE_FORMAT_PCM;
    WAVEFORMATEXTENSIBLE ext24 = PcmFormat(6, 96000);
    ext24.Format.wBitsPerSample = 24;
    WAVEFORMATEXTENSIBLE ieee = PcmFormat(2);
    ieee.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    ieee.Format.wBitsPerSample = 16;  // a float format is copied as it stands
    // The expected sizes follow from 4-byte samples: 2 channels give 8 bytes per frame and 48000 x
    // 8 = 384000 per second; 6 channels give 24 and 96000 x 24 = 2304000.
    const struct {
        const WAVEFORMATEXTENSIBLE* in;
        WORD tag, align, bits;
        DWORD bytesPerSec;
        bool floatSubFormat;
    } cases[] = {
        {&pcm16, WAVE_FORMAT_IEEE_FLOAT, 8, 32, 384000, false},
        {&ext24, WAVE_FORMAT_EXTENSIBLE, 24, 32, 2304000, true},
        {&ieee, WAVE_FORMAT_IEEE_FLOAT, ieee.Format.nBlockAlign, 16, ieee.Format.nAvgBytesPerSec,
         false},
    };
    for (const auto& k : cases) {
        WAVEFORMATEXTENSIBLE f;
        MakeFloatStreamFormat(k.in, &f);
        EXPECT_EQ(f.Format.wFormatTag, k.tag);
        EXPECT_EQ(f.Format.nChannels, k.in->Format.nChannels);
        EXPECT_EQ(f.Format.nSamplesPerSec, k.in->Format.nSamplesPerSec);
        EXPECT_EQ(f.Format.nBlockAlign, k.align);
        EXPECT_EQ(f.Format.wBitsPerSample, k.bits);
        EXPECT_EQ(f.Format.nAvgBytesPerSec, k.bytesPerSec);
        if (k.floatSubFormat) {
            EXPECT_EQ(f.Samples.wValidBitsPerSample, 32);
            EXPECT_EQ(f.SubFormat.Data1, 3u);
        }
    }
    EXPECT_TRUE(IsPcmStreamFormat(&pcm16));
    EXPECT_TRUE(IsPcmStreamFormat(&ext24));
    EXPECT_FALSE(IsPcmStreamFormat(&ieee));
}

// Every allocation of the set-up may fail: Init reports it, the chain passes blocks through and
// its destruction leaves nothing behind.
TEST_F(EffectChainTest, SetUpFailuresLeaveAPassThroughChainAndNoBlocks) {
    uint64_t allocations;
    {
        // A successful Init is counted first, so the loop below follows the number of allocations
        // by itself when the set-up changes.
        const uint64_t before = sim::wdk::pool::AllocationCount();
        CVirtualizerChain probe;
        ASSERT_EQ(probe.Init(kTag), STATUS_SUCCESS);
        allocations = sim::wdk::pool::AllocationCount() - before;
    }
    const WAVEFORMATEXTENSIBLE f = PcmFormat(6);
    for (uint64_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        {
            CVirtualizerChain chain;
            // Fails a different allocation on each pass, so Init is stopped once at every step,
            // with the earlier objects already made.
            sim::wdk::pool::FailNthAllocation(n);
            EXPECT_EQ(chain.Init(kTag), STATUS_INSUFFICIENT_RESOURCES);
            sim::wdk::pool::ClearFailures();
            // The control calls must also cope with a chain whose objects are partly missing.
            chain.SetStreamFormat(&f);
            chain.ApplyMode(1);
            Planar in = Signal(6, 200, 3);
            const Planar before = in;
            chain.Process(&f, in.ptrs.data(), 200);
            EXPECT_EQ(in.data, before.data);
        }
        // Checked outside the inner scope, after the chain's destructor has freed what Init had
        // managed to allocate.
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u);
    }
}

}  // namespace
