// ks_property_fuzz.cpp - KS property requests with arbitrary instance and value buffers on the
// Topology filter of a full fake topology (one control of each kind): every handler must stay
// inside the buffers it is given and reach a control only with a span the control holds.
//
// Input: byte 0 the target (0 node property, 1 pin property, 2 filter property with a raw
// instance), byte 1 the KS node or pin, byte 2 the property (index into kProperties), byte 3 the
// verb (GET, SET, BASICSUPPORT or the raw byte), bytes 4-5 the value length (at most 1024), the
// rest the instance, which also starts the value of a SET.
#include <ksmedia.h>
#include <portcls.h>

#include <sim/wdk/io.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/world.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ksprivate.h"
#include "topology_test_fakes.h"

namespace {

using namespace driver_test;
using namespace driver_test::topology;

struct Property {
    const GUID* set;
    ULONG id;
};
const Property kProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_LEVEL_NOTIFY},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_VERSION},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_JACK_DESCRIPTION},
    {&KSPROPSETID_PrivatePin, KSPROPERTY_PRIVATE_PIN_CAPS},
    {&KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET},
    {&KSPROPSETID_TypeSelector, KSPROPERTY_TYPESELECTOR_TYPES},
    {&KSPROPSETID_TypeSelector, KSPROPERTY_TYPESELECTOR_CURRENT},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_INFO},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_PARAM_COUNT},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_SET_PARAMS},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_GET_PARAMS},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_PARAM_RANGE},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_INFO},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAM_COUNT},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAM_RANGE},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAMS},
    {&KSPROPSETID_EffectExt, KSPROPERTY_EFFECTEXT_VALUE},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2},
};
constexpr size_t kPropertyCount = sizeof(kProperties) / sizeof(kProperties[0]);
constexpr ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT};
constexpr size_t kMaxValue = 1024;

NTSTATUS PlainStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
NTSTATUS PlainAdd(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, PlainStart, 1, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS PlainEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, PlainAdd);
}

// One adapter device with the full topology's filter opened, for the whole run.
InstalledTopology& TheTopology() {
    static InstalledTopology* topology = [] {
        sim::wdk::ResetWorld();
        PDRIVER_OBJECT driver = sim::wdk::io::LoadDriver(PlainEntry, u"Q4Z7", nullptr);
        PDEVICE_OBJECT pdo = sim::wdk::io::CreatePdo();
        if (driver == nullptr || pdo == nullptr ||
            !NT_SUCCESS(sim::wdk::io::AddDevice(driver, pdo))) {
            abort();
        }
        PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(pdo);
        ObDereferenceObject(fdo);
        auto* hal = NewPoolObject<CFakeHal>(NonPagedPoolNx, kFakeTag, PUNKNOWN(NULL));
        if (hal == nullptr) {
            abort();
        }
        hal->AddRef();
        hal->m_builder = BuildFull;
        auto* installed = new InstalledTopology;
        if (!NT_SUCCESS(hal->Init(NULL, fdo, fdo, pdo)) ||
            !NT_SUCCESS(installed->Create(fdo, hal)) ||
            !NT_SUCCESS(installed->Register(fdo, pdo))) {
            abort();
        }
        return installed;  // lives for the process, as the device does
    }();
    return *topology;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstalledTopology& topology = TheTopology();
    if (size < 6) {
        return 0;
    }
    const uint8_t target = data[0] % 3;
    const ULONG index = data[1];
    const Property& property = kProperties[data[2] % kPropertyCount];
    const ULONG verb = data[3] < 3 ? kVerbs[data[3]] : data[3];
    const ULONG valueLength = ULONG((data[4] | data[5] << 8) % (kMaxValue + 1));
    std::vector<uint8_t> instance(data + 6, data + size);
    std::vector<uint8_t> valueIn(instance.begin(),
                                 instance.begin() + std::min<size_t>(instance.size(), valueLength));
    switch (target) {
        case 0:
            sim::wdk::ks::NodeProperty(topology.filter, index, *property.set, property.id, verb,
                                       instance, valueLength, valueIn);
            break;
        case 1:
            sim::wdk::ks::PinProperty(topology.filter, index, *property.set, property.id, verb,
                                      valueLength, valueIn);
            break;
        default:
            sim::wdk::ks::Property(topology.filter, *property.set, property.id, verb, instance,
                                   valueLength, valueIn);
            break;
    }
    return 0;
}
