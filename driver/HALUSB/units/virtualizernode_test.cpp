// virtualizernode_test.cpp - the speaker-virtualizer node on a unit over the audio-function
// responder: its 17 parameters and their persistence, the panner and HRTF rate they reach, its
// stream processing (the node gives what its chain alone gives; rates without ear filters stay
// on the plain path), hostile parameter values, allocation failures, and parameter calls on
// other threads while blocks are processed at DISPATCH_LEVEL.
#include <sim/wdk/pool.h>
#include <sim/wdk/registry.h>
#include <virtualizercontrol.h>

#include <effect_chain_test_support.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "units_test_support.h"
#include "usbuafeatureunit.h"

namespace {

using effects_test::Planar;
using units_test::UnitBusTest;

// Two digits on purpose: saved values carry the node id in their names, so this node's are
// Unit12_0 to Unit12_16.
constexpr ULONG kNode = 12;

// Index 0 is the mode; after it come eight pairs of distance and azimuth, so channel j has its
// distance at 1 + 2j and its azimuth at 2 + 2j. Channel 1, for example, uses indexes 3 and 4.
std::vector<LONG> DefaultParams() {
    return {0, 30, -30, 30, 30, 30, -150, 30, 150, 30, 0, 30, -100, 30, 100, 30, 15};
}

class VirtualizerNodeTest : public UnitBusTest {
  public:
    void SetUp() override {
        UnitBusTest::SetUp();
        // A minimal feature unit, id 5, with only the mute bit on its master. It serves as the
        // unit the nodes are initialised on.
        auto descriptor = std::vector<uint8_t>{8, 0x24, 6, 5, 1, 1, 0x01, 0};
        Plug(0x0100, {descriptor});
        host = Create<CUSBUAFeatureUnit>(descriptor);
    }
    void TearDown() override {
        // The nodes go first because Init gave them the host unit, which belongs to the base
        // fixture.
        for (PTOPOLOGYNODE n : nodes) {
            n->Release();
        }
        nodes.clear();
        UnitBusTest::TearDown();
    }
    // The fixture holds the reference and releases it in TearDown, so callers must not release the
    // pointer they get. The id matters because parameters persist under it: a second node with the
    // same id in one test starts from what the first one saved.
    C7V3PVirtualizerControl* Make(NTSTATUS expected = STATUS_SUCCESS, ULONG id = kNode) {
        auto* node = NewPoolObject<C7V3PVirtualizerControl>(NonPagedPoolNx, units_test::kTestTag,
                                                            PUNKNOWN(NULL), id);
        EXPECT_NE(node, nullptr);
        static_cast<PTOPOLOGYNODE>(node)->AddRef();
        nodes.push_back(static_cast<PTOPOLOGYNODE>(node));
        EXPECT_EQ(node->Init(static_cast<PTOPOLOGYNODE>(host), m_fdo), expected);
        return node;
    }
    static std::vector<LONG> Params(C7V3PVirtualizerControl* node) {
        // -99 is none of the defaults, so an entry that GetParams left unwritten shows up in the
        // comparison.
        std::vector<LONG> p(VIRTUALIZER_PARAM_COUNT, -99);
        EXPECT_EQ(node->GetParams(0, VIRTUALIZER_PARAM_COUNT, p.data()), STATUS_SUCCESS);
        return p;
    }
    // Parameter `index` as saved for node `id` ("Unit%02d_%d").
    std::optional<LONG> Saved(ULONG index, ULONG id = kNode) {
        // Id 12 and index 2 give Unit12_2, index 16 gives Unit12_16. The index needs no tens digit
        // but 1 because the parameters end at 16, and the id must stay below 100.
        std::u16string name = u"Unit";
        name += char16_t(u'0' + id / 10);
        name += char16_t(u'0' + id % 10);
        name += u'_';
        if (index >= 10) {
            name += u'1';
        }
        name += char16_t(u'0' + index % 10);
        auto value = sim::wdk::registry::GetValue(SettingsPath(), name);
        // A value of another size counts as not saved, which also keeps the 4-byte copy below
        // within the data.
        if (!value || value->data.size() != 4) {
            return std::nullopt;
        }
        LONG v;
        std::memcpy(&v, value->data.data(), 4);
        return v;
    }
    // Processing is in place: the block holds the output afterwards, so a test that needs the
    // input must build it again.
    static void Run(C7V3PVirtualizerControl* node, const WAVEFORMATEXTENSIBLE& format,
                    Planar& block) {
        ASSERT_EQ(node->Process(&format, block.ptrs.data(), ULONG(block.frames())), STATUS_SUCCESS);
    }

    CUSBUAFeatureUnit* host = nullptr;
    std::vector<PTOPOLOGYNODE> nodes;
};

TEST_F(VirtualizerNodeTest, AFreshNodeHoldsTheDefaultsAndHandsThemToThePanner) {
    auto* node = Make();
    EXPECT_EQ(Params(node), DefaultParams());
    const CSpeakerPanner* panner = node->GetChain().GetPanner();
    ASSERT_NE(panner, nullptr);
    const float azimuths[] = {-30, 30, -150, 150, 0, -100, 100};
    for (ULONG j = 0; j < 7; ++j) {
        EXPECT_EQ(panner->GetStoredAzimuth(j), azimuths[j]) << j;
    }
    EXPECT_EQ(panner->GetLfeGain(), 1.0f);
    EXPECT_EQ(node->GetChain().GetMode(), 0);
    ULONG count = 0;
    EXPECT_EQ(node->GetParamCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 17u);
    GUID info = {};
    EXPECT_EQ(node->GetInfo(&info), STATUS_SUCCESS);
    EXPECT_TRUE(IsEqualGUID(info, VIRTUALIZER_CONTROL_INFO));
    EXPECT_EQ(node->Reserved1(), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(node->ApplyValues(), STATUS_SUCCESS);
    EXPECT_EQ(node->ReadValues(), STATUS_SUCCESS);
    PSTREAMPROCESSOR processor = NULL;
    ASSERT_EQ(node->QueryInterface(IID_IStreamProcessor, reinterpret_cast<PVOID*>(&processor)),
              STATUS_SUCCESS);
    // The interface is the node itself, not a helper object, so blocks sent through it and
    // parameters set on the node meet in one chain.
    EXPECT_EQ(processor, static_cast<PSTREAMPROCESSOR>(node));
    processor->Release();
    // Init reads settings but does not write the defaults back; a value appears only after
    // SetParams.
    EXPECT_FALSE(Saved(0).has_value());
}

// A span is taken whole or not at all: 16 with two values ends at 18, beyond the 17 parameters,
// and index 16 must stay as it was. The start 0xFFFFFFFF with two values tests the range check
// itself, because the 32-bit sum wraps to 1 and would look valid.
TEST_F(VirtualizerNodeTest, SetParamsStoresSavesAndAppliesAnySpanWithinTheSeventeen) {
    struct Case {
        const char* name;
        ULONG first;
        std::vector<LONG> values;
        NTSTATUS status;
    } cases[] = {
        {"mode on", 0, {1}, STATUS_SUCCESS},
        {"FR at 45, -60", 3, {45, -60}, STATUS_SUCCESS},
        {"the last one", 16, {-15}, STATUS_SUCCESS},
        {"all of them", 0, DefaultParams(), STATUS_SUCCESS},
        {"one past the end", 16, {1, 2}, STATUS_INVALID_PARAMETER},
        {"first wraps", 0xFFFFFFFF, {1, 2}, STATUS_INVALID_PARAMETER},
        {"first far beyond", 0x80000000, {1}, STATUS_INVALID_PARAMETER},
    };
    ULONG id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case takes a fresh id; otherwise the values saved by one case would be loaded by
        // the next node in place of the defaults.
        auto* node = Make(STATUS_SUCCESS, ++id);
        auto expected = DefaultParams();
        EXPECT_EQ(node->SetParams(c.first, ULONG(c.values.size()), c.values.data()), c.status);
        if (NT_SUCCESS(c.status)) {
            for (size_t i = 0; i < c.values.size(); ++i) {
                expected[c.first + i] = c.values[i];
                EXPECT_EQ(Saved(ULONG(c.first + i), id), c.values[i]);
            }
        }
        EXPECT_EQ(Params(node), expected);
        // The chain and the panner are looked at directly, since a correct GetParams alone would
        // not show that the values took effect. Azimuth index 4 belongs to channel 1.
        EXPECT_EQ(node->GetChain().GetMode(), expected[0]);
        const CSpeakerPanner* panner = node->GetChain().GetPanner();
        EXPECT_EQ(panner->GetStoredAzimuth(1), float(expected[4]));
        LONG out[2];
        EXPECT_EQ(node->GetParams(0xFFFFFFFF, 2, out), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(node->GetParams(17, 1, out), STATUS_INVALID_PARAMETER);
    }
    auto* node = Make();
    LONG max = 0, min = 0, step = 0;
    EXPECT_EQ(node->GetParamRange(16, &max, &min, &step), STATUS_SUCCESS);
    EXPECT_EQ(max, LONG(0x7FFFFFFF));
    EXPECT_EQ(min, LONG(0x80000000));
    EXPECT_EQ(step, 1);
    EXPECT_EQ(node->GetParamRange(17, &max, &min, &step), STATUS_INVALID_PARAMETER);
}

TEST_F(VirtualizerNodeTest, SavedParametersAreReportedAtOnceAndAppliedWithTheFirstFormat) {
    Save(u"Unit12_0", {1, 0, 0, 0});
    // The bytes are a little-endian LONG, 0xFFFFFFD3, which is -45.
    Save(u"Unit12_2", {0xD3, 0xFF, 0xFF, 0xFF});  // FL at -45
    auto* node = Make();
    auto expected = DefaultParams();
    expected[0] = 1;
    expected[2] = -45;
    EXPECT_EQ(Params(node), expected);
    // Until a format is set, the saved values live in the node's parameters only: the panner still
    // has the default -30 and the mode is off. SetStreamFormat is the step that carries them over.
    EXPECT_EQ(node->GetChain().GetPanner()->GetStoredAzimuth(0), -30.0f);
    EXPECT_EQ(node->GetChain().GetMode(), 0);
    const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
    EXPECT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
    EXPECT_TRUE(node->IsFormatSet());
    EXPECT_EQ(node->GetChain().GetPanner()->GetStoredAzimuth(0), -45.0f);
    EXPECT_EQ(node->GetChain().GetMode(), 1);
    EXPECT_EQ(node->ResetStream(), STATUS_SUCCESS);
    EXPECT_FALSE(node->IsFormatSet());
}

TEST_F(VirtualizerNodeTest, StreamFormatNeedsAFormatAndTheHrtfVirtualiser) {
    // This node never gets an Init, so it has no virtualiser to give the rate to, and even a good
    // format is refused.
    auto* bare = NewPoolObject<C7V3PVirtualizerControl>(NonPagedPoolNx, units_test::kTestTag,
                                                        PUNKNOWN(NULL), ULONG(3));
    ASSERT_NE(bare, nullptr);
    static_cast<PTOPOLOGYNODE>(bare)->AddRef();
    nodes.push_back(static_cast<PTOPOLOGYNODE>(bare));
    const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
    EXPECT_EQ(bare->SetStreamFormat(&format), STATUS_INVALID_PARAMETER);
    auto* node = Make();
    EXPECT_EQ(node->SetStreamFormat(nullptr), STATUS_INVALID_PARAMETER);
}

// Azimuths at the ends of the 32-bit range and distances of 0 and below: the panner wraps and
// bounds them; the output stays finite and under the limiter's ceiling, in bounded time.
TEST_F(VirtualizerNodeTest, HostileParameterValuesGiveFiniteBoundedOutput) {
    // Each row is a distance followed by an azimuth, in the order the two parameters have in the
    // table, and is written to all channels.
    const std::vector<LONG> rows[] = {
        {30, LONG(0x80000000)},  {30, 0x7FFFFFFF}, {0, -30}, {-1, 30},
        {LONG(0x80000000), 100}, {0x7FFFFFFF, 0},
    };
    ULONG id = 50;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row[0] << " " << row[1]);
        auto* node = Make(STATUS_SUCCESS, ++id);
        const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
        // The format comes first and the mode after it, so the blocks below run through the
        // virtualiser and not along the plain path.
        ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
        const LONG mode = 1;
        ASSERT_EQ(node->SetParams(0, 1, &mode), STATUS_SUCCESS);
        for (ULONG j = 0; j < VIRTUALIZER_CHANNELS; ++j) {
            ASSERT_EQ(node->SetParams(VirtualizerDistanceParam(j), 2, row.data()), STATUS_SUCCESS);
        }
        // Several blocks, 40 ms in all, because the first one still holds the switch from the
        // plain path and later ones depend on what the filters kept.
        for (unsigned b = 0; b < 4; ++b) {
            Planar block = chain_test::Signal(8, 480, b);
            Run(node, format, block);
            for (const auto& c : block.data) {
                for (float v : c) {
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << v;
                }
            }
        }
    }
}

TEST_F(VirtualizerNodeTest, TheNodeGivesWhatItsChainAloneMakesOfTheSameBlocks) {
    ULONG id = 30;  // a node of its own each round: the parameters persist
    for (uint16_t channels : {6, 8}) {
        for (uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE(testing::Message() << channels << " " << rate);
            auto* node = Make(STATUS_SUCCESS, ++id);
            // The reference is a bare chain that gets the same format, positions, mode changes and
            // blocks at the same points. A difference therefore comes from the node's own handling
            // of parameters or blocks.
            CVirtualizerChain chain;
            ASSERT_EQ(chain.Init(units_test::kTestTag), STATUS_SUCCESS);
            const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(channels, rate);
            ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
            ASSERT_EQ(chain.SetStreamFormat(&format), STATUS_SUCCESS);
            const float azimuths[] = {-30, 30, -150, 150, 0, -100, 100};
            for (ULONG j = 0; j < 8; ++j) {
                // Repeats the node's defaults by hand, including azimuth 15 for the eighth
                // channel, because the bare chain knows nothing of the parameter table.
                chain.GetPanner()->SetSpeakerPosition(j, 30.0f, j < 7 ? azimuths[j] : 15.0f);
            }
            // Off, on in a 480-frame block, a panner move, off again.
            for (unsigned b = 0; b < 6; ++b) {
                // Block 0 runs with the mode off, 1 to 3 with it on and 4 to 5 off again; the
                // panner moves at block 3, while the virtualiser is running.
                if (b == 1 || b == 4) {
                    const LONG mode = b == 1 ? 1 : 0;
                    ASSERT_EQ(node->SetParams(0, 1, &mode), STATUS_SUCCESS);
                    chain.ApplyMode(mode);
                }
                if (b == 3) {
                    const LONG position[2] = {45, -60};
                    // Index 3 is the distance of channel 1 and index 4 its azimuth, so this pair
                    // matches the direct panner call below.
                    ASSERT_EQ(node->SetParams(3, 2, position), STATUS_SUCCESS);
                    chain.GetPanner()->SetSpeakerPosition(1, 45.0f, -60.0f);
                }
                Planar viaNode = chain_test::Signal(channels, 480, b + 1);
                Planar alone = chain_test::Signal(channels, 480, b + 1);
                Run(node, format, viaNode);
                chain.Process(&format, alone.ptrs.data(), 480);
                for (uint16_t c = 0; c < channels; ++c) {
                    for (size_t i = 0; i < 480; ++i) {
                        // Equality is exact, with no tolerance: both sides do the same float
                        // operations in the same order, the fades included.
                        ASSERT_EQ(viaNode.data[c][i], alone.data[c][i])
                            << "block " << b << " ch " << c << " frame " << i;
                    }
                }
            }
        }
    }
}

// Where the virtualiser has no ear filters the chain stays on the plain path: mode on gives what
// mode off gives, and switching does not fade.
TEST_F(VirtualizerNodeTest, AtRatesWithoutEarFiltersModeOnEqualsModeOff) {
    ULONG id = 40;
    for (uint32_t rate : {32000u, 88200u, 96000u}) {
        SCOPED_TRACE(rate);
        // Two nodes with ids of their own, so that the mode saved by one cannot reach the other.
        auto* on = Make(STATUS_SUCCESS, ++id);
        auto* off = Make(STATUS_SUCCESS, ++id);
        const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, rate);
        ASSERT_EQ(on->SetStreamFormat(&format), STATUS_SUCCESS);
        ASSERT_EQ(off->SetStreamFormat(&format), STATUS_SUCCESS);
        for (unsigned b = 0; b < 5; ++b) {
            if (b == 1 || b == 3) {
                const LONG mode = b == 1 ? 1 : 0;
                ASSERT_EQ(on->SetParams(0, 1, &mode), STATUS_SUCCESS);
            }
            Planar a = chain_test::Signal(8, 480, b);
            Planar c = chain_test::Signal(8, 480, b);
            Run(on, format, a);
            Run(off, format, c);
            // Checked after every block, including the two right after a switch, where a fade
            // would otherwise be under way.
            EXPECT_EQ(on->GetChain().GetSwitchState(), ULONG(EFFECT_SWITCH_STEADY));
            for (size_t ch = 0; ch < 8; ++ch) {
                ASSERT_EQ(a.data[ch], c.data[ch]) << "block " << b << " ch " << ch;
            }
        }
    }
}

// The ear filters keep their bass: a low front-left tone reaches both ears nearly alike.
TEST_F(VirtualizerNodeTest, ALowFrontLeftToneReachesBothEarsAtNearlyOneLevel) {
    auto* node = Make();
    const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
    ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
    const LONG mode = 1;
    ASSERT_EQ(node->SetParams(0, 1, &mode), STATUS_SUCCESS);
    double left = 0, right = 0;
    size_t t = 0;
    for (unsigned b = 0; b < 100; ++b) {  // one second
        Planar block(8, 480);
        for (size_t i = 0; i < 480; ++i, ++t) {
            // t runs on across the blocks, so the tone has no phase jumps. 100 Hz at 48000 is 480
            // frames a period, exactly one block, and every block therefore carries the same
            // energy.
            block.data[0][i] = 0.1f * float(std::sin(2.0 * 3.14159265358979 * 100.0 * t / 48000));
        }
        Run(node, format, block);
        // The first half second is left out, so that the switch and the start of the filters do
        // not count in the level.
        if (b >= 50) {
            for (size_t i = 0; i < 480; ++i) {
                left += double(block.data[0][i]) * block.data[0][i];
                right += double(block.data[1][i]) * block.data[1][i];
            }
        }
    }
    // Both sums must be above zero before the division and the logarithm.
    ASSERT_GT(left, 0.0);
    ASSERT_GT(right, 0.0);
    // The sums are energies, hence the factor 10; the limit of 3 dB allows one ear about twice the
    // energy of the other.
    const double ild = 10.0 * std::log10(left / right);
    EXPECT_LE(std::fabs(ild), 3.0) << ild << " dB";
}

TEST_F(VirtualizerNodeTest, AllocationFailuresAtEveryStepLeaveANodeThatPassesBlocksThrough) {
    const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
    bool completed = false;
    for (uint64_t n = 1; n < 2000 && !completed; ++n) {
        SCOPED_TRACE(n);
        // Taken anew each round, since the host unit and the fixture stay alive throughout; only
        // what this round's node allocates has to be gone at the end.
        const size_t live = sim::wdk::pool::LiveCount();
        const uint64_t start = sim::wdk::pool::AllocationCount();
        sim::wdk::pool::FailNthAllocation(n);
        auto* node = NewPoolObject<C7V3PVirtualizerControl>(NonPagedPoolNx, units_test::kTestTag,
                                                            PUNKNOWN(NULL), ULONG(4));
        if (node != nullptr) {
            static_cast<PTOPOLOGYNODE>(node)->AddRef();
            const NTSTATUS status = node->Init(static_cast<PTOPOLOGYNODE>(host), m_fdo);
            // Measured straight after Init and before the failure is cleared, so only the
            // allocations of the node and its Init are put to the test. The calls below run with
            // memory available again.
            completed = sim::wdk::pool::AllocationCount() - start < n;
            sim::wdk::pool::ClearFailures();
            // With the mode on, an unchanged block shows that the chain really stepped aside and
            // not merely that the effect was off.
            const LONG mode = 1;
            (void)node->SetParams(0, 1, &mode);
            (void)node->SetStreamFormat(&format);
            // The signal depends only on its arguments, so the same call gives an untouched copy
            // to compare with.
            Planar block = chain_test::Signal(8, 256, unsigned(n));
            const Planar before = chain_test::Signal(8, 256, unsigned(n));
            Run(node, format, block);
            // Unchanged output is required only when the chain could not be set up, and Init must
            // then have reported it. A ready chain may alter the block, and its content is not
            // checked here.
            if (!node->GetChain().IsReady()) {
                EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
                EXPECT_EQ(block.data, before.data);
            }
            static_cast<PTOPOLOGYNODE>(node)->Release();
        }
        sim::wdk::pool::ClearFailures();
        EXPECT_EQ(sim::wdk::pool::LiveCount(), live) << sim::wdk::pool::LeakReport();
    }
    EXPECT_TRUE(completed);
}

TEST_F(VirtualizerNodeTest, ParameterCallsOnOtherThreadsWhileBlocksAreProcessed) {
    auto* node = Make();
    const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
    ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        for (LONG i = 0; !stop; ++i) {
            // For i = 10 this is mode 0, distance 30 and azimuth 370 % 360 - 180 = -170, written
            // to channel 2. The steps keep mode, position and channel changing while the blocks
            // run.
            const LONG values[3] = {i & 1, 20 + i % 40, (i * 37) % 360 - 180};
            (void)node->SetParams(0, 1, values);
            (void)node->SetParams(VirtualizerDistanceParam(ULONG(i % 8)), 2, values + 1);
        }
    });
    // The second client reads, so whole-table copies run against the writer as well as against the
    // block processing.
    clients.emplace_back([&] {
        LONG out[VIRTUALIZER_PARAM_COUNT];
        while (!stop) {
            (void)node->GetParams(0, VIRTUALIZER_PARAM_COUNT, out);
            (void)node->ReadValues();
        }
    });
    for (unsigned b = 0; b < 200; ++b) {
        Planar block = chain_test::Signal(8, 480, b);
        KIRQL old;
        // Only Process runs at the raised level; the signal is built before it and checked after
        // it, because ordinary test work does not belong at DISPATCH_LEVEL.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(node->Process(&format, block.ptrs.data(), 480), STATUS_SUCCESS);
        KeLowerIrql(old);
        for (const auto& c : block.data) {
            for (float v : c) {
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
            }
        }
    }
    // The clients use the node through a plain pointer, so they have to end before the fixture
    // releases it.
    stop = true;
    for (auto& t : clients) {
        t.join();
    }
    Planar block = chain_test::Signal(8, 480, 7);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Counted only now that the clients have ended, as their calls could change the total, and
    // after the block was built. The equal count shows that a block is processed without a single
    // pool allocation.
    const uint64_t before = sim::wdk::pool::AllocationCount();
    EXPECT_EQ(node->Process(&format, block.ptrs.data(), 480), STATUS_SUCCESS);
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
    KeLowerIrql(old);
}

}  // namespace
