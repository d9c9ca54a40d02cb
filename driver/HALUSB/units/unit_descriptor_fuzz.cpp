// unit_descriptor_fuzz.cpp - fuzz target over unit creation: the input is a configuration block
// (the seeds are real devices' configurations); every class-specific AudioControl descriptor in
// it is handed to each unit class of its subtype, with the audio-function responder built from
// the same block answering the units' requests on the simulated bus. A unit's Create must never
// read outside its descriptor or an answer, whatever the bytes say.
#include <sim/wdk/audio_function.h>
#include <sim/wdk/io.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/usb.h>
#include <sim/wdk/world.h>
#include <streaminterfaces.h>
#include <usbioctl.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "7h63featureunits.h"
#include "unit_bus_device.h"
#include "usbua20clocksource.h"
#include "usbuafeatureunit.h"
#include "usbuamixerselector.h"
#include "usbua7hfeatureunits.h"
#include "usbuaterminals.h"
#include "usbuaunitqv517k9.h"

namespace {

namespace usb = sim::wdk::usb;
using units_test::CBusUsbDevice;
using units_test::CUnitBusHal;
constexpr ULONG kFuzzTag = MakePoolTag("Fuzz");

// A node that processes blocks (the effect nodes) runs one 6-channel block at 48 kHz.
void ProcessOneBlock(PTOPOLOGYNODE control) {
    PSTREAMPROCESSOR processor = NULL;
    if (!NT_SUCCESS(
            control->QueryInterface(IID_IStreamProcessor, reinterpret_cast<PVOID*>(&processor)))) {
        return;
    }
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.nChannels = 6;
    format.Format.nSamplesPerSec = 48000;
    format.Format.wBitsPerSample = 16;
    format.Format.nBlockAlign = 12;
    format.Format.nAvgBytesPerSec = 48000 * 12;
    static float samples[6][64];
    float* channels[6];
    for (int c = 0; c < 6; ++c) {
        for (int i = 0; i < 64; ++i) {
            samples[c][i] = 0.01f * float((i * (c + 3)) % 17) - 0.08f;
        }
        channels[c] = samples[c];
    }
    (void)processor->SetStreamFormat(&format);
    (void)processor->Process(&format, channels, 64);
    (void)processor->ResetState();
    processor->Release();
}

template <class U>
void CreateAndExercise(const std::vector<uint8_t>& descriptor, PUNKNOWN adapter) {
    U* unit = NewPoolObject<U>(NonPagedPoolNx, kFuzzTag, PUNKNOWN(NULL), ULONG(0));
    if (unit == NULL) {
        return;
    }
    static_cast<PTOPOLOGYNODE>(unit)->AddRef();
    if (NT_SUCCESS(unit->Create(descriptor.data(), adapter, adapter))) {
        // A status change and a re-send of every control, as the HAL would do them.
        ULONG node = 0;
        (void)unit->GetControlNodeId(2, 0, &node);
        ULONG count = 0;
        (void)unit->GetControlCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            PTOPOLOGYNODE control = NULL;
            if (NT_SUCCESS(unit->GetControlAt(i, &control))) {
                (void)control->ApplyValues();
                (void)control->ReadValues();
                ProcessOneBlock(control);
            }
        }
    }
    static_cast<PTOPOLOGYNODE>(unit)->Release();
}

// The classes a 7H63 HAL gives its recording feature units.
void Create7H63RecordingUnits(const std::vector<uint8_t>& descriptor, PUNKNOWN adapter) {
    CreateAndExercise<C7H63ScaledFeatureUnit2>(descriptor, adapter);
    CreateAndExercise<C7H63ScaledFeatureUnit3>(descriptor, adapter);
    CreateAndExercise<C7H63ScaledFeatureUnit4>(descriptor, adapter);
}

void CreateUnits(const std::vector<uint8_t>& descriptor, uint16_t bcdADC, PUNKNOWN adapter) {
    const bool uac20 = bcdADC >= 0x0200;
    switch (descriptor[2]) {
        case USB_AUDIO_AC_INPUT_TERMINAL:
            uac20 ? CreateAndExercise<CUSBUA20InputTerminal>(descriptor, adapter)
                  : CreateAndExercise<CUSBUAInputTerminal>(descriptor, adapter);
            break;
        case USB_AUDIO_AC_OUTPUT_TERMINAL:
            uac20 ? CreateAndExercise<CUSBUA20OutputTerminal>(descriptor, adapter)
                  : CreateAndExercise<CUSBUAOutputTerminal>(descriptor, adapter);
            break;
        case USB_AUDIO_AC_MIXER_UNIT:
        case USB_AUDIO20_AC_EXTENSION_UNIT:
            uac20 ? CreateAndExercise<CUSBUA20MixerUnit>(descriptor, adapter)
                  : CreateAndExercise<CUSBUAMixerUnit>(descriptor, adapter);
            break;
        case USB_AUDIO_AC_SELECTOR_UNIT:
            uac20 ? CreateAndExercise<CUSBUA20SelectorUnit>(descriptor, adapter)
                  : CreateAndExercise<CUSBUASelectorUnit>(descriptor, adapter);
            break;
        case USB_AUDIO_AC_FEATURE_UNIT:
            if (uac20) {
                CreateAndExercise<CUSBUA20FeatureUnit>(descriptor, adapter);
                break;
            }
            CreateAndExercise<CUSBUAFeatureUnit>(descriptor, adapter);
            // The chip feature units over the same descriptor, by the unit ids their HALs give
            // them (the QV517K9 unit also reads the memory image the input gave the function).
            switch (descriptor.size() > 3 ? descriptor[3] : 0) {
                case 2:
                    CreateAndExercise<CQV517K9FeatureUnit>(descriptor, adapter);
                    Create7H63RecordingUnits(descriptor, adapter);
                    break;
                case 8:
                case 15:
                    Create7H63RecordingUnits(descriptor, adapter);
                    break;
                case 9:
                    CreateAndExercise<C7H61FeatureUnit>(descriptor, adapter);
                    CreateAndExercise<C7H92FeatureUnit>(descriptor, adapter);
                    CreateAndExercise<C7H63ScaledFeatureUnit>(descriptor, adapter);
                    break;
                case 10:
                    CreateAndExercise<C7H61FeatureUnit3>(descriptor, adapter);
                    CreateAndExercise<C7H92FeatureUnit3>(descriptor, adapter);
                    break;
                case 11:
                    CreateAndExercise<C7H61FeatureUnit3>(descriptor, adapter);
                    CreateAndExercise<C7H63ScaledFeatureUnit5>(descriptor, adapter);
                    break;
                case 12:
                    CreateAndExercise<C7H61FeatureUnit3>(descriptor, adapter);
                    break;
                case 13:
                    CreateAndExercise<C7H61FeatureUnit2>(descriptor, adapter);
                    CreateAndExercise<C7H92FeatureUnit2>(descriptor, adapter);
                    CreateAndExercise<C7H63LedFeatureUnit>(descriptor, adapter);
                    break;
                case 16:
                    CreateAndExercise<C7H63MuteFeatureUnit>(descriptor, adapter);
                    break;
                case 14:
                    CreateAndExercise<C7H61FeatureUnit2>(descriptor, adapter);
                    break;
                default:
                    break;
            }
            break;
        case USB_AUDIO20_AC_CLOCK_SOURCE:
            CreateAndExercise<CUSBUA20ClockSource>(descriptor, adapter);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > 0xFFFF) {
        return 0;
    }
    sim::wdk::ResetWorld();
    usb::DeviceModel model;
    model.deviceDescriptor = {18,   1,    0x00, 0x02, 0,    0, 0, 64, 0x34,
                              0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0,  1};
    model.configurations = {std::vector<uint8_t>(data, data + size)};
    usb::AudioFunction function(model);
    PDEVICE_OBJECT pdo = usb::CreateDevicePdo(model);
    if (pdo == nullptr) {
        return 0;
    }
    usb::SetControlHandler(pdo, function.Handler());
    // Every entity's memory space holds the input's last bytes (the vendor feature descriptor
    // the QV517K9 unit reads with GET_MEM).
    const size_t imageBytes = size < 24 ? size : 24;
    const std::vector<uint8_t> image(data + size - imageBytes, data + size);

    auto* device = NewPoolObject<CBusUsbDevice>(NonPagedPoolNx, kFuzzTag, PUNKNOWN(NULL));
    auto* hal = NewPoolObject<CUnitBusHal>(NonPagedPoolNx, kFuzzTag, PUNKNOWN(NULL));
    if (device == nullptr || hal == nullptr) {
        abort();
    }
    device->AddRef();
    device->m_pdo = pdo;
    hal->AddRef();
    hal->m_device = device;
    if (NT_SUCCESS(hal->Init(NULL, pdo, pdo, pdo))) {
        // Every class-specific descriptor of every AudioControl interface, exactly as long as its
        // bLength says (the walk stops where the block stops making sense).
        bool audioControl = false;
        uint16_t bcdADC = 0x0100;
        for (size_t at = 0; at + 2 <= size;) {
            uint8_t length = data[at];
            if (length < 2 || at + length > size) {
                break;
            }
            const uint8_t* d = data + at;
            if (d[1] == 4 && length >= 9) {
                audioControl = d[5] == 1 && d[6] == 1;
                device->m_interface = d[2];
                for (uint16_t id = 1; audioControl && id < 256; ++id) {
                    function.SetMemoryImage(d[2], uint8_t(id), image);
                }
            } else if (audioControl && d[1] == USB_AUDIO_CS_INTERFACE && length >= 3) {
                if (d[2] == USB_AUDIO_AC_HEADER && length >= 5) {
                    bcdADC = uint16_t(d[3] | d[4] << 8);
                } else {
                    CreateUnits(std::vector<uint8_t>(d, d + length), bcdADC,
                                static_cast<IAdapterCommon*>(hal));
                }
            }
            at += length;
        }
    }
    static_cast<IAdapterCommon*>(hal)->Release();
    device->Release();
    sim::wdk::io::DeletePdo(pdo);
    if (sim::wdk::pool::LiveCount() != 0) {
        abort();  // a unit or control left a block behind
    }
    return 0;
}
