// ks_pin_fuzz.cpp - WaveRT pins with arbitrary request and value buffers: the data intersection
// of the pin set, pin creation from raw KSPIN_CONNECT and format bytes, and the pin's properties
// (connection state, the real-time audio set, the position) must stay inside the caller's buffers
// whatever the sizes, counts and ids say.
//
// Input: byte 0 picks the request (intersection, pin creation, pin property), bytes 1 and 2 the
// value length (at most 512), the rest is the request buffer.
#include <ksmedia.h>
#include <portcls.h>

#include <sim/wdk/io.h>
#include <sim/wdk/ks_client.h>
#include <sim/wdk/test_wavert_miniport.h>
#include <sim/wdk/world.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace ks = sim::wdk::ks;
using sim::wdk::testing::TestWaveRTMiniport;

NTSTATUS NoStart(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}
NTSTATUS Add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, NoStart, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}
NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, Add);
}

struct World {
    ks::Filter filter;
    ks::Pin pin;  // a render pin in 48 kHz 16-bit stereo, open for the whole run
};

// One adapter device with a WaveRT filter registered and opened, for the whole run.
World& TheWorld() {
    static World* world = [] {
        sim::wdk::ResetWorld();
        PDRIVER_OBJECT driver = sim::wdk::io::LoadDriver(Entry, u"Q4Z7", nullptr);
        PDEVICE_OBJECT pdo = sim::wdk::io::CreatePdo();
        PDEVICE_OBJECT fdo = nullptr;
        PPORT port = nullptr;
        TestWaveRTMiniport* miniport =
            TestWaveRTMiniport::Create(false, {{48000, 2, 16}, {44100, 2, 16}, {48000, 2, 24}});
        auto* made = new World;
        WCHAR name[] = u"HPOut00Wave";  // Port Class takes the name as a PWSTR
        if (driver == nullptr || pdo == nullptr || miniport == nullptr ||
            !NT_SUCCESS(sim::wdk::io::AddDevice(driver, pdo)) ||
            (fdo = IoGetAttachedDeviceReference(pdo)) == nullptr ||
            !NT_SUCCESS(PcNewPort(&port, CLSID_PortWaveRT)) ||
            !NT_SUCCESS(port->Init(fdo, nullptr, static_cast<IMiniportWaveRT*>(miniport), nullptr,
                                   nullptr)) ||
            !NT_SUCCESS(PcRegisterSubdevice(fdo, name, port)) ||
            !NT_SUCCESS(ks::OpenFilter(pdo, u"HPOut00Wave", &made->filter)) ||
            !NT_SUCCESS(ks::CreatePin(made->filter, 0, ks::PcmFormat(48000, 2, 16), &made->pin))) {
            std::abort();
        }
        return made;
    }();
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    World& world = TheWorld();
    ULONG valueLength = ULONG(data[1] | data[2] << 8) % 513;
    std::vector<uint8_t> request(data + 3, data + size);
    std::vector<uint8_t> value(request.begin(),
                               request.begin() + std::min<size_t>(request.size(), valueLength));
    switch (data[0] % 3) {
        case 0: {
            // KSPROPERTY_PIN_DATAINTERSECTION: the request is what follows the KSPROPERTY.
            ks::Property(world.filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION,
                         KSPROPERTY_TYPE_GET, request, valueLength);
            break;
        }
        case 1: {
            // The pin of the world holds the one instance: every create is refused somewhere,
            // after the bytes were read. Close it first now and then to reach NewStream.
            bool reopen = request.size() > 0 && (request[0] & 1) != 0;
            if (reopen) {
                ks::ClosePin(world.pin);
            }
            ks::Pin pin;
            if (NT_SUCCESS(ks::CreatePinFromBytes(world.filter, request, &pin))) {
                ks::ClosePin(pin);
            }
            if (reopen && !NT_SUCCESS(ks::CreatePin(world.filter, 0, ks::PcmFormat(48000, 2, 16),
                                                    &world.pin))) {
                std::abort();
            }
            break;
        }
        default: {
            // A pin property: the request starts with its KSPROPERTY.
            if (request.size() < sizeof(KSPROPERTY)) {
                return 0;
            }
            KSPROPERTY p;
            memcpy(&p, request.data(), sizeof(p));
            std::vector<uint8_t> tail(request.begin() + sizeof(KSPROPERTY), request.end());
            ks::PinRequest(world.pin, p.Set, p.Id, p.Flags, tail, valueLength, value);
            ks::SetState(world.pin, KSSTATE_STOP);  // the next input finds the pin stopped
            break;
        }
    }
    return 0;
}
