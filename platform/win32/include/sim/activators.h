// sim/activators.h: IMMDevice::Activate and CoCreateInstance dispatch.
//
// Each facet of an endpoint (IAudioEndpointVolume, IAudioClient, IAudioSessionManager2 ...) lives
// in its own file and registers an activator for its IID; the facet keeps its state keyed by
// endpoint id in that file. IMMDevice::Activate logs "IMMDevice::Activate" (failure injection
// applies before the activator runs) and answers E_NOINTERFACE for an IID nobody registered.
// Register at static init:
//   static const sim::win32::ActivatorRegistration volume{IID_IAudioEndpointVolume,
//   &activate_volume};
#ifndef PLATFORM_WIN32_INCLUDE_SIM_ACTIVATORS_H_
#define PLATFORM_WIN32_INCLUDE_SIM_ACTIVATORS_H_

#include <functional>
#include <string>

#include <objbase.h>
#include <propidl.h>

namespace sim::win32 {

// Builds the facet of endpoint `endpoint_id` and stores it, with one reference, in *out.
// The endpoint exists when the activator is called: IMMDevice::Activate on an endpoint removed
// since the IMMDevice was handed out fails with AUDCLNT_E_DEVICE_INVALIDATED (0x88890004) before
// that.
using Activator = std::function<HRESULT(const std::u16string& endpoint_id, DWORD cls_context,
                                        PROPVARIANT* activation_params, void** out)>;

struct ActivatorRegistration {
    ActivatorRegistration(REFIID iid, Activator activator);
};

// Builds a new object of the class with one reference, as the interface riid, into *out.
using ClassFactory = std::function<HRESULT(REFIID riid, void** out)>;

// CoCreateInstance logs "CoCreateInstance" (detail: the CLSID) and dispatches to the class's
// factory.
struct ClassRegistration {
    ClassRegistration(REFCLSID clsid, ClassFactory factory);
};

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_ACTIVATORS_H_
