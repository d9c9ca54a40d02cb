// usbuaunit_test.cpp - the unit base: creation checks, descriptor identity and sources, the
// control list and its chain, and the entity requests, against a fake HAL and USB device.
#include "usbuaunit.h"

#include <gtest/gtest.h>
#include <sim/wdk/pool.h>

#include <cstring>
#include <vector>

#include "memory.h"
#include "test_support.h"

namespace {

namespace pool = sim::wdk::pool;
// The fixture's objects and the planned controls are allocated under this tag, so
// LiveCount(kTestTag) counts them apart from the unit's own POOL_TAG_UNIT_BASE blocks.
constexpr ULONG kTestTag = MakePoolTag("Test");

// A USB device object that records the URBs it is given and answers reads with scripted bytes.
class CFakeUsbDevice : public IUSBDevice, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CFakeUsbDevice(PUNKNOWN outer) : CUnknown(outer) {}
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return NULL; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return NULL; }
    UCHAR GetControlInterfaceNumber() override { return m_interface; }
    NTSTATUS SetDevicePresent(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS CallLowerDriver(PIRP) override { return STATUS_NOT_IMPLEMENTED; }
    // Completes at once in the caller's thread. The request is recorded before the answer is
    // chosen, so a request that fails by m_status still counts in m_requests.
    NTSTATUS SubmitUrbSync(PURB urb) override {
        // Stored by value, because the URB belongs to the caller and may be gone when the test
        // looks. The copied TransferBuffer pointer may dangle then, so tests read OUT data from
        // m_written instead. The same index in m_requests, m_urbLengths and m_functions means the
        // same request.
        m_requests.push_back(urb->UrbControlVendorClassRequest);
        m_urbLengths.push_back(urb->UrbHeader.Length);
        m_functions.push_back(urb->UrbHeader.Function);
        auto& request = urb->UrbControlVendorClassRequest;
        if ((request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0 &&
            request.TransferBuffer != NULL) {
            // Bounded by both sides: a long reply cannot overrun the caller's buffer, and a short
            // one leaves the rest of that buffer as it was. TransferBufferLength is not lowered to
            // match.
            size_t n = std::min<size_t>(request.TransferBufferLength, m_reply.size());
            std::memcpy(request.TransferBuffer, m_reply.data(), n);
        } else if (request.TransferBuffer != NULL) {
            auto* bytes = static_cast<const UCHAR*>(request.TransferBuffer);
            // Replaces the earlier bytes, so m_written holds the data of the latest OUT request
            // that had a buffer.
            m_written.assign(bytes, bytes + request.TransferBufferLength);
        }
        return m_status;
    }
    NTSTATUS QueryBusTime(PULONG frame) override {
        *frame = 0;
        return STATUS_SUCCESS;
    }
    PIRP AllocateIrp() override { return NULL; }
    NTSTATUS FreeIrp(PIRP) override { return STATUS_SUCCESS; }
    BOOLEAN IsHighSpeed() override { return FALSE; }
    BOOLEAN ResetPort() override { return FALSE; }
    BOOLEAN CyclePort() override { return FALSE; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return NULL; }
    LONG IncrementActiveStreams() override { return 1; }
    LONG DecrementActiveStreams() override { return 0; }
    NTSTATUS CreateHal() override { return STATUS_NOT_IMPLEMENTED; }

    // Ends up in the low byte of a request's Index, below the entity id.
    UCHAR m_interface = 0;
    // Returned by SubmitUrbSync after the data was copied, so a failing status does not keep the
    // reply out of the caller's buffer.
    NTSTATUS m_status = STATUS_SUCCESS;
    std::vector<UCHAR> m_reply;
    std::vector<UCHAR> m_written;
    std::vector<_URB_CONTROL_VENDOR_OR_CLASS_REQUEST> m_requests;
    std::vector<USHORT> m_urbLengths;
    std::vector<USHORT> m_functions;
};

NTSTATUS CFakeUsbDevice::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IUSBDevice)) {
        *out = static_cast<IUSBDevice*>(this);
        // The caller owns this reference and must release it; the entity request test checks the
        // count afterwards to see that the unit does.
        AddRef();
        return STATUS_SUCCESS;
    }
    *out = NULL;
    return STATUS_INVALID_PARAMETER;
}

// A HAL that reaches the USB device the way an aggregated HAL does: by QueryInterface.
class CUnitTestHal : public CAudioHal {
  public:
    explicit CUnitTestHal(PUNKNOWN outer) : CAudioHal(outer) {}
    NTSTATUS NonDelegatingQueryInterface(REFIID id, PVOID* out) override {
        // With m_device set to NULL the query goes on to CAudioHal, which is how a test plays a
        // HAL that cannot reach its device.
        if (IsEqualGUID(id, IID_IUSBDevice) && m_device != NULL) {
            return m_device->QueryInterface(id, out);
        }
        return CAudioHal::NonDelegatingQueryInterface(id, out);
    }
    NTSTATUS ProbHW() override { return STATUS_SUCCESS; }  // the tests add the nodes
    // A bare pointer without a reference: the fixture keeps the device alive and must release it
    // after the HAL.
    CFakeUsbDevice* m_device = NULL;
};

// A control of a fixed kind; Init may give it sources or fail.
class CTestControl : public CTopologyNode {
  public:
    CTestControl(PUNKNOWN outer, ULONG id) : CTopologyNode(outer, id, 0) {}
    NTSTATUS Init(ULONG kind) {
        // Keeps the id given at construction and changes the kind alone; the kind decides how the
        // unit links the control and whether it takes upstream sources.
        SetIdentity(GetId(), kind);
        return STATUS_SUCCESS;
    }
};

struct ControlPlan {
    ULONG kind;
    // Set during Init, before the unit links its controls; an empty list means SetSources is not
    // called at all.
    std::vector<ULONG> initSources;
    // What the init callback returns. A failing value is reported after kind and sources were set,
    // so it stands for a control refused late.
    NTSTATUS initStatus = STATUS_SUCCESS;
};

// A unit whose BuildControls follows the common pattern over a list of planned controls.
class CTestUnit : public CUSBUAUnit {
  public:
    CTestUnit(PUNKNOWN outer, ULONG id, AudioClassVersion version = AudioClassVersion::Uac10)
        : CUSBUAUnit(outer, id, version) {}
    NTSTATUS Create(const VOID* descriptor, PUNKNOWN usbDevice, PUNKNOWN adapter) {
        // With m_alternate at 0 the same subtype is passed twice, so no second one is let in.
        return CreateUnit(descriptor, usbDevice, adapter, m_subtype,
                          m_alternate != 0 ? m_alternate : m_subtype);
    }
    NTSTATUS BuildUnitControls(PUNKNOWN adapter) override {
        // Id, kind and sources of the unit come first; if the descriptor cannot supply them, the
        // build ends before a control is created.
        NTSTATUS status = ApplyDescriptorIdentity();
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // Running id for new controls, starting behind the nodes the adapter already has. With
        // four nodes present the first control becomes 4 and the second 5.
        ULONG next = GetAdapterNodeCount(adapter);
        for (const ControlPlan& plan : m_plan) {
            status = CreateControl<CTestControl>(adapter, kTestTag, &next, [&](CTestControl* c) {
                c->Init(plan.kind);
                if (!plan.initSources.empty()) {
                    c->SetSources(ULONG(plan.initSources.size()), plan.initSources.data());
                }
                // Decides whether the new control is kept: on failure CreateControl hands this
                // status back and the loop below stops.
                return plan.initStatus;
            });
            // Controls created before the failing one are not taken back here; they stay with the
            // unit and the adapter.
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return STATUS_SUCCESS;
    }
    // Counting the calls lets a test tell a creation refused early (0) from one that went through
    // (1).
    VOID PrepareControls() override { ++m_prepared; }

    UCHAR m_subtype = USB_AUDIO_AC_FEATURE_UNIT;
    UCHAR m_alternate = 0;  // a second subtype the class takes, 0 for none
    std::vector<ControlPlan> m_plan;
    int m_prepared = 0;
};

// Sizes the buffer from GetSourceCount, then trims it to the count GetSources wrote back. A node
// without sources gives an empty vector and GetSources is not called.
std::vector<ULONG> SourcesOf(PTOPOLOGYNODE node) {
    std::vector<ULONG> ids(node->GetSourceCount());
    ULONG count = ULONG(ids.size());
    if (count != 0) {
        EXPECT_EQ(node->GetSources(&count, ids.data()), STATUS_SUCCESS);
    }
    ids.resize(count);
    return ids;
}

// A class 1.0 feature unit, entity 7, fed by entity 2, master controls only.
const std::vector<UCHAR> kFeatureUnit = {0x09, 0x24, 0x06, 0x07, 0x02, 0x01, 0x03, 0x00, 0x00};

class UnitTest : public driver_test::AdapterDeviceTest {
  protected:
    void SetUp() override {
        // Must run first: the HAL's Init below needs the device objects the base fixture provides.
        AdapterDeviceTest::SetUp();
        m_hal = NewPoolObject<CUnitTestHal>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL));
        ASSERT_NE(m_hal, nullptr);
        // A new pool object starts with a reference count of zero, so this AddRef makes the
        // fixture its owner and TearDown's Release the one that matches it.
        m_hal->AddRef();
        ASSERT_EQ(m_hal->Init(NULL, m_fdo, m_fdo, m_pdo), STATUS_SUCCESS);
        m_device = NewPoolObject<CFakeUsbDevice>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL));
        ASSERT_NE(m_device, nullptr);
        m_device->AddRef();
        // From here on the HAL answers IID_IUSBDevice, which is why Create can pass the adapter as
        // the USB device too.
        m_hal->m_device = m_device;
        m_unit = NewPoolObject<CTestUnit>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), ULONG(0));
        ASSERT_NE(m_unit, nullptr);
        m_unit->AddRef();
    }
    void TearDown() override {
        // Drops any planned allocation failure a test left armed, so that it cannot hit the
        // clean-up or the next test.
        pool::ClearFailures();
        // The pointers are tested because a failed ASSERT in SetUp may leave later ones unset. The
        // unit goes first, then the HAL, and the device last, since the HAL points to it without a
        // reference.
        if (m_unit != nullptr) {
            m_unit->Release();
        }
        if (m_hal != nullptr) {
            static_cast<IAdapterCommon*>(m_hal)->Release();
        }
        if (m_device != nullptr) {
            m_device->Release();
        }
        // Last, because the HAL was initialised with device objects of the base fixture.
        AdapterDeviceTest::TearDown();
    }
    PUNKNOWN Adapter() const { return static_cast<IAdapterCommon*>(m_hal); }
    NTSTATUS Create(const std::vector<UCHAR>& descriptor) {
        // The adapter serves as both arguments: the unit reaches the fake device through the HAL's
        // QueryInterface.
        return m_unit->Create(descriptor.data(), Adapter(), Adapter());
    }
    // Fills the adapter's node list so that the unit's first control gets id `count`.
    void AddAdapterNodes(ULONG count) {
        // Ids run from 0, so the count comes out right only on an adapter without nodes. With 4,
        // the nodes are 0 to 3 and the next control gets 4.
        for (ULONG i = 0; i < count; ++i) {
            auto* node = NewPoolObject<CTestControl>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), i);
            ASSERT_NE(node, nullptr);
            node->AddRef();
            ASSERT_EQ(m_hal->AddNode(node), STATUS_SUCCESS);
            // Gives up the reference taken above; the node then lives by the one the adapter's
            // list holds.
            node->Release();
        }
    }
    // On failure this records a test error and returns NULL without ending the test. Callers do
    // not release the pointer and use it only while the unit lives.
    PTOPOLOGYNODE ControlAt(ULONG index) {
        PTOPOLOGYNODE control = NULL;
        EXPECT_EQ(m_unit->GetControlAt(index, &control), STATUS_SUCCESS);
        return control;
    }

    CUnitTestHal* m_hal = nullptr;
    CFakeUsbDevice* m_device = nullptr;
    CTestUnit* m_unit = nullptr;
};

TEST_F(UnitTest, CreateRefusesBadArgumentsBeforeAllocating) {
    struct Case {
        const char* name;
        std::vector<UCHAR> descriptor;
        bool nullDevice;
        bool nullAdapter;
    };
    // Each case spoils one condition of an otherwise good call. In the third, bLength is 3 while
    // the entity id sits at offset 3, so at least 4 is needed; the array still has that byte, so
    // reading it stays inside the array.
    const Case cases[] = {
        {"not CS_INTERFACE", {0x09, 0x04, 0x06, 0x07, 0x02, 0x01, 0x03, 0x00, 0x00}, false, false},
        {"other subtype", {0x09, 0x24, 0x05, 0x07, 0x02, 0x01, 0x03, 0x00, 0x00}, false, false},
        {"too short for an entity id", {0x03, 0x24, 0x06, 0x07}, false, false},
        {"no USB device", kFeatureUnit, true, false},
        {"no adapter", kFeatureUnit, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = pool::AllocationCount();
        EXPECT_EQ(m_unit->Create(c.descriptor.data(), c.nullDevice ? NULL : Adapter(),
                                 c.nullAdapter ? NULL : Adapter()),
                  STATUS_INVALID_PARAMETER);
        // An equal count shows that the refusal took nothing from the pool. The next case uses the
        // same unit, so a refused call must leave it untouched.
        EXPECT_EQ(pool::AllocationCount(), before);
        EXPECT_EQ(m_unit->GetDescriptor(), nullptr);
        EXPECT_EQ(m_unit->m_prepared, 0);
    }
    // Kept out of the table because the loop passes the data pointer of a vector with bytes in it.
    EXPECT_EQ(m_unit->Create(NULL, Adapter(), Adapter()), STATUS_INVALID_PARAMETER);
}

TEST_F(UnitTest, InitDescriptorOutOfMemoryLeavesNothingBehind) {
    // The copy fails, then the control list fails after the copy was made.
    for (uint64_t nth : {1, 2}) {
        SCOPED_TRACE(nth);
        // Armed directly before Create, so no allocation of the test comes in between. The second
        // round also shows that the unit can be tried again after the first failure.
        pool::FailNthAllocation(nth);
        EXPECT_EQ(Create(kFeatureUnit), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(pool::LiveCount(POOL_TAG_UNIT_BASE), 0u);
        EXPECT_EQ(m_unit->GetDescriptor(), nullptr);
        ULONG count;
        // Fails because there is no control list, unlike a unit whose build failed later, which
        // still answers with a count. The variable is therefore not read.
        EXPECT_EQ(m_unit->GetControlCount(&count), STATUS_UNSUCCESSFUL);
    }
}

TEST_F(UnitTest, FeatureUnitChainsMuteAfterVolume) {
    AddAdapterNodes(4);
    m_unit->m_plan = {{NODE_KIND_MUTE, {}}, {NODE_KIND_VOLUME, {}}};  // mute is node 4, volume 5
    ASSERT_EQ(Create(kFeatureUnit), STATUS_SUCCESS);
    EXPECT_EQ(m_unit->m_prepared, 1);

    // The unit takes its identity from the descriptor.
    EXPECT_EQ(m_unit->GetId(), 7u);
    // The kind is the descriptor's subtype byte, 0x06.
    EXPECT_EQ(m_unit->GetKind(), 6u);
    EXPECT_EQ(SourcesOf(m_unit), std::vector<ULONG>{2});
    ASSERT_NE(m_unit->GetDescriptor(), nullptr);
    EXPECT_EQ(std::vector<UCHAR>(m_unit->GetDescriptor(),
                                 m_unit->GetDescriptor() + m_unit->GetDescriptorLength()),
              kFeatureUnit);

    // Head is the control created last.
    ULONG count = 0;
    ASSERT_EQ(m_unit->GetControlCount(&count), STATUS_SUCCESS);
    ASSERT_EQ(count, 2u);
    PTOPOLOGYNODE volume = ControlAt(0);
    PTOPOLOGYNODE mute = ControlAt(1);
    EXPECT_EQ(volume->GetId(), 5u);
    EXPECT_EQ(mute->GetId(), 4u);
    // Data runs from the head to the control created first: volume (5) feeds mute (4), so mute
    // names 5 as its source.
    EXPECT_EQ(SourcesOf(mute), std::vector<ULONG>{5});
    // Nothing in the unit stands before the head, so it has no source until SetFirstControlSources
    // gives it one.
    EXPECT_TRUE(SourcesOf(volume).empty());
    // Four nodes from before plus two controls; the unit itself is not added to the adapter's
    // list.
    EXPECT_EQ(m_hal->GetNodeCount(), 6u);

    const ULONG upstream[] = {2};
    // Acts on the head of the list, here volume, which was created last and lies nearest to
    // upstream.
    EXPECT_EQ(m_unit->SetFirstControlSources(1, upstream), STATUS_SUCCESS);
    EXPECT_EQ(SourcesOf(volume), std::vector<ULONG>{2});
    ULONG first = 0;
    // Here "first" means the other end of the chain: the answer is mute, created first, not the
    // volume that SetFirstControlSources changed.
    EXPECT_EQ(m_unit->GetFirstControlId(&first), STATUS_SUCCESS);
    EXPECT_EQ(first, 4u);

    // Two controls: the base cannot tell which one a status change concerns.
    ULONG node = 99;
    EXPECT_EQ(m_unit->GetControlNodeId(0, 0, &node), STATUS_UNSUCCESSFUL);
    PTOPOLOGYNODE out = NULL;
    // With two controls the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(m_unit->GetControlAt(2, &out), STATUS_UNSUCCESSFUL);
}

TEST_F(UnitTest, EmptyAndSingleControlUnits) {
    // The plan is empty: a unit without controls is still created successfully, but the calls that
    // need a control fail.
    ASSERT_EQ(Create(kFeatureUnit), STATUS_SUCCESS);
    ULONG id = 99;
    const ULONG upstream[] = {2};
    EXPECT_EQ(m_unit->GetFirstControlId(&id), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_unit->SetFirstControlSources(1, upstream), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_unit->GetControlNodeId(0, 0, &id), STATUS_UNSUCCESSFUL);
    // The failed calls must not write to the output, so the starting value is still there.
    EXPECT_EQ(id, 99u);

    // A second unit with one control: the chain leaves it alone; the base answers its id.
    auto* single = NewPoolObject<CTestUnit>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), ULONG(1));
    ASSERT_NE(single, nullptr);
    single->AddRef();
    single->m_plan = {{NODE_KIND_VOLUME, {}}};
    ASSERT_EQ(single->Create(kFeatureUnit.data(), Adapter(), Adapter()), STATUS_SUCCESS);
    PTOPOLOGYNODE control = NULL;
    ASSERT_EQ(single->GetControlAt(0, &control), STATUS_SUCCESS);
    EXPECT_TRUE(SourcesOf(control).empty());
    EXPECT_EQ(single->GetControlNodeId(0, 0, &id), STATUS_SUCCESS);
    EXPECT_EQ(id, control->GetId());
    EXPECT_EQ(single->GetControlNodeId(0, 0, NULL), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(single->SetFirstControlSources(1, NULL), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(single->GetFirstControlId(NULL), STATUS_UNSUCCESSFUL);
    single->Release();
}

TEST_F(UnitTest, RenderTerminalControlsShareThePrecedingNode) {
    // An output terminal: three render-side terminal controls, then the type selector.
    const std::vector<UCHAR> terminal = {0x09, 0x24, 0x03, 0x0C, 0x01, 0x03, 0x00, 0x0B, 0x00};
    // Must equal byte 2 of the descriptor (0x03), or creation is refused before any control is
    // built.
    m_unit->m_subtype = USB_AUDIO_AC_OUTPUT_TERMINAL;
    m_unit->m_plan = {{NODE_KIND_OUTPUT_TERMINAL, {}},
                      {NODE_KIND_OUTPUT_TERMINAL, {}},
                      {NODE_KIND_OUTPUT_TERMINAL, {}},
                      {NODE_KIND_ENDPOINT_TYPE_SELECTOR, {}}};
    ASSERT_EQ(Create(terminal), STATUS_SUCCESS);
    EXPECT_EQ(m_unit->GetId(), 12u);
    EXPECT_EQ(SourcesOf(m_unit), std::vector<ULONG>{11});
    PTOPOLOGYNODE selector = ControlAt(0);
    // The adapter started empty, so the terminal controls are 0 to 2 and the selector, created
    // last and thus the head, is 3.
    EXPECT_EQ(selector->GetId(), 3u);
    for (ULONG i = 1; i < 4; ++i) {
        // A plain chain would give the sources 3, 2 and 1 in list order. Terminal controls of this
        // kind skip one another and all take the node before their group.
        EXPECT_EQ(SourcesOf(ControlAt(i)), std::vector<ULONG>{3}) << "terminal control " << i;
    }
}

TEST_F(UnitTest, ChainAndFirstSourcesFollowTheControlKinds) {
    // Created first to last: volume, clock (Init gave it a source), kind 26, mixer (the head).
    m_unit->m_plan = {{NODE_KIND_VOLUME, {}},
                      {NODE_KIND_CLOCK, {77}},
                      {NODE_KIND_NAMED_EFFECT, {}},
                      {NODE_KIND_MIXER, {}}};
    // On an empty adapter the ids are volume 0, clock 1, kind 26 node 2 and mixer 3, while list
    // indexes run the other way.
    ASSERT_EQ(Create(kFeatureUnit), STATUS_SUCCESS);
    PTOPOLOGYNODE mixer = ControlAt(0);
    EXPECT_EQ(SourcesOf(ControlAt(1)), std::vector<ULONG>{mixer->GetId()});  // kind 26 chained
    EXPECT_EQ(SourcesOf(ControlAt(2)), std::vector<ULONG>{77});              // clock kept its own
    // Volume still links to the clock: a clock with its own source is not relinked itself, but it
    // does not break the chain for the control after it.
    EXPECT_EQ(SourcesOf(ControlAt(3)), std::vector<ULONG>{ControlAt(2)->GetId()});

    // A mixer head takes every upstream id.
    const ULONG upstream[] = {4, 5, 6};
    EXPECT_EQ(m_unit->SetFirstControlSources(3, upstream), STATUS_SUCCESS);
    EXPECT_EQ(SourcesOf(mixer), (std::vector<ULONG>{4, 5, 6}));

    // A chained control keeps its other sources when its first one is linked.
    auto* other = NewPoolObject<CTestUnit>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), ULONG(1));
    ASSERT_NE(other, nullptr);
    other->AddRef();
    // The first unit left four nodes, so bass is 4 and the kind 26 head is 5. Linking replaces
    // only the first entry, turning {8, 9} into {5, 9}.
    other->m_plan = {{NODE_KIND_BASS, {8, 9}}, {NODE_KIND_NAMED_EFFECT, {}}};
    ASSERT_EQ(other->Create(kFeatureUnit.data(), Adapter(), Adapter()), STATUS_SUCCESS);
    PTOPOLOGYNODE head = NULL;
    PTOPOLOGYNODE bass = NULL;
    ASSERT_EQ(other->GetControlAt(0, &head), STATUS_SUCCESS);
    ASSERT_EQ(other->GetControlAt(1, &bass), STATUS_SUCCESS);
    EXPECT_EQ(SourcesOf(bass), (std::vector<ULONG>{head->GetId(), 9}));
    // A kind-26 head is not given the upstream id.
    EXPECT_EQ(other->SetFirstControlSources(3, upstream), STATUS_SUCCESS);
    EXPECT_TRUE(SourcesOf(head).empty());
    other->Release();
}

TEST_F(UnitTest, FailedControlEndsBuildWithoutChaining) {
    // Mute is created normally; volume is refused by its init callback, after it was allocated.
    m_unit->m_plan = {{NODE_KIND_MUTE, {}}, {NODE_KIND_VOLUME, {}, STATUS_DEVICE_NOT_READY}};
    EXPECT_EQ(Create(kFeatureUnit), STATUS_DEVICE_NOT_READY);
    // The control added before stays in both lists; the refused one is gone.
    ULONG count = 0;
    ASSERT_EQ(m_unit->GetControlCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m_hal->GetNodeCount(), 1u);
    // Volume would be the fifth object, so a count of 4 shows that the refused control was freed
    // and not just left out of the lists.
    EXPECT_EQ(pool::LiveCount(kTestTag), 4u);  // HAL, device, unit, mute
}

TEST_F(UnitTest, AddControlDropsItsReferenceWhenTheListIsFull) {
    ASSERT_EQ(Create(kFeatureUnit), STATUS_SUCCESS);
    EXPECT_EQ(m_unit->AddControl(NULL), STATUS_INVALID_PARAMETER);
    auto* control = NewPoolObject<CTestControl>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), 3);
    ASSERT_NE(control, nullptr);
    control->AddRef();
    // Fails a single list node allocation. The second AddControl below then succeeds with the same
    // control.
    pool::FailTag(POOL_TAG_LIST_NODE, 1);
    EXPECT_EQ(m_unit->AddControl(control), STATUS_UNSUCCESSFUL);
    // AddRef serves as a probe, as it returns the new count: the test's own reference plus this
    // one. A reference kept by the failed AddControl would make it 3.
    EXPECT_EQ(control->AddRef(), 2u);  // only the test's references are left
    control->Release();
    EXPECT_EQ(m_unit->AddControl(control), STATUS_SUCCESS);
    // The test's reference is gone and the unit's keeps the control alive, so it must not be
    // released again here.
    EXPECT_EQ(control->Release(), 1u);  // the unit's reference
}

TEST_F(UnitTest, DescriptorSourcesAreReadWithinTheirLength) {
    struct Case {
        const char* name;
        UCHAR subtype;
        std::vector<UCHAR> descriptor;
        NTSTATUS status;
        // Compared only when status is a success; failing cases leave it empty.
        std::vector<ULONG> sources;
        AudioClassVersion version = AudioClassVersion::Uac10;
    };
    // Pin lists are traced from their count byte. The mixer has 2 at offset 4, so its sources are
    // bytes 5 and 6: 1 and 3. The class 2.0 extension has its count at offset 6, giving 13 and 12;
    // the same bytes under class 1.0 are not supported. The short selector claims 3 pins, but
    // bLength 7 leaves room for two. The class 2.0 output terminal yields byte 7 (11) and not byte
    // 8 (0x29).
    const Case cases[] = {
        {"input terminal",
         0x02,
         {0x0C, 0x24, 0x02, 0x01, 0x01, 0x01, 0, 2, 3, 0, 0, 0},
         STATUS_SUCCESS,
         {}},
        {"mixer",
         0x04,
         {0x0D, 0x24, 0x04, 0x05, 0x02, 0x01, 0x03, 0x02, 0x03, 0, 0, 0, 0},
         STATUS_SUCCESS,
         {1, 3}},
        {"selector",
         0x05,
         {0x08, 0x24, 0x05, 0x09, 0x03, 0x04, 0x06, 0x08},
         STATUS_SUCCESS,
         {4, 6, 8}},
        {"class 2.0 extension",
         0x09,
         {0x0A, 0x24, 0x09, 0x0E, 0x00, 0x00, 0x02, 0x0D, 0x0C, 0x00},
         STATUS_SUCCESS,
         {13, 12},
         AudioClassVersion::Uac20},
        {"class 2.0 clock source",
         0x0A,
         {0x08, 0x24, 0x0A, 0x29, 0x03, 0x07, 0x00, 0x00},
         STATUS_SUCCESS,
         {},
         AudioClassVersion::Uac20},
        {"class 2.0 output terminal",
         0x03,
         {0x0C, 0x24, 0x03, 0x0C, 0x01, 0x03, 0x00, 0x0B, 0x29, 0x00, 0x00, 0x00},
         STATUS_SUCCESS,
         {11},
         AudioClassVersion::Uac20},
        {"class 1.0 has no subtype 9 unit",
         0x09,
         {0x0A, 0x24, 0x09, 0x0E, 0x00, 0x00, 0x02, 0x0D, 0x0C, 0x00},
         STATUS_NOT_SUPPORTED,
         {}},
        {"selector pins past bLength",
         0x05,
         {0x07, 0x24, 0x05, 0x09, 0x03, 0x04, 0x06},
         STATUS_INVALID_PARAMETER,
         {}},
        {"feature unit without source",
         0x06,
         {0x04, 0x24, 0x06, 0x07},
         STATUS_INVALID_PARAMETER,
         {}},
        {"output terminal without source",
         0x03,
         {0x07, 0x24, 0x03, 0x0C, 0x01, 0x03, 0x00},
         STATUS_INVALID_PARAMETER,
         {}},
        {"not a unit",
         0x0B,
         {0x08, 0x24, 0x0B, 0x2A, 0x01, 0x29, 0x00, 0x00},
         STATUS_NOT_SUPPORTED,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh unit for each case, because the class version is fixed by the constructor.
        auto* unit =
            NewPoolObject<CTestUnit>(NonPagedPoolNx, kTestTag, PUNKNOWN(NULL), ULONG(0), c.version);
        ASSERT_NE(unit, nullptr);
        unit->AddRef();
        // Set to the descriptor's own subtype, so the subtype check passes and the expected status
        // comes from reading the identity and sources.
        unit->m_subtype = c.subtype;
        EXPECT_EQ(unit->Create(c.descriptor.data(), Adapter(), Adapter()), c.status);
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(unit->GetId(), c.descriptor[3]);
            EXPECT_EQ(unit->GetKind(), c.descriptor[2]);
            EXPECT_EQ(SourcesOf(unit), c.sources);
        }
        unit->Release();
    }
}

TEST_F(UnitTest, EntityRequestsAreOneControlTransferEach) {
    ASSERT_EQ(Create(kFeatureUnit), STATUS_SUCCESS);
    m_device->m_interface = 3;
    // The two bytes arrive low byte first, so the little-endian level reads as 0x1234.
    m_device->m_reply = {0x34, 0x12};

    USHORT level = 0;
    ASSERT_EQ(m_unit->SubmitUnitRequest(UnitRequestType::Class, UnitRequestDirection::In, 0x81,
                                        0x0201, &level, sizeof(level)),
              STATUS_SUCCESS);
    EXPECT_EQ(level, 0x1234);
    UCHAR on = 1;
    // Names its entity, 0x2A, in the call, where SubmitUnitRequest uses the unit's own id, 7.
    ASSERT_EQ(m_unit->SubmitEntityRequest(UnitRequestType::Vendor, UnitRequestDirection::Out, 0x01,
                                          0x0100, 0x2A, &on, 1),
              STATUS_SUCCESS);
    EXPECT_EQ(m_device->m_written, std::vector<UCHAR>{1});

    // An ASSERT, because the lines below index the recorded requests and would read past the end
    // if one were lacking.
    ASSERT_EQ(m_device->m_requests.size(), 2u);
    const auto& get = m_device->m_requests[0];
    EXPECT_EQ(m_device->m_functions[0], URB_FUNCTION_CLASS_INTERFACE);
    EXPECT_EQ(m_device->m_urbLengths[0], 136);
    EXPECT_EQ(get.TransferFlags, ULONG(USBD_TRANSFER_DIRECTION_IN));
    EXPECT_EQ(get.Request, 0x81);
    EXPECT_EQ(get.Value, 0x0201);
    // Entity id in the high byte, interface number in the low byte: 7 and 3 give 0x0703. The
    // second request has entity 0x2A on the same interface, hence 0x2A03.
    EXPECT_EQ(get.Index, 0x0703);
    EXPECT_EQ(get.TransferBufferLength, 2u);
    EXPECT_EQ(get.TransferBufferMDL, nullptr);
    EXPECT_EQ(get.UrbLink, nullptr);
    EXPECT_EQ(get.RequestTypeReservedBits, 0);
    const auto& set = m_device->m_requests[1];
    EXPECT_EQ(m_device->m_functions[1], URB_FUNCTION_VENDOR_INTERFACE);
    // An OUT transfer is marked by the absence of the IN flag, so no flag is set.
    EXPECT_EQ(set.TransferFlags, 0u);
    EXPECT_EQ(set.Index, 0x2A03);

    // The device's status is the request's; the device interface is released every time.
    m_device->m_status = STATUS_IO_TIMEOUT;
    EXPECT_EQ(m_unit->SubmitUnitRequest(UnitRequestType::Class, UnitRequestDirection::In, 0x81,
                                        0x0201, &level, sizeof(level)),
              STATUS_IO_TIMEOUT);
    // The fixture's reference plus this probe make 2. A device interface left unreleased by one of
    // the three requests, the failed one included, would raise it.
    EXPECT_EQ(m_device->AddRef(), 2u);
    m_device->Release();

    // A HAL that cannot reach the device: nothing is sent.
    m_hal->m_device = NULL;
    EXPECT_EQ(m_unit->SubmitUnitRequest(UnitRequestType::Class, UnitRequestDirection::In, 0x81,
                                        0x0201, &level, sizeof(level)),
              STATUS_INVALID_PARAMETER);
    // Still the get, the set and the one that timed out; the refused request never reached
    // SubmitUrbSync.
    EXPECT_EQ(m_device->m_requests.size(), 3u);
    // Puts the link back, so TearDown releases the unit with a HAL that can reach its device.
    m_hal->m_device = m_device;
}

}  // namespace
