// ks_filter_fuzz.cpp - KS device controls with arbitrary request and value buffers on a Topology
// filter: the port's own pin and topology sets, the dispatch to automation tables and the event
// list must stay inside the caller's buffers whatever the sizes, node ids and verbs say.
//
// Input: byte 0 picks the control (property, enable event, disable event), bytes 1 and 2 the
// value length (at most 512), the rest is the request buffer.
#include <ksmedia.h>
#include <portcls.h>

#include <sim/wdk/io.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/test_miniport.h>
#include <sim/wdk/world.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using sim::wdk::testing::TestTopologyMiniport;

// A handler that honours the sizes it is given: a GET writes one LONG, a SET reads one.
NTSTATUS Echo(PPCPROPERTY_REQUEST request) {
    if (request->ValueSize < sizeof(LONG)) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_OVERFLOW;
    }
    LONG value = 0;
    if (request->InstanceSize >= sizeof(LONG)) {
        memcpy(&value, request->Instance, sizeof(value));
    }
    if (request->Verb == KSPROPERTY_TYPE_SET) {
        memcpy(&value, request->Value, sizeof(value));
    } else {
        memcpy(request->Value, &value, sizeof(value));
    }
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

NTSTATUS Keep(PPCEVENT_REQUEST request) {
    if (request->Verb == PCEVENT_VERB_ADD) {
        auto* miniport = static_cast<TestTopologyMiniport*>(
            reinterpret_cast<IMiniportTopology*>(request->MajorTarget));
        miniport->Events()->AddEventToEventList(request->EventEntry);
    }
    return STATUS_SUCCESS;
}

const PCPROPERTY_ITEM kProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, Echo},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, PCPROPERTY_ITEM_FLAG_GET, Echo}};
const PCEVENT_ITEM kEvents[] = {{&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                                 PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_ONESHOT, Keep}};
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kTable, kProperties, kEvents);

KSDATARANGE Range() {
    KSDATARANGE range = {};
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}
KSDATARANGE g_range = Range();
PKSDATARANGE g_ranges[] = {&g_range};

PCPIN_DESCRIPTOR Pin(KSPIN_DATAFLOW flow) {
    PCPIN_DESCRIPTOR pin = {};
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = g_ranges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    return pin;
}

const PCPIN_DESCRIPTOR kPins[] = {Pin(KSPIN_DATAFLOW_IN), Pin(KSPIN_DATAFLOW_OUT)};
const PCNODE_DESCRIPTOR kNodes[] = {{0, &kTable, &KSNODETYPE_VOLUME, nullptr},
                                    {0, nullptr, &KSNODETYPE_SUM, nullptr}};
const PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, PCFILTER_NODE, 1}};
const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
const PCFILTER_DESCRIPTOR kFilter = {0,
                                     &kTable,
                                     sizeof(PCPIN_DESCRIPTOR),
                                     2,
                                     kPins,
                                     sizeof(PCNODE_DESCRIPTOR),
                                     2,
                                     kNodes,
                                     3,
                                     kConnections,
                                     2,
                                     kCategories};

NTSTATUS NoStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, NoStart, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, Add);
}

// One adapter device with the filter registered and opened, for the whole run.
sim::wdk::ks::Filter& TheFilter() {
    static sim::wdk::ks::Filter* filter = [] {
        sim::wdk::ResetWorld();
        PDRIVER_OBJECT driver = sim::wdk::io::LoadDriver(Entry, u"Q4Z7", nullptr);
        PDEVICE_OBJECT pdo = sim::wdk::io::CreatePdo();
        PDEVICE_OBJECT fdo = nullptr;
        PPORT port = nullptr;
        TestTopologyMiniport* miniport = TestTopologyMiniport::Create(&kFilter);
        WCHAR name[] = u"Kelvorn";  // Port Class takes the name as a PWSTR
        auto* opened = new sim::wdk::ks::Filter;
        if (driver == nullptr || pdo == nullptr || miniport == nullptr ||
            !NT_SUCCESS(sim::wdk::io::AddDevice(driver, pdo)) ||
            (fdo = IoGetAttachedDeviceReference(pdo)) == nullptr ||
            !NT_SUCCESS(PcNewPort(&port, CLSID_PortTopology)) ||
            !NT_SUCCESS(port->Init(fdo, nullptr, static_cast<IMiniportTopology*>(miniport), nullptr,
                                   nullptr)) ||
            !NT_SUCCESS(PcRegisterSubdevice(fdo, name, port)) ||
            !NT_SUCCESS(sim::wdk::ks::OpenFilter(pdo, u"Kelvorn", opened))) {
            std::abort();
        }
        return opened;
    }();
    return *filter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    static const ULONG kCodes[] = {IOCTL_KS_PROPERTY, IOCTL_KS_ENABLE_EVENT,
                                   IOCTL_KS_DISABLE_EVENT};
    ULONG code = kCodes[data[0] % 3];
    ULONG valueLength = ULONG(data[1] | data[2] << 8) % 513;
    std::vector<uint8_t> input(data + 3, data + size);
    // The value starts with the request's own bytes (a SET's value, an event's notification).
    std::vector<uint8_t> value(input.begin(),
                               input.begin() + std::min<size_t>(input.size(), valueLength));
    ULONG_PTR information = 0;
    sim::wdk::io::DeviceControl(TheFilter().file, code, input, &value, valueLength, &information);
    // Leave no event behind for the next input.
    sim::wdk::io::DeviceControl(TheFilter().file, IOCTL_KS_DISABLE_EVENT, {}, nullptr, 0, nullptr);
    return 0;
}
