// streamengine_benchmark.cpp - the stream engine's sample path: 10 ms transfers of varied PCM
// (seeded random bytes and music-like samples) through the float conversion, one processor and
// back, at DISPATCH_LEVEL as the streams run it. Beside it, in the same run: a plain fused loop of
// the same arithmetic (convert and split the channels in one loop, the same processor, join and
// convert back in one loop), checked bit for bit before timing, and a memcpy of the same bytes.
// Counters (sv_bench::RunPaired): realtime_x, vs_reference, vs_memcpy.
#include <benchmark/benchmark.h>
#include <paired_benchmark.h>
#include <plain_pcm.h>
#include <sim/wdk/world.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "memory.h"
#include "streamengine.h"

namespace {

// Times the stream engine's processing of 10 ms PCM transfers against a plain loop with the same
// arithmetic and against a memcpy. ProcessTransfer builds an engine with one gain processor, runs
// engine and plain loop once over equal copies of the input, and starts timing only if both
// outputs match bit for bit. Both work in place, so the input is kept in an untouched copy from
// which the work buffer is restored.
constexpr ULONG kFrames = 480;  // 10 ms at 48 kHz
constexpr size_t kTransfers = 16;
// Calls pick their transfer modulo kTransfers, so 32 consecutive calls visit each of the 16
// transfers twice.
constexpr size_t kBatch = 32;
// Anything above 0.8 of full scale leaves the range: 0.9 becomes 1.125.
constexpr float kGain = 1.25f;  // loud samples saturate on the way back

// Shared by the engine's processor and the plain loop, so a difference in output can only come
// from conversion or channel handling.
void ApplyGain(float* const* channels, ULONG count, ULONG frames) {
    for (ULONG c = 0; c < count; ++c) {
        for (ULONG i = 0; i < frames; ++i) {
            channels[c][i] *= kGain;
        }
    }
}

// A processor that applies the gain to every channel block.
class CGainProcessor : public IStreamProcessor, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CGainProcessor(PUNKNOWN outer) : CUnknown(outer) {}
    NTSTATUS Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetStreamFormat(const WAVEFORMATEXTENSIBLE*) override { return STATUS_SUCCESS; }
    NTSTATUS ResetStream() override { return STATUS_SUCCESS; }
    // The data pointer is a table of channel pointers, each leading to a block of floats, not
    // interleaved samples.
    NTSTATUS Process(const WAVEFORMATEXTENSIBLE* format, PVOID data, ULONG frames) override {
        ApplyGain(static_cast<float**>(data), format->Format.nChannels, frames);
        return STATUS_SUCCESS;
    }
    NTSTATUS ResetState() override { return STATUS_SUCCESS; }
};

// Both ids get the IStreamProcessor pointer with a reference for the caller; any other id sets the
// output to NULL and adds none.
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
    // Writes the engine's current format directly, without format negotiation. Block align is the
    // size of one frame in bytes: 2 channels of 24 bits give 2 * 24 / 8 = 6.
    void SetFormat(WORD channels, WORD bits) {
        m_CurrentWaveFormat = {};
        m_CurrentWaveFormat.Format.wFormatTag = WAVE_FORMAT_PCM;
        m_CurrentWaveFormat.Format.nChannels = channels;
        m_CurrentWaveFormat.Format.nSamplesPerSec = 48000;
        m_CurrentWaveFormat.Format.wBitsPerSample = bits;
        m_CurrentWaveFormat.Format.nBlockAlign = WORD(channels * bits / 8);
    }
};

// ---- The plain fused loop -----------------------------------------------------------------------

using sv_bench::ReadSample;
using sv_bench::ToFloat;
using sv_bench::WriteSample;

// The tables hold at most 8 channels of 512 floats. The pointers refer to this object's own
// storage, so a copied object would still work on the original's blocks.
struct PlainFusedLoop {
    PlainFusedLoop(int channels, int bits)
        : channels(channels), bits(bits), storage(8, std::vector<float>(512)) {
        for (int c = 0; c < 8; ++c) {
            pointers[c] = storage[c].data();
        }
    }
    // Works in place, in blocks of at most 512 frames. A stereo 24-bit transfer has 2880 bytes, or
    // 480 frames of 6 bytes, and fits in one block; bytes beyond the last whole frame stay
    // untouched.
    void Process(uint8_t* buffer, size_t bytes) {
        const size_t bytesPerSample = size_t(bits / 8);
        const size_t frameBytes = bytesPerSample * channels;
        const size_t frames = bytes / frameBytes;
        for (size_t done = 0; done < frames; done += 512) {
            const size_t n = frames - done < 512 ? frames - done : 512;
            uint8_t* block = buffer + done * frameBytes;
            for (size_t i = 0; i < n; ++i) {
                for (int c = 0; c < channels; ++c) {
                    // Interleaved position: in stereo 24-bit data, frame 1 of channel 1 starts at
                    // byte (1 * 2 + 1) * 3 = 9.
                    pointers[c][i] = ToFloat(
                        ReadSample(block + (i * channels + c) * bytesPerSample, bits), bits);
                }
            }
            ApplyGain(pointers, ULONG(channels), ULONG(n));
            for (size_t i = 0; i < n; ++i) {
                for (int c = 0; c < channels; ++c) {
                    WriteSample(block + (i * channels + c) * bytesPerSample, bits, pointers[c][i]);
                }
            }
        }
    }
    int channels;
    int bits;
    std::vector<std::vector<float>> storage;
    float* pointers[8];
};

// ---- Input
// ----------------------------------------------------------------------------------------

// kTransfers transfers: even ones seeded random bytes, odd ones music-like samples; or one
// constant byte everywhere (to show that the cost does not depend on the data).
std::vector<uint8_t> MakeInput(int channels, int bits, bool varied, size_t transferBytes) {
    std::vector<uint8_t> bytes(transferBytes * kTransfers, 0x35);
    if (!varied) {
        return bytes;
    }
    sv_bench::VariedAudio music(size_t(channels), kFrames, kTransfers, 5);
    uint32_t s = 12345;
    // Full scale is 2 to the power bits - 1, so 32768 for 16-bit samples.
    const double full = std::ldexp(1.0, bits - 1);
    for (size_t t = 0; t < kTransfers; ++t) {
        uint8_t* out = &bytes[t * transferBytes];
        for (size_t i = 0; i < kFrames; ++i) {
            for (int c = 0; c < channels; ++c) {
                uint64_t raw;
                if (t % 2 == 0) {
                    // A fixed start value and unsigned wrap-around give the same bytes on every
                    // run, which keeps results comparable.
                    s = s * 1664525u + 1013904223u;
                    // The shifts bind before the xor; the result has enough varied bits to fill a
                    // 32-bit sample.
                    raw = uint64_t{s} << 16 ^ (s >> 5);
                } else {
                    double x = std::floor(double(music.Pristine(t, size_t(c))[i]) * full);
                    // Clamps to the signed range, for 16 bits -32768 to 32767, since a value of
                    // +1.0 would otherwise wrap to the most negative sample.
                    x = x < -full ? -full : (x > full - 1 ? full - 1 : x);
                    raw = static_cast<uint64_t>(static_cast<int64_t>(x));
                }
                // Stores the low byte first; a 24-bit -2 becomes FE FF FF.
                for (int b = 0; b < bits / 8; ++b) {
                    *out++ = static_cast<uint8_t>(raw >> (8 * b));
                }
            }
        }
    }
    return bytes;
}

// Arguments: channels, bits per sample, varied (1) or constant (0) data.
void ProcessTransfer(benchmark::State& state) {
    sim::wdk::ResetWorld();
    const WORD channels = WORD(state.range(0));
    const WORD bits = WORD(state.range(1));
    const bool varied = state.range(2) != 0;
    auto* engine =
        NewPoolObject<CBenchEngine>(NonPagedPoolNx, POOL_TAG_STREAM, PUNKNOWN(NULL), ULONG(1));
    engine->AddRef();
    auto* gain = NewPoolObject<CGainProcessor>(NonPagedPoolNx, POOL_TAG_STREAM, PUNKNOWN(NULL));
    gain->AddRef();
    // All set-up that allocates is done here, before the IRQL goes up.
    if (!NT_SUCCESS(engine->Init(0, 0)) || !NT_SUCCESS(engine->AllocateWorkBuffers()) ||
        !NT_SUCCESS(engine->AddProcessor(gain))) {
        state.SkipWithError("set-up failed");
    }
    engine->SetFormat(channels, bits);
    const size_t transferBytes = size_t(kFrames) * channels * (bits / 8);
    const std::vector<uint8_t> pristine = MakeInput(channels, bits, varied, transferBytes);
    std::vector<uint8_t> work = pristine;
    std::vector<uint8_t> referenceWork = pristine;
    std::vector<uint8_t> copy(transferBytes);
    PlainFusedLoop reference(channels, bits);

    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    // One pass over every transfer on separate buffers, so neither side sees the other's output.
    for (size_t t = 0; t < kTransfers; ++t) {
        engine->ProcessBuffer(&work[t * transferBytes], ULONG(transferBytes));
        reference.Process(&referenceWork[t * transferBytes], transferBytes);
    }
    if (sv_bench::SameBits(state, work.data(), referenceWork.data(), work.size(),
                           "engine and plain fused loop differ")) {
        sv_bench::PairedRun run;
        // 480 / 48000 = 0.01 seconds of audio per call.
        run.audioSecondsPerCall = double(kFrames) / 48000.0;
        run.batch = kBatch;
        // Without this, repeated passes would multiply the gain, 1.25 then 1.5625 and so on, until
        // most samples saturate.
        run.refresh = [&] { std::memcpy(work.data(), pristine.data(), work.size()); };
        run.product = [&](size_t call) {
            benchmark::DoNotOptimize(engine->ProcessBuffer(
                &work[(call % kTransfers) * transferBytes], ULONG(transferBytes)));
        };
        // Uses the same work buffer as the engine, so both sides touch the same memory.
        run.reference = [&](size_t call) {
            reference.Process(&work[(call % kTransfers) * transferBytes], transferBytes);
        };
        run.memcpyOfSameBytes = [&](size_t call) {
            std::memcpy(copy.data(), &work[(call % kTransfers) * transferBytes], transferBytes);
            // Keeps the compiler from dropping a copy whose result nobody reads.
            benchmark::DoNotOptimize(copy.data());
        };
        sv_bench::RunPaired(state, run);
    }
    // Back to the old level before the objects are released and destroyed.
    KeLowerIrql(irql);
    gain->Release();
    engine->Release();
}
// The last set repeats stereo 24-bit with constant data, to be read against the varied one. With
// manual time, the reported time is what the measuring code sets, not the length of the whole
// loop.
BENCHMARK(ProcessTransfer)
    ->ArgNames({"ch", "bits", "varied"})
    ->Args({2, 16, 1})
    ->Args({2, 24, 1})
    ->Args({8, 32, 1})
    ->Args({2, 24, 0})
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
