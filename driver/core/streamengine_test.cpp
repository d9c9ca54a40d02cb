// streamengine_test.cpp - CStreamEngine set-up: Init, name, formats with the stereo rule, the
// endpoint kind, nodes and processors, FindFormat.
#include "streamengine.h"

#include <sim/wdk/pool.h>

#include <ntstrsafe.h>

#include <memory>

#include "streamengine_test_support.h"

namespace {

using driver_test::CFakeProcessorNode;
using driver_test::CFakeTerminal;
using driver_test::CFakeTypeSelector;
using driver_test::NewEngine;
using driver_test::NewNode;
using driver_test::PcmFormat;

// Holds the one engine a test works on. Make comes first, since Add goes through m_engine. A test
// that needs a fresh engine for each case releases the old one and sets m_engine to null itself,
// because Make overwrites the pointer without releasing it and TearDown releases whatever is left.
class StreamEngineTest : public sim::wdk::KernelTest {
  protected:
    void TearDown() override {
        if (m_engine != nullptr) {
            m_engine->Release();
        }
        KernelTest::TearDown();
    }
    void Make(ULONG direction) {
        m_engine = NewEngine(direction);
        ASSERT_NE(m_engine, nullptr);
    }
    // Adds a node and drops the test's reference (the engine keeps its own).
    template <class T>
    void Add(T* node) {
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(m_engine->AddNode(node), STATUS_SUCCESS);
        node->Release();
    }
    // Ids count up from 10 so that no two terminals share one: the engine keeps one node per id
    // and would leave a second one out.
    void AddTerminals(ULONG kind, std::initializer_list<ULONG> types) {
        ULONG id = 10;
        for (ULONG type : types) {
            Add(NewNode<CFakeTerminal>(id++, kind, type));
        }
    }
    driver_test::CTestStreamEngine* m_engine = nullptr;
};

// A period of 0 asks Init to choose: 10 for direction 0 and 5 for direction 1. The nonzero periods
// 4 and 20 are kept as given. The engine is built by hand because NewEngine passes 0 as the
// period.
TEST_F(StreamEngineTest, InitChoosesTheTransferPeriodByDirectionWhenGivenNone) {
    struct Case {
        ULONG direction, period, expected;
    } cases[] = {{0, 0, 10}, {1, 0, 5}, {0, 4, 4}, {1, 20, 20}};
    for (const Case& c : cases) {
        auto* engine = NewPoolObject<CStreamEngine>(NonPagedPoolNx, driver_test::kFakeTag,
                                                    PUNKNOWN(NULL), ULONG(3));
        engine->AddRef();
        ASSERT_EQ(engine->Init(c.direction, c.period), STATUS_SUCCESS);
        EXPECT_EQ(engine->GetInitParameter(), c.expected) << c.direction << "/" << c.period;
        EXPECT_EQ(engine->GetDirection(), c.direction);
        EXPECT_EQ(engine->GetInterfaceNumber(), 3u);
        engine->Release();
    }
}

TEST_F(StreamEngineTest, InitFailuresFreeWhatWasCreated) {
    // Nine lists and the name: fail each allocation in turn. Every failure is reported and
    // nothing stays allocated.
    for (uint64_t n = 1;; ++n) {
        auto* engine = NewPoolObject<CStreamEngine>(NonPagedPoolNx, driver_test::kFakeTag,
                                                    PUNKNOWN(NULL), ULONG(1));
        engine->AddRef();
        size_t before = sim::wdk::pool::LiveCount();
        sim::wdk::pool::FailNthAllocation(n);
        NTSTATUS status = engine->Init(0, 0);
        // Zero disarms the injection. On the last round the nth allocation was not reached, and
        // the pending failure would otherwise hit a later, unrelated one.
        sim::wdk::pool::FailNthAllocation(0);
        if (NT_SUCCESS(status)) {
            // With ten allocations, rounds 1 to 10 each make one fail and round 11 is the first to
            // succeed. A smaller n would mean that a failure was hidden or an allocation is gone.
            EXPECT_GE(n, 11u);  // every allocation of Init was failed once
            engine->Release();
            break;
        }
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << n;
        // Checked before Release, so Init must undo its own partial work and cannot leave it to
        // the destructor.
        EXPECT_EQ(sim::wdk::pool::LiveCount(), before) << n;
        engine->Release();
    }
}

TEST_F(StreamEngineTest, CallbackRegistrationsGoOnTheEnginesNamedObject) {
    Make(0);
    // Static, so that the lambda can reach it without a capture; a capturing lambda would not
    // convert to the plain callback pointer.
    static int s_calls = 0;
    PVOID registration = nullptr;
    ASSERT_EQ(
        m_engine->RegisterCallback([](PVOID, PVOID, PVOID) { ++s_calls; }, nullptr, &registration),
        STATUS_SUCCESS);
    // Another component opens the object by its documented name.
    WCHAR name[64];
    // The name holds the address of the IStreamEngine base, which can differ from that of the
    // whole object; without the cast the name might not be found.
    ASSERT_EQ(RtlStringCchPrintfW(name, 64, u"\\Callback\\StreamEngineAddr%p",
                                  static_cast<IStreamEngine*>(m_engine)),
              STATUS_SUCCESS);
    UNICODE_STRING unicode;
    RtlInitUnicodeString(&unicode, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, NULL, NULL);
    PCALLBACK_OBJECT opened = nullptr;
    // FALSE for the Create argument opens an existing object only, so success shows that the
    // engine had already created it under this name.
    ASSERT_EQ(ExCreateCallback(&opened, &attributes, FALSE, TRUE), STATUS_SUCCESS);
    ExNotifyCallback(opened, nullptr, nullptr);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(m_engine->UnregisterCallback(registration), STATUS_SUCCESS);
    ExNotifyCallback(opened, nullptr, nullptr);
    EXPECT_EQ(s_calls, 1);
    ObDereferenceObject(opened);
}

TEST_F(StreamEngineTest, NameHoldsAtMostFiftyCharacters) {
    Make(0);
    std::u16string fifty(50, u'a');
    std::u16string fiftyOne(51, u'b');
    WCHAR out[STREAM_NAME_OUT_CHARS];
    ASSERT_EQ(m_engine->SetName(reinterpret_cast<PCWSTR>(fifty.c_str())), STATUS_SUCCESS);
    // The refused name must leave the stored one alone: GetName below still returns the fifty
    // characters.
    EXPECT_EQ(m_engine->SetName(reinterpret_cast<PCWSTR>(fiftyOne.c_str())),
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(m_engine->GetName(out), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), fifty);
    EXPECT_EQ(m_engine->SetName(NULL), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->GetName(NULL), STATUS_INVALID_PARAMETER);
}

// For direction 0 the kind filters the formats in two ways. HP and HEADSET offer just the
// two-channel formats if there are some, otherwise everything: {6, 2, 6} gives 1 and {6, 8} gives
// 2. SPDIF and FHP are strict: without a two-channel format they offer nothing, so {6, 8} gives 0.
// Kind 1 is not filtered, nor is HP for direction 1, where {6, 2} gives 2 with the six-channel
// format first.
TEST_F(StreamEngineTest, StereoKindsOfferOnlyTheirTwoChannelFormats) {
    struct Case {
        ULONG direction, kind;
        std::vector<WORD> channels;
        ULONG offered;
        WORD firstChannels;  // of GetFormat(0) when something is offered
    } cases[] = {
        {0, ENDPOINT_KIND_HP, {6, 2, 6}, 1, 2},   {0, ENDPOINT_KIND_HP, {6, 8}, 2, 6},
        {0, ENDPOINT_KIND_HEADSET, {2, 6}, 1, 2}, {0, ENDPOINT_KIND_HEADSET, {6}, 1, 6},
        {0, ENDPOINT_KIND_SPDIF, {6, 8}, 0, 0},   {0, ENDPOINT_KIND_SPDIF, {6, 2}, 1, 2},
        {0, ENDPOINT_KIND_FHP, {6}, 0, 0},        {0, 1 /* SPK */, {2, 6}, 2, 2},
        {1, ENDPOINT_KIND_HP, {6, 2}, 2, 6},
    };
    for (const Case& c : cases) {
        Make(c.direction);
        AddTerminals(c.direction == 0 ? NODE_KIND_OUTPUT_TERMINAL : NODE_KIND_INPUT_TERMINAL,
                     {c.kind});
        for (WORD ch : c.channels) {
            WAVEFORMATEXTENSIBLE f = PcmFormat(ch, 48000, 16);
            ASSERT_EQ(m_engine->AddFormat(&f), STATUS_SUCCESS);
        }
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " kind " << c.kind);
        EXPECT_EQ(m_engine->GetFormatCount(), c.offered);
        WAVEFORMATEXTENSIBLE out = {};
        if (c.offered > 0) {
            ASSERT_EQ(m_engine->GetFormat(0, &out), STATUS_SUCCESS);
            EXPECT_EQ(out.Format.nChannels, c.firstChannels);
        }
        // The index counts offered formats, not stored ones. For SPDIF with {6, 8} two formats are
        // stored, yet index 0 is already out of range.
        EXPECT_EQ(m_engine->GetFormat(c.offered, &out), STATUS_INVALID_PARAMETER);
        m_engine->Release();
        m_engine = nullptr;
    }
}

// The kind depends on which types are present, not on their order. Types 6 and 7 together give
// REC, even with a 3 among them; 6 wins over 3 from either side; a 0 gives way to the 7 after it;
// no input terminal gives 0.
TEST_F(StreamEngineTest, CaptureKindComesFromTheTypedInputTerminals) {
    struct Case {
        std::vector<ULONG> types;
        ULONG kind;
    } cases[] = {
        {{7, 6}, ENDPOINT_KIND_REC},    {{3, 6}, 6}, {{3}, 3}, {{6, 3}, 6}, {{0, 7}, 7}, {{}, 0},
        {{3, 7, 6}, ENDPOINT_KIND_REC},
    };
    for (const Case& c : cases) {
        Make(1);
        ULONG id = 1;
        for (ULONG type : c.types) {
            Add(NewNode<CFakeTerminal>(id++, NODE_KIND_INPUT_TERMINAL, type));
        }
        // An output terminal plays no part in a capture stream's kind.
        Add(NewNode<CFakeTerminal>(id++, NODE_KIND_OUTPUT_TERMINAL, ULONG(2)));
        EXPECT_EQ(m_engine->GetEndpointKind(), c.kind) << testing::PrintToString(c.types);
        m_engine->Release();
        m_engine = nullptr;
    }
}

TEST_F(StreamEngineTest, RenderKindIsTheTypeSelectorsOrElseTheLastOutputTerminals) {
    Make(0);
    EXPECT_EQ(m_engine->GetEndpointKind(), 0u);
    Add(NewNode<CFakeTerminal>(ULONG(1), NODE_KIND_OUTPUT_TERMINAL, ULONG(1)));
    Add(NewNode<CFakeTerminal>(ULONG(2), NODE_KIND_INPUT_TERMINAL, ULONG(7)));
    Add(NewNode<CFakeTerminal>(ULONG(3), NODE_KIND_OUTPUT_TERMINAL, ULONG(2)));
    // The input terminal of type 7 is passed over and the later output terminal replaces the
    // earlier one, so the kind is 2, not 7 or 1.
    EXPECT_EQ(m_engine->GetEndpointKind(), 2u);
    CFakeTypeSelector* selector = NewNode<CFakeTypeSelector>(ULONG(4), ULONG(14));
    // Add drops one reference, and the test still changes m_type later, so it first takes a second
    // one of its own.
    selector->AddRef();
    Add(selector);
    // Added after the selector on purpose: if the search went on to the last output terminal, the
    // result would be 19.
    Add(NewNode<CFakeTerminal>(ULONG(5), NODE_KIND_OUTPUT_TERMINAL, ULONG(19)));
    EXPECT_EQ(m_engine->GetEndpointKind(), 14u);  // the selector ends the search
    selector->m_type = 1;
    EXPECT_EQ(m_engine->GetEndpointKind(), 1u);  // computed afresh on every call
    selector->Release();
}

TEST_F(StreamEngineTest, NodesAreKeptOncePerIdAndProcessorNodesJoinTheProcessors) {
    Make(0);
    CFakeProcessorNode* processor = NewNode<CFakeProcessorNode>(ULONG(7));
    CFakeTerminal* sameId = NewNode<CFakeTerminal>(ULONG(7), NODE_KIND_OUTPUT_TERMINAL, ULONG(2));
    ASSERT_EQ(m_engine->AddNode(processor), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->AddNode(sameId), STATUS_SUCCESS);  // same id: not added
    // The HAL may also hand the node over as a processor: it still runs once a block.
    ASSERT_EQ(m_engine->AddProcessor(processor), STATUS_SUCCESS);
    EXPECT_EQ(m_engine->GetNodeCount(), 1u);
    PTOPOLOGYNODE node = nullptr;
    ASSERT_EQ(m_engine->GetNode(0, &node), STATUS_SUCCESS);
    EXPECT_EQ(node, static_cast<PTOPOLOGYNODE>(processor));
    EXPECT_EQ(m_engine->GetNode(1, &node), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(node, static_cast<PTOPOLOGYNODE>(processor));  // untouched
    EXPECT_EQ(m_engine->AddNode(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_engine->AddProcessor(nullptr), STATUS_INVALID_PARAMETER);

    ASSERT_EQ(m_engine->AllocateWorkBuffers(), STATUS_SUCCESS);
    m_engine->SetCurrentFormat(PcmFormat(2, 48000, 16));
    // Two 16-bit channels make 4 bytes a frame, so these 200 samples are 400 bytes or 100 frames.
    // That is under STREAM_BLOCK_FRAMES and goes through as one block.
    std::vector<int16_t> samples(2 * 100, 1000);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    EXPECT_EQ(m_engine->ProcessBuffer(samples.data(), ULONG(samples.size() * 2)), STATUS_SUCCESS);
    KeLowerIrql(irql);
    // A processor entered twice, once by AddNode and once by AddProcessor, would show {100, 100}.
    EXPECT_EQ(processor->m_blocks, std::vector<ULONG>{100});
    processor->Release();
    sameId->Release();
}

// The request is allocated to its exact size, so reading past it is caught.
std::unique_ptr<uint8_t[]> Request(const void* bytes, size_t size) {
    auto request = std::make_unique<uint8_t[]>(size);
    memcpy(request.get(), bytes, size);
    return request;
}

TEST_F(StreamEngineTest, FindFormatMatchesPlainRequestsByShapeAndExtensibleOnesWhole) {
    Make(0);
    EXPECT_EQ(m_engine->FindFormat(nullptr), STATUS_INVALID_PARAMETER);
    WAVEFORMATEXTENSIBLE six = PcmFormat(6, 48000, 16);
    WAVEFORMATEXTENSIBLE stereo = PcmFormat(2, 48000, 16);
    // A two-channel 16-bit frame would be 4 bytes; 6, and with it 48000 * 6 = 288000, can come
    // only from the stored record.
    stereo.Format.nBlockAlign = 6;  // the record's own figures come back to a plain request
    stereo.Format.nAvgBytesPerSec = 288000;
    ASSERT_EQ(m_engine->AddFormat(&six), STATUS_SUCCESS);
    ASSERT_EQ(m_engine->AddFormat(&stereo), STATUS_SUCCESS);

    // Block align and byte rate are 1 here, which fits neither record: a plain request is matched
    // by tag, channels, rate and bits, and these two are filled in.
    WAVEFORMATEX plain = {WAVE_FORMAT_PCM, 2, 48000, 1, 1, 16, 0};
    auto request = Request(&plain, sizeof(plain));
    auto* found = reinterpret_cast<PWAVEFORMATEX>(request.get());
    ASSERT_EQ(m_engine->FindFormat(found), STATUS_SUCCESS);
    EXPECT_EQ(found->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(found->nBlockAlign, 6);
    EXPECT_EQ(found->nAvgBytesPerSec, 288000u);
    EXPECT_EQ(found->cbSize, 0);

    struct Miss {
        WAVEFORMATEX request;
    } misses[] = {
        {{WAVE_FORMAT_PCM, 2, 44100, 0, 0, 16, 0}},
        {{WAVE_FORMAT_PCM, 2, 48000, 0, 0, 24, 0}},
        {{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 0, 0, 16, 0}},
    };
    for (const Miss& m : misses) {
        auto r = Request(&m.request, sizeof(m.request));
        EXPECT_EQ(m_engine->FindFormat(reinterpret_cast<PWAVEFORMATEX>(r.get())), STATUS_NO_MATCH);
        EXPECT_EQ(memcmp(r.get(), &m.request, sizeof(m.request)), 0);  // untouched
    }

    auto whole = Request(&six, sizeof(six));
    EXPECT_EQ(m_engine->FindFormat(reinterpret_cast<PWAVEFORMATEX>(whole.get())), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE other = six;
    other.dwChannelMask = 0x60F;
    auto differs = Request(&other, sizeof(other));
    EXPECT_EQ(m_engine->FindFormat(reinterpret_cast<PWAVEFORMATEX>(differs.get())),
              STATUS_NO_MATCH);
    // An extensible request of another size never matches and is read no further than its
    // WAVEFORMATEX (its cbSize extra bytes are not there).
    for (WORD cbSize : {0, 10, 21, 23, 200}) {
        WAVEFORMATEXTENSIBLE odd = six;
        odd.Format.cbSize = cbSize;
        auto r = Request(&odd, sizeof(WAVEFORMATEX));
        EXPECT_EQ(m_engine->FindFormat(reinterpret_cast<PWAVEFORMATEX>(r.get())), STATUS_NO_MATCH)
            << cbSize;
    }
}

// NewEngine is not used because it would run Init. The refusals differ by call: a search reports
// no match, a read by index is unsuccessful, and AddFormat reports a lack of resources.
TEST_F(StreamEngineTest, OperationsBeforeInitFailCleanly) {
    auto* engine = NewPoolObject<CStreamEngine>(NonPagedPoolNx, driver_test::kFakeTag,
                                                PUNKNOWN(NULL), ULONG(1));
    engine->AddRef();
    WAVEFORMATEXTENSIBLE f = PcmFormat(2, 48000, 16);
    WAVEFORMATEX request = f.Format;
    PTOPOLOGYNODE node = nullptr;
    EXPECT_EQ(engine->FindFormat(&request), STATUS_NO_MATCH);
    EXPECT_EQ(engine->GetFormatCount(), 0u);
    EXPECT_EQ(engine->GetFormat(0, &f), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->GetNode(0, &node), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->GetEndpointKind(), ENDPOINT_KIND_INVALID);
    EXPECT_EQ(engine->AddFormat(&f), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(engine->SetName(u"HPOut00"), STATUS_UNSUCCESSFUL);
    // Starts as a non-null value, so the null found afterwards proves that RegisterCallback
    // cleared it on failure.
    PVOID registration = &registration;
    EXPECT_EQ(engine->RegisterCallback([](PVOID, PVOID, PVOID) {}, nullptr, &registration),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(registration, nullptr);
    engine->Release();
}

}  // namespace
