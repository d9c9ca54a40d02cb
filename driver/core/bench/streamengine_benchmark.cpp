// streamengine_benchmark.cpp - the stream engine's sample path: one transfer's worth of PCM
// through the float conversion, one processor and back, at DISPATCH_LEVEL as the streams run it.
#include <benchmark/benchmark.h>

#include <sim/wdk/world.h>

#include <vector>

#include "memory.h"
#include "streamengine.h"

namespace {

// A processor that applies a gain to every channel block.
class CGainProcessor : public IStreamProcessor, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CGainProcessor(PUNKNOWN outer) : CUnknown(outer) {}
    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetStreamFormat(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS ResetStream() override { return STATUS_SUCCESS; }
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* format, PVOID data, ULONG frames) override {
        auto** channels = static_cast<float**>(data);
        for (ULONG c = 0; c < format->Format.nChannels; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                channels[c][i] *= 0.7f;
            }
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS ResetState() override { return STATUS_SUCCESS; }
};

NTSTATUS CGainProcessor::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IStreamProcessor)) {
        *out = static_cast<IStreamProcessor*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = NULL;
    return STATUS_INVALID_PARAMETER;
}

class CBenchEngine : public CStreamEngine {
  public:
    CBenchEngine(PUNKNOWN outer, ULONG number) : CStreamEngine(outer, number) {}
    void SetFormat(WORD channels, WORD bits) {
        m_CurrentWaveFormat = {};
        m_CurrentWaveFormat.Format.wFormatTag = WAVE_FORMAT_PCM;
        m_CurrentWaveFormat.Format.nChannels = channels;
        m_CurrentWaveFormat.Format.nSamplesPerSec = 48000;
        m_CurrentWaveFormat.Format.wBitsPerSample = bits;
        m_CurrentWaveFormat.Format.nBlockAlign = WORD(channels * bits / 8);
    }
};

// Arguments: channels, bits per sample; 10 ms of 48 kHz audio per buffer.
void ProcessTransfer(benchmark::State& state) {
    sim::wdk::ResetWorld();
    WORD channels = WORD(state.range(0));
    WORD bits = WORD(state.range(1));
    auto* engine =
        NewPoolObject<CBenchEngine>(NonPagedPoolNx, POOL_TAG_STREAM, PUNKNOWN(NULL), ULONG(1));
    engine->AddRef();
    auto* gain = NewPoolObject<CGainProcessor>(NonPagedPoolNx, POOL_TAG_STREAM, PUNKNOWN(NULL));
    gain->AddRef();
    if (!NT_SUCCESS(engine->Init(0, 0)) || !NT_SUCCESS(engine->AllocateWorkBuffers()) ||
        !NT_SUCCESS(engine->AddProcessor(gain))) {
        state.SkipWithError("set-up failed");
    }
    engine->SetFormat(channels, bits);
    std::vector<UCHAR> buffer(480 * channels * (bits / 8), 0x35);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine->ProcessBuffer(buffer.data(), ULONG(buffer.size())));
    }
    KeLowerIrql(irql);
    state.SetItemsProcessed(state.iterations() * 480);
    gain->Release();
    engine->Release();
}
BENCHMARK(ProcessTransfer)->Args({2, 16})->Args({2, 24})->Args({8, 32});

}  // namespace

BENCHMARK_MAIN();
