// The virtual-surround parameters: profiles, response selection and loading, width filters, the
// engine's configuration for a device rate, and an object whose engine could not be made.
#include <ipps.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include <vector>

#include "surround_responses.h"
#include "virtual_surround.h"

namespace {

// Checks CVirtualSurround from outside by reading back the state of the engine and convolver it
// drives, on top of a simulated kernel whose pool can be told to fail. The tests build a fresh
// object each, apply setters or SetFormat, and compare modes, codes, partition counts, filters and
// resampler settings with expected numbers or with the response tables themselves. The last two
// tests make allocations fail, to pin down what an object without an engine still does and that it
// leaves no pool blocks behind.
class VirtualSurroundTest : public sim::wdk::KernelTest {
  protected:
    // Dereferences the engine unchecked, so it is for objects whose engine was made.
    const CPartitionedConvolver& Convolver(const CVirtualSurround& vs) {
        return vs.GetEngine()->GetConvolver();
    }
};

// Fills the derived fields consistently for 32-bit float samples: 48000 Hz with 2 channels gives a
// block align of 8 and 384000 bytes per second.
WAVEFORMATEX Format(ULONG rate, USHORT channels) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<WORD>(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

TEST_F(VirtualSurroundTest, NewObjectHoldsTheDefaultsAndLoadsTheInitialResponse) {
    CVirtualSurround vs;
    ASSERT_NE(vs.GetEngine(), nullptr);
    // Only the block holding the engine object itself is expected under this tag.
    EXPECT_EQ(sim::wdk::pool::LiveCount(SURROUND_POOLTAG), 1u);
    EXPECT_EQ(vs.GetType0(), 1);
    EXPECT_EQ(vs.GetType1(), 1);
    EXPECT_EQ(vs.GetVariant0(), 0);
    EXPECT_EQ(vs.GetVariant1(), 0);
    EXPECT_EQ(vs.GetTailEnable(), 1);
    EXPECT_EQ(vs.GetProfile(), 0);
    EXPECT_EQ(vs.GetWidth(), 20);
    EXPECT_EQ(vs.GetChannelCount(), 8);
    const CPartitionedConvolver& c = Convolver(vs);
    // Mode 1 with code 29 is the engine's own starting response. The stored defaults, type 1 at
    // position 40, would give mode 2 and code 39, so this shows that the constructor does not push
    // them.
    EXPECT_EQ(c.GetMode(), 1);
    EXPECT_EQ(c.GetCode(), 29);
    EXPECT_FALSE(c.GetChanged());
    EXPECT_EQ(c.GetEarlyPartitionCount(), 2);
    EXPECT_EQ(c.GetTailPartitionCount(), 6);
    EXPECT_EQ(c.GetWidthLevel(), 0);
    // One tap is the pass-through case, as profile 0 uses no width filter.
    EXPECT_EQ(c.GetWidthFilterLength(), 1u);
    const CSurroundEngine& e = *vs.GetEngine();
    // These are the values before any SetFormat call, which later replaces the 6 inputs by 8 and
    // the output block of 512 by 256.
    EXPECT_EQ(e.GetDeviceRate(), 44100u);
    EXPECT_EQ(e.GetInputCount(), 6u);
    EXPECT_EQ(e.GetOutputCount(), 2u);
    EXPECT_EQ(e.GetOutputBlock(), 512u);
    EXPECT_EQ(e.GetDirection(), 0);
}

TEST_F(VirtualSurroundTest, ProfileSettersSelectTheMappedResponse) {
    struct Step {
        const char* what;
        void (*apply)(CVirtualSurround&);
        LONG mode, code, tail;
    };
    // The steps run in this order on one object and build on each other, so moving or removing one
    // changes what the later ones should expect. The types 0, 1 and 2 are expected as modes 3, 2
    // and 1. Position 7 has no code, and the convolver is expected to end at 24 for it.
    const Step steps[] = {
        {"type 0 at position 40", [](CVirtualSurround& v) { v.SetType0(0); }, 3, 39, 14},
        {"centre position", [](CVirtualSurround& v) { v.SetPosition0(31); }, 3, 31, 12},
        {"position without a code", [](CVirtualSurround& v) { v.SetPosition0(7); }, 3, 24, 14},
        {"position 2, variant 1",
         [](CVirtualSurround& v) {
             // The position alone selects code 34; the variant then moves it to 35, the only
             // result checked.
             v.SetPosition0(2);
             v.SetVariant0(1);
         },
         3, 35, 14},
        {"type 1 picks mode 2", [](CVirtualSurround& v) { v.SetType0(1); }, 2, 35, 10},
        {"type 2 picks mode 1", [](CVirtualSurround& v) { v.SetType0(2); }, 1, 35, 6},
        {"profile 1 setters wait", [](CVirtualSurround& v) { v.SetType1(0); }, 1, 35, 6},
        {"profile switch keeps the response", [](CVirtualSurround& v) { v.SelectProfile(1); }, 1,
         35, 6},
        {"profile 1 setters act once selected", [](CVirtualSurround& v) { v.SetPosition1(0); }, 3,
         24, 14},
        {"profile 0 setters wait", [](CVirtualSurround& v) { v.SetType0(0); }, 3, 24, 14},
    };
    CVirtualSurround vs;
    ASSERT_NE(vs.GetEngine(), nullptr);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The convolver is looked at straight after the setter, so a new response has to be in
        // place when the call returns.
        s.apply(vs);
        const CPartitionedConvolver& c = Convolver(vs);
        EXPECT_EQ(c.GetMode(), s.mode);
        EXPECT_EQ(c.GetCode(), s.code);
        EXPECT_EQ(c.GetEarlyPartitionCount(), 2);
        EXPECT_EQ(c.GetTailPartitionCount(), s.tail);
        EXPECT_FALSE(c.GetChanged());
    }
    EXPECT_EQ(vs.GetType0(), 0);  // stored although profile 0 was not selected
}

TEST_F(VirtualSurroundTest, MapPositionCoversVariantsCentreAndUnknownPositions) {
    // Position 30 counts as index 1 and so gives 29 in variant 0, while 24, although itself a code
    // of variant 0, is not accepted as a position. The -1 entries stand for SURROUND_NO_CODE.
    const struct {
        LONG variant, position, code;
    } cases[] = {{0, 0, 24},  {0, 3, 39},  {1, 0, 25},  {1, 3, 40}, {0, 30, 29}, {1, 35, 35},
                 {0, 40, 39}, {0, 31, 31}, {1, 31, 31}, {0, 4, -1}, {0, 24, -1}, {1, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CVirtualSurround::MapPosition(c.variant, c.position), c.code)
            << c.variant << " " << c.position;
    }
}

// Each stored partition is the spectrum of 512 table taps zero-padded to 1024: transformed back
// it gives those taps and zeros.
TEST_F(VirtualSurroundTest, PartitionsHoldTheZeroPaddedSpectraOfTheTableTaps) {
    CVirtualSurround vs;
    vs.SetType0(0);  // mode 3, code 39: the longest tail
    const CPartitionedConvolver& c = Convolver(vs);
    int specSize, initSize, workSize;
    // Order 10 means 2^10 = 1024 points. The division by N sits in the inverse transform, so the
    // result can be compared with the taps without scaling.
    ASSERT_EQ(ippsFFTGetSize_R_32f(10, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, &specSize, &initSize,
                                   &workSize),
              ippStsNoErr);
    // The FFT structure is built inside the spec buffer, so that vector has to live as long as fft
    // is used.
    std::vector<Ipp8u> spec(specSize), work(workSize);
    IppsFFTSpec_R_32f* fft = nullptr;
    ASSERT_EQ(
        ippsFFTInit_R_32f(&fft, 10, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone, spec.data(), nullptr),
        ippStsNoErr);
    std::vector<float> back(1024), taps(512);
    // The cases take the first partition and a last one of each kind: early partition 1 starts at
    // tap 512, and tail partition 13, the last of 14, at tap 13 * 512 = 6656.
    const struct {
        bool early;
        ULONG response, partition;
    } cases[] = {{true, 0, 0}, {true, 9, 1}, {false, 0, 0}, {false, 1, 13}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.early << " " << k.response << " " << k.partition);
        const float* p = k.early ? c.GetEarlyPartition(k.response, k.partition)
                                 : c.GetTailPartition(k.response, k.partition);
        ASSERT_NE(p, nullptr);
        ippsFFTInv_PackToR_32f(p, back.data(), fft, work.data());
        if (k.early) {
            SurroundEarlyTaps(SurroundFindEarlyTable(3, 39), k.response, k.partition * 512, 512,
                              taps.data());
        } else {
            SurroundTailTaps(SurroundFindTailTable(3, 39), k.response, k.partition * 512, 512,
                             taps.data());
        }
        for (int i = 0; i < 512; ++i) {
            ASSERT_NEAR(back[i], taps[i], 1e-5) << i;
        }
        // The zero half gives a 512-sample block room to convolve without wrapping round: 512 +
        // 512 - 1 = 1023 results fit into 1024 points.
        for (int i = 512; i < 1024; ++i) {
            ASSERT_NEAR(back[i], 0.0f, 1e-5) << i;
        }
    }
    // Each of these three indices is one past the end: 2 early partitions, 2 tail responses and 14
    // tail partitions, all counted from 0.
    EXPECT_EQ(c.GetEarlyPartition(0, 2), nullptr);
    EXPECT_EQ(c.GetTailPartition(2, 0), nullptr);
    EXPECT_EQ(c.GetTailPartition(0, 14), nullptr);
}

TEST_F(VirtualSurroundTest, WidthLevelActsInProfileOneOnly) {
    CVirtualSurround vs;
    const CPartitionedConvolver& c = Convolver(vs);
    // Step 3 is level 20, which is stored, but the convolver stays at 0 while profile 0 is
    // selected.
    vs.SetWidth(3);
    EXPECT_EQ(vs.GetWidth(), 20);
    EXPECT_EQ(c.GetWidthLevel(), 0);
    EXPECT_EQ(c.GetWidthFilterLength(), 1u);

    // Selecting the profile is enough to bring in the stored level; no further SetWidth call is
    // needed.
    vs.SelectProfile(1);
    EXPECT_EQ(c.GetWidthLevel(), 20);
    EXPECT_EQ(c.GetWidthFilterLength(), 256u);
    vs.SetWidth(0);  // level 5: the side filter narrows the image
    EXPECT_EQ(c.GetWidthLevel(), 5);
    float a[256], b[256];
    ASSERT_TRUE(SurroundWidthTable(5, a, b));
    for (int i = 0; i < 256; ++i) {
        // With a as the direct and b as the cross filter of a symmetric stereo pair, the sum
        // channel sees a + b and the difference channel a - b.
        ASSERT_FLOAT_EQ(c.GetMidFilter()[i], a[i] + b[i]);
        ASSERT_FLOAT_EQ(c.GetSideFilter()[i], a[i] - b[i]);
    }
    // The kit's FIR runs the side filter as built: an impulse comes out as the filter.
    float impulse[256] = {1.0f};
    float out[256];
    std::vector<Ipp8u> buf(256 * sizeof(float));
    ASSERT_EQ(ippsFIRSR_32f(impulse, out, 256, c.GetSideFirSpec(), nullptr, nullptr, buf.data()),
              ippStsNoErr);
    for (int i = 0; i < 256; ++i) {
        ASSERT_FLOAT_EQ(out[i], c.GetSideFilter()[i]);
    }

    // 7 is no step number and is kept as a level. The convolver is expected to fall back to a
    // single unit tap for it.
    vs.SetWidth(7);
    EXPECT_EQ(vs.GetWidth(), 7);
    EXPECT_EQ(c.GetWidthLevel(), 7);
    EXPECT_EQ(c.GetWidthFilterLength(), 1u);
    EXPECT_EQ(c.GetMidFilter()[0], 1.0f);
    EXPECT_EQ(c.GetSideFilter()[0], 1.0f);

    vs.SelectProfile(0);
    EXPECT_EQ(c.GetWidthLevel(), 0);
    vs.SetTailEnable(0);
    EXPECT_EQ(vs.GetTailEnable(), 0);
    EXPECT_EQ(c.GetTailEnable(), 0u);
}

TEST_F(VirtualSurroundTest, SetFormatConfiguresTheEngineForTheDeviceRate) {
    // A direction of 1 goes with rates above 44100, -1 with rates below and 0 with 44100 itself.
    // The expected device block is 512 times the factor going up, so 4 * 512 = 2048 at 192000, and
    // 512 divided by it going down, so 256 at 22050.
    const struct {
        ULONG rate;
        USHORT channels;
        LONG direction;
        ULONG factor, deviceBlock;
        bool filters;
    } cases[] = {
        {48000, 2, 1, 1, 512, true},  {96000, 6, 1, 2, 1024, true}, {32000, 8, -1, 1, 512, true},
        {44100, 2, 0, 1, 512, false}, {22050, 1, -1, 2, 256, true}, {192000, 2, 1, 4, 2048, false},
    };
    // One object goes through all the rates, so each case also tests changing over from the
    // configuration before it.
    CVirtualSurround vs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const WAVEFORMATEX f = Format(c.rate, c.channels);
        ASSERT_EQ(vs.SetFormat(&f), 1);
        const CSurroundEngine& e = *vs.GetEngine();
        EXPECT_EQ(vs.GetChannelCount(), c.channels);
        EXPECT_EQ(e.GetDeviceRate(), c.rate);
        EXPECT_EQ(e.GetInputCount(), 8u);
        EXPECT_EQ(e.GetOutputCount(), c.channels);
        EXPECT_EQ(e.GetOutputBlock(), 256u);
        EXPECT_EQ(e.GetDirection(), c.direction);
        EXPECT_EQ(e.GetFactor(), c.factor);
        EXPECT_EQ(e.GetDeviceBlock(), c.deviceBlock);
        EXPECT_TRUE(e.HasBuffers());
        // Index 7 is the resampler of the last of the eight inputs, so the set-up has to have
        // reached all of them.
        EXPECT_EQ(e.GetResampler(7).HasFilters(), c.filters);
    }
    // The two designs: numerator first, then the denominator.
    const WAVEFORMATEX f48 = Format(48000, 2);
    vs.SetFormat(&f48);
    EXPECT_FLOAT_EQ(vs.GetEngine()->GetResampler(0).GetDesign()[0], 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(vs.GetEngine()->GetResampler(0).GetDesign()[6], 1.0f / 3.0f);
    const WAVEFORMATEX f96 = Format(96000, 2);
    vs.SetFormat(&f96);
    EXPECT_FLOAT_EQ(vs.GetEngine()->GetResampler(0).GetDesign()[5], -0.9658f);
}

TEST_F(VirtualSurroundTest, SetFormatRefusesRatesAndChannelCountsTheEngineCannotTake) {
    CVirtualSurround vs;
    const WAVEFORMATEX good = Format(48000, 2);
    // A working configuration comes first, so that the refusals have something to leave untouched.
    ASSERT_EQ(vs.SetFormat(&good), 1);
    for (const WAVEFORMATEX& bad : {Format(0, 2), Format(7999, 2), Format(768001, 2),
                                    Format(0xFFFFFFFFu, 2), Format(48000, 0), Format(48000, 9)}) {
        // Copied into plain variables because WAVEFORMATEX is a packed structure, and streaming a
        // member directly could bind a reference to it.
        const unsigned rate = bad.nSamplesPerSec, channels = bad.nChannels;
        SCOPED_TRACE(testing::Message() << rate << " " << channels);
        EXPECT_EQ(vs.SetFormat(&bad), -1);
        EXPECT_EQ(vs.GetEngine()->GetDeviceRate(), 48000u);
        EXPECT_EQ(vs.GetChannelCount(), 2);
        EXPECT_TRUE(vs.GetEngine()->HasBuffers());
    }
    EXPECT_EQ(vs.SetFormat(nullptr), -1);
}

TEST_F(VirtualSurroundTest, WithoutAnEngineValuesAreStoredAndSetFormatFails) {
    // The failure has to be armed before the object exists, since the constructor is where the
    // engine is allocated.
    sim::wdk::pool::FailTag(SURROUND_POOLTAG, 1);
    CVirtualSurround vs;
    EXPECT_EQ(vs.GetEngine(), nullptr);
    vs.SetType0(0);
    vs.SetPosition0(31);
    vs.SetVariant1(1);
    vs.SetWidth(4);
    vs.SelectProfile(1);
    vs.SetTailEnable(0);
    EXPECT_EQ(vs.GetType0(), 0);
    EXPECT_EQ(vs.GetPosition0(), 31);
    EXPECT_EQ(vs.GetVariant1(), 1);
    EXPECT_EQ(vs.GetWidth(), 30);
    EXPECT_EQ(vs.GetProfile(), 1);
    EXPECT_EQ(vs.GetTailEnable(), 0);
    const WAVEFORMATEX f = Format(48000, 2);
    EXPECT_EQ(vs.SetFormat(&f), -1);
    // Still the constructor's default, because the refused format stores no channel count.
    EXPECT_EQ(vs.GetChannelCount(), 8);
}

// A failure of any of the engine's own allocations leaves the object without an engine and
// nothing behind.
TEST_F(VirtualSurroundTest, AFailedEngineAllocationLeavesNoEngineAndNoBlocks) {
    uint64_t allocations;
    {
        // An undisturbed construction is counted first, which tells the loop below how many
        // allocations there are to fail.
        const uint64_t before = sim::wdk::pool::AllocationCount();
        CVirtualSurround probe;
        allocations = sim::wdk::pool::AllocationCount() - before;
    }
    for (uint64_t n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        sim::wdk::pool::FailNthAllocation(n);
        {
            // The inner scope destroys the object before the pool is checked, so a block still
            // alive afterwards was left behind by the failed construction or by the destructor.
            CVirtualSurround vs;
            EXPECT_EQ(vs.GetEngine(), nullptr);
        }
        sim::wdk::pool::ClearFailures();
        EXPECT_EQ(sim::wdk::pool::LiveCount(), 0u);
    }
}

}  // namespace
