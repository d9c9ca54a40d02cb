// usbstream_fold_benchmark.cpp - CPU time of the fold classes' work on one 10 ms render transfer
// at 48 kHz: the client's 8-channel PCM copied into the transfer buffer, then the stream's
// FoldTransfer (PCM to float blocks, the stream's peak limiter, float back to PCM, the fold to
// the first two channels of every frame, in place). The plain reference copies the same bytes
// and runs the same stages in plain loops over a limiter of its own set up as the stream's
// (checked equal to the stream's output, transfer by transfer, before timing); a memcpy of the
// same bytes stands beside.
#include <floatmodescope.h>
#include <paired_benchmark.h>
#include <plain_pcm.h>
#include <sim/wdk/world.h>

#include <cstring>
#include <vector>

#include "memory.h"
#include "usbstream_test_device.h"

namespace {

using namespace usbstream_test;

constexpr ULONG kBenchTag = MakePoolTag("BnFo");
constexpr ULONG kChannels = 8;
constexpr ULONG kFramesPerTransfer = 480;  // 10 ms at 48 kHz
constexpr size_t kTransfers = 16;          // the varied input's ring
constexpr size_t kBatch = 50;

// The class 1.0 render stream with its fold stage reachable: the format is set as Open sets it.
class CFoldBenchStream : public CUSBStream10Render {
  public:
    CFoldBenchStream() : CUSBStream10Render(nullptr, kStreamInterface, 7) {}
    bool Prepare(const WAVEFORMATEXTENSIBLE& format) {
        m_CurrentWaveFormat = format;
        if (m_pLimiter == nullptr || m_ppfChannelBuffers == nullptr) {
            return false;
        }
        m_pLimiter->SetFormat(&m_CurrentWaveFormat);
        return true;
    }
    void Fold(PUSB_TRANSFER_CONTEXT context, ULONG bytes) { FoldTransfer(context, bytes); }
};

// Interleaved PCM of 8 varied channels, one 10 ms transfer per entry.
std::vector<std::vector<uint8_t>> VariedTransfers(ULONG sampleBytes) {
    sv_bench::VariedAudio audio(kChannels, kFramesPerTransfer, kTransfers, 11);
    std::vector<std::vector<uint8_t>> transfers(kTransfers);
    for (size_t b = 0; b < kTransfers; ++b) {
        float** block = audio.Block(b);
        for (ULONG i = 0; i < kFramesPerTransfer; ++i) {
            for (ULONG c = 0; c < kChannels; ++c) {
                float v = block[c][i];
                v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
                const int32_t sample = int32_t(v * (sampleBytes == 2 ? 32767.0f : 8388607.0f));
                for (ULONG k = 0; k < sampleBytes; ++k) {
                    transfers[b].push_back(uint8_t(sample >> (8 * k)));
                }
            }
        }
    }
    return transfers;
}

// The same stages in plain loops: the plain PCM conversions (plain_pcm.h) around the limiter,
// then the fold.
class ReferenceFold {
  public:
    ReferenceFold(const WAVEFORMATEXTENSIBLE& format, ULONG sampleBytes)
        : m_format(format), m_sampleBytes(sampleBytes), m_channels(kChannels) {
        void* memory = AllocateZeroedPool(sizeof(CPeakLimiter), NonPagedPoolNx, kBenchTag);
        m_limiter = memory != nullptr ? new (memory) CPeakLimiter() : nullptr;
        if (m_limiter != nullptr && m_limiter->AllocateBuffers()) {
            m_limiter->SetMode(0);
            m_limiter->SetGain(1.0f);
            m_limiter->SetCeiling(1.0f);
            m_limiter->SetFormat(&m_format);
        }
        for (ULONG c = 0; c < kChannels; ++c) {
            m_channels[c].resize(STREAM_BLOCK_FRAMES);
            m_pointers[c] = m_channels[c].data();
        }
    }
    ~ReferenceFold() {
        if (m_limiter != nullptr) {
            m_limiter->FreeBuffers();
            m_limiter->~CPeakLimiter();
            ExFreePoolWithTag(m_limiter, kBenchTag);
        }
    }
    void Run(uint8_t* buffer, ULONG frames) {
        const ULONG frameBytes = kChannels * m_sampleBytes;
        {
            CFloatModeScope modes;
            for (ULONG done = 0; done < frames;) {
                const ULONG block = std::min<ULONG>(frames - done, STREAM_BLOCK_FRAMES);
                uint8_t* start = buffer + size_t(done) * frameBytes;
                for (ULONG i = 0; i < block; ++i) {
                    for (ULONG c = 0; c < kChannels; ++c) {
                        m_pointers[c][i] =
                            ToFloat(start + size_t(i) * frameBytes + c * m_sampleBytes);
                    }
                }
                m_limiter->Process(m_pointers, block);
                for (ULONG i = 0; i < block; ++i) {
                    for (ULONG c = 0; c < kChannels; ++c) {
                        FromFloat(m_pointers[c][i],
                                  start + size_t(i) * frameBytes + c * m_sampleBytes);
                    }
                }
                done += block;
            }
        }
        for (ULONG i = 0; i < frames; ++i) {
            std::memmove(buffer + size_t(i) * 2 * m_sampleBytes, buffer + size_t(i) * frameBytes,
                         2 * m_sampleBytes);
        }
    }
    bool Ready() const { return m_limiter != nullptr; }

  private:
    float ToFloat(const uint8_t* p) const {
        const int bits = int(8 * m_sampleBytes);
        return sv_bench::ToFloat(sv_bench::ReadSample(p, bits), bits);
    }
    void FromFloat(float x, uint8_t* p) const {
        sv_bench::WriteSample(p, int(8 * m_sampleBytes), x);
    }

    WAVEFORMATEXTENSIBLE m_format;
    ULONG m_sampleBytes;
    CPeakLimiter* m_limiter = nullptr;
    std::vector<std::vector<float>> m_channels;
    float* m_pointers[kChannels] = {};
};

void BM_FoldTransfer(benchmark::State& state, ULONG sampleBytes) {
    sim::wdk::ResetWorld();
    const WAVEFORMATEXTENSIBLE format = FormatOf({uint8_t(kChannels), uint8_t(sampleBytes), 48000});
    const std::vector<std::vector<uint8_t>> input = VariedTransfers(sampleBytes);
    const size_t transferBytes = input[0].size();
    const size_t foldedBytes = size_t(kFramesPerTransfer) * 2 * sampleBytes;
    auto* stream = new (NonPagedPoolNx, kBenchTag) CFoldBenchStream();
    static_cast<PSTREAMENGINE>(stream)->AddRef();
    ReferenceFold reference(format, sampleBytes);
    std::vector<uint8_t> productBuffer(transferBytes), referenceBuffer(transferBytes);
    USB_TRANSFER_CONTEXT context = {};
    context.Buffer = productBuffer.data();
    if (!NT_SUCCESS(stream->Init(0, nullptr, 0)) || !NT_SUCCESS(stream->AllocateWorkBuffers()) ||
        !stream->Prepare(format) || !reference.Ready()) {
        state.SkipWithError("the stream's fold stage is not there");
    } else {
        // Checked equal first: two rounds of the ring, the limiter's state carried along.
        bool same = true;
        for (size_t i = 0; same && i < 2 * kTransfers; ++i) {
            std::memcpy(productBuffer.data(), input[i % kTransfers].data(), transferBytes);
            std::memcpy(referenceBuffer.data(), input[i % kTransfers].data(), transferBytes);
            stream->Fold(&context, ULONG(transferBytes));
            reference.Run(referenceBuffer.data(), kFramesPerTransfer);
            same = sv_bench::SameBits(state, productBuffer.data(), referenceBuffer.data(),
                                      foldedBytes, "the fold differs from the reference");
        }
        if (same) {
            std::vector<uint8_t> copy(transferBytes);
            sv_bench::PairedRun run;
            run.audioSecondsPerCall = kFramesPerTransfer / 48000.0;
            run.batch = kBatch;
            run.refresh = [] {};
            run.product = [&](size_t call) {
                std::memcpy(productBuffer.data(), input[call % kTransfers].data(), transferBytes);
                stream->Fold(&context, ULONG(transferBytes));
                benchmark::DoNotOptimize(productBuffer.data());
            };
            run.reference = [&](size_t call) {
                std::memcpy(referenceBuffer.data(), input[call % kTransfers].data(), transferBytes);
                reference.Run(referenceBuffer.data(), kFramesPerTransfer);
                benchmark::DoNotOptimize(referenceBuffer.data());
            };
            run.memcpyOfSameBytes = [&](size_t call) {
                std::memcpy(copy.data(), input[call % kTransfers].data(), transferBytes);
                benchmark::DoNotOptimize(copy.data());
            };
            sv_bench::RunPaired(state, run);
            if (state.counters.count("realtime_x") != 0) {
                state.counters["us_per_transfer"] =
                    1e6 * run.audioSecondsPerCall / state.counters["realtime_x"].value;
            }
        }
    }
    static_cast<PSTREAMENGINE>(stream)->Release();
}

BENCHMARK_CAPTURE(BM_FoldTransfer, 48k_8ch_16bit, 2u)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FoldTransfer, 48k_8ch_24bit, 3u)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
