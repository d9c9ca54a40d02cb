// effectnodes_benchmark.cpp - CPU per second of 7.1 audio at 48 kHz (480-frame blocks) through
// each effect node's Process: the speaker-virtualizer node and a surround node, each with its
// effect path off and on, beside the node's chain alone on the same varied input in the same
// run. The chain alone computes exactly what the node computes (checked bit for bit before
// timing); the chain itself is benchmarked against plain loops in driver/stream/surround.
// Counters (sv_bench::RunPaired): realtime_x, vs_reference (chain alone over node) and
// cpu_ms_per_audio_s (milliseconds of CPU per second of audio).
#include <benchmark/benchmark.h>
#include <paired_benchmark.h>

#include "effect_chain_test_support.h"
#include "memory.h"
#include "surroundcontrols.h"
#include "virtualizercontrol.h"

namespace {

constexpr size_t kFrames = 480;
constexpr size_t kChannels = 8;
constexpr size_t kBlocks = 16;
constexpr size_t kBatch = 8;
constexpr ULONG kTag = MakePoolTag("Bnch");

// A feature unit that takes every enable: the surround node's device side.
class CBenchUnit : public IFeatureUnitBool, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CBenchUnit(PUNKNOWN outer) : CUnknown(outer) {}
    NTSTATUS GetBoolCur(ULONG, ULONG, PBYTE value) override {
        *value = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetBoolCur(ULONG, ULONG, ULONG64) override { return STATUS_SUCCESS; }
    NTSTATUS GetBoolChannelCount(ULONG, PULONG count) override {
        *count = 1;
        return STATUS_SUCCESS;
    }
    NTSTATUS BuildControls(PUNKNOWN) override { return STATUS_SUCCESS; }
};
NTSTATUS CBenchUnit::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IFeatureUnitBool)) {
        *out = static_cast<IFeatureUnitBool*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = NULL;
    return STATUS_INVALID_PARAMETER;
}

// The enable as the standalone chain sees it.
class FixedEnable : public ISurroundEnableSource {
  public:
    explicit FixedEnable(BOOLEAN on) : m_bOn(on) {}
    VOID TakePendingEnable() override {}
    BOOLEAN GetProcessingEnable() override { return m_bOn; }

  private:
    BOOLEAN m_bOn;
};

void AddCpuCounter(benchmark::State& state) {
    auto x = state.counters.find("realtime_x");
    if (x != state.counters.end() && x->second.value > 0) {
        state.counters["cpu_ms_per_audio_s"] = 1000.0 / x->second.value;
    }
}

// Settles both (the switch's fade, the panner's crossfade) on one block, then checks and times.
template <class Product, class Reference>
void SettleCheckAndRun(benchmark::State& state, Product product, Reference reference) {
    effects_test::Planar settle(kChannels, kFrames);
    product(settle.ptrs.data());
    effects_test::Planar settleReference(kChannels, kFrames);
    reference(settleReference.ptrs.data());
    sv_bench::CheckThenRunPlanar(state, kChannels, kFrames, kBlocks, kBatch, 5, product, reference);
    AddCpuCounter(state);
}

void BM_VirtualizerNode71(benchmark::State& state) {
    const LONG mode = LONG(state.range(0));
    auto* node =
        NewPoolObject<C7V3PVirtualizerControl>(NonPagedPoolNx, kTag, PUNKNOWN(NULL), ULONG(1));
    auto* unit = NewPoolObject<CBenchUnit>(NonPagedPoolNx, kTag, PUNKNOWN(NULL));
    if (node == NULL || unit == NULL) {
        state.SkipWithError("no memory");
        return;
    }
    static_cast<PTOPOLOGYNODE>(node)->AddRef();
    unit->AddRef();
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(kChannels);
    (void)node->Init(static_cast<IFeatureUnitBool*>(unit), NULL);
    (void)node->SetParams(0, 1, &mode);
    (void)node->SetStreamFormat(&f);

    CVirtualizerChain chain;
    chain.Init(kTag);
    chain.SetStreamFormat(&f);
    const float azimuths[8] = {-30, 30, -150, 150, 0, -100, 100, 15};
    for (ULONG ch = 0; ch < 8; ++ch) {
        chain.GetPanner()->SetSpeakerPosition(ch, 30.0f, azimuths[ch]);
    }
    chain.ApplyMode(mode);
    SettleCheckAndRun(
        state, [&](float** ch) { node->Process(&f, ch, kFrames); },
        [&](float** ch) { chain.Process(&f, ch, kFrames); });
    static_cast<PTOPOLOGYNODE>(node)->Release();
    unit->Release();
}
BENCHMARK(BM_VirtualizerNode71)->ArgName("mode")->Arg(0)->Arg(1)->UseManualTime();

void BM_SurroundNode71(benchmark::State& state) {
    const BYTE enable = BYTE(state.range(0));
    auto* node =
        NewPoolObject<C16K9SurroundControl>(NonPagedPoolNx, kTag, PUNKNOWN(NULL), ULONG(1));
    auto* unit = NewPoolObject<CBenchUnit>(NonPagedPoolNx, kTag, PUNKNOWN(NULL));
    if (node == NULL || unit == NULL) {
        state.SkipWithError("no memory");
        return;
    }
    static_cast<PTOPOLOGYNODE>(node)->AddRef();
    unit->AddRef();
    const WAVEFORMATEXTENSIBLE f = chain_test::PcmFormat(kChannels);
    (void)node->Init(static_cast<IFeatureUnitBool*>(unit), 0x8C, NULL);
    (void)node->SetStreamFormat(&f);
    (void)node->SetEnable(enable);

    CVirtualSurround surround;
    FixedEnable fixed(enable != 0);
    CSurroundChain chain;
    chain.Init(kTag);
    chain.Attach(&surround, &fixed);
    chain.SetStreamFormat(&f);
    chain.RaiseSwitchChange();
    SettleCheckAndRun(
        state, [&](float** ch) { node->Process(&f, ch, kFrames); },
        [&](float** ch) { chain.Process(&f, ch, kFrames); });
    static_cast<PTOPOLOGYNODE>(node)->Release();
    unit->Release();
}
BENCHMARK(BM_SurroundNode71)->ArgName("enable")->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
