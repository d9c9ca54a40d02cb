// asio_image_fuzz.cpp - fuzz target over the private ASIO interface of a started ASIO-capable
// device, through the driver image: a 64-bit or 32-bit client process opens the interface, sends
// a short run of requests of any code, input and output length, and closes its handle (which
// stops and disposes whatever the run left). Nothing may step outside a buffer, hang or leak a
// mapping; an error carries Information 0, and the layer bug-checks a buffered completion whose
// Information exceeds a non-zero output length.
//
// Input: byte 0 bit 0 the width (1: a 32-bit process); then records of {code, output length
// (2 bytes), input length, input bytes}. The code byte indexes kAsioPrivateCodes (bit 7 set: the
// input is the process's event handle in its width instead of the record's bytes), or with bit 6
// set names the raw function 0x800 + its low 6 bits. At most kMaxRequests records are sent.
#include <sim/wdk/audio_function.h>
#include <sim/wdk/clock.h>
#include <sim/wdk/io.h>
#include <sim/wdk/process.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/world.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "asiodispatch.h"
#include "driverimage_test_support.h"
#include "identificationkey_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"

namespace {

namespace usb = sim::wdk::usb;
namespace process = sim::wdk::process;

constexpr size_t kMaxRequests = 8;
constexpr ULONG kMaxOutputLength = 4096;

// The ASIO-capable device the tests use: anker-dongle answering string 0x50 with the ASIO
// chip's product text, started once through the driver image on the real clock (streams that a
// run starts play in real time until its handle closes).
struct World {
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    std::unique_ptr<usb::AudioFunction> responder;
    PEPROCESS processes[2] = {nullptr, nullptr};  // 64-bit, 32-bit
    HANDLE events[2] = {nullptr, nullptr};
};

World& TheWorld() {
    static World* world = [] {
        sim::wdk::ResetWorld();
        sim::wdk::UseRealClock();
        auto* w = new World;
        g_AdapterFactories = {NULL, driver_image_test::NewTestTopologyMiniport,
                              driver_image_test::NewTestWaveRTMiniport};
        identification_test::InstallIdentificationKey();
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        w->driver = sim::wdk::io::LoadDriver(DriverImageEntry, u"Q4Z7", &status);
        usb_descriptors::DumpError error;
        auto dump = usb_descriptors::LoadDumpFile(
            std::string(SV_USB_FIXTURES) + "/anker-dongle.txt", &error);
        if (w->driver == nullptr || !NT_SUCCESS(status) || !dump) {
            std::abort();
        }
        usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
        w->pdo = usb::CreateDevicePdo(model);
        w->responder = std::make_unique<usb::AudioFunction>(model);
        w->responder->SetString(0x50, u"QVJ729 USB Audio");
        usb::SetControlHandler(w->pdo, w->responder->Handler());
        if (!NT_SUCCESS(sim::wdk::io::AddDevice(w->driver, w->pdo)) ||
            !NT_SUCCESS(sim::wdk::io::SendPnp(w->pdo, IRP_MN_START_DEVICE))) {
            std::abort();
        }
        w->processes[0] = process::Create(process::Width::Bits64);
        w->processes[1] = process::Create(process::Width::Bits32);
        for (int i = 0; i < 2; ++i) {
            w->events[i] = process::CreateEvent(w->processes[i], EVENT_MODIFY_STATE);
        }
        return w;
    }();
    return *world;
}

std::vector<uint8_t> HandleBytes(HANDLE handle, bool is32) {
    uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(handle));
    std::vector<uint8_t> out;
    for (size_t i = 0; i < (is32 ? 4u : 8u); ++i) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    World& w = TheWorld();
    const bool is32 = (data[0] & 1) != 0;
    PEPROCESS client = w.processes[is32 ? 1 : 0];
    HANDLE file = nullptr;
    if (!NT_SUCCESS(process::OpenFile(client, w.pdo, u"\\QVASIOPrivateInterface", &file))) {
        std::abort();
    }
    size_t at = 1;
    for (size_t sent = 0; sent < kMaxRequests && at + 4 <= size; ++sent) {
        const uint8_t pick = data[at];
        ULONG code = (pick & 0x40) ? CTL_CODE(FILE_DEVICE_SOUND, 0x800 + (pick & 0x3F),
                                              METHOD_BUFFERED, FILE_ANY_ACCESS)
                                   : kAsioPrivateCodes[(pick & 0x3F) % kAsioPrivateCodeCount];
        ULONG outputLength = ULONG(data[at + 1] | (data[at + 2] << 8)) % (kMaxOutputLength + 1);
        size_t inputLength = std::min<size_t>(data[at + 3], size - (at + 4));
        std::vector<uint8_t> input(data + at + 4, data + at + 4 + inputLength);
        at += 4 + inputLength;
        if (pick & 0x80) {
            input = HandleBytes(w.events[is32 ? 1 : 0], is32);
        }
        std::vector<uint8_t> output;
        ULONG_PTR information = 0;
        NTSTATUS status =
            process::DeviceControl(client, file, code, input, &output, outputLength, &information);
        if (NT_ERROR(status) && information != 0) {
            std::abort();  // an error carries no length
        }
    }
    // The last handle: cleanup stops and disposes whatever the run left in this process.
    (void)process::CloseHandle(client, file);
    if (process::Mappings(client) != 0) {
        std::abort();
    }
    return 0;
}
