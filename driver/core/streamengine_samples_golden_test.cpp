// streamengine_samples_golden_test.cpp - the sample path's output bytes, bit for bit, against
// hashes recorded from the first implementation of the path: varied PCM of every converted depth
// through two processors (a gain that drives samples into saturation and a mix across channels),
// in transfers of 10 ms and of odd sizes. A change to the conversions or the block handling that
// alters a single output bit fails here.
#include "streamengine.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "streamengine_test_support.h"

namespace {

using driver_test::BlockFunction;
using driver_test::CFakeProcessorNode;
using driver_test::CTestStreamEngine;
using driver_test::NewEngine;
using driver_test::NewNode;
using driver_test::PcmFormat;

uint64_t Fnv1a(const std::vector<uint8_t>& bytes, uint64_t hash) {
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001B3ull;
    }
    return hash;
}

// Music-like PCM: per channel a few partials under a slow envelope with sparse loud transients,
// plus seeded noise, at the full range of the depth; every byte of the frame is used.
std::vector<uint8_t> VariedPcm(size_t frames, int channels, int bits, uint32_t seed) {
    std::vector<uint8_t> out(frames * channels * (bits / 8));
    uint32_t s = seed * 2654435761u + 7;
    const double full = std::ldexp(1.0, bits - 1);
    size_t at = 0;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            s = s * 1664525u + 1013904223u;
            const double t = double(i) / 48000.0;
            double v = 0.45 * std::sin(2 * M_PI * (110.0 * (c + 1)) * t) +
                       0.2 * std::sin(2 * M_PI * (1375.0 + 97.0 * c) * t) *
                           (0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t));
            v += (double((s >> 8) & 0xFFFF) / 65536.0 - 0.5) * 0.3;
            if ((s >> 28) == 0xF && (i % 997) < 3) {
                v *= 2.5;  // transients beyond full scale saturate at the integer limits
            }
            double x = std::floor(v * full);
            x = x < -full ? -full : (x > full - 1 ? full - 1 : x);
            const uint64_t raw = static_cast<uint64_t>(static_cast<int64_t>(x));
            for (int b = 0; b < bits / 8; ++b) {
                out[at++] = static_cast<uint8_t>(raw >> (8 * b));
            }
        }
    }
    return out;
}

// Uniform random bytes: every sample value equally likely, the extremes included.
std::vector<uint8_t> RandomPcm(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes);
    uint32_t s = seed;
    for (uint8_t& b : out) {
        s = s * 1103515245u + 12345u;
        b = static_cast<uint8_t>(s >> 16);
    }
    return out;
}

BlockFunction GainAndMix() {
    return [](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
        auto** ch = static_cast<float**>(data);
        const ULONG n = f->Format.nChannels;
        for (ULONG c = 0; c < n; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                ch[c][i] *= 1.37f;
            }
        }
        for (ULONG i = 0; n > 1 && i < frames; ++i) {
            ch[0][i] = ch[0][i] * 0.75f + ch[n - 1][i] * 0.3333333f;
        }
        return STATUS_SUCCESS;
    };
}

struct GoldenCase {
    int channels;
    int bits;
    uint64_t hash;  // recorded from the first implementation
};

class StreamSamplesGoldenTest : public sim::wdk::KernelTest {};

TEST_F(StreamSamplesGoldenTest, VariedPcmThroughProcessorsGivesTheRecordedBytes) {
    const GoldenCase cases[] = {
        {2, 16, 0x935cad7a0b93f044ull}, {2, 24, 0x43a5229a1bd1242eull},
        {6, 24, 0xb92a907cda03ebc7ull}, {8, 32, 0x73dd1fd8a4432deeull},
        {8, 16, 0x16d965dff14a4d4full}, {1, 32, 0x3037478c1e7e8fa3ull},
    };
    // 10 ms transfers, then sizes that split into blocks of 512 and leave odd remainders.
    const size_t transfers[] = {480, 480, 480, 1000, 37, 512, 513, 480, 1, 2048};
    for (const GoldenCase& g : cases) {
        SCOPED_TRACE(testing::Message() << g.channels << " ch " << g.bits << " bits");
        CTestStreamEngine* engine = NewEngine(0);
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->AllocateWorkBuffers(), STATUS_SUCCESS);
        CFakeProcessorNode* node = NewNode<CFakeProcessorNode>(ULONG(20));
        node->m_block = GainAndMix();
        ASSERT_EQ(engine->AddNode(node), STATUS_SUCCESS);
        node->Release();
        engine->SetCurrentFormat(PcmFormat(WORD(g.channels), 48000, WORD(g.bits)));
        uint64_t hash = 0xCBF29CE484222325ull;
        uint32_t seed = 1;
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t frames : transfers) {
                const size_t bytes = frames * g.channels * (g.bits / 8);
                std::vector<uint8_t> buffer = pass == 0
                                                  ? VariedPcm(frames, g.channels, g.bits, seed)
                                                  : RandomPcm(bytes, seed);
                ++seed;
                KIRQL irql;
                KeRaiseIrql(DISPATCH_LEVEL, &irql);
                const NTSTATUS status = engine->ProcessBuffer(buffer.data(), ULONG(bytes));
                KeLowerIrql(irql);
                ASSERT_EQ(status, STATUS_SUCCESS);
                hash = Fnv1a(buffer, hash);
            }
        }
        EXPECT_EQ(hash, g.hash) << std::hex << "0x" << hash;
        engine->Release();
    }
}

}  // namespace
