// surroundnodes_test.cpp - the four surround effect nodes on a feature unit over the
// audio-function responder: their set-up, parameters, enable rules and persistence, their
// stream processing (the node gives what its chain alone gives), allocation failures, and the
// control side running on other threads while blocks are processed at DISPATCH_LEVEL.
#include <sim/wdk/pool.h>
#include <sim/wdk/registry.h>
#include <surroundcontrols.h>

#include <effect_chain_test_support.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "units_test_support.h"
#include "usbuafeatureunit.h"

namespace {

using units_test::UnitBusTest;
namespace usb = sim::wdk::usb;
using effects_test::Planar;

// Both request types address an interface with a vendor request: 0xC1 reads from the device and
// 0x41 writes to it.
constexpr uint8_t kVendorIn = 0xC1;
constexpr uint8_t kVendorOut = 0x41;
constexpr uint16_t kEnableValue = 0x8C00;  // selector 0x8C, channel 0

enum class Family { K4N82, K4N16, K16K9, K8R27 };

const char* Name(Family f) {
    switch (f) {
        case Family::K4N82:
            return "C4N82SurroundControl";
        case Family::K4N16:
            return "C4N16SurroundControl";
        case Family::K16K9:
            return "C16K9SurroundControl";
        // K8R27 comes through the default branch, so a family added to the enum would be traced
        // under this name until it gets its own case.
        default:
            return "C8R27SurroundControl";
    }
}

// A class 1.0 feature unit (id 5, mute on the master) whose vendor image announces 0x8C.
std::vector<uint8_t> HostFeature() {
    return {8, 0x24, 6, 5, 1, 1, 0x01, 0};
}
std::vector<uint8_t> SurroundImage() {
    // The five bytes after the 16 zeros start with the length of the whole image, low byte first:
    // 16 + 5 = 21. Adding entries means raising that number as well.
    std::vector<uint8_t> image(16, 0);
    image.insert(image.end(), {21, 0, 2, 0x00, 0x08});
    return image;
}

// PlugHost has to run before Make, because Make initialises each node on the current host. A test
// may plug again to change how the device answers; nodes made earlier stay referenced until
// TearDown.
class SurroundNodeTest : public UnitBusTest {
  public:
    // The host unit, the device answering the vendor enable with `deviceEnable` (or refusing).
    void PlugHost(std::optional<uint8_t> deviceEnable) {
        auto descriptor = HostFeature();
        Plug(0x0100, {descriptor});
        // The image and the scripted answers are in place before the unit is created, since a
        // feature unit already sends requests to the device while it is being created.
        function->SetMemoryImage(0, 5, SurroundImage());
        if (deviceEnable) {
            function->Script(Match(kVendorIn, 0x81, kEnableValue),
                             usb::AnswerData({*deviceEnable}));
            function->Script(Match(kVendorOut, 0x01, kEnableValue), usb::AnswerData({}));
        }
        host = Create<CUSBUAFeatureUnit>(descriptor);
    }
    // A node of the family with id `id`, created as its units create it (not added to a list).
    CSurroundEffectControl* Make(Family f, ULONG id = 7, NTSTATUS expected = STATUS_SUCCESS) {
        CSurroundEffectControl* node = nullptr;
        // Starting from a failure status means a family without a case below cannot pass for a
        // successful set-up. The status check does not stop the test, so the caller gets the node
        // even when Init returned something unexpected.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        PUNKNOWN unit = static_cast<PTOPOLOGYNODE>(host);
        switch (f) {
            case Family::K4N82: {
                auto* n = NewNode<C4N82SurroundControl>(id);
                status = n != nullptr ? n->Init(unit, 0x8C, m_fdo) : STATUS_NO_MEMORY;
                node = n;
                break;
            }
            case Family::K4N16: {
                auto* n = NewNode<C4N16SurroundControl>(id);
                status = n != nullptr ? n->Init(unit, 0x8C, m_fdo) : STATUS_NO_MEMORY;
                node = n;
                break;
            }
            case Family::K16K9: {
                auto* n = NewNode<C16K9SurroundControl>(id);
                status = n != nullptr ? n->Init(unit, 0x8C, m_fdo) : STATUS_NO_MEMORY;
                node = n;
                break;
            }
            case Family::K8R27: {
                auto* n = NewNode<C8R27SurroundControl>(id);
                status = n != nullptr ? n->Init(unit, 0x8C, m_fdo) : STATUS_NO_MEMORY;
                node = n;
                break;
            }
        }
        EXPECT_EQ(status, expected);
        return node;
    }
    template <class T>
    T* NewNode(ULONG id) {
        T* node = NewPoolObject<T>(NonPagedPoolNx, units_test::kTestTag, PUNKNOWN(NULL), id);
        // A failed allocation is passed on as null, and Make turns it into STATUS_NO_MEMORY. Only
        // a real node is referenced and recorded, so TearDown never meets a null entry.
        if (node != nullptr) {
            static_cast<PTOPOLOGYNODE>(node)->AddRef();
            nodes.push_back(static_cast<PTOPOLOGYNODE>(node));
        }
        return node;
    }
    void TearDown() override {
        for (PTOPOLOGYNODE n : nodes) {
            n->Release();
        }
        nodes.clear();
        UnitBusTest::TearDown();
    }
    std::vector<uint8_t> Saved(const std::u16string& name) {
        auto value = sim::wdk::registry::GetValue(SettingsPath(), name);
        // A value that does not exist and a value without data both come back as an empty vector,
        // which the tests read as "nothing was saved".
        return value ? value->data : std::vector<uint8_t>{};
    }
    static std::vector<LONG> Params(CSurroundEffectControl* node) {
        // The -99 fill shows up a GetParams that reports success but leaves an element unwritten;
        // a zero fill would look like a valid default.
        std::vector<LONG> p(2, -99);
        EXPECT_EQ(node->GetParams(0, 2, p.data()), STATUS_SUCCESS);
        return p;
    }

    CUSBUAFeatureUnit* host = nullptr;
    std::vector<PTOPOLOGYNODE> nodes;
};

// The four nodes share id 7, and therefore the same registry names, but the test saves nothing, so
// what it sees are the families' own defaults. K4N16 still starts at 0 although the device answers
// 1, which shows that the earlier nodes' enable was not written to the registry by their set-up.
TEST_F(SurroundNodeTest, SetUpGivesEachFamilyItsEngineDefaultsAndEnable) {
    struct Case {
        Family family;
        std::vector<LONG> params;
        LONG tail;
        LONG type0;
        BYTE enable;  // the device answers 1
    } cases[] = {
        {Family::K4N82, {1, 0}, 1, 1, 1},
        {Family::K4N16, {1, 0}, 1, 1, 0},  // no device request: saved byte or 0
        {Family::K16K9, {0, 0}, 0, 0, 1},
        {Family::K8R27, {0, 0}, 0, 0, 1},
    };
    PlugHost(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.family));
        auto* node = Make(c.family);
        ASSERT_NE(node->GetVirtualSurround(), nullptr);
        EXPECT_EQ(Params(node), c.params);
        EXPECT_EQ(node->GetVirtualSurround()->GetTailEnable(), c.tail);
        EXPECT_EQ(node->GetVirtualSurround()->GetType0(), c.type0);
        EXPECT_EQ(node->GetVirtualSurround()->GetPosition0(), 3);
        ULONG count = 0;
        EXPECT_EQ(node->GetParamCount(&count), STATUS_SUCCESS);
        EXPECT_EQ(count, 2u);
        GUID info = {};
        EXPECT_EQ(node->GetInfo(&info), STATUS_SUCCESS);
        EXPECT_TRUE(IsEqualGUID(info, SURROUND_CONTROL_INFO));
        LONG max = 0, min = 0, step = 0;
        EXPECT_EQ(node->GetParamRange(0, &max, &min, &step), STATUS_INVALID_PARAMETER);
        // 9 is neither on nor off, so a GetEnable that leaves its output alone is noticed.
        BYTE enable = 9;
        EXPECT_EQ(node->GetEnable(&enable), STATUS_SUCCESS);
        EXPECT_EQ(enable, c.enable);
    }
}

TEST_F(SurroundNodeTest, SavedParametersAndEnableReplaceTheDefaults) {
    PlugHost(1);
    // For node 7 the bare name holds the enable byte, and the names ending in 0 and 1 hold the two
    // parameters as four bytes, low byte first. They are saved before Make because a node reads
    // them during its set-up. The saved 0 must win over the device's answer of 1.
    Save(u"Unit07_", {0});
    Save(u"Unit07_0", {2, 0, 0, 0});
    Save(u"Unit07_1", {1, 0, 0, 0});
    for (Family f : {Family::K4N82, Family::K4N16, Family::K16K9}) {
        SCOPED_TRACE(Name(f));
        auto* node = Make(f);
        EXPECT_EQ(Params(node), (std::vector<LONG>{2, 1}));
        EXPECT_EQ(node->GetVirtualSurround()->GetType0(), 2);
        // The one saved variant, parameter 1, has to reach both variants of the engine.
        EXPECT_EQ(node->GetVirtualSurround()->GetVariant0(), 1);
        EXPECT_EQ(node->GetVirtualSurround()->GetVariant1(), 1);
        BYTE enable = 9;
        EXPECT_EQ(node->GetEnable(&enable), STATUS_SUCCESS);
        EXPECT_EQ(enable, 0);
    }
}

TEST_F(SurroundNodeTest, SetParamsAcceptsKnownTypesAndAnyVariantAndStoresWhatItWasGiven) {
    // Each row separates what the node stores from what its engine takes on, because the two can
    // differ. Type 3 is refused alone but accepted with a variant; it is then stored as 3 while
    // the engine stays at type 1. Variant 7 on K4N16 is stored as 7 and becomes 1 in the engine,
    // and variant 5 on K16K9 is stored while the engine keeps 0.
    struct Case {
        const char* name;
        Family family;
        // Index of the first parameter to write; the number of values gives the count. With two
        // parameters, first 1 and two values end at 3 and are refused. First 0xFFFFFFFF and two
        // values add up to 1 in 32 bits, so a check on the sum alone would let them through.
        ULONG first;
        std::vector<LONG> values;
        NTSTATUS status;
        std::vector<LONG> params;  // afterwards
        LONG variant0;             // the engine's afterwards
        LONG tail;
        LONG type0;
    } cases[] = {
        {"type 2", Family::K4N82, 0, {2}, STATUS_SUCCESS, {2, 0}, 0, 1, 2},
        {"type 3 alone", Family::K4N82, 0, {3}, STATUS_INVALID_PARAMETER, {1, 0}, 0, 1, 1},
        {"type 3 with a variant", Family::K4N82, 0, {3, 1}, STATUS_SUCCESS, {3, 1}, 1, 1, 1},
        {"the current type", Family::K4N82, 0, {1}, STATUS_SUCCESS, {1, 0}, 0, 1, 1},
        {"variant 7", Family::K4N16, 1, {7}, STATUS_SUCCESS, {1, 7}, 1, 1, 1},
        {"ApplyVariant 2", Family::K16K9, 1, {2}, STATUS_SUCCESS, {0, 2}, 0, 0, 0},
        {"ApplyVariant 1", Family::K8R27, 1, {1}, STATUS_SUCCESS, {0, 1}, 1, 0, 0},
        {"ApplyVariant 5: engine keeps", Family::K16K9, 1, {5}, STATUS_SUCCESS, {0, 5}, 0, 0, 0},
        {"no values", Family::K4N82, 0, {}, STATUS_INVALID_PARAMETER, {1, 0}, 0, 1, 1},
        {"past the end", Family::K4N82, 1, {0, 0}, STATUS_INVALID_PARAMETER, {1, 0}, 0, 1, 1},
        {"first wraps",
         Family::K4N82,
         0xFFFFFFFF,
         {0, 0},
         STATUS_INVALID_PARAMETER,
         {1, 0},
         0,
         1,
         1},
    };
    PlugHost(1);
    // Every row gets its own id. With a shared one, the type 2 saved by the first row would be
    // loaded as the next node's starting value.
    ULONG id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* node = Make(c.family, id);
        EXPECT_EQ(node->SetParams(c.first, ULONG(c.values.size()), c.values.data()), c.status);
        EXPECT_EQ(Params(node), c.params);
        EXPECT_EQ(node->GetVirtualSurround()->GetVariant0(), c.variant0);
        EXPECT_EQ(node->GetVirtualSurround()->GetTailEnable(), c.tail);
        EXPECT_EQ(node->GetVirtualSurround()->GetType0(), c.type0);
        // The id is written as two decimal digits, so 14 gives "Unit14_". This holds for ids up to
        // 99.
        const std::u16string name =
            u"Unit" + std::u16string(1, u'0' + id / 10) + std::u16string(1, u'0' + id % 10) + u"_";
        if (NT_SUCCESS(c.status)) {
            for (size_t i = 0; i < c.values.size(); ++i) {
                const LONG v = c.values[i];
                // The last character is the parameter's index, not the position in the row: the
                // variant 7 row starts at parameter 1, so its only value is looked up as
                // "Unit14_1" and must read 7, 0, 0, 0.
                EXPECT_EQ(Saved(name + char16_t(u'0' + c.first + i)),
                          (std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                                                uint8_t(v >> 24)}));
            }
        } else {
            // A refused call must leave no trace in the registry, not even for the part of its
            // range that was valid.
            EXPECT_TRUE(Saved(name + u"0").empty());
            EXPECT_TRUE(Saved(name + u"1").empty());
        }
        LONG out[2];
        // Reading follows the same range rule as writing: a first index that wraps is refused, and
        // so is one just past the second parameter.
        EXPECT_EQ(node->GetParams(0xFFFFFFFF, 2, out), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(node->GetParams(2, 1, out), STATUS_INVALID_PARAMETER);
        ++id;
    }
}

TEST_F(SurroundNodeTest, EnableFollowsEachFamilysDeviceRule) {
    // K4N82 lets the device decide: if it refuses, the call fails and the byte is neither stored
    // nor saved. K16K9 and K8R27 send the request too but store and save the byte whatever the
    // answer, and the refusal shows only in ReadValues. K4N16 sends nothing, and its ReadValues
    // returns STATUS_INVALID_PARAMETER.
    struct Case {
        Family family;
        bool deviceAnswers;
        NTSTATUS setStatus;
        BYTE enableAfter;
        bool saved;
        NTSTATUS readStatus;
    } cases[] = {
        {Family::K4N82, true, STATUS_SUCCESS, 1, true, STATUS_SUCCESS},
        {Family::K4N82, false, STATUS_UNSUCCESSFUL, 0, false, STATUS_UNSUCCESSFUL},
        {Family::K16K9, false, STATUS_SUCCESS, 1, true, STATUS_UNSUCCESSFUL},
        {Family::K8R27, false, STATUS_SUCCESS, 1, true, STATUS_UNSUCCESSFUL},
        {Family::K4N16, false, STATUS_SUCCESS, 1, true, STATUS_INVALID_PARAMETER},
    };
    ULONG id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.family));
        // The host is plugged again for each row because the rows differ in whether the device
        // answers. Where it does, it reports 0, so setting 1 is a real change.
        PlugHost(c.deviceAnswers ? std::optional<uint8_t>(0) : std::nullopt);
        auto* node = Make(c.family, id);
        // Creating the node may already have sent requests. Clearing the log here makes the check
        // for a sent request below count only what SetEnable did.
        ClearLog();
        EXPECT_EQ(node->SetEnable(1), c.setStatus);
        BYTE enable = 9;
        EXPECT_EQ(node->GetEnable(&enable), STATUS_SUCCESS);
        EXPECT_EQ(enable, c.enableAfter);
        // The audio path takes the byte that was stored before the flags went up.
        EXPECT_TRUE(node->TakeEnableChange());
        node->TakePendingEnable();
        EXPECT_EQ(node->GetProcessingEnable(), ULONG(c.enableAfter));
        const std::u16string name =
            u"Unit" + std::u16string(1, u'0' + id / 10) + std::u16string(1, u'0' + id % 10) + u"_";
        EXPECT_EQ(Saved(name), c.saved ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
        const bool sent = !Requests(0x01, kEnableValue).empty();
        EXPECT_EQ(sent, c.family != Family::K4N16);
        EXPECT_EQ(node->ReadValues(), c.readStatus);
        ++id;
    }
}

TEST_F(SurroundNodeTest, StreamFormatReachesTheEngineAndTheLimiters) {
    PlugHost(1);
    auto* node = Make(Family::K4N82);
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = 48000;
    // The derived fields have to agree: 2 channels of 16 bits make 4 bytes a frame, and 48000
    // frames a second make 192000 bytes.
    format.Format.wBitsPerSample = 16;
    format.Format.nBlockAlign = 4;
    format.Format.nAvgBytesPerSec = 192000;
    EXPECT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
    // The null format is passed after the valid one, so the checks that follow also show that the
    // refused call left the first format in place.
    EXPECT_EQ(node->SetStreamFormat(nullptr), STATUS_INVALID_PARAMETER);
    CSurroundEngine* engine = node->GetVirtualSurround()->GetEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetDeviceRate(), 48000u);
    EXPECT_EQ(engine->GetOutputCount(), 2u);
    EXPECT_EQ(node->GetVirtualSurround()->GetChannelCount(), 2);
    EXPECT_EQ(node->GetChain().GetSampleRate(), 48000u);
    EXPECT_EQ(node->GetChain().GetLimiterA()->GetChannelCount(), 2u);
    EXPECT_EQ(node->GetChain().GetLimiterB()->GetChannelCount(), 2u);
}

// The enable as a standalone chain sees it.
struct FakeEnable : ISurroundEnableSource {
    // The value moves from pending to taken only when the chain asks for it, so the test may set
    // pending between blocks without touching the state in use.
    VOID TakePendingEnable() override { taken = pending; }
    BOOLEAN GetProcessingEnable() override { return taken; }
    BOOLEAN pending = FALSE;
    BOOLEAN taken = FALSE;
};

TEST_F(SurroundNodeTest, EachNodeGivesWhatItsChainAloneMakesOfTheSameBlocks) {
    PlugHost(0);
    for (Family f : {Family::K4N82, Family::K4N16, Family::K16K9, Family::K8R27}) {
        for (uint16_t channels : {2, 6, 8}) {
            for (uint32_t rate : {44100u, 48000u}) {
                SCOPED_TRACE(testing::Message() << Name(f) << " " << channels << " " << rate);
                // Id 30 is used for every combination, so a node finds the enable saved by the one
                // before it. Each run ends with the switch off, which leaves a saved 0, and the
                // next node starts off just as its new FakeEnable does. A list of enables ending
                // in 1 would break that match.
                auto* node = Make(f, 30);
                CVirtualSurround surround;
                FakeEnable enable;
                CSurroundChain chain;
                ASSERT_EQ(chain.Init(units_test::kTestTag), STATUS_SUCCESS);
                chain.Attach(&surround, &enable);
                const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(channels, rate);
                ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
                ASSERT_EQ(chain.SetStreamFormat(&format), STATUS_SUCCESS);
                // Off, switched on in a 480-frame block, on, switched off, off.
                const BYTE enables[] = {0, 1, 1, 0, 0, 0};
                for (unsigned b = 0; b < 6; ++b) {
                    // The switch moves before blocks 1 and 3 only, and each change goes to both
                    // sides before the block is processed.
                    if (b > 0 && enables[b] != enables[b - 1]) {
                        ASSERT_TRUE(NT_SUCCESS(node->SetEnable(enables[b])));
                        enable.pending = enables[b];
                        chain.RaiseSwitchChange();
                    }
                    // Process overwrites its block, so each side gets its own copy, built from the
                    // same seed. The seed changes with the block, so no two blocks of a run
                    // repeat.
                    Planar viaNode = chain_test::Signal(channels, 480, b + 1);
                    Planar alone = chain_test::Signal(channels, 480, b + 1);
                    EXPECT_EQ(node->Process(&format, viaNode.ptrs.data(), 480), STATUS_SUCCESS);
                    chain.Process(&format, alone.ptrs.data(), 480);
                    for (uint16_t c = 0; c < channels; ++c) {
                        // The samples are compared for exact equality, with no tolerance, since
                        // both sides are meant to do the same arithmetic in the same order.
                        ASSERT_EQ(viaNode.data[c], alone.data[c]) << "block " << b << " ch " << c;
                    }
                }
            }
        }
    }
}

TEST_F(SurroundNodeTest, ANodeThatLostItsObjectsPassesBlocksThroughAndLeaksNothing) {
    PlugHost(1);
    const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
    bool completed = false;
    // Each pass makes a later allocation fail, from the node object itself onwards, until a set-up
    // gets by without reaching the nth. If set-up makes 12 allocations, the pass with n = 13
    // counts 12, which is below 13, and the loop ends. The limit of 2000 only keeps it from
    // running on, and the last check reports that case.
    for (uint64_t n = 1; n < 2000 && !completed; ++n) {
        SCOPED_TRACE(n);
        const size_t live = sim::wdk::pool::LiveCount();
        const uint64_t start = sim::wdk::pool::AllocationCount();
        sim::wdk::pool::FailNthAllocation(n);
        // The node is created here and not through NewNode, which would hold a reference until
        // TearDown. Each pass has to free its node before the live blocks are compared.
        auto* node = NewPoolObject<C16K9SurroundControl>(NonPagedPoolNx, units_test::kTestTag,
                                                         PUNKNOWN(NULL), ULONG(3));
        if (node != nullptr) {
            static_cast<PTOPOLOGYNODE>(node)->AddRef();
            // A failure before the processing set-up is the node's own failure: its creator
            // leaves it out. Later ones leave a node without (some of) its objects.
            const NTSTATUS status = node->Init(static_cast<PTOPOLOGYNODE>(host), 0x8C, m_fdo);
            // The count is read straight after Init, before later calls can add allocations of
            // their own. The failure is then disarmed, so that only creation and Init are tested
            // under it.
            completed = sim::wdk::pool::AllocationCount() - start < n;
            sim::wdk::pool::ClearFailures();
            if (!NT_SUCCESS(status)) {
                EXPECT_EQ(node->GetVirtualSurround(), nullptr);
            }
            // These calls are made even when Init failed: a node without its processing objects
            // still has to accept a format, an enable and a block.
            EXPECT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
            EXPECT_EQ(node->SetEnable(1), STATUS_SUCCESS);
            Planar block = chain_test::Signal(8, 256, unsigned(n));
            const Planar before = chain_test::Signal(8, 256, unsigned(n));
            EXPECT_EQ(node->Process(&format, block.ptrs.data(), 256), STATUS_SUCCESS);
            // An unchanged block is required only of a chain that is not ready. A ready one may
            // alter the samples, and for it just the finite check below applies.
            if (!node->GetChain().IsReady()) {
                EXPECT_EQ(block.data, before.data);
            }
            for (const auto& c : block.data) {
                for (float v : c) {
                    ASSERT_TRUE(std::isfinite(v));
                }
            }
            static_cast<PTOPOLOGYNODE>(node)->Release();
        }
        // This also covers the pass in which the node itself could not be allocated and the branch
        // above was skipped.
        sim::wdk::pool::ClearFailures();
        EXPECT_EQ(sim::wdk::pool::LiveCount(), live) << sim::wdk::pool::LeakReport();
    }
    EXPECT_TRUE(completed);
}

// KS clients set parameters, switch and re-read the enable on other threads while the stream
// processes blocks at DISPATCH_LEVEL; Process allocates nothing.
TEST_F(SurroundNodeTest, ControlCallsOnOtherThreadsWhileBlocksAreProcessed) {
    PlugHost(1);
    auto* node = Make(Family::K16K9);
    const WAVEFORMATEXTENSIBLE format = chain_test::PcmFormat(8, 48000);
    ASSERT_EQ(node->SetStreamFormat(&format), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        for (LONG i = 0; !stop; ++i) {
            // The two remainders run through all twelve pairs of types 0 to 2 and variants 0 to 3
            // before they repeat, so the engine's settings keep changing under the audio path.
            const LONG values[2] = {i % 3, i % 4};
            (void)node->SetParams(0, 2, values);
        }
    });
    clients.emplace_back([&] {
        for (BYTE i = 0; !stop; ++i) {
            (void)node->SetEnable(i & 1);
            (void)node->ReadValues();
            LONG out[2];
            (void)node->GetParams(0, 2, out);
        }
    });
    // 200 blocks of 480 frames are two seconds of sound at 48 kHz. Each block is built before the
    // IRQL is raised, so only Process runs at DISPATCH_LEVEL.
    for (unsigned b = 0; b < 200; ++b) {
        Planar block = chain_test::Signal(8, 480, b);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(node->Process(&format, block.ptrs.data(), 480), STATUS_SUCCESS);
        KeLowerIrql(old);
        for (const auto& c : block.data) {
            for (float v : c) {
                // Whatever mix of settings a block was processed with, its samples must be finite
                // and stay within full scale, which is 1.0 for float samples.
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
            }
        }
    }
    // Both client loops run until they see this flag, so it has to be set before the joins, which
    // would otherwise never return.
    stop = true;
    for (auto& t : clients) {
        t.join();
    }
    // The clients' registry writes allocate, so the count is taken once they stopped.
    Planar block = chain_test::Signal(8, 480, 7);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const uint64_t before = sim::wdk::pool::AllocationCount();
    EXPECT_EQ(node->Process(&format, block.ptrs.data(), 480), STATUS_SUCCESS);
    EXPECT_EQ(sim::wdk::pool::AllocationCount(), before);
    KeLowerIrql(old);
}

}  // namespace
