// effectnodes_stream_test.cpp - the effect nodes in a render stream's processor list: a stream
// engine that takes a node (it offers IStreamProcessor) gives, byte for byte, what the same engine
// gives with the node's chain alone as its processor, over 16-bit PCM blocks at 44.1 and 48 kHz
// with 6 and 8 channels, the switch off, on and switched mid-stream; ProcessBuffer runs at
// DISPATCH_LEVEL and allocates nothing.
#include <sim/wdk/pool.h>
#include <surroundcontrols.h>
#include <virtualizercontrol.h>

#include <effect_chain_test_support.h>
#include <streamengine_test_support.h>

#include <random>

#include "units_test_support.h"
#include "usbuafeatureunit.h"

namespace {

using driver_test::CFakeProcessorNode;
using driver_test::CTestStreamEngine;

// A block has the same 480 frames at both rates, so it lasts 10 ms at 48 kHz and about 10.9 ms at
// 44.1 kHz.
constexpr ULONG kFrames = 480;

// Engine and Keep record what they hand out, and the fixture holds one reference to each until
// TearDown. A test can therefore leave early through an ASSERT without losing an engine or a node.
class NodeInStreamTest : public units_test::UnitBusTest {
  public:
    void SetUp() override {
        UnitBusTest::SetUp();
        // A class 1.0 feature unit with id 5, source 1 and one-byte control masks. Its only mask
        // is the master's, with the mute bit set, which is enough for a unit that merely hosts the
        // effect node.
        const std::vector<uint8_t> descriptor = {8, 0x24, 6, 5, 1, 1, 0x01, 0};
        Plug(0x0100, {descriptor});
        host = Create<CUSBUAFeatureUnit>(descriptor);
    }
    void TearDown() override {
        // The engines go before the nodes, so no engine is left with a node in its processor list
        // when the fixture gives up its node references.
        for (CTestStreamEngine* e : engines) {
            e->Release();
        }
        engines.clear();
        for (PTOPOLOGYNODE n : nodes) {
            n->Release();
        }
        nodes.clear();
        UnitBusTest::TearDown();
    }
    CTestStreamEngine* Engine(const WAVEFORMATEXTENSIBLE& format) {
        CTestStreamEngine* engine = driver_test::NewEngine(0);
        EXPECT_NE(engine, nullptr);
        EXPECT_EQ(engine->AllocateWorkBuffers(), STATUS_SUCCESS);
        engine->SetCurrentFormat(format);
        engines.push_back(engine);
        return engine;
    }
    template <class T>
    T* Keep(T* node) {
        // This is the reference that TearDown drops. The node must not be null, because it is used
        // at once.
        static_cast<PTOPOLOGYNODE>(node)->AddRef();
        nodes.push_back(static_cast<PTOPOLOGYNODE>(node));
        return node;
    }
    // The chain alone, as the other engine's only processor.
    CFakeProcessorNode* ChainProcessor(CEffectChain* chain) {
        auto* node = Keep(NewPoolObject<CFakeProcessorNode>(NonPagedPoolNx, units_test::kTestTag,
                                                            PUNKNOWN(NULL), ULONG(40)));
        // The lambda keeps a plain pointer to the chain. In the tests the chain is a local of the
        // loop body, while this node and its engine live until TearDown, so the engine must get no
        // block once that iteration is over.
        node->m_block = [chain](const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
            chain->Process(f, data, frames);
            return STATUS_SUCCESS;
        };
        return node;
    }
    static std::vector<uint8_t> Block(const WAVEFORMATEXTENSIBLE& f, unsigned seed) {
        // The generator is seeded afresh on each call, so the same format and seed give the same
        // bytes again. The tests rely on this to rebuild an input after it was overwritten in
        // place.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> sample(-6000, 6000);
        std::vector<uint8_t> bytes(kFrames * f.Format.nBlockAlign);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const int16_t v = int16_t(sample(random));
            bytes[i] = uint8_t(v);
            // Samples are stored low byte first. The cast to unsigned keeps the shift free of the
            // sign: -2 is 0xFFFE and is stored as 0xFE, 0xFF.
            bytes[i + 1] = uint8_t(uint16_t(v) >> 8);
        }
        return bytes;
    }
    static void Process(CTestStreamEngine* engine, std::vector<uint8_t>& bytes) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const uint64_t before = sim::wdk::pool::AllocationCount();
        // The checks between raising and lowering the IRQL are EXPECTs, because a failing ASSERT
        // would return from here with the thread still at DISPATCH_LEVEL.
        EXPECT_EQ(engine->ProcessBuffer(bytes.data(), ULONG(bytes.size())), STATUS_SUCCESS);
        EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
        KeLowerIrql(old);
    }

    CUSBUAFeatureUnit* host = nullptr;
    std::vector<CTestStreamEngine*> engines;
    std::vector<PTOPOLOGYNODE> nodes;
};

// The switch per block: off, on in a 480-frame block (one fade), on, off again.
constexpr int kSwitch[] = {0, 1, 1, 1, 0, 0};

TEST_F(NodeInStreamTest, TheVirtualizerNodeGivesWhatItsChainAloneGives) {
    ULONG id = 10;
    for (WORD channels : {6, 8}) {
        for (DWORD rate : {44100u, 48000u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << rate << " Hz");
            const WAVEFORMATEXTENSIBLE f = driver_test::PcmFormat(channels, rate, 16);
            auto* node = Keep(NewPoolObject<C7V3PVirtualizerControl>(
                NonPagedPoolNx, units_test::kTestTag, PUNKNOWN(NULL), ++id));
            ASSERT_EQ(node->Init(static_cast<PTOPOLOGYNODE>(host), m_fdo), STATUS_SUCCESS);
            CTestStreamEngine* withNode = Engine(f);
            ASSERT_EQ(withNode->AddNode(node), STATUS_SUCCESS);
            // The engine was given its format before it had the node, so the test hands the node
            // the same format itself.
            ASSERT_EQ(node->SetStreamFormat(&f), STATUS_SUCCESS);

            CVirtualizerChain chain;
            ASSERT_EQ(chain.Init(units_test::kTestTag), STATUS_SUCCESS);
            ASSERT_EQ(chain.SetStreamFormat(&f), STATUS_SUCCESS);
            const float azimuths[8] = {-30, 30, -150, 150, 0, -100, 100, 15};
            for (ULONG j = 0; j < 8; ++j) {
                // The bare chain gets its speaker positions by hand, and they have to agree with
                // those the node uses for the outputs to match. Eight are set even when the stream
                // has six channels.
                chain.GetPanner()->SetSpeakerPosition(j, 30.0f, azimuths[j]);
            }
            CTestStreamEngine* alone = Engine(f);
            ASSERT_EQ(alone->AddNode(ChainProcessor(&chain)), STATUS_SUCCESS);

            for (unsigned b = 0; b < std::size(kSwitch); ++b) {
                // With 0, 1, 1, 1, 0, 0 the switch moves before blocks 1 and 4 only. Block 0 runs
                // in the state both sides start in.
                if (b > 0 && kSwitch[b] != kSwitch[b - 1]) {
                    const LONG mode = kSwitch[b];
                    ASSERT_EQ(node->SetParams(0, 1, &mode), STATUS_SUCCESS);
                    chain.ApplyMode(mode);
                }
                std::vector<uint8_t> a = Block(f, b), c = Block(f, b);
                Process(withNode, a);
                Process(alone, c);
                ASSERT_EQ(a, c) << "block " << b;
                // Equal outputs would also come from two engines that did nothing, so the result
                // must differ from a rebuilt input. This is asked of the blocks with the switch
                // off too.
                EXPECT_NE(a, Block(f, b)) << "the node processed block " << b;
            }
        }
    }
}

struct FixedEnable : ISurroundEnableSource {
    // A new pending value has no effect on GetProcessingEnable until the chain calls this, which
    // lets the test change the enable between blocks.
    VOID TakePendingEnable() override { taken = pending; }
    BOOLEAN GetProcessingEnable() override { return taken; }
    BOOLEAN pending = FALSE;
    BOOLEAN taken = FALSE;
};

TEST_F(NodeInStreamTest, ASurroundNodeGivesWhatItsChainAloneGives) {
    // The device takes the enable.
    function->Script(Match(0x41, 0x01, 0x8C00), sim::wdk::usb::AnswerData({}));
    ULONG id = 20;
    for (WORD channels : {6, 8}) {
        for (DWORD rate : {44100u, 48000u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << rate << " Hz");
            const WAVEFORMATEXTENSIBLE f = driver_test::PcmFormat(channels, rate, 16);
            auto* node = Keep(NewPoolObject<C16K9SurroundControl>(
                NonPagedPoolNx, units_test::kTestTag, PUNKNOWN(NULL), ++id));
            ASSERT_EQ(node->Init(static_cast<PTOPOLOGYNODE>(host), 0x8C, m_fdo), STATUS_SUCCESS);
            CTestStreamEngine* withNode = Engine(f);
            ASSERT_EQ(withNode->AddNode(node), STATUS_SUCCESS);
            ASSERT_EQ(node->SetStreamFormat(&f), STATUS_SUCCESS);

            // The chain is attached to these two objects by address. Declared before it, they are
            // destroyed after it.
            CVirtualSurround surround;
            FixedEnable enable;
            CSurroundChain chain;
            ASSERT_EQ(chain.Init(units_test::kTestTag), STATUS_SUCCESS);
            chain.Attach(&surround, &enable);
            ASSERT_EQ(chain.SetStreamFormat(&f), STATUS_SUCCESS);
            CTestStreamEngine* alone = Engine(f);
            ASSERT_EQ(alone->AddNode(ChainProcessor(&chain)), STATUS_SUCCESS);

            for (unsigned b = 0; b < std::size(kSwitch); ++b) {
                if (b > 0 && kSwitch[b] != kSwitch[b - 1]) {
                    ASSERT_EQ(node->SetEnable(BYTE(kSwitch[b])), STATUS_SUCCESS);
                    // The new value is stored before the change is raised, so a chain that sees
                    // the change finds the value already there.
                    enable.pending = BOOLEAN(kSwitch[b]);
                    chain.RaiseSwitchChange();
                }
                std::vector<uint8_t> a = Block(f, b), c = Block(f, b);
                Process(withNode, a);
                Process(alone, c);
                ASSERT_EQ(a, c) << "block " << b;
                EXPECT_NE(a, Block(f, b)) << "the node processed block " << b;
            }
        }
    }
}

}  // namespace
