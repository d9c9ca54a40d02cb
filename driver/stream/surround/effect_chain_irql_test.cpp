// The chains' block processing, a switch change and the surround parameter changes run at
// DISPATCH_LEVEL: none of them may be paged code or allocate (the kernel layer bug-checks on
// either).
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/pool.h>

#include "effect_chain_test_support.h"
#include "surround_chain.h"
#include "virtualizer_chain.h"

namespace {

using chain_test::PcmFormat;
using chain_test::Planar;
using chain_test::Signal;

class AlwaysOn : public ISurroundEnableSource {
  public:
    VOID TakePendingEnable() override {}
    BOOLEAN GetProcessingEnable() override { return TRUE; }
};

class EffectChainAtDispatchTest : public sim::wdk::KernelTest {};

TEST_F(EffectChainAtDispatchTest, BlocksAndParameterChangesNeitherPageNorAllocate) {
    CVirtualizerChain virtualizer;
    ASSERT_EQ(virtualizer.Init('tseT'), STATUS_SUCCESS);
    CSurroundChain surround;
    ASSERT_EQ(surround.Init('tseT'), STATUS_SUCCESS);
    CVirtualSurround vs;
    AlwaysOn on;
    surround.Attach(&vs, &on);
    const WAVEFORMATEXTENSIBLE f = PcmFormat(8);
    Planar in = Signal(8, 1024, 1);
    // Taken after both Init calls and the sample buffers, so the comparison at the end counts just
    // what the calls at raised IRQL allocate.
    const uint64_t allocations = sim::wdk::pool::AllocationCount();

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    virtualizer.SetStreamFormat(&f);
    surround.SetStreamFormat(&f);
    virtualizer.ApplyMode(1);
    // ApplyMode and this call each leave a switch change pending, so the Process calls below also
    // run the switch-change handling at DISPATCH_LEVEL.
    surround.RaiseSwitchChange();
    {
        EFFECT_CHAIN_LOCK lock;
        // A change to a processing object needs the chain's lock. It has to be released before
        // Process, which takes the same non-recursive spin lock.
        virtualizer.AcquireLock(&lock);
        virtualizer.GetPanner()->SetSpeakerPosition(0, 45.0f, -60.0f);
        virtualizer.ReleaseLock(&lock);
    }
    // 1024 frames exceed the 512 of one channel buffer, so the block runs as two pieces.
    virtualizer.Process(&f, in.ptrs.data(), 1024);
    surround.Process(&f, in.ptrs.data(), 1024);
    vs.SetType0(0);
    vs.SetPosition0(31);
    vs.SetVariant0(1);
    vs.SetWidth(4);
    vs.SelectProfile(1);
    vs.SetTailEnable(0);
    virtualizer.ResetState();
    surround.ResetStream();
    KeLowerIrql(old);

    EXPECT_EQ(sim::wdk::pool::AllocationCount(), allocations);
    // Shows that the parameter changes took effect and were not merely skipped: 31 is the value
    // given to SetPosition0.
    EXPECT_EQ(vs.GetEngine()->GetConvolver().GetCode(), 31);
}

}  // namespace
