// The sample path and the calls an owner makes under its spin lock run at DISPATCH_LEVEL: none of
// them may be paged code or allocate (the kernel layer bug-checks on either).
#include <sim/wdk/kernel_test.h>

#include "effects_test_support.h"
#include "hrtf_virtualizer.h"
#include "peak_limiter.h"
#include "remix_channels.h"
#include "speaker_panner.h"

namespace {

using effects_test::FormatRecord;
using effects_test::Planar;

class EffectsAtDispatchTest : public sim::wdk::KernelTest {};

TEST_F(EffectsAtDispatchTest, ChainRunsAndIsReconfiguredAtDispatchLevel) {
    CPeakLimiter limiter;
    ASSERT_TRUE(limiter.AllocateBuffers());
    auto panner = effects_test::MakePlaced<CSpeakerPanner>();
    ASSERT_TRUE(panner->AllocateBuffers());
    auto hrtf = effects_test::MakePlaced<CHrtfVirtualizer>();
    ASSERT_TRUE(hrtf->Create());
    Planar p(8, 700);
    for (size_t c = 0; c < 8; ++c) {
        p.data[c][c] = 1.0f;
    }
    const auto format = FormatRecord(8);
    const uint64_t allocations = sim::wdk::pool::AllocationCount();

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    limiter.SetFormat(&format);
    limiter.SetGain(2.0f);
    limiter.SetCeiling(1.0f);
    panner->SetSpeakerPosition(0, 20.0f, -40.0f);
    hrtf->SetSampleRate(44100);
    hrtf->SetChannelDirection(6, -95.0f, 10.0f, 25.0f);
    RemixChannels(p.ptrs.data(), 8, 700);
    panner->Process(p.ptrs.data(), p.ptrs.data(), 700);
    hrtf->Process(p.ptrs.data(), nullptr, 700);
    limiter.Process(p.ptrs.data(), 700);
    limiter.Reset();
    KeLowerIrql(old);

    EXPECT_EQ(sim::wdk::pool::AllocationCount(), allocations);
}

}  // namespace
