// paired_benchmark.h - the harness of the audio-path benchmarks: varied input, a product and its
// plain reference timed alternately in one run, and the counters realtime_x, vs_reference and
// vs_memcpy (see README.md).
//
// Thread-safety: each benchmark owns its objects; nothing here is shared between threads.
#ifndef TOOLS_BENCH_PAIRED_BENCHMARK_H_
#define TOOLS_BENCH_PAIRED_BENCHMARK_H_

#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace sv_bench {

// CPU seconds used by this thread.
inline double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A ring of `blocks` planar float blocks of `channels` x `frames`, with a pristine copy.
// Even blocks are seeded noise with bursts above full scale; odd blocks are music-like.
class VariedAudio {
  public:
    VariedAudio(size_t channels, size_t frames, size_t blocks, uint32_t seed)
        : m_channels(channels), m_frames(frames), m_blocks(blocks) {
        m_pristine.resize(channels * frames * blocks);
        uint32_t s = seed * 2654435761u + 1;
        for (size_t b = 0; b < blocks; ++b) {
            for (size_t c = 0; c < channels; ++c) {
                float* x = &m_pristine[(b * channels + c) * frames];
                for (size_t i = 0; i < frames; ++i) {
                    s = s * 1664525u + 1013904223u;
                    const double noise = double((s >> 8) & 0xFFFF) / 65536.0 - 0.5;
                    const double t = double(b * frames + i) / 48000.0;
                    double v;
                    if (b % 2 == 0) {
                        v = 0.6 * noise * (i % 200 < 20 ? 4.0 : 1.0);
                    } else {
                        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * (1.3 + 0.2 * c) * t);
                        v = env * (0.35 * std::sin(2 * M_PI * (196.0 + 61.0 * c) * t) +
                                   0.2 * std::sin(2 * M_PI * (1244.0 + 113.0 * c) * t)) +
                            0.01 * noise;
                        if (i % 160 < 4) {
                            v *= 2.2;  // a transient
                        }
                        if (c == b % channels && i > frames / 2) {
                            v = 0.0;  // a silent stretch
                        }
                    }
                    x[i] = static_cast<float>(v);
                }
            }
        }
        m_work = m_pristine;
        m_pointers.resize(blocks * channels);
        for (size_t b = 0; b < blocks; ++b) {
            for (size_t c = 0; c < channels; ++c) {
                m_pointers[b * channels + c] = &m_work[(b * channels + c) * frames];
            }
        }
    }
    size_t Blocks() const { return m_blocks; }
    size_t Frames() const { return m_frames; }
    size_t Channels() const { return m_channels; }
    // The channel pointers of block b (of the working copy).
    float** Block(size_t b) { return &m_pointers[(b % m_blocks) * m_channels]; }
    const float* Pristine(size_t b, size_t c) const {
        return &m_pristine[((b % m_blocks) * m_channels + c) * m_frames];
    }
    // Restores the working copy.
    void Refresh() { std::memcpy(m_work.data(), m_pristine.data(), m_work.size() * sizeof(float)); }
    const std::vector<float>& Work() const { return m_work; }

  private:
    size_t m_channels, m_frames, m_blocks;
    std::vector<float> m_pristine, m_work;
    std::vector<float*> m_pointers;
};

// TRUE when both byte ranges are identical; otherwise skips the benchmark with the reason.
inline bool SameBits(benchmark::State& state, const void* product, const void* reference,
                     size_t bytes, const char* what) {
    if (std::memcmp(product, reference, bytes) == 0) {
        return true;
    }
    state.SkipWithError(what);
    return false;
}

// One timed side of a paired run: a batch of calls, given the index of the call.
using BatchCall = std::function<void(size_t)>;

struct PairedRun {
    double audioSecondsPerCall;     // seconds of audio that one call processes
    size_t batch;                   // calls per side and iteration
    std::function<void()> refresh;  // untimed, before each side's batch
    BatchCall product;
    BatchCall reference;
    BatchCall memcpyOfSameBytes;  // optional
};

// Times product, reference (and memcpy) alternately in every iteration; the product's CPU time
// is the iteration time.
inline void RunPaired(benchmark::State& state, const PairedRun& run) {
    double productSeconds = 0, referenceSeconds = 0, memcpySeconds = 0;
    size_t call = 0;
    for (auto _ : state) {
        run.refresh();
        double t0 = ThreadCpuSeconds();
        for (size_t i = 0; i < run.batch; ++i) {
            run.product(call + i);
        }
        benchmark::ClobberMemory();
        double t1 = ThreadCpuSeconds();
        productSeconds += t1 - t0;
        state.SetIterationTime(t1 - t0);

        run.refresh();
        t0 = ThreadCpuSeconds();
        for (size_t i = 0; i < run.batch; ++i) {
            run.reference(call + i);
        }
        benchmark::ClobberMemory();
        referenceSeconds += ThreadCpuSeconds() - t0;

        if (run.memcpyOfSameBytes) {
            t0 = ThreadCpuSeconds();
            for (size_t i = 0; i < run.batch; ++i) {
                run.memcpyOfSameBytes(call + i);
            }
            benchmark::ClobberMemory();
            memcpySeconds += ThreadCpuSeconds() - t0;
        }
        call += run.batch;
    }
    if (productSeconds <= 0) {
        return;
    }
    const double audio = run.audioSecondsPerCall * double(call);
    state.counters["realtime_x"] = audio / productSeconds;
    state.counters["vs_reference"] = referenceSeconds / productSeconds;
    if (run.memcpyOfSameBytes && memcpySeconds > 0) {
        state.counters["vs_memcpy"] = productSeconds / memcpySeconds;
    }
}

// Runs every block of two equal varied inputs (channels x frames, `blocks` of them, twice)
// through product and reference (each a callable taking the block's float** channels), checks
// that they agree bit for bit, then times both alternately on the product's input.
template <class Product, class Reference>
void CheckThenRunPlanar(benchmark::State& state, size_t channels, size_t frames, size_t blocks,
                        size_t batch, uint32_t seed, Product product, Reference reference) {
    VariedAudio productIn(channels, frames, blocks, seed);
    VariedAudio referenceIn(channels, frames, blocks, seed);
    for (size_t b = 0; b < 2 * blocks; ++b) {
        if (b == blocks) {
            productIn.Refresh();
            referenceIn.Refresh();
        }
        product(productIn.Block(b));
        reference(referenceIn.Block(b));
    }
    if (!SameBits(state, productIn.Work().data(), referenceIn.Work().data(),
                  productIn.Work().size() * sizeof(float), "product and reference differ")) {
        return;
    }
    PairedRun run;
    run.audioSecondsPerCall = double(frames) / 48000.0;
    run.batch = batch;
    run.refresh = [&] { productIn.Refresh(); };
    run.product = [&](size_t call) { product(productIn.Block(call)); };
    run.reference = [&](size_t call) { reference(productIn.Block(call)); };
    RunPaired(state, run);
}

}  // namespace sv_bench

#endif  // TOOLS_BENCH_PAIRED_BENCHMARK_H_
