// portcls_topology_test.cpp - the Topology port: IPort::Init with the miniport's Init and
// description, filters opened on the subdevice and their property and event requests as a KS
// client sends them, power notification and the release of the miniport at removal.
#include <ksmedia.h>
#include <portcls.h>

#include <sim/wdk/faults.h>
#include <sim/wdk/io.h>
#include <sim/wdk/kernel_test.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/portcls.h>
#include <sim/wdk/portcls_connections.h>
#include <sim/wdk/test_miniport.h>

#include <gmock/gmock.h>

#include <cstring>

namespace {

namespace ks = sim::wdk::ks;
using sim::wdk::testing::TestTopologyMiniport;

// What the miniport's handlers saw last.
struct Seen {
    // Counts property requests only, since RecordEvent leaves it alone; 0 proves that a request
    // was refused before it reached RecordProperty.
    int calls = 0;
    PUNKNOWN majorTarget = nullptr;
    ULONG node = 0;
    ULONG verb = 0;
    std::vector<uint8_t> instance;
    ULONG valueSize = 0;
    bool valueNull = false;
    LONG setValue = 0;
    // A failure set here is returned by RecordProperty after it has recorded the request but
    // before it touches the value or its size.
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<ULONG> eventVerbs;
    // When false, RecordEvent accepts an add without listing the entry, so the port's record stays
    // unlisted and cannot be signalled.
    bool keepEvents = true;
};
// Global because the handlers are plain functions named in constant tables and get no pointer to
// the fixture; SetUp resets it for each test.
Seen g_seen;

// Serves the volume, mute and jack items alike. It records the request first, so a test can
// inspect even one that ends in a failure.
NTSTATUS RecordProperty(PPCPROPERTY_REQUEST request) {
    ++g_seen.calls;
    g_seen.majorTarget = request->MajorTarget;
    g_seen.node = request->Node;
    g_seen.verb = request->Verb;
    const auto* instance = static_cast<const uint8_t*>(request->Instance);
    // Copied, as the instance data is only read during the call. An InstanceSize of 0 gives an
    // empty range and so an empty vector.
    g_seen.instance.assign(instance, instance + request->InstanceSize);
    g_seen.valueSize = request->ValueSize;
    g_seen.valueNull = request->Value == nullptr;
    if (!NT_SUCCESS(g_seen.status)) {
        return g_seen.status;
    }
    // Returns before the value is touched, so a size query with a null Value is never written
    // through. A ValueSize of 0 comes back as 4 with STATUS_BUFFER_OVERFLOW.
    if (request->ValueSize < sizeof(LONG)) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_OVERFLOW;
    }
    // Compared for equality, so the verb must arrive without extra flags; whatever is not a plain
    // set is answered like a read.
    if (request->Verb == KSPROPERTY_TYPE_SET) {
        memcpy(&g_seen.setValue, request->Value, sizeof(LONG));
    } else {
        LONG value = 0x11223344;
        memcpy(request->Value, &value, sizeof(value));
    }
    // Reports the bytes really used, which matters when the caller's buffer is larger than a LONG.
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

NTSTATUS RecordEvent(PPCEVENT_REQUEST request) {
    // Logged before the verb is looked at, so adds and removes appear in the order the port sent
    // them.
    g_seen.eventVerbs.push_back(request->Verb);
    if (request->Verb == PCEVENT_VERB_ADD && g_seen.keepEvents) {
        // MajorTarget carries an IMiniportTopology pointer typed as IUnknown. Going back to that
        // interface first lets the static_cast apply the right offset to the class.
        auto* miniport = static_cast<TestTopologyMiniport*>(
            reinterpret_cast<IMiniportTopology*>(request->MajorTarget));
        // This must be the entry from the request: the port finds its record by the entry's
        // address and bugchecks on one it does not own.
        miniport->Events()->AddEventToEventList(request->EventEntry);
    }
    return STATUS_SUCCESS;
}

const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT,
     RecordProperty}};
// Has no one-shot flag, so one-shot requests are refused. Both nodes share this item, which leaves
// the node number as the only difference between their events.
const PCEVENT_ITEM kControlChange[] = {{&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                                        PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT,
                                        RecordEvent}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kVolumeTable, kVolumeProperties, kControlChange);

// Serves reads only, which lets the tests see a refused set and a basic support request that is
// answered without the handler.
const PCPROPERTY_ITEM kMuteProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, PCPROPERTY_ITEM_FLAG_GET, RecordProperty}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kMuteTable, kMuteProperties, kControlChange);

// This table has no events, so enabling one on the filter itself rather than on a node ends in
// STATUS_NOT_FOUND.
const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, PCPROPERTY_ITEM_FLAG_GET, RecordProperty}};
DEFINE_PCAUTOMATION_TABLE_PROP(kFilterTable, kFilterProperties);

KSDATARANGE BridgeRange() {
    KSDATARANGE range = {};
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}
KSDATARANGE g_bridgeRange = BridgeRange();
// The pins keep a pointer to this array, and the array one to the range, so both need static
// lifetime.
PKSDATARANGE g_bridgeRanges[] = {&g_bridgeRange};

PCPIN_DESCRIPTOR BridgePin(KSPIN_DATAFLOW flow, const GUID* category) {
    // Zeroed first, so the fields not set below, such as the instance counts, are 0.
    PCPIN_DESCRIPTOR pin = {};
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = g_bridgeRanges;
    pin.KsPinDescriptor.DataFlow = flow;
    // Marks a fixed physical connection, a pin on which no client opens a stream.
    pin.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    pin.KsPinDescriptor.Category = category;
    return pin;
}

// Host pin 0 -> mute (node 1) -> volume (node 0) -> speaker pin 1.
const PCPIN_DESCRIPTOR kPins[] = {BridgePin(KSPIN_DATAFLOW_IN, &KSCATEGORY_AUDIO),
                                  BridgePin(KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPEAKER)};
// The position is the node number, so volume is 0 and mute is 1; swapping the entries would break
// the connections and the node numbers used in the tests.
const PCNODE_DESCRIPTOR kNodes[] = {{0, &kVolumeTable, &KSNODETYPE_VOLUME, nullptr},
                                    {0, &kMuteTable, &KSNODETYPE_MUTE, nullptr}};
// Each row reads from node, from pin, to node, to pin. On a node, pin 1 is the input and pin 0 the
// output, so {1, 0, 0, 1} leads from the mute's output to the volume's input.
const PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, PCFILTER_NODE, 1}};
const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
// The element sizes are the strides with which a reader steps through the pin and node arrays.
const PCFILTER_DESCRIPTOR kFilter = {0,
                                     &kFilterTable,
                                     sizeof(PCPIN_DESCRIPTOR),
                                     ARRAYSIZE(kPins),
                                     kPins,
                                     sizeof(PCNODE_DESCRIPTOR),
                                     ARRAYSIZE(kNodes),
                                     kNodes,
                                     ARRAYSIZE(kConnections),
                                     kConnections,
                                     ARRAYSIZE(kCategories),
                                     kCategories};

// Nothing to start, because Install creates and registers the port itself.
NTSTATUS NoStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // The 4 is the largest number of subdevices the device may register; the tests register one.
    return PcAddAdapterDevice(driver, pdo, NoStart, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, Add);
}

std::vector<uint8_t> LongBytes(LONG value) {
    std::vector<uint8_t> bytes(sizeof(value));
    // Keeps the machine's own byte order, so the result can be compared directly with a reply's
    // value.
    memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

class TopologyPortTest : public sim::wdk::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Clears what the previous test recorded and also restores status to success and
        // keepEvents to true.
        g_seen = Seen{};
        m_driver = sim::wdk::io::LoadDriver(Entry, u"Q4Z7", nullptr);
        m_pdo = sim::wdk::io::CreatePdo();
        ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
        // AddDevice has put the adapter's device on top of the PDO, so the top of the stack is the
        // FDO. The reference is dropped at once, since the device stays until it is removed.
        m_fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(m_fdo);
        m_miniport = TestTopologyMiniport::Create(&kFilter);
        ASSERT_NE(m_miniport, nullptr);
    }
    // The order matters: the filter is closed while its device still exists, then the fixture's
    // references go, then removal makes Port Class let go of its own.
    void TearDown() override {
        if (m_filter.file.file != nullptr) {
            ks::CloseFilter(m_filter);
        }
        SAFE_RELEASE(m_miniport);
        SAFE_RELEASE(m_port);
        // Null when a test has removed and deleted the device itself.
        if (m_pdo != nullptr) {
            sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE);
            sim::wdk::io::DeletePdo(m_pdo);
        }
        sim::wdk::io::UnloadDriver(m_driver);
        // Checked only after removal, because until then a registered port and its miniport keep
        // each other alive. A count above 0 means a leaked reference.
        EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
        EXPECT_EQ(TestTopologyMiniport::Live(), 0);
        KernelTest::TearDown();
    }
    // Port, Init with the miniport, registration as "Kelvorn", and a filter opened on it.
    void Install() {
        // A failed ASSERT here leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(PcNewPort(&m_port, CLSID_PortTopology), STATUS_SUCCESS);
        // The adapter 0x1234 is no real object; only its value is compared, to show that Init
        // hands it to the miniport unchanged.
        ASSERT_EQ(m_port->Init(m_fdo, nullptr, static_cast<IMiniportTopology*>(m_miniport),
                               reinterpret_cast<PUNKNOWN>(0x1234), nullptr),
                  STATUS_SUCCESS);
        WCHAR name[] = u"Kelvorn";
        ASSERT_EQ(PcRegisterSubdevice(m_fdo, name, m_port), STATUS_SUCCESS);
        ASSERT_EQ(ks::OpenFilter(m_pdo, u"Kelvorn", &m_filter), STATUS_SUCCESS);
    }

    PDRIVER_OBJECT m_driver = nullptr;
    PDEVICE_OBJECT m_pdo = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    TestTopologyMiniport* m_miniport = nullptr;
    PPORT m_port = nullptr;
    ks::Filter m_filter;
};

TEST_F(TopologyPortTest, InitCallsTheMiniportsInitWithThePortAndTakesItsDescription) {
    ASSERT_NO_FATAL_FAILURE(Install());
    EXPECT_EQ(m_miniport->m_inits, 1);
    EXPECT_EQ(m_miniport->m_adapter, reinterpret_cast<PUNKNOWN>(0x1234));
    PVOID topology = nullptr;
    ASSERT_EQ(m_port->QueryInterface(IID_IPortTopology, &topology), STATUS_SUCCESS);
    // Both sides are brought to IPort before the comparison, as pointers to different interfaces
    // of one object need not be equal.
    EXPECT_EQ(static_cast<PPORT>(static_cast<PPORTTOPOLOGY>(topology)), m_port);
    EXPECT_EQ(static_cast<PPORTTOPOLOGY>(topology), m_miniport->m_port);
    static_cast<PPORTTOPOLOGY>(topology)->Release();
    // A second Init is refused.
    EXPECT_EQ(
        m_port->Init(m_fdo, nullptr, static_cast<IMiniportTopology*>(m_miniport), nullptr, nullptr),
        STATUS_INVALID_DEVICE_REQUEST);
    // Still 1, because the port refuses the second Init before it calls the miniport.
    EXPECT_EQ(m_miniport->m_inits, 1);
}

// One port goes through three failing Inits. That works only because each failure clears
// m_initialised; otherwise the second and third would end in STATUS_INVALID_DEVICE_REQUEST.
TEST_F(TopologyPortTest, FailedMiniportInitOrMissingDescriptionFailsThePortInit) {
    m_miniport->m_initStatus = STATUS_INSUFFICIENT_RESOURCES;
    ASSERT_EQ(PcNewPort(&m_port, CLSID_PortTopology), STATUS_SUCCESS);
    EXPECT_EQ(
        m_port->Init(m_fdo, nullptr, static_cast<IMiniportTopology*>(m_miniport), nullptr, nullptr),
        STATUS_INSUFFICIENT_RESOURCES);

    TestTopologyMiniport* undescribed = TestTopologyMiniport::Create(nullptr);
    // The status is the miniport's own: for a null description reported as success the port would
    // return STATUS_UNSUCCESSFUL.
    EXPECT_EQ(m_port->Init(m_fdo, nullptr, static_cast<IMiniportTopology*>(undescribed), nullptr,
                           nullptr),
              STATUS_DEVICE_CONFIGURATION_ERROR);
    undescribed->Release();  // the port let go of it, and the miniport of the port

    // Something that is no Topology miniport is refused with the query's status.
    struct NotAMiniport : IUnknown {
        NTSTATUS QueryInterface(REFIID, PVOID* out) override {
            *out = nullptr;
            return STATUS_NOT_SUPPORTED;
        }
        // The object lives on the stack, so counting is pointless and a release must not delete
        // it.
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
    } stranger;
    EXPECT_EQ(m_port->Init(m_fdo, nullptr, &stranger, nullptr, nullptr), STATUS_NOT_SUPPORTED);
}

TEST_F(TopologyPortTest, KsClientReadsPinsAndTopologyFromTheDescription) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ks::Topology topology;
    ASSERT_EQ(ks::ReadTopology(m_filter, &topology), STATUS_SUCCESS);
    ASSERT_EQ(topology.pins.size(), 2u);
    EXPECT_EQ(topology.pins[0].dataFlow, ULONG(KSPIN_DATAFLOW_IN));
    EXPECT_EQ(topology.pins[1].dataFlow, ULONG(KSPIN_DATAFLOW_OUT));
    EXPECT_EQ(topology.pins[1].communication, ULONG(KSPIN_COMMUNICATION_NONE));
    EXPECT_TRUE(IsEqualGUID(*topology.pins[0].category, KSCATEGORY_AUDIO));
    EXPECT_TRUE(IsEqualGUID(*topology.pins[1].category, KSNODETYPE_SPEAKER));
    ASSERT_EQ(topology.pins[1].dataRanges.size(), 1u);
    // The whole range is compared byte for byte, so a client sees exactly what the descriptor
    // holds.
    EXPECT_EQ(memcmp(topology.pins[1].dataRanges[0].data(), &g_bridgeRange, sizeof(KSDATARANGE)),
              0);
    // Empty because no physical connection was registered for this pin.
    EXPECT_FALSE(topology.pins[0].connectedSubdevice.has_value());
    ASSERT_EQ(topology.categories.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(topology.categories[1], KSCATEGORY_TOPOLOGY));
    ASSERT_EQ(topology.nodeTypes.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(topology.nodeTypes[0], KSNODETYPE_VOLUME));
    EXPECT_TRUE(IsEqualGUID(topology.nodeTypes[1], KSNODETYPE_MUTE));
    ASSERT_EQ(topology.connections.size(), 3u);
    // Compares all three connections at once, so their order and each of their four numbers must
    // match the descriptor.
    EXPECT_EQ(memcmp(topology.connections.data(), kConnections, sizeof(kConnections)), 0);
    // A pin beyond the count is refused.
    EXPECT_EQ(ks::PinProperty(m_filter, 2, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW,
                              KSPROPERTY_TYPE_GET, 4)
                  .status,
              STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyPortTest, ListRepliesFollowTheSizeProtocol) {
    ASSERT_NO_FATAL_FAILURE(Install());
    struct Row {
        ULONG length;
        NTSTATUS status;
        ULONG_PTR information;
    };
    // An 8-byte header with size and count, then 3 connections of 16 bytes each, makes 56.
    const ULONG full = sizeof(KSMULTIPLE_ITEM) + sizeof(kConnections);
    // Length 0 asks for the size, 4 gets the size field alone and 8 the whole header. 12 holds the
    // header but not the list and is refused, while 64 succeeds and still reports 56.
    for (const Row& row : {Row{0, STATUS_BUFFER_OVERFLOW, full}, Row{4, STATUS_SUCCESS, 4},
                           Row{8, STATUS_SUCCESS, 8}, Row{12, STATUS_BUFFER_TOO_SMALL, 0},
                           Row{full, STATUS_SUCCESS, full}, Row{full + 8, STATUS_SUCCESS, full}}) {
        ks::Reply reply =
            ks::Property(m_filter, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS,
                         KSPROPERTY_TYPE_GET, {}, row.length);
        EXPECT_EQ(reply.status, row.status) << row.length;
        EXPECT_EQ(reply.information, row.information) << row.length;
        // Leaves out lengths 0 and 12, which fail and return no size field to read.
        if (row.information >= 4 && NT_SUCCESS(reply.status)) {
            ULONG size = 0;
            memcpy(&size, reply.value.data(), 4);
            EXPECT_EQ(size, full);
        }
    }
}

// Follows node requests from the client to RecordProperty and back: a read, a set, a size query
// and a failing handler. Node 0 is the volume, whose item serves both verbs.
TEST_F(TopologyPortTest, NodePropertiesReachTheNodesHandlerWithPortClassSizes) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ks::Reply get = ks::NodeProperty(m_filter, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                     KSPROPERTY_TYPE_GET, ks::ChannelInstance(1), 4);
    ASSERT_EQ(get.status, STATUS_SUCCESS);
    EXPECT_EQ(get.information, 4u);
    EXPECT_EQ(get.value, LongBytes(0x11223344));
    EXPECT_EQ(g_seen.majorTarget,
              static_cast<PUNKNOWN>(static_cast<IMiniportTopology*>(m_miniport)));
    EXPECT_EQ(g_seen.node, 0u);
    EXPECT_EQ(g_seen.verb, ULONG(KSPROPERTY_TYPE_GET));  // without the topology flag
    EXPECT_EQ(g_seen.instance, ks::ChannelInstance(1));  // what follows the KSNODEPROPERTY
    EXPECT_EQ(g_seen.valueSize, 4u);

    // The level is in units of 1/65536 dB, so -0x60000 is -6 dB; a negative value also shows that
    // the sign survives the trip.
    ks::Reply set =
        ks::NodeProperty(m_filter, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                         KSPROPERTY_TYPE_SET, ks::ChannelInstance(0), 4, LongBytes(-0x60000));
    EXPECT_EQ(set.status, STATUS_SUCCESS);
    EXPECT_EQ(g_seen.setValue, -0x60000);

    // A size query: no value buffer, the needed size back.
    ks::Reply query = ks::NodeProperty(m_filter, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                       KSPROPERTY_TYPE_GET, {}, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    // RecordProperty raised ValueSize from 0 to 4, and that number reaches the client although the
    // status is not a success.
    EXPECT_EQ(query.information, 4u);
    EXPECT_TRUE(g_seen.valueNull);
    EXPECT_TRUE(g_seen.instance.empty());

    // The handler's own failure reaches the client.
    g_seen.status = STATUS_INVALID_PARAMETER;
    EXPECT_EQ(ks::NodeProperty(m_filter, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                               KSPROPERTY_TYPE_GET, ks::ChannelInstance(0), 4)
                  .status,
              STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyPortTest, FilterPropertiesGetTheInstanceAfterTheProperty) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // A pin request carries the pin number and a reserved ULONG after the property. Pin 1
    // therefore arrives as the eight instance bytes 1, 0, 0, 0, 0, 0, 0, 0.
    ks::Reply reply = ks::PinProperty(m_filter, 1, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION,
                                      KSPROPERTY_TYPE_GET, 4);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    // The request names no node, so it is served from the filter's own table.
    EXPECT_EQ(g_seen.node, ULONG(PCFILTER_NODE));
    EXPECT_EQ(g_seen.instance, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TopologyPortTest, RequestsThatNoTableServesAreRefusedBeforeAnyHandler) {
    ASSERT_NO_FATAL_FAILURE(Install());
    struct Row {
        const char* what;
        ULONG node;
        const GUID* set;
        ULONG id;
        ULONG verb;
        NTSTATUS status;
    };
    // Each row breaks one condition. A missing node or an unserved verb gives
    // STATUS_INVALID_DEVICE_REQUEST, while a property absent from the node's table gives
    // STATUS_NOT_FOUND.
    const Row rows[] = {
        {"node beyond the count", 2, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET,
         STATUS_INVALID_DEVICE_REQUEST},
        {"property of another node", 0, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
         KSPROPERTY_TYPE_GET, STATUS_NOT_FOUND},
        {"unknown set", 1, &KSPROPSETID_Jack, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET,
         STATUS_NOT_FOUND},
        {"verb the item does not serve", 1, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
         KSPROPERTY_TYPE_SET, STATUS_INVALID_DEVICE_REQUEST},
        {"two verbs at once", 0, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Row& row : rows) {
        ks::Reply reply = ks::NodeProperty(m_filter, row.node, *row.set, row.id, row.verb,
                                           ks::ChannelInstance(0), 4, LongBytes(1));
        EXPECT_EQ(reply.status, row.status) << row.what;
    }
    // Read before the requests below, so it speaks for the five rows alone.
    EXPECT_EQ(g_seen.calls, 0);
    // A request shorter than its header.
    ks::Reply shortNode = ks::Property(m_filter, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
                                       KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, {1, 0}, 4);
    EXPECT_EQ(shortNode.status, STATUS_INVALID_BUFFER_SIZE);
    // Basic support of an item without it: Port Class answers with the item's verbs.
    ks::Reply support = ks::NodeProperty(m_filter, 1, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
                                         KSPROPERTY_TYPE_BASICSUPPORT, {}, 4);
    EXPECT_EQ(support.status, STATUS_SUCCESS);
    // The mute item declares only the get flag, yet basic support is included in the answer,
    // giving 0x1 | 0x200 = 0x201.
    EXPECT_EQ(support.value, LongBytes(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT));
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(TopologyPortTest, NodeEventsAreSignalledThroughThePortEventList) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // Both events have the same set and ID and differ only in their node, so the signal counts
    // show whether the node filter works.
    ks::Event volume, mute;
    ASSERT_EQ(ks::EnableEvent(m_filter, 0, KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                              &volume),
              STATUS_SUCCESS);
    ASSERT_EQ(ks::EnableEvent(m_filter, 1, KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                              &mute),
              STATUS_SUCCESS);
    EXPECT_EQ(g_seen.eventVerbs, (std::vector<ULONG>{PCEVENT_VERB_ADD, PCEVENT_VERB_ADD}));

    GUID set = KSEVENTSETID_AudioControlChange;
    // With PinEvent FALSE the pin number is ignored; NodeEvent TRUE with node 1 picks the mute and
    // leaves the volume at 0.
    m_miniport->Events()->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                            1);
    EXPECT_EQ(ks::Signals(volume), 0u);
    EXPECT_EQ(ks::Signals(mute), 1u);
    // The same event ID under another set must not match, so the mute's count stays at 1.
    GUID other = KSPROPSETID_Audio;
    m_miniport->Events()->GenerateEventList(&other, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                            1);
    EXPECT_EQ(ks::Signals(mute), 1u);

    ASSERT_EQ(ks::DisableEvent(m_filter, mute), STATUS_SUCCESS);
    EXPECT_EQ(g_seen.eventVerbs.back(), ULONG(PCEVENT_VERB_REMOVE));
    // The first disable took the record out of the port's list, so the same notification no longer
    // matches anything.
    EXPECT_EQ(ks::DisableEvent(m_filter, mute), STATUS_UNSUCCESSFUL);
    m_miniport->Events()->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                            1);
    EXPECT_EQ(ks::Signals(mute), 1u);

    // Closing the filter disables what is left.
    ks::CloseFilter(m_filter);
    // Aimed at node 0, whose event was still enabled when the filter closed; a record left in the
    // list would raise the volume's count to 1.
    m_miniport->Events()->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                            0);
    EXPECT_EQ(ks::Signals(volume), 0u);
    EXPECT_EQ(g_seen.eventVerbs.back(), ULONG(PCEVENT_VERB_REMOVE));
}

TEST_F(TopologyPortTest, EventsTheHandlerDoesNotKeepOrThatNoTableHasAreNeverSignalled) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ks::Event event;
    // The first three requests fail for different reasons: the filter's table has no events, node
    // 5 is beyond the two nodes, and the item does not allow one-shot use.
    EXPECT_EQ(ks::EnableEvent(m_filter, KSFILTER_NODE, KSEVENTSETID_AudioControlChange,
                              KSEVENT_CONTROL_CHANGE, &event),
              STATUS_NOT_FOUND);
    EXPECT_EQ(ks::EnableEvent(m_filter, 5, KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                              &event),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(ks::EnableEvent(m_filter, 0, KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                              &event, /*oneShot=*/true),
              STATUS_INVALID_DEVICE_REQUEST);
    // From here the handler reports success without listing the entry, so enabling works but
    // GenerateEventList skips the record.
    g_seen.keepEvents = false;
    ASSERT_EQ(ks::EnableEvent(m_filter, 0, KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                              &event),
              STATUS_SUCCESS);
    GUID set = KSEVENTSETID_AudioControlChange;
    m_miniport->Events()->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE,
                                            0);
    EXPECT_EQ(ks::Signals(event), 0u);
}

// The port asks its miniport for IPowerNotify and passes on the new state, so the miniport sees
// first D3, a low-power state, and then D0, fully on.
TEST_F(TopologyPortTest, PowerChangesReachTheMiniport) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // Static, so a pointer to it stays valid through the device removal in TearDown; its reference
    // counts are constants for the same reason.
    static struct Power : IAdapterPowerManagement {
        NTSTATUS QueryInterface(REFIID, PVOID* out) override {
            *out = this;
            return STATUS_SUCCESS;
        }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
        void PowerChangeState(POWER_STATE) override {}
        NTSTATUS QueryPowerChangeState(POWER_STATE) override { return STATUS_SUCCESS; }
        NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES) override { return STATUS_SUCCESS; }
    } power;
    ASSERT_EQ(PcRegisterAdapterPowerManagement(&power, m_fdo), STATUS_SUCCESS);
    ASSERT_EQ(sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD3), STATUS_SUCCESS);
    // Exactly one, so a single power request is not passed on twice.
    EXPECT_EQ(m_miniport->m_powerNotifications, 1);
    EXPECT_EQ(m_miniport->m_lastPower.DeviceState, PowerDeviceD3);
    ASSERT_EQ(sim::wdk::io::SendSetPower(m_pdo, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(m_miniport->m_lastPower.DeviceState, PowerDeviceD0);
}

TEST_F(TopologyPortTest, RemovalReleasesTheMiniportThatHoldsItsPort) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ks::CloseFilter(m_filter);
    // Only Port Class and the miniport hold the port now, and the port holds the miniport.
    SAFE_RELEASE(m_port);
    // With the fixture's references gone, only the cycle between port and miniport and the
    // registration are left, and both counts are still 1.
    SAFE_RELEASE(m_miniport);
    EXPECT_EQ(sim::wdk::portcls::LivePorts(), 1u);
    EXPECT_EQ(TestTopologyMiniport::Live(), 1);
    ASSERT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    // Releasing the test's pointers was not enough; both counts reach 0 only because removal makes
    // the port drop its miniport, which in turn drops the port.
    EXPECT_EQ(sim::wdk::portcls::LivePorts(), 0u);
    EXPECT_EQ(TestTopologyMiniport::Live(), 0);
    sim::wdk::io::DeletePdo(m_pdo);
    // Tells TearDown that the removal is done, so it does not send a second one to a deleted
    // device.
    m_pdo = nullptr;
}

TEST_F(TopologyPortTest, UnregisteringTheSubdeviceReleasesItsMiniportAndOpenFiltersFail) {
    ASSERT_NO_FATAL_FAILURE(Install());
    PVOID unregister = nullptr;
    // This pointer holds a reference of its own, so the port outlives the call that takes it out
    // of the device's list.
    ASSERT_EQ(m_port->QueryInterface(IID_IUnregisterSubdevice, &unregister), STATUS_SUCCESS);
    // Leaves the port as the miniport's only holder, so the live count shows directly whether
    // unregistering let go of it.
    SAFE_RELEASE(m_miniport);
    EXPECT_EQ(static_cast<PUNREGISTERSUBDEVICE>(unregister)->UnregisterSubdevice(m_fdo, m_port),
              STATUS_SUCCESS);
    static_cast<PUNREGISTERSUBDEVICE>(unregister)->Release();
    EXPECT_EQ(TestTopologyMiniport::Live(), 0);
    // The filter was opened before and is still open, but its port no longer has a miniport to
    // serve the request.
    EXPECT_EQ(ks::NodeProperty(m_filter, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                               KSPROPERTY_TYPE_GET, ks::ChannelInstance(0), 4)
                  .status,
              STATUS_DEVICE_REMOVED);
    ks::Filter second;
    // The name left the device's list with the subdevice, so a new open fails at the lookup, with
    // a different status from the open filter's.
    EXPECT_EQ(ks::OpenFilter(m_pdo, u"Kelvorn", &second), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
