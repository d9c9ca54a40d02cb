// controls_test_support.h - a fake unit for the control classes' tests: it answers every unit
// interface a control calls (feature unit, selector, terminal, clock, processing) from plain
// fields, records each call, and can refuse any of them; plus a HAL that counts its miniport
// updates and node-change notices.
#pragma once

#include <gtest/gtest.h>
#include <sim/wdk/pool.h>

#include <map>
#include <string>
#include <vector>

#include "audiohal.h"
#include "controlinterfaces.h"
#include "featureunitinterfaces.h"
#include "memory.h"
#include "terminalunitinterfaces.h"
#include "test_support.h"
#include "topologynode.h"
#include "usbinterfaces.h"

namespace controls_test {

// Lets the control classes run without hardware: one class answers their unit requests from plain
// fields and logs them, another stands in for the HAL, and a fixture builds both on a simulated
// adapter device. A test sets fields such as levels or failing, creates a control with Make, calls
// it, then compares the logged calls, updates and notices with what it expects. Failures are
// injected by operation name, so one request can be refused while others succeed. The fixture owns
// a reference to each object and releases the controls before the HAL and the unit they may use.
constexpr ULONG kTestTag = MakePoolTag("CtlT");
// What the fake unit answers a query with while it refuses every interface.
constexpr NTSTATUS kRefusal = STATUS_NOT_SUPPORTED;

// One call the fake unit saw.
struct UnitCall {
    // The method's name, spelled as in failing; CallsOf filters on it. Calls reuse the number
    // fields as needed: GetParams logs its first index as selector and its count as channel.
    std::string op;
    ULONG selector = 0;
    ULONG channel = 0;
    LONG value = 0;
    bool operator==(const UnitCall& o) const {
        return op == o.op && selector == o.selector && channel == o.channel && value == o.value;
    }
};
// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// UnitCall; without it a failed comparison prints raw bytes.
inline std::ostream& operator<<(std::ostream& os, const UnitCall& c) {
    return os << c.op << "(" << c.selector << ", " << c.channel << ", " << c.value << ")";
}

// Each interface brings its own IUnknown base, so a direct conversion to PUNKNOWN is ambiguous;
// Unit() picks one by casting to PTOPOLOGYNODE first.
class CFakeUnit : public IFeatureUnitBool,
                  public IFeatureUnitLevel,
                  public ISelectorControl,
                  public ITerminalControl,
                  public IOutputTerminalUnit,
                  public IClockControl,
                  public IProcessingControl,
                  public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CFakeUnit(PUNKNOWN outer, ULONG id) : CTopologyNode(outer, id, 6) {}

    // IFeatureUnitBool / IFeatureUnitLevel: values per channel.
    NTSTATUS GetBoolCur(ULONG cs, ULONG ch, PBYTE v) override {
        // Logged before the failure check, so a test can also see requests that were refused.
        calls.push_back({"GetBoolCur", cs, ch, 0});
        // A channel past the end fails like an injected error: with two entries in bools, channel
        // 2 returns failure and leaves *v unwritten.
        if (Fails("GetBoolCur") || ch >= bools.size()) {
            return failure;
        }
        *v = bools[ch];
        return STATUS_SUCCESS;
    }
    NTSTATUS SetBoolCur(ULONG cs, ULONG ch, ULONG64 v) override {
        // The log keeps the low byte, which is also what gets stored: 0x101 is logged and stored
        // as 1.
        calls.push_back({"SetBoolCur", cs, ch, LONG(v & 0xFF)});
        if (Fails("SetBoolCur")) {
            return failure;
        }
        // A write past the end is logged and succeeds but stores nothing, unlike a read of the
        // same channel, which fails.
        if (ch < bools.size()) {
            bools[ch] = BYTE(v);
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS GetBoolChannelCount(ULONG, PULONG count) override {
        // The count queries leave no entry in calls, so an exact comparison of the log need not
        // list them.
        if (Fails("GetBoolChannelCount")) {
            return failure;
        }
        *count = ULONG(bools.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS BuildControls(PUNKNOWN) override { return STATUS_SUCCESS; }
    NTSTATUS GetLevelCur(ULONG cs, ULONG ch, PLONG v) override {
        calls.push_back({"GetLevelCur", cs, ch, 0});
        if (Fails("GetLevelCur") || ch >= levels.size()) {
            return failure;
        }
        *v = levels[ch];
        return STATUS_SUCCESS;
    }
    NTSTATUS SetLevelCur(ULONG cs, ULONG ch, LONG v) override {
        calls.push_back({"SetLevelCur", cs, ch, v});
        if (Fails("SetLevelCur")) {
            return failure;
        }
        if (ch < levels.size()) {
            levels[ch] = v;
        }
        return STATUS_SUCCESS;
    }
    // One range serves every control selector, and the outputs come in the order maximum, minimum,
    // resolution.
    NTSTATUS GetLevelRange(ULONG, PLONG max, PLONG min, PLONG res) override {
        if (Fails("GetLevelRange")) {
            return failure;
        }
        *max = maximum;
        *min = minimum;
        *res = resolution;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetLevelChannelCount(ULONG, PULONG count) override {
        if (Fails("GetLevelChannelCount")) {
            return failure;
        }
        *count = ULONG(levels.size());
        return STATUS_SUCCESS;
    }

    // ISelectorControl
    NTSTATUS GetSelection(PULONG s) override {
        if (Fails("GetSelection")) {
            return failure;
        }
        *s = selection;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSelection(ULONG s) override {
        calls.push_back({"SetSelection", 0, 0, LONG(s)});
        if (Fails("SetSelection")) {
            return failure;
        }
        // The number is not checked against inputs, so a test sees exactly what the control sent;
        // a refused call leaves the old selection.
        selection = s;
        return STATUS_SUCCESS;
    }
    // This has no failure check, so an entry for it in failing has no effect.
    NTSTATUS GetInputCount(PULONG c) override {
        *c = inputs;
        return STATUS_SUCCESS;
    }
    NTSTATUS AddListener(PUNKNOWN) override { return STATUS_NOT_IMPLEMENTED; }

    // ITerminalControl
    NTSTATUS GetType(PULONG t) override {
        if (Fails("GetType")) {
            return failure;
        }
        *t = currentType;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetTypeCount(PULONG c) override {
        if (Fails("GetTypeCount")) {
            return failure;
        }
        *c = ULONG(types.size());
        return STATUS_SUCCESS;
    }
    // No buffer size is passed: the caller must provide room for as many entries as GetTypeCount
    // reports.
    NTSTATUS GetTypes(PULONG t) override {
        for (size_t i = 0; i < types.size(); ++i) {
            t[i] = types[i];
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS SetType(ULONG t) override {
        calls.push_back({"SetType", 0, 0, LONG(t)});
        if (Fails("SetType")) {
            return failure;
        }
        currentType = t;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJackCount(PULONG c, ULONG index) override {
        if (Fails("GetJackCount")) {
            return failure;
        }
        *c = ULONG(JacksOf(index).size());
        return STATUS_SUCCESS;
    }
    NTSTATUS GetJacks(ULONG bytes, JackRecord* out, ULONG index) override {
        if (Fails("GetJacks")) {
            return failure;
        }
        const auto& list = JacksOf(index);
        // The size is in bytes and a partial record is dropped: room for two and a half records
        // and a list of three copies two.
        size_t n = std::min<size_t>(bytes / sizeof(JackRecord), list.size());
        for (size_t i = 0; i < n; ++i) {
            out[i] = list[i];
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS GetEndpointCaps(EndpointCapabilities*) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetEndpointCaps(const EndpointCapabilities*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS SelectDeviceType(ULONG t) override {
        // Only logged; currentType stays as it is, so a test can tell this call from SetType.
        calls.push_back({"SelectDeviceType", 0, 0, LONG(t)});
        return STATUS_SUCCESS;
    }

    // IClockControl
    NTSTATUS GetRates(PULONG count, PULONG out) override {
        // The caller's capacity is logged as the channel here, before *count is overwritten with
        // the number of slots covered.
        calls.push_back({"GetRates", 0, *count, 0});
        ULONG n = std::min<ULONG>(*count, ULONG(rates.size()));
        for (ULONG i = 0; i < n; ++i) {
            if (rates[i] != 0) {  // 0 stands for a true range: the slot is not written
                out[i] = rates[i];
            }
        }
        *count = n;
        // The whole list is searched, not just the part that fitted. With rates {44100, 0, 48000}
        // and room for 3, slots 0 and 2 are written, *count is 3 and the status is
        // STATUS_INVALID_PARAMETER; with room for 1 the status is the same.
        return std::count(rates.begin(), rates.end(), 0u) != 0 ? STATUS_INVALID_PARAMETER
                                                               : STATUS_SUCCESS;
    }
    // A nonzero rateCount makes the announced count differ from what GetRates delivers: with
    // rateCount 5 and two rates, a caller is told 5 and then receives 2.
    NTSTATUS GetRateCount(PULONG c) override {
        if (Fails("GetRateCount")) {
            return failure;
        }
        *c = rateCount != 0 ? rateCount : ULONG(rates.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS SetRate(ULONG r) override {
        calls.push_back({"SetRate", 0, 0, LONG(r)});
        return Fails("SetRate") ? failure : STATUS_SUCCESS;
    }
    NTSTATUS GetRate(PULONG r) override {
        *r = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS IsClockValid(PBOOLEAN v) override {
        *v = TRUE;
        return STATUS_SUCCESS;
    }

    // IProcessingControl
    NTSTATUS GetInfo(GUID*) override { return STATUS_SUCCESS; }
    NTSTATUS GetParamCount(PULONG c) override {
        *c = 0;
        return STATUS_SUCCESS;
    }
    // The buffer is not written although the call succeeds; the log shows only which range was
    // asked for.
    NTSTATUS GetParams(ULONG first, ULONG count, PLONG) override {
        calls.push_back({"GetParams", first, count, 0});
        return STATUS_SUCCESS;
    }
    NTSTATUS SetParams(ULONG first, ULONG count, const LONG*) override {
        calls.push_back({"SetParams", first, count, 0});
        return STATUS_SUCCESS;
    }
    // The three outputs stay untouched, so a test can check the index passed on but not a range.
    NTSTATUS GetParamRange(ULONG index, PLONG, PLONG, PLONG) override {
        calls.push_back({"GetParamRange", index, 0, 0});
        return STATUS_SUCCESS;
    }

    // Only the presence of the key counts: an entry whose mapped value is 0 still makes the
    // operation fail.
    bool Fails(const char* op) const { return failing.count(op) != 0; }
    // A type with its own entry in jacksByType uses that list, even an empty one; any other falls
    // back to jacks. Looking with count first keeps operator[] from inserting an empty list.
    const std::vector<JackRecord>& JacksOf(ULONG index) {
        return jacksByType.count(index) != 0 ? jacksByType[index] : jacks;
    }
    std::vector<UnitCall> CallsOf(const std::string& op) const {
        std::vector<UnitCall> out;
        for (const auto& c : calls) {
            if (c.op == op) {
                out.push_back(c);
            }
        }
        return out;
    }

    // The index is the channel number and the size is the reported channel count; both vectors
    // start empty, so a test fills them before it creates a control that asks for channels.
    std::vector<BYTE> bools;
    std::vector<LONG> levels;
    // With 65536 to one unit, the minimum is -3145728 (48 units down) and the step 32768 (half a
    // unit), which makes 96 steps up to the maximum of 0.
    LONG maximum = 0, minimum = -48 * 65536, resolution = 65536 / 2;
    ULONG selection = 1, inputs = 3;
    ULONG currentType = 1;
    std::vector<ULONG> types = {1};
    std::vector<JackRecord> jacks;
    std::map<ULONG, std::vector<JackRecord>> jacksByType;
    std::vector<ULONG> rates;
    ULONG rateCount = 0;
    std::map<std::string, int> failing;  // operations that fail with `failure`
    bool refuseAll = false;              // answers no interface but IUnknown-less refusals
    // Also what a read of a channel past the end returns.
    NTSTATUS failure = STATUS_UNSUCCESSFUL;
    std::vector<UnitCall> calls;
};

inline NTSTATUS CFakeUnit::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    // The refusal covers every interface id and uses a status other than the default failure, so a
    // test can tell a refused interface from a failed request.
    if (refuseAll) {
        *out = NULL;
        return kRefusal;
    }
// The cast must come before the store: each interface sits at its own offset in the object, and a
// bare this would hand out the wrong method table. The AddRef is the caller's reference.
#define FAKE_ANSWER(Iid, Type)           \
    if (IsEqualGUID(id, Iid)) {          \
        *out = static_cast<Type*>(this); \
        AddRef();                        \
        return STATUS_SUCCESS;           \
    }
    FAKE_ANSWER(IID_IFeatureUnitBool, IFeatureUnitBool)
    FAKE_ANSWER(IID_IFeatureUnitLevel, IFeatureUnitLevel)
    FAKE_ANSWER(IID_ISelectorControl, ISelectorControl)
    FAKE_ANSWER(IID_ITerminalControl, ITerminalControl)
    FAKE_ANSWER(IID_IOutputTerminalUnit, IOutputTerminalUnit)
    FAKE_ANSWER(IID_IClockControl, IClockControl)
    FAKE_ANSWER(IID_IProcessingControl, IProcessingControl)
#undef FAKE_ANSWER
    return CTopologyNode::NonDelegatingQueryInterface(id, out);
}

// A HAL that counts UpdateMiniport calls and can refuse them.
class CFakeUsbHal : public CAudioHal, public IUSBHal {
  public:
    explicit CFakeUsbHal(PUNKNOWN outer) : CAudioHal(outer) {}
    // Both bases declare the IUnknown methods; forwarding them to CAudioHal gives the object a
    // single reference count whichever pointer is used.
    NTSTATUS QueryInterface(REFIID riid, PVOID* ppv) override {
        return CAudioHal::QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CAudioHal::AddRef(); }
    ULONG Release() override { return CAudioHal::Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        if (IsEqualGUID(id, IID_IUSBHal)) {
            *out = static_cast<IUSBHal*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        return CAudioHal::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS ProbHW() override { return STATUS_SUCCESS; }
    NTSTATUS UpdateMiniport(ULONG nodeId) override {
        // Recorded even when updateStatus is an error, so attempts that failed are counted too.
        updates.push_back(nodeId);
        return updateStatus;
    }
    // This overload hides the base class's one without arguments, hence the qualified call here
    // and in Callback().
    NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* object) override {
        *object = CAudioHal::GetCallbackObject();
        return STATUS_SUCCESS;
    }
    std::vector<ULONG> updates;
    NTSTATUS updateStatus = STATUS_SUCCESS;
};

// Counts the NodeChangeNotices on a callback object.
struct NoticeCounter {
    // Static because the callback object takes a plain function pointer; the context is the
    // counter's address given at registration. The node id is copied out and the notice pointer is
    // not kept.
    static VOID Callback(PVOID context, PVOID argument1, PVOID) {
        auto* self = static_cast<NoticeCounter*>(context);
        auto* notice = static_cast<NodeChangeNotice*>(argument1);
        self->nodes.push_back(notice->NodeId);
    }
    std::vector<ULONG> nodes;
};

// A fixture with an adapter device (its FDO keeps the saved values), a fake unit and a HAL.
class ControlTest : public driver_test::AdapterDeviceTest {
  public:
    void SetUp() override {
        // Comes first because the HAL's Init below needs the device objects the base fixture
        // creates.
        AdapterDeviceTest::SetUp();
        unit = NewPoolObject<CFakeUnit>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), ULONG(40));
        // A failed assertion leaves SetUp at once, but Google Test still runs TearDown, which
        // therefore checks both pointers for null.
        ASSERT_NE(unit, nullptr);
        unit->AddRef();
        hal = NewPoolObject<CFakeUsbHal>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL));
        ASSERT_NE(hal, nullptr);
        hal->AddRef();
        ASSERT_EQ(hal->Init(NULL, m_fdo, m_fdo, m_pdo), STATUS_SUCCESS);
        // The HAL now holds the address of notices, so the registration must end before the
        // fixture goes away.
        ASSERT_EQ(static_cast<IAdapterCommon*>(hal)->RegisterCallback(NoticeCounter::Callback,
                                                                      &notices, &registration),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        for (PTOPOLOGYNODE node : made) {
            node->Release();
        }
        made.clear();
        if (hal != nullptr) {
            // Unregistered while the HAL still exists, since the release after it may destroy the
            // object.
            static_cast<IAdapterCommon*>(hal)->UnregisterCallback(registration);
            static_cast<IAdapterCommon*>(hal)->Release();
        }
        if (unit != nullptr) {
            unit->Release();
        }
        sim::wdk::pool::ClearFailures();
        AdapterDeviceTest::TearDown();
    }
    // A control of class T with node id `id`, released at the end of the test.
    template <class T, class... Args>
    T* Make(ULONG id, Args... args) {
        T* control = NewPoolObject<T>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), id, args...);
        EXPECT_NE(control, nullptr);
        static_cast<PTOPOLOGYNODE>(control)->AddRef();
        made.push_back(static_cast<PTOPOLOGYNODE>(control));
        return control;
    }
    PUNKNOWN Unit() const { return static_cast<PTOPOLOGYNODE>(unit); }
    PCALLBACK_OBJECT Callback() const { return hal->CAudioHal::GetCallbackObject(); }
    // Call it before the control's Init, which is where a control such as CUSBUAEffectControl
    // reads its saved value. The name must match the control's format exactly, padding included.
    void Save(const std::u16string& name, std::vector<uint8_t> bytes) {
        sim::wdk::registry::SetValue(SettingsPath(), name, REG_BINARY, bytes);
    }
    // Lowest byte first, as a LONG lies in memory: 0x00018000 gives 00 80 01 00 and -2 gives FE FF
    // FF FF.
    static std::vector<uint8_t> Le(LONG v) {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    }

    CFakeUnit* unit = nullptr;
    CFakeUsbHal* hal = nullptr;
    NoticeCounter notices;
    PVOID registration = nullptr;
    std::vector<PTOPOLOGYNODE> made;
};

}  // namespace controls_test
