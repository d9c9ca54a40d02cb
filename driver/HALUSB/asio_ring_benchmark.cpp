// asio_ring_benchmark.cpp - the ASIO rings' copies as the stream callback runs them: 5 ms
// transfers of 8-channel 32-bit audio at 48 kHz (7680 bytes) out of and into a 40 ms ring, at
// varied positions that wrap and positions that do not. Beside it, in the same run: a plain byte
// loop of the same copy (checked equal before timing) and a memcpy of the same bytes.
// Counters (sv_bench::RunPaired): realtime_x, vs_reference, vs_memcpy.
#include <benchmark/benchmark.h>
#include <paired_benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "usbdevice_asio.h"

namespace {

constexpr ULONG kTransferBytes = 240 * 8 * 4;     // 5 ms, 8 channels, 32-bit
constexpr ULONG kRingBytes = 8 * kTransferBytes;  // 40 ms
constexpr double kTransferSeconds = 0.005;
constexpr size_t kPositions = 64;
constexpr size_t kBatch = 64;

// The plain copy: one byte at a time, the position taken modulo the ring for every byte.
void PlainCopyOut(const uint8_t* area, ULONG ring, ULONG* position, uint8_t* out, ULONG bytes) {
    for (ULONG i = 0; i < bytes; ++i) {
        out[i] = area[(*position + i) % ring];
    }
    *position = (*position + bytes) % ring;
}
void PlainCopyIn(uint8_t* area, ULONG ring, ULONG* position, const uint8_t* in, ULONG bytes) {
    for (ULONG i = 0; i < bytes; ++i) {
        area[(*position + i) % ring] = in[i];
    }
    *position = (*position + bytes) % ring;
}

// Start positions of each call: frame-aligned, spread over the ring; wrapping ones lie within a
// transfer of the end, the others leave room for the whole transfer.
std::vector<ULONG> Positions(bool wrap) {
    std::vector<ULONG> positions;
    uint32_t s = wrap ? 77u : 11u;
    for (size_t i = 0; i < kPositions; ++i) {
        s = s * 1664525u + 1013904223u;
        ULONG frames = (s >> 8) % (kTransferBytes / 32 - 1) + 1;
        positions.push_back(wrap ? kRingBytes - frames * 32
                                 : ((s >> 4) % (kRingBytes - kTransferBytes)) & ~31u);
    }
    return positions;
}

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> v(bytes);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

void BM_ReadAsioRing(benchmark::State& state) {
    const bool wrap = state.range(0) != 0;
    const std::vector<ULONG> positions = Positions(wrap);
    const std::vector<uint8_t> ring = Noise(kRingBytes, 5);
    std::vector<uint8_t> product(kTransferBytes), reference(kTransferBytes);
    for (ULONG start : positions) {
        ULONG a = start, b = start;
        AsioRingCopyOut(ring.data(), kRingBytes, &a, product.data(), kTransferBytes);
        PlainCopyOut(ring.data(), kRingBytes, &b, reference.data(), kTransferBytes);
        if (!sv_bench::SameBits(state, product.data(), reference.data(), kTransferBytes,
                                "the ring read differs from the plain copy") ||
            a != b) {
            return;
        }
    }
    sv_bench::PairedRun run;
    run.audioSecondsPerCall = kTransferSeconds;
    run.batch = kBatch;
    run.refresh = [] {};
    run.product = [&](size_t i) {
        ULONG p = positions[i % kPositions];
        AsioRingCopyOut(ring.data(), kRingBytes, &p, product.data(), kTransferBytes);
        benchmark::DoNotOptimize(product.data());
    };
    run.reference = [&](size_t i) {
        ULONG p = positions[i % kPositions];
        PlainCopyOut(ring.data(), kRingBytes, &p, reference.data(), kTransferBytes);
        benchmark::DoNotOptimize(reference.data());
    };
    run.memcpyOfSameBytes = [&](size_t i) {
        std::memcpy(product.data(), ring.data() + (i % 4) * kTransferBytes, kTransferBytes);
        benchmark::DoNotOptimize(product.data());
    };
    sv_bench::RunPaired(state, run);
}

void BM_WriteAsioRing(benchmark::State& state) {
    const bool wrap = state.range(0) != 0;
    const std::vector<ULONG> positions = Positions(wrap);
    const std::vector<uint8_t> transfer = Noise(kTransferBytes, 9);
    std::vector<uint8_t> product = Noise(kRingBytes, 3), reference = product;
    for (ULONG start : positions) {
        ULONG a = start, b = start;
        AsioRingCopyIn(product.data(), kRingBytes, &a, transfer.data(), kTransferBytes);
        PlainCopyIn(reference.data(), kRingBytes, &b, transfer.data(), kTransferBytes);
        if (!sv_bench::SameBits(state, product.data(), reference.data(), kRingBytes,
                                "the ring write differs from the plain copy") ||
            a != b) {
            return;
        }
    }
    sv_bench::PairedRun run;
    run.audioSecondsPerCall = kTransferSeconds;
    run.batch = kBatch;
    run.refresh = [] {};
    run.product = [&](size_t i) {
        ULONG p = positions[i % kPositions];
        AsioRingCopyIn(product.data(), kRingBytes, &p, transfer.data(), kTransferBytes);
        benchmark::DoNotOptimize(product.data());
    };
    run.reference = [&](size_t i) {
        ULONG p = positions[i % kPositions];
        PlainCopyIn(reference.data(), kRingBytes, &p, transfer.data(), kTransferBytes);
        benchmark::DoNotOptimize(reference.data());
    };
    run.memcpyOfSameBytes = [&](size_t i) {
        std::memcpy(product.data() + (i % 4) * kTransferBytes, transfer.data(), kTransferBytes);
        benchmark::DoNotOptimize(product.data());
    };
    sv_bench::RunPaired(state, run);
}

BENCHMARK(BM_ReadAsioRing)->Arg(0)->Arg(1)->ArgName("wrap")->UseManualTime();
BENCHMARK(BM_WriteAsioRing)->Arg(0)->Arg(1)->ArgName("wrap")->UseManualTime();

}  // namespace
BENCHMARK_MAIN();
