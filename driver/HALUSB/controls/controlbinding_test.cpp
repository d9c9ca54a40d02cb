// controlbinding_test.cpp - the names and persistence of control values, the unit seam, the
// channel-count rule and an endpoint-type change as a USB level control makes it.
#include "controlbinding.h"

#include <sim/wdk/faults.h>
#include <sim/wdk/pool.h>
#include <stdunk.h>
#include <topologynode.h>

#include <string>
#include <vector>

#include "channelcount.h"
#include "channelvalues.h"
#include "featureunitinterfaces.h"
#include "memory.h"
#include "test_support.h"

namespace {

using driver_test::AdapterDeviceTest;
using driver_test::kAbsent;
namespace registry = sim::wdk::registry;

// Checks how control values are named, saved, loaded and re-sent, using a simulated registry and
// pool. CFakeLevelUnit takes the place of the USB unit: it records level requests and returns the
// statuses a test sets. CTestVolumeControl is a small control whose Init, SetLevel and
// SetEndpointType run through CControlBinding and the channel walks, so a test can compare what
// was sent, cached and stored. The fixture owns the unit, creates a callback object on request and
// checks at teardown that no reference to the unit is left over.
constexpr ULONG kTestTag = MakePoolTag("Test");
// Passed in through Bind and expected back in the recorded requests, which shows that the control
// hands its selector on unchanged.
constexpr ULONG kVolumeSelector = 2;

// The value's bytes as they lie in memory, which is the form the REG_BINARY data is compared in.
std::vector<uint8_t> Bytes(LONG value) {
    auto* p = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(p, p + sizeof(value));
}

// A feature unit that records the level requests its controls send.
class CFakeLevelUnit : public IFeatureUnitLevel, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CFakeLevelUnit(PUNKNOWN outer) : CUnknown(outer) {}
    // A failure set by the test leaves *level unwritten, so the caller's starting value survives.
    // The channel must be 0 or 1, as it indexes two-element arrays.
    NTSTATUS GetLevelCur(ULONG, ULONG channel, PLONG level) override {
        if (!NT_SUCCESS(m_getStatus[channel])) {
            return m_getStatus[channel];
        }
        *level = m_device[channel];
        return STATUS_SUCCESS;
    }
    NTSTATUS SetLevelCur(ULONG selector, ULONG channel, LONG level) override {
        // Recorded before the status is looked at, so m_sent also holds requests the unit refuses,
        // while m_device changes only for accepted ones.
        m_sent.push_back({selector, channel, level});
        if (!NT_SUCCESS(m_setStatus)) {
            return m_setStatus;
        }
        m_device[channel] = level;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetLevelRange(ULONG, PLONG maximum, PLONG minimum, PLONG step) override {
        *maximum = 0;
        *minimum = -48 << 16;
        *step = 1 << 15;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetLevelChannelCount(ULONG, PULONG count) override {
        *count = 2;
        return STATUS_SUCCESS;
    }
    struct Request {
        ULONG selector, channel;
        LONG level;
        // EXPECT_EQ on vectors of requests needs this operator.
        bool operator==(const Request&) const = default;
    };
    std::vector<Request> m_sent;
    LONG m_device[2] = {};
    NTSTATUS m_getStatus[2] = {STATUS_SUCCESS, STATUS_SUCCESS};
    NTSTATUS m_setStatus = STATUS_SUCCESS;
    // When false, the unit refuses IID_IFeatureUnitLevel but still answers IID_IUnknown, like a
    // unit without level support.
    bool m_answersLevel = true;
};

NTSTATUS CFakeLevelUnit::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) ||
        (IsEqualGUID(id, IID_IFeatureUnitLevel) && m_answersLevel)) {
        *out = static_cast<IFeatureUnitLevel*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = NULL;
    // Tests expect exactly this status back from QueryUnit and Init, which shows that the unit's
    // own answer is passed through.
    return STATUS_INVALID_PARAMETER;
}

// A two-channel USB volume control reduced to what the model decides: values sent through the
// unit, cached and saved per endpoint type on success, and reloaded on an endpoint-type change.
class CTestVolumeControl : public IEndpointControl, public CTopologyNode {
  public:
    CTestVolumeControl(PUNKNOWN outer, ULONG id) : CTopologyNode(outer, id, NODE_KIND_VOLUME) {}
    // Both bases declare the IUnknown methods. Forwarding these three to CTopologyNode gives the
    // object one reference count, whichever base pointer a caller holds.
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CTopologyNode::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CTopologyNode::AddRef(); }
    ULONG Release() override { return CTopologyNode::Release(); }

    // The device's levels, replaced by the saved ones; a failed read starts from the maximum (0
    // dB).
    NTSTATUS Init(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT fdo) {
        // Bound before the query, because QueryUnit works on the stored unit pointer.
        m_binding.Bind(unit, selector, fdo);
        PFEATUREUNITLEVEL level = NULL;
        NTSTATUS status =
            m_binding.QueryUnit(IID_IFeatureUnitLevel, reinterpret_cast<PVOID*>(&level));
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Both channels are loaded whatever the endpoint type. The reads share the one interface
        // reference taken above, and the walk is over before it is released.
        LoadInitialChannelValues(m_binding, GetId(), m_type, 2, m_levels, LONG(0),
                                 [&](ULONG channel, PLONG value) {
                                     return level->GetLevelCur(selector, channel, value);
                                 });
        level->Release();
        return STATUS_SUCCESS;
    }
    // Sends one level and, once the unit has accepted it, caches it and saves it under the current
    // endpoint type. The status reports a bad channel or a failed unit query; a refused level
    // shows as an unchanged cache and no new saved value.
    NTSTATUS SetLevel(ULONG channel, LONG level) {
        if (channel >= 2) {
            return STATUS_INVALID_PARAMETER;
        }
        PFEATUREUNITLEVEL unit = NULL;
        NTSTATUS status =
            m_binding.QueryUnit(IID_IFeatureUnitLevel, reinterpret_cast<PVOID*>(&unit));
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (NT_SUCCESS(unit->SetLevelCur(m_binding.GetControlSelector(), channel, level))) {
            m_levels[channel] = level;
            m_binding.WriteChannelValue(GetId(), m_type, channel, &level, sizeof(level));
        }
        unit->Release();
        return STATUS_SUCCESS;
    }
    NTSTATUS SetEndpointType(ULONG type, PCALLBACK_OBJECT callback) override {
        // Stored before the walk, because SetLevel builds the saved name from m_type. With the old
        // type still in place, the re-sent levels would overwrite the old type's saved set.
        m_type = type;
        return FollowEndpointType(
            m_binding, GetId(), type, ControlChannelCount(2, type), m_levels,
            [this](ULONG channel, LONG level) { return SetLevel(channel, level); }, callback);
    }

    CControlBinding m_binding;
    // Starts at 0, so an Init without an endpoint type looks for names such as "Unit05_ 0_0".
    ULONG m_type = 0;
    LONG m_levels[2] = {};
};

class ControlBindingTest : public AdapterDeviceTest {
  protected:
    void SetUp() override {
        AdapterDeviceTest::SetUp();
        m_unit = NewPoolObject<CFakeLevelUnit>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL));
        // A new object has no references, so this is the fixture's own. TearDown expects its
        // Release to return 0, and a reference leaked by a test makes that check fail.
        m_unit->AddRef();
    }
    void TearDown() override {
        if (m_callback != NULL) {
            // The registration goes first, so that OnNotice can no longer be called with this
            // fixture as its context; then the reference from ExCreateCallback is dropped.
            ExUnregisterCallback(m_registration);
            ObDereferenceObject(m_callback);
        }
        EXPECT_EQ(m_unit->Release(), 0u);
        AdapterDeviceTest::TearDown();
    }
    // Returned by value: copying a binding copies plain pointers and takes no reference.
    CControlBinding Bound() {
        CControlBinding binding;
        binding.Bind(static_cast<IFeatureUnitLevel*>(m_unit), kVolumeSelector, m_fdo);
        return binding;
    }
    // A callback object on which every NodeChangeNotice is recorded.
    PCALLBACK_OBJECT Callback() {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Callback\\ControlModelTest");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, NULL, NULL);
        // Call this at most once per test: a second call would overwrite m_callback and
        // m_registration, and TearDown cleans up one pair.
        EXPECT_EQ(ExCreateCallback(&m_callback, &attributes, TRUE, TRUE), STATUS_SUCCESS);
        m_registration = ExRegisterCallback(m_callback, OnNotice, this);
        return m_callback;
    }
    // The context is the fixture passed at registration. The notice is copied, so the test can
    // examine it after the sender's own copy is gone.
    static VOID OnNotice(PVOID context, PVOID argument1, PVOID argument2) {
        auto* self = static_cast<ControlBindingTest*>(context);
        EXPECT_EQ(argument2, nullptr);
        self->m_notices.push_back(*static_cast<NodeChangeNotice*>(argument1));
    }

    CFakeLevelUnit* m_unit = nullptr;
    PCALLBACK_OBJECT m_callback = NULL;
    PVOID m_registration = NULL;
    std::vector<NodeChangeNotice> m_notices;
};

TEST_F(ControlBindingTest, ValuesAreSavedUnderTheirUnitNames) {
    CControlBinding binding = Bound();
    // The node is padded with a zero and the endpoint type with a space: node 5, type 1, channel 0
    // gives "Unit05_ 1_0". Longer numbers keep all their digits, as node 105 does.
    struct Case {
        const char* what;
        NTSTATUS (*write)(const CControlBinding&, LONG);
        std::u16string name;
    } cases[] = {
        {"channel, type below 10",
         [](const CControlBinding& b, LONG v) { return b.WriteChannelValue(5, 1, 0, &v, 4); },
         u"Unit05_ 1_0"},
        {"channel, two-digit type",
         [](const CControlBinding& b, LONG v) { return b.WriteChannelValue(12, 14, 3, &v, 4); },
         u"Unit12_14_3"},
        {"channel, three-digit node",
         [](const CControlBinding& b, LONG v) { return b.WriteChannelValue(105, 2, 1, &v, 4); },
         u"Unit105_ 2_1"},
        {"node", [](const CControlBinding& b, LONG v) { return b.WriteNodeValue(7, &v, 4); },
         u"Unit07_"},
        {"parameter",
         [](const CControlBinding& b, LONG v) { return b.WriteParamValue(7, 12, &v, 4); },
         u"Unit07_12"},
    };
    // Raised by one before each write, so the cases store -0x18000 + 1 to -0x18000 + 5. The reads
    // below expect + 2 from the second case and + 5 from the last, which shows that no write
    // landed under another name.
    LONG value = -0x18000;
    for (const Case& c : cases) {
        ++value;
        ASSERT_EQ(c.write(binding, value), STATUS_SUCCESS) << c.what;
        auto stored = registry::GetValue(SettingsPath(), c.name);
        ASSERT_TRUE(stored.has_value()) << c.what;
        EXPECT_EQ(stored->type, ULONG(REG_BINARY));
        EXPECT_EQ(stored->data, Bytes(value)) << c.what;
    }
    // As many names as writes: "Unit07_" and "Unit07_12" begin alike but remain two values.
    EXPECT_EQ(registry::ValueNames(SettingsPath()).size(), std::size(cases));

    LONG back = 0;
    EXPECT_EQ(binding.ReadChannelValue(12, 14, 3, &back, 4), STATUS_SUCCESS);
    EXPECT_EQ(back, -0x18000 + 2);
    EXPECT_EQ(binding.ReadParamValue(7, 12, &back, 4), STATUS_SUCCESS);
    EXPECT_EQ(back, -0x18000 + 5);
    back = 99;
    EXPECT_FALSE(NT_SUCCESS(binding.ReadChannelValue(12, 14, 4, &back, 4)));
    EXPECT_EQ(back, 99) << "a missing value leaves the buffer";
}

TEST_F(ControlBindingTest, NamesThatDoNotFitAndUnboundControlsTouchNothing) {
    CControlBinding binding = Bound();
    LONG value = 1;
    // The prefix holds 18 characters: a huge endpoint type (from a damaged saved value) would be
    // cut into another control's name.
    EXPECT_EQ(binding.WriteChannelValue(1234, 0x7FFFFFFF, 0, &value, 4), STATUS_BUFFER_OVERFLOW);
    // "Unit1234_2147483647_" would take 20 characters. Reads are refused like writes, so another
    // control's value cannot be loaded by way of a cut name.
    EXPECT_EQ(binding.ReadChannelValue(1234, 0x7FFFFFFF, 0, &value, 4), STATUS_BUFFER_OVERFLOW);
    // One above MAXLONG, the first index that would turn negative as a LONG.
    EXPECT_EQ(binding.WriteChannelValue(3, 2, 0x80000000, &value, 4), STATUS_INVALID_PARAMETER);

    CControlBinding unbound;
    EXPECT_EQ(unbound.WriteChannelValue(3, 2, 0, &value, 4), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(unbound.WriteNodeValue(3, &value, 4), STATUS_INVALID_DEVICE_STATE);
    // Points at itself merely to be non-null, so that the check below proves QueryUnit cleared it.
    PVOID unit = &unit;
    EXPECT_EQ(unbound.QueryUnit(IID_IFeatureUnitLevel, &unit), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(unit, nullptr);
    EXPECT_TRUE(registry::ValueNames(SettingsPath()).empty());

    // Here a unit is bound but refuses the interface: its status comes through, and the pointer is
    // cleared as in the unbound case.
    m_unit->m_answersLevel = false;
    unit = &unit;
    EXPECT_EQ(binding.QueryUnit(IID_IFeatureUnitLevel, &unit), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit, nullptr);
}

TEST_F(ControlBindingTest, ChannelCountIsLimitedToTwoOffStreamSpeakerHdmiAndLinePaths) {
    // The limit is an upper bound, so counts of 1 and 0 stay as they are. The type 0xFFFFFFFF
    // matches none of the four full-count kinds and is limited like headphones.
    struct Case {
        ULONG full, type, expected;
    } cases[] = {
        {6, ENDPOINT_KIND_STREAM, 6},
        {6, ENDPOINT_KIND_SPK, 6},
        {6, ENDPOINT_KIND_HDMI, 6},
        {6, ENDPOINT_KIND_LINE, 6},
        {6, 2 /* HP */, 2},
        {6, 14 /* HeadSet */, 2},
        {6, 7 /* Mic */, 2},
        {1, 2, 1},
        {0, 2, 0},
        {8, 0xFFFFFFFF, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControlChannelCount(c.full, c.type), c.expected) << c.full << " on " << c.type;
    }
}

TEST_F(ControlBindingTest, InitialValuesComeFromTheDeviceUnlessSavedAndNothingIsSent) {
    m_unit->m_device[0] = -0x10000;
    m_unit->m_device[1] = -0x40000;
    // In the last case channel 0 reads -0x10000 from the device, but the saved -0x30000 replaces
    // it. Channel 1 then fails to read and has nothing saved, so it takes over -0x30000 and not
    // the device's -0x40000.
    struct Case {
        const char* what;
        NTSTATUS get0, get1;
        std::vector<uint8_t> saved0, saved1;  // empty: nothing saved
        LONG expected0, expected1;
    } cases[] = {
        {"device values", STATUS_SUCCESS, STATUS_SUCCESS, {}, {}, -0x10000, -0x40000},
        {"saved replace", STATUS_SUCCESS, STATUS_SUCCESS, Bytes(-0x30000), Bytes(-0x8000), -0x30000,
         -0x8000},
        // A failed read keeps the working value: the maximum, then the previous channel's value.
        {"failed reads", STATUS_IO_TIMEOUT, STATUS_IO_TIMEOUT, {}, {}, 0, 0},
        {"failed second read",
         STATUS_SUCCESS,
         STATUS_IO_TIMEOUT,
         Bytes(-0x30000),
         {},
         -0x30000,
         -0x30000},
    };
    // The four cases use nodes 5 to 8, so the single digit appended to "Unit0" below is enough.
    ULONG nodeId = 4;
    for (const Case& c : cases) {
        // A node of its own per case, so that no saved value of another case is found.
        ++nodeId;
        const std::u16string prefix =
            u"Unit0" + std::u16string(1, char16_t(u'0' + nodeId)) + u"_ 0_";
        if (!c.saved0.empty()) {
            registry::SetValue(SettingsPath(), prefix + u"0", REG_BINARY, c.saved0);
        }
        if (!c.saved1.empty()) {
            registry::SetValue(SettingsPath(), prefix + u"1", REG_BINARY, c.saved1);
        }
        m_unit->m_getStatus[0] = c.get0;
        m_unit->m_getStatus[1] = c.get1;
        auto* volume =
            NewPoolObject<CTestVolumeControl>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), nodeId);
        volume->AddRef();
        ASSERT_EQ(volume->Init(static_cast<IFeatureUnitLevel*>(m_unit), kVolumeSelector, m_fdo),
                  STATUS_SUCCESS);
        EXPECT_EQ(volume->m_levels[0], c.expected0) << c.what;
        EXPECT_EQ(volume->m_levels[1], c.expected1) << c.what;
        EXPECT_EQ(volume->Release(), 0u);
    }
    // Checked after all the cases: loading initial values made no SetLevelCur call.
    EXPECT_TRUE(m_unit->m_sent.empty());

    m_unit->m_answersLevel = false;
    // Lives on the stack, so no reference is taken: a last Release would try to delete it.
    CTestVolumeControl orphan(NULL, 9);
    EXPECT_EQ(orphan.Init(static_cast<IFeatureUnitLevel*>(m_unit), kVolumeSelector, m_fdo),
              STATUS_INVALID_PARAMETER);
}

TEST_F(ControlBindingTest, ApplyingTheCacheStopsAtTheFirstRefusedChannel) {
    const LONG levels[] = {-1, -2, -3};
    std::vector<ULONG> sent;
    // Records the channel before refusing it, so sent lists attempts. Channel 2 missing from the
    // list shows that the walk ended at the refusal.
    auto refuseChannel1 = [&](ULONG channel, LONG) {
        sent.push_back(channel);
        return channel == 1 ? STATUS_IO_TIMEOUT : STATUS_SUCCESS;
    };
    EXPECT_EQ(ApplyChannelValues(3, levels, refuseChannel1), STATUS_IO_TIMEOUT);
    EXPECT_EQ(sent, (std::vector<ULONG>{0, 1}));
    // With one channel the walk ends before the refused one. With none, SetValue is not called and
    // the initial STATUS_INVALID_PARAMETER is returned.
    EXPECT_EQ(ApplyChannelValues(1, levels, refuseChannel1), STATUS_SUCCESS);
    EXPECT_EQ(ApplyChannelValues(0, levels, refuseChannel1), STATUS_INVALID_PARAMETER);
}

TEST_F(ControlBindingTest, EndpointTypeChangeReloadsResendsAndResavesEachChannelAndNotifiesOnce) {
    auto* volume =
        NewPoolObject<CTestVolumeControl>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), ULONG(3));
    volume->AddRef();
    // Bound directly instead of through Init, so nothing is loaded and both cached levels start at
    // 0.
    volume->m_binding = Bound();
    volume->m_type = 2;
    ASSERT_EQ(volume->SetLevel(1, -0x50000), STATUS_SUCCESS);
    EXPECT_EQ(Stored(u"Unit03_ 2_1"), Bytes(-0x50000));

    // The speaker set holds channel 0 only; channel 1 keeps its cached level.
    registry::SetValue(SettingsPath(), u"Unit03_ 1_0", REG_BINARY, Bytes(-0x20000));
    // Drops the request made by SetLevel above, leaving only those of the type change to compare.
    m_unit->m_sent.clear();
    EXPECT_EQ(volume->SetEndpointType(1, Callback()), STATUS_SUCCESS);
    EXPECT_EQ(m_unit->m_sent, (std::vector<CFakeLevelUnit::Request>{
                                  {kVolumeSelector, 0, -0x20000}, {kVolumeSelector, 1, -0x50000}}));
    // Sending also saves: channel 1 had no value for type 1, and the level carried over from type
    // 2 is now stored for it.
    EXPECT_EQ(Stored(u"Unit03_ 1_1"), Bytes(-0x50000));
    EXPECT_EQ(volume->m_levels[0], -0x20000);
    // Two channels were sent, but the notice is raised once per type change, after the walk.
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_EQ(m_notices[0].NoticeType, 1u);
    EXPECT_EQ(m_notices[0].EventType, 1u);
    EXPECT_EQ(m_notices[0].NodeId, 3u);
    EXPECT_EQ(m_notices[0].Reserved, 0u);

    // Back on headphones: the headphone set returns; a refused request keeps the cache, and no
    // callback object means no notice.
    m_unit->m_sent.clear();
    m_unit->m_setStatus = STATUS_IO_TIMEOUT;
    // Channel 0 has nothing saved for type 2 and is sent with its cached -0x20000; channel 1 loads
    // -0x50000. The unit refuses both, yet the walk covers both channels and the change reports
    // success.
    EXPECT_EQ(volume->SetEndpointType(2, NULL), STATUS_SUCCESS);
    EXPECT_EQ(m_unit->m_sent.size(), 2u);
    EXPECT_EQ(m_unit->m_sent[1].level, -0x50000);
    EXPECT_EQ(volume->m_levels[0], -0x20000) << "channel 0 has no headphone value";
    // The refused level was not saved, so a later return to type 2 would still find no value for
    // channel 0.
    EXPECT_EQ(Stored(u"Unit03_ 2_0"), kAbsent);
    EXPECT_EQ(m_notices.size(), 1u);

    // Headset paths walk two channels too; a damaged saved value that is too long is not used.
    registry::SetValue(SettingsPath(), u"Unit03_14_0", REG_BINARY, {1, 2, 3, 4, 5});
    m_unit->m_setStatus = STATUS_SUCCESS;
    m_unit->m_sent.clear();
    // The five stored bytes do not fit a four-byte LONG, so the read fails and channel 0 keeps its
    // cached -0x20000.
    EXPECT_EQ(volume->SetEndpointType(14, NULL), STATUS_SUCCESS);
    EXPECT_EQ(m_unit->m_sent[0].level, -0x20000);
    // The accepted level was saved over the five-byte entry, so one successful walk replaces the
    // damaged value.
    EXPECT_EQ(Stored(u"Unit03_14_0"), Bytes(-0x20000));
    EXPECT_EQ(volume->Release(), 0u);
}

}  // namespace
