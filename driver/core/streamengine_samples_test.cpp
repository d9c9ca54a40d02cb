// streamengine_samples_test.cpp - CStreamEngine's sample path (PCM to float blocks, processors,
// float back to PCM, floating-point modes) and its client lists.
#include "streamengine.h"

#include <gmock/gmock.h>
#include <sim/wdk/debug.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "streamengine_test_support.h"

namespace {

using driver_test::BlockFunction;
using driver_test::CFakeClientObject;
using driver_test::CFakeProcessorNode;
using driver_test::CTestStreamEngine;
using driver_test::NewEngine;
using driver_test::NewNode;
using driver_test::PcmFormat;

using Bytes = std::vector<uint8_t>;

// Reference conversions, written apart from the kit: exact long double arithmetic.
long double ToFloatReference(int64_t sample, int bits) {
    // Dividing by a power of two is exact here, so the one rounding is the caller's cast to float.
    // At 16 bits -32768 gives -1.0 and 16384 gives 0.5.
    return static_cast<long double>(sample) / std::ldexp(1.0L, bits - 1);
}
// Expected integer for a float that a processor leaves behind: scale, round by depth, clamp, then
// convert. NaN must not be passed in: it fails both clamp comparisons and would reach the integer
// cast, so the caller replaces it with 0 first.
int64_t ToPcmReference(float value, int bits) {
    long double scaled = static_cast<long double>(value) * std::ldexp(1.0L, bits - 1);
    // 16 and 32 bits truncate toward zero; 24 bits round to nearest, halfway cases to even.
    long double rounded = bits == 24 ? std::nearbyintl(scaled) : std::truncl(scaled);
    // The range is lopsided: 1.0f at 16 bits scales to 32768 and is clamped to 32767, while -1.0f
    // gives exactly -32768.
    long double lo = -std::ldexp(1.0L, bits - 1);
    long double hi = std::ldexp(1.0L, bits - 1) - 1;
    // The clamp has to come before the cast, because an infinity or 1e30 scaled up does not fit
    // int64_t and the conversion would be undefined.
    return static_cast<int64_t>(rounded < lo ? lo : rounded > hi ? hi : rounded);
}

// Stores the low bits / 8 bytes, lowest byte first. The shift works on the unsigned value, so
// negative samples keep their two's complement bytes: -2 at 24 bits is stored as FE FF FF.
void PutSample(uint8_t* p, int bits, int64_t value) {
    for (int b = 0; b < bits / 8; ++b) {
        p[b] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
    }
}
// Inverse of PutSample: gathers the bytes into an unsigned value, then extends the sign from the
// top bit of the depth.
int64_t GetSample(const uint8_t* p, int bits) {
    uint64_t raw = 0;
    for (int b = 0; b < bits / 8; ++b) {
        raw |= uint64_t{p[b]} << (8 * b);
    }
    // Moves the sample's sign bit up to bit 63; the signed shift back then copies it down. For 24
    // bits the shift is 40, and the bytes FE FF FF (0xFFFFFE) come out as -2.
    int shift = 64 - bits;
    return static_cast<int64_t>(raw << shift) >> shift;
}

// Gives each test an engine that already has its work buffers, and releases whatever m_engine
// points to at the end. A test that swaps the engine must therefore leave a live one in m_engine.
class StreamSamplesTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_engine = NewEngine(0);
        ASSERT_NE(m_engine, nullptr);
        ASSERT_EQ(m_engine->AllocateWorkBuffers(), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The engine goes before the base class tears down the simulated kernel it was created in,
        // the reverse of SetUp.
        SAFE_RELEASE(m_engine);
        KernelTest::TearDown();
    }
    // A processor node (id from 20 on) that runs the function; the engine keeps it.
    CFakeProcessorNode* AddProcessor(BlockFunction block = nullptr) {
        // Ids go on counting when a test replaces m_engine, since m_processors is not reset; no
        // two nodes made here share an id within a test.
        CFakeProcessorNode* node = NewNode<CFakeProcessorNode>(ULONG(20 + m_processors++));
        node->m_block = std::move(block);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the node.
        EXPECT_EQ(m_engine->AddNode(node), STATUS_SUCCESS);
        // Drops the creator's reference. The returned pointer is borrowed from then on and is good
        // only while the engine holds the node.
        node->Release();
        return node;
    }
    // ProcessBuffer at DISPATCH_LEVEL, as the stream classes call it.
    NTSTATUS Process(Bytes& buffer, CTestStreamEngine* engine = nullptr) {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        // The status is kept in a local so that the IRQL is lowered again before a test's
        // assertions look at it. The samples are changed in place in the caller's buffer; with no
        // engine given, m_engine is used.
        NTSTATUS status =
            (engine ? engine : m_engine)->ProcessBuffer(buffer.data(), ULONG(buffer.size()));
        KeLowerIrql(irql);
        return status;
    }
    static Bytes RandomBytes(size_t size, unsigned seed) {
        // A fixed seed makes the bytes the same on each run, so a mismatch can be reproduced.
        std::mt19937 random(seed);
        Bytes bytes(size);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random());
        }
        return bytes;
    }

    CTestStreamEngine* m_engine = nullptr;
    ULONG m_processors = 0;
};

// Multiplies every channel block by a gain.
BlockFunction Gain(float gain) {
    // The gain is captured by value, so the function can outlive this call. On converted PCM, data
    // is an array of channel pointers, not samples. Results beyond full scale are left as they
    // are; the conversion back to integers saturates them.
    return [gain](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
        auto** channels = static_cast<float**>(data);
        for (ULONG c = 0; c < f->Format.nChannels; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                channels[c][i] *= gain;
            }
        }
        return STATUS_SUCCESS;
    };
}

TEST_F(StreamSamplesTest, BuffersAreWorkedInBlocksOfAtMost512Frames) {
    struct Case {
        ULONG frames;
        // Frame counts the processor should see, in order: 1025 frames make two full blocks and a
        // last block of one frame.
        std::vector<ULONG> blocks;
    } cases[] = {{1000, {512, 488}}, {512, {512}}, {1025, {512, 512, 1}}, {3, {3}}};
    m_engine->SetCurrentFormat(PcmFormat(2, 48000, 16));
    CFakeProcessorNode* processor = AddProcessor(Gain(0.5f));
    for (const Case& c : cases) {
        // One node serves all the cases, so the block sizes recorded for the previous case have to
        // go.
        processor->m_blocks.clear();
        // Two channels of 16 bits make 4 bytes a frame.
        Bytes buffer = RandomBytes(c.frames * 4, c.frames);
        Bytes expected = buffer;
        for (size_t i = 0; i < expected.size(); i += 2) {
            // Low byte first; the cast to int16_t brings the sign back, so the bytes 00 80 give
            // -32768.
            int16_t s = int16_t(expected[i] | expected[i + 1] << 8);
            // A 16-bit sample and its half are both exact in float, so the only loss is the
            // truncation toward zero: 3 becomes 1.5 and then 1, and -3 becomes -1.
            PutSample(&expected[i], 16, ToPcmReference(float(ToFloatReference(s, 16)) * 0.5f, 16));
        }
        ASSERT_EQ(Process(buffer), STATUS_SUCCESS);
        EXPECT_EQ(processor->m_blocks, c.blocks) << c.frames;
        EXPECT_EQ(buffer, expected) << c.frames;
    }
}

// A stateful chain: a one-pole low-pass per channel (its state runs across blocks), then a gain.
BlockFunction OnePole(std::vector<float>* state) {
    // The state is captured by pointer, so the caller's vector has to live as long as the node may
    // run. A frame lost, repeated or swapped at a block boundary would change the samples that
    // follow it, which a plain gain would not show.
    return [state](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
        auto** channels = static_cast<float**>(data);
        // Fills with zeros on the first block only; later calls ask for the same size and leave
        // the running state alone. From zero, a constant input of 1.0 gives 0.25 and then 0.4375.
        state->resize(f->Format.nChannels);
        for (ULONG c = 0; c < f->Format.nChannels; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                (*state)[c] += 0.25f * (channels[c][i] - (*state)[c]);
                channels[c][i] = (*state)[c];
            }
        }
        return STATUS_SUCCESS;
    };
}

// Runs the same bytes through two engines with equal chains, once in a single call and once in
// pieces, and expects equal output. The single call is cut at multiples of 512 frames; the pieces
// put the cuts elsewhere, since 513 splits into 512 and 1, and 1000 into 512 and 488.
TEST_F(StreamSamplesTest, AChainRunOnOddBufferSizesGivesTheSamplesOfOneRunOnTheWholeBuffer) {
    const std::vector<ULONG> pieces = {1, 7, 511, 513, 1000, 968};  // 3000 frames
    for (WORD bits : {16, 24, 32}) {
        for (WORD channels : {1, 2, 6, 8}) {
            WAVEFORMATEXTENSIBLE format = PcmFormat(channels, 48000, bits);
            ULONG frameBytes = format.Format.nBlockAlign;
            Bytes whole = RandomBytes(3000 * frameBytes, bits * 10 + channels);
            Bytes split = whole;

            // One state per engine: a shared vector would carry the filter history of the first
            // run into the second.
            std::vector<float> wholeState;
            std::vector<float> splitState;
            CTestStreamEngine* other = NewEngine(0);
            ASSERT_EQ(other->AllocateWorkBuffers(), STATUS_SUCCESS);
            CTestStreamEngine* engines[] = {m_engine, other};
            std::vector<float>* states[] = {&wholeState, &splitState};
            for (int e = 0; e < 2; ++e) {
                engines[e]->SetCurrentFormat(format);
                for (BlockFunction f : {OnePole(states[e]), Gain(1.5f)}) {
                    // Both nodes of an engine get the same id, and AddProcessor is expected to
                    // accept the second as well.
                    CFakeProcessorNode* node = NewNode<CFakeProcessorNode>(ULONG(30 + e));
                    node->m_block = f;
                    ASSERT_EQ(engines[e]->AddProcessor(node), STATUS_SUCCESS);
                    node->Release();
                }
            }
            ASSERT_EQ(Process(whole), STATUS_SUCCESS);
            size_t offset = 0;
            for (ULONG frames : pieces) {
                // Process takes a whole vector and works in place, so each piece is copied out,
                // processed and copied back at the same byte offset.
                Bytes piece(split.begin() + offset, split.begin() + offset + frames * frameBytes);
                ASSERT_EQ(Process(piece, other), STATUS_SUCCESS);
                std::copy(piece.begin(), piece.end(), split.begin() + offset);
                offset += piece.size();
            }
            EXPECT_EQ(split, whole) << bits << " bits, " << channels << " channels";
            other->Release();
            // The low-pass node points to wholeState, which ends with this iteration. A new engine
            // keeps the next combination from running that node and from stacking a second chain
            // on the first.
            m_engine->Release();
            m_engine = NewEngine(0);
            ASSERT_EQ(m_engine->AllocateWorkBuffers(), STATUS_SUCCESS);
        }
    }
}

// Every channel count: the samples run through groups of frames in the middle of the buffer,
// the buffer's last group and the frames left after it, each channel at every position.
TEST_F(StreamSamplesTest, ConversionsAreBitExactAgainstReferenceLoops) {
    for (int bits : {16, 24, 32}) {
        // 64-bit arithmetic, because 1 << 31 would overflow an int at the 32-bit depth.
        int64_t lo = -(int64_t{1} << (bits - 1));
        int64_t hi = (int64_t{1} << (bits - 1)) - 1;
        // Input: the extremes, values around zero and powers of two, and a sweep.
        std::vector<int64_t> input = {lo, lo + 1, -1, 0, 1, hi - 1, hi};
        // Covers each bit position below the sign: p = 3 adds 8 and -9.
        for (int p = 0; p < bits - 1; ++p) {
            input.push_back(int64_t{1} << p);
            input.push_back(-(int64_t{1} << p) - 1);
        }
        // Sweeps the range in roughly a thousand steps at each depth. At 16 bits the step is 63 +
        // 7 = 70, which gives 936 values from -32768 up to 32682.
        for (int64_t v = lo; v < hi - (hi >> 9); v += (hi >> 9) + 7) {
            input.push_back(v);
        }
        // Output: what processors may write, with saturation, halfway cases, infinities and a
        // NaN; repeated over the whole buffer.
        float half = std::ldexp(1.0f, -(bits - 1)) * 0.5f;
        const float inf = std::numeric_limits<float>::infinity();
        // Here half is half an integer step of the depth. At 24 bits 3 * half scales to 1.5 and
        // rounds to 2, while half itself scales to 0.5 and goes to the even 0; at 16 bits both are
        // truncated, to 1 and 0. At 24 bits 1.0f - half scales to 8388607.5, rounds up to 8388608
        // and must still saturate to 8388607.
        const std::vector<float> output = {
            1.0f,          -1.0f,           1.5f,         -1.5f,       0.0f,        -0.0f,   half,
            3 * half,      -half,           -3 * half,    0.999999f,   -0.999999f,  1e30f,   -1e30f,
            std::nanf(""), 0.3333333f,      -0.3333333f,  1.0f - half, 1e-40f,      -1e-40f, inf,
            -inf,          1.0f - 2 * half, -1.0f + half, 2.5f * half, -2.5f * half};
        for (WORD channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            // Rounds up to whole frames and adds three more, so the samples after the input are
            // zeros. At 16 bits there are 973 inputs: with 8 channels that is 122 + 3 = 125
            // frames, and with one channel 976, which takes two blocks.
            const size_t frames = (input.size() + channels - 1) / channels + 3;
            const size_t samples = frames * channels;
            m_engine->SetCurrentFormat(PcmFormat(channels, 48000, WORD(bits)));
            Bytes buffer(samples * (bits / 8), 0);
            for (size_t i = 0; i < input.size(); ++i) {
                PutSample(&buffer[i * (bits / 8)], bits, input[i]);
            }
            std::vector<float> seen(samples);  // interleaved, as the buffer
            size_t first = 0;                  // the frame that the block starts at
            // The lambda records what the conversion to float delivered and then overwrites it
            // with the output table, so a single ProcessBuffer call checks both directions.
            AddProcessor([&](const WAVEFORMATEXTENSIBLE*, PVOID data, ULONG n) {
                float** blocks = static_cast<float**>(data);
                for (ULONG c = 0; c < channels; ++c) {
                    for (ULONG f = 0; f < n; ++f) {
                        // Position of the sample in the interleaved buffer; first carries it
                        // across blocks. The output table is indexed by the same number, so the
                        // check after the call can work out what was written where.
                        const size_t i = (first + f) * channels + c;
                        // Has to be read before the next line replaces the sample.
                        seen[i] = blocks[c][f];
                        blocks[c][f] = output[i % output.size()];
                    }
                }
                // Advanced once per block, after the channel loop, since the channels of a block
                // cover the same frames.
                first += n;
                return STATUS_SUCCESS;
            });
            ASSERT_EQ(Process(buffer), STATUS_SUCCESS);
            // Fails here if some frames did not reach the processor, before their zeros in seen
            // are taken for conversion results.
            ASSERT_EQ(first, frames);
            for (size_t i = 0; i < input.size(); ++i) {
                // The cast rounds to nearest, which matters at 32 bits: 2147483647 becomes 1.0f.
                // Samples of 16 and 24 bits fit a float exactly.
                float expected = float(ToFloatReference(input[i], bits));
                // Compares bits rather than values, because 0.0f == -0.0f would hide a wrong sign.
                EXPECT_EQ(std::memcmp(&seen[i], &expected, sizeof(float)), 0)
                    << input[i] << " gave " << seen[i] << ", expected " << expected;
            }
            // Goes over the padding frames too, as the processor wrote output values into those as
            // well.
            for (size_t i = 0; i < samples; ++i) {
                const float x = output[i % output.size()];
                int64_t expected = std::isnan(x) ? 0 : ToPcmReference(x, bits);
                // Denormal outputs of a processor are not flushed by the conversion: they are 0
                // anyway.
                EXPECT_EQ(GetSample(&buffer[i * (bits / 8)], bits), expected) << x << " at " << i;
            }
            // The processor holds references to locals of this iteration, so the next channel
            // count starts on an engine without it.
            m_engine->Release();
            m_engine = NewEngine(0);
            ASSERT_EQ(m_engine->AllocateWorkBuffers(), STATUS_SUCCESS);
        }
    }
}

TEST_F(StreamSamplesTest, SixteenAndTwentyFourBitSamplesSurviveAnIdleProcessorUnchanged) {
    // These depths fit the 24-bit significand of a float, so converting there and back loses
    // nothing. 32 bits is left out because large samples are rounded.
    for (int bits : {16, 24}) {
        m_engine->SetCurrentFormat(PcmFormat(1, 48000, WORD(bits)));
        // The second depth reuses the engine and the node of the first.
        if (m_processors == 0) {
            AddProcessor();
        }
        Bytes buffer;
        // Takes all 65536 values at 16 bits, but every 97th at 24 bits, about 173,000 of 16.7
        // million.
        int64_t step = bits == 16 ? 1 : 97;
        for (int64_t v = -(int64_t{1} << (bits - 1)); v < (int64_t{1} << (bits - 1)); v += step) {
            size_t at = buffer.size();
            buffer.resize(at + bits / 8);
            PutSample(&buffer[at], bits, v);
        }
        Bytes original = buffer;
        ASSERT_EQ(Process(buffer), STATUS_SUCCESS);
        EXPECT_EQ(buffer, original) << bits;
    }
}

// With no processor the data must not take the detour through float: random 32-bit samples would
// lose low bits there. The 8-bit format, a depth without a conversion, has to be accepted as well.
TEST_F(StreamSamplesTest, WithoutProcessorsEveryBufferIsReturnedBitForBit) {
    WAVEFORMATEXTENSIBLE formats[] = {PcmFormat(2, 48000, 16), PcmFormat(6, 96000, 24),
                                      PcmFormat(8, 48000, 32), PcmFormat(2, 48000, 8)};
    for (const WAVEFORMATEXTENSIBLE& f : formats) {
        m_engine->SetCurrentFormat(f);
        Bytes buffer = RandomBytes(f.Format.nBlockAlign * 1500, f.Format.wBitsPerSample);
        Bytes original = buffer;
        ASSERT_EQ(Process(buffer), STATUS_SUCCESS);
        EXPECT_EQ(buffer, original) << f.Format.wBitsPerSample;
    }
}

// Each channel carries its own constant, (c + 1) * 1024, so a swapped channel shows at once. The
// 600 frames run past the first block of 512, which checks the order in a second block too.
TEST_F(StreamSamplesTest, ChannelBlocksArriveInWaveChannelOrder) {
    m_engine->SetCurrentFormat(PcmFormat(8, 48000, 16));
    Bytes buffer(8 * 2 * 600);
    for (size_t frame = 0; frame < 600; ++frame) {
        for (int c = 0; c < 8; ++c) {
            PutSample(&buffer[(frame * 8 + c) * 2], 16, (c + 1) * 1024);
        }
    }
    bool ordered = true;
    AddProcessor([&](const WAVEFORMATEXTENSIBLE*, PVOID data, ULONG frames) {
        auto** channels = static_cast<float**>(data);
        for (int c = 0; c < 8; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                // The exact comparison holds because the values are multiples of 1/32: channel 0
                // is 0.03125 and channel 7 is 0.25.
                ordered = ordered && channels[c][i] == float((c + 1) * 1024) / 32768.0f;
            }
        }
        std::swap(channels[0], channels[1]);  // a processor may not move the blocks: undo
        std::swap(channels[0], channels[1]);
        return STATUS_SUCCESS;
    });
    ASSERT_EQ(Process(buffer), STATUS_SUCCESS);
    EXPECT_TRUE(ordered);
}

// For each bad layout the call must fail with the status listed, leave the bytes alone and run no
// processor, so the checks have to come before the first block is converted.
TEST_F(StreamSamplesTest, BuffersTheWorkBuffersCannotHoldAreRefusedUntouched) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        size_t bytes;
        NTSTATUS status;
    } cases[] = {
        {"not whole frames", PcmFormat(2, 48000, 16), 4001, STATUS_UNSUCCESSFUL},
        {"block alignment 0", PcmFormat(0, 48000, 16), 400, STATUS_UNSUCCESSFUL},
        {"nine channels", PcmFormat(9, 48000, 16), 18 * 10, STATUS_NOT_SUPPORTED},
        {"frame larger than its samples", PcmFormat(2, 48000, 16), 600, STATUS_NOT_SUPPORTED},
        {"frame smaller than its samples", PcmFormat(8, 48000, 32), 640, STATUS_NOT_SUPPORTED},
    };
    // Two 16-bit samples need 4 bytes, not 6. The 600 bytes are still 100 whole frames, so the
    // case gets past the whole-frame check and tests the frame layout.
    cases[3].format.Format.nBlockAlign = 6;
    // Eight 32-bit samples need 32 bytes; 640 bytes divide evenly by 4 as well.
    cases[4].format.Format.nBlockAlign = 4;
    CFakeProcessorNode* processor = AddProcessor(Gain(2.0f));
    for (const Case& c : cases) {
        sim::wdk::ClearDebugOutput();
        m_engine->SetCurrentFormat(c.format);
        Bytes buffer = RandomBytes(c.bytes, 3);
        Bytes original = buffer;
        EXPECT_EQ(Process(buffer), c.status) << c.what;
        EXPECT_EQ(buffer, original) << c.what;
        EXPECT_TRUE(processor->m_blocks.empty()) << c.what;
    }
    m_engine->SetCurrentFormat(PcmFormat(2, 48000, 16));
    // Cleared so that the message found below comes from this call. The text is matched literally,
    // down to the spaces and the line break.
    sim::wdk::ClearDebugOutput();
    Bytes odd(4001);
    EXPECT_EQ(Process(odd), STATUS_UNSUCCESSFUL);
    EXPECT_THAT(sim::wdk::DebugOutput(),
                testing::HasSubstr("0 != lBufSize(4001) Div "
                                   "m_CurrentWaveFormat.Format.nBlockAlign(4) \n"));
}

// AllocateWorkBuffers is left out on purpose. The node matters: with a processor present, PCM has
// to be converted, and there is nowhere to put the float blocks.
TEST_F(StreamSamplesTest, PcmWithoutWorkBuffersIsRefused) {
    CTestStreamEngine* bare = NewEngine(0);
    bare->SetCurrentFormat(PcmFormat(2, 48000, 16));
    CFakeProcessorNode* node = NewNode<CFakeProcessorNode>(ULONG(1));
    ASSERT_EQ(bare->AddNode(node), STATUS_SUCCESS);
    node->Release();
    Bytes buffer = RandomBytes(400, 4);
    Bytes original = buffer;
    EXPECT_EQ(Process(buffer, bare), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(buffer, original);
    bare->Release();
}

TEST_F(StreamSamplesTest, FloatModesAreFlushToZeroAndNearestForTheDurationAndRestoredAfter) {
    m_engine->SetCurrentFormat(PcmFormat(1, 48000, 16));
    unsigned int inside = 0;
    float product = -1;
    volatile float tiny = 1e-30f;
    NTSTATUS result = STATUS_SUCCESS;
    AddProcessor([&](const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) {
        inside = _mm_getcsr();
        product = tiny * tiny * 1e10f;  // 1e-50 is a denormal unless flushed
        return result;
    });
    // The opposite of both modes expected inside the call, so neither the check inside nor the one
    // afterwards can pass because the modes happened to match.
    const unsigned int callerModes = (_mm_getcsr() & ~_MM_ROUND_MASK & ~_MM_FLUSH_ZERO_MASK) |
                                     _MM_ROUND_TOWARD_ZERO | _MM_FLUSH_ZERO_OFF;
    // The caller's modes have to come back on the failing path as well as on the successful one.
    for (NTSTATUS status : {STATUS_SUCCESS, STATUS_DEVICE_BUSY}) {
        result = status;
        const unsigned int saved = _mm_getcsr();
        _mm_setcsr(callerModes);
        Bytes buffer(200);
        NTSTATUS processed = Process(buffer);
        // Read straight after the call and before the test's own modes are put back, which in turn
        // happens before the assertions run.
        unsigned int after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(processed, status);
        EXPECT_EQ(inside & _MM_FLUSH_ZERO_MASK, unsigned(_MM_FLUSH_ZERO_ON));
        EXPECT_EQ(inside & _MM_ROUND_MASK, unsigned(_MM_ROUND_NEAREST));
        EXPECT_EQ(product, 0.0f);
        // Compares the whole control register, its exception flags included, not just the two mode
        // fields.
        EXPECT_EQ(after, callerModes);
    }
}

// The 1200 frames make blocks of 512, 512 and 176, and the second processor fails on the second
// block. The first block is already written back, the second is dropped and the third is not
// started.
TEST_F(StreamSamplesTest, AFailingProcessorEndsTheBufferAndItsBlockKeepsItsPcmData) {
    m_engine->SetCurrentFormat(PcmFormat(1, 48000, 16));
    CFakeProcessorNode* doubler = AddProcessor(Gain(2.0f));
    int calls = 0;
    CFakeProcessorNode* failing = AddProcessor([&](const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) {
        return ++calls == 2 ? STATUS_DEVICE_BUSY : STATUS_SUCCESS;
    });
    Bytes buffer(1200 * 2);
    for (size_t i = 0; i < 1200; ++i) {
        PutSample(&buffer[i * 2], 16, 100);
    }
    EXPECT_EQ(Process(buffer), STATUS_DEVICE_BUSY);
    // The doubler comes earlier in the chain, so it has run on the second block by the time that
    // block fails.
    EXPECT_EQ(doubler->m_blocks, (std::vector<ULONG>{512, 512}));
    EXPECT_EQ(failing->m_blocks, (std::vector<ULONG>{512, 512}));
    for (size_t i = 0; i < 1200; ++i) {
        // Frames 512 to 1023 still hold 100 although their float copies were doubled: a block is
        // written back only after its whole chain succeeds.
        ASSERT_EQ(GetSample(&buffer[i * 2], 16), i < 512 ? 200 : 100) << i;
    }
}

// For a float stream there is no conversion: data points straight at the interleaved samples, not
// at an array of channel pointers, so a function such as Gain would misread it. The 512-frame
// limit applies all the same.
TEST_F(StreamSamplesTest, OtherFormatsGiveTheProcessorsTheStreamsOwnData) {
    WAVEFORMATEXTENSIBLE format = PcmFormat(2, 48000, 32);
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    CTestStreamEngine* bare = NewEngine(0);  // no work buffers needed
    bare->SetCurrentFormat(format);
    std::vector<PVOID> blocks;
    CFakeProcessorNode* node = NewNode<CFakeProcessorNode>(ULONG(1));
    node->m_block = [&](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG) {
        EXPECT_TRUE(IsEqualGUID(f->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
        blocks.push_back(data);
        return STATUS_SUCCESS;
    };
    ASSERT_EQ(bare->AddNode(node), STATUS_SUCCESS);
    node->Release();
    Bytes buffer = RandomBytes(1000 * 8, 5);
    Bytes original = buffer;
    ASSERT_EQ(Process(buffer, bare), STATUS_SUCCESS);
    // A frame is two floats, 8 bytes, so the second block starts 4096 bytes into the caller's own
    // buffer.
    EXPECT_EQ(blocks, (std::vector<PVOID>{buffer.data(), buffer.data() + 512 * 8}));
    EXPECT_EQ(node->m_blocks, (std::vector<ULONG>{512, 488}));
    EXPECT_EQ(buffer, original);
    bare->Release();
}

TEST_F(StreamSamplesTest, ClientObjectsRunAfterTheProcessorsAndOnlyInTheLockedPath) {
    m_engine->SetCurrentFormat(PcmFormat(2, 48000, 16));
    std::vector<std::string> order;
    AddProcessor([&](const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) {
        order.push_back("processor");
        return STATUS_SUCCESS;
    });
    auto* first =
        NewPoolObject<CFakeClientObject>(NonPagedPoolNx, driver_test::kFakeTag, PUNKNOWN(NULL));
    auto* second =
        NewPoolObject<CFakeClientObject>(NonPagedPoolNx, driver_test::kFakeTag, PUNKNOWN(NULL));
    // The test's own reference, which keeps the objects alive after the engine removes them and
    // lets the final Release calls show that nothing else still holds them.
    first->AddRef();
    second->AddRef();
    first->m_block = [&](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
        order.push_back("first");
        return Gain(0.5f)(f, data, frames);
    };
    second->m_block = [&](const WAVEFORMATEXTENSIBLE*, PVOID, ULONG) {
        order.push_back("second");
        return STATUS_SUCCESS;
    };
    // Added in the opposite order to the one expected, so the result shows that the kind of object
    // decides who runs first, not the time it was added.
    ASSERT_EQ(m_engine->AddType2Object(second), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->AddType1Object(first), STATUS_SUCCESS);

    Bytes buffer(4 * 4);
    PutSample(&buffer[0], 16, 1000);
    ASSERT_EQ(Process(buffer), STATUS_SUCCESS);
    EXPECT_EQ(order, (std::vector<std::string>{"processor", "first", "second"}));
    EXPECT_EQ(GetSample(&buffer[0], 16), 500);  // the first kind works on the float blocks

    order.clear();
    // This path runs the processors alone; both client objects stay out of it.
    ASSERT_EQ(m_engine->ProcessBufferUnlocked(buffer.data(), ULONG(buffer.size())), STATUS_SUCCESS);
    EXPECT_EQ(order, std::vector<std::string>{"processor"});

    // On the whole unconverted buffer: the frame count of the buffer, PCM streams only.
    order.clear();
    ASSERT_EQ(m_engine->ProcessBufferType2(buffer.data(), ULONG(buffer.size())), STATUS_SUCCESS);
    EXPECT_EQ(order, std::vector<std::string>{"second"});

    // The second object is on the other list: the call must fail and leave it there, as its own
    // removal two lines on still succeeds.
    EXPECT_EQ(m_engine->RemoveType1Object(second), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_engine->RemoveType1Object(first), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->RemoveType2Object(second), STATUS_SUCCESS);
    EXPECT_EQ(first->Release(), 0u);  // the engine let go of its references
    EXPECT_EQ(second->Release(), 0u);
}

TEST_F(StreamSamplesTest, RankedListsPutTheHighestRankFirstAndRefuseATie) {
    // A record holds its rank and then its key, here its own address, which makes the keys
    // distinct.
    STREAM_CLIENT_HEAD wave = {3, &wave};
    STREAM_CLIENT_HEAD asio = {5, &asio};
    STREAM_CLIENT_HEAD other = {5, &other};
    STREAM_CLIENT_HEAD low = {1, &low};
    EXPECT_EQ(m_engine->PeekRanked(), nullptr);
    ASSERT_EQ(m_engine->InsertRanked(&wave), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->InsertRanked(&asio), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->PeekRanked(), &asio);
    // Rank 5 is already taken by asio, and equal ranks are refused rather than queued behind one
    // another.
    EXPECT_EQ(m_engine->InsertRanked(&other), STATUS_INVALID_PARAMETER);
    // The ranks arrive as 3, 5, 1, so this list grows at the front and then at the end; the active
    // list below takes 1, 5, 3 and has to insert in the middle.
    ASSERT_EQ(m_engine->InsertRanked(&low), STATUS_SUCCESS);
    // Records are found by key, not by address: a copy with wave's key finds wave.
    STREAM_CLIENT_HEAD probe = wave;
    EXPECT_EQ(m_engine->FindRanked(probe.Key), &wave);
    EXPECT_EQ(m_engine->FindRanked(&other), nullptr);
    EXPECT_EQ(m_engine->RemoveRanked(&asio), &asio);
    EXPECT_EQ(m_engine->PeekRanked(), &wave);
    EXPECT_EQ(m_engine->RemoveRanked(&wave), &wave);
    EXPECT_EQ(m_engine->RemoveRanked(&low), &low);
    // Removing a record that is no longer listed returns null instead of failing.
    EXPECT_EQ(m_engine->RemoveRanked(&low), nullptr);

    ASSERT_EQ(m_engine->InsertActiveRanked(&low), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->InsertActiveRanked(&asio), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->InsertActiveRanked(&wave), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->InsertActiveRanked(&other), STATUS_INVALID_PARAMETER);
    // Peeking after each removal reads the order back as 5, 3, 1.
    EXPECT_EQ(m_engine->PeekActiveRanked(), &asio);
    EXPECT_EQ(m_engine->RemoveActiveRanked(&asio), &asio);
    EXPECT_EQ(m_engine->PeekActiveRanked(), &wave);
    EXPECT_EQ(m_engine->RemoveActiveRanked(&wave), &wave);
    EXPECT_EQ(m_engine->PeekActiveRanked(), &low);
    EXPECT_EQ(m_engine->RemoveActiveRanked(&low), &low);

    ASSERT_EQ(m_engine->AddRegistration(&wave), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->AddRegistration(&asio), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->FindRegistration(&asio), &asio);
    EXPECT_EQ(m_engine->RemoveRegistration(&wave), &wave);
    EXPECT_EQ(m_engine->FindRegistration(&wave), nullptr);
    // The lists hold pointers to these local records, so each one inserted is taken out again
    // before the function returns; TearDown releases the engine after they are gone.
    EXPECT_EQ(m_engine->RemoveRegistration(&asio), &asio);
}

}  // namespace
