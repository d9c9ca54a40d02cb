// The simulated MMDevice API: enumerator, collection and endpoint objects.
#include <mmdeviceapi.h>

#include <cstring>
#include <string>
#include <vector>

#include <sim/activators.h>
#include <sim/com_object.h>
#include <sim/faults.h>

#include "internal/endpoint_world.h"
#include "internal/text.h"

namespace sim::win32 {
namespace {

// Works out to 0x88890004, the value that WASAPI callers know as AUDCLNT_E_DEVICE_INVALIDATED.
constexpr HRESULT kDeviceInvalidated = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_AUDCLNT, 0x004);

// An endpoint object around a snapshot taken when the object was made. The id and flow stay as
// they were then, while presence and state are looked up again by id in the calls that need them.
// The property bag is shared with the world rather than copied, so later property changes show
// through an old device object.
class SimDevice : public ComObject<IMMDevice, IMMEndpoint> {
  public:
    explicit SimDevice(internal::EndpointSnapshot endpoint) : endpoint_(std::move(endpoint)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams,
                                       void** ppInterface) override {
        HRESULT hr;
        // A true result ends the call with whatever hr was set to, and that can be S_OK: a
        // scripted null interface reports success and leaves the out pointer null. hr has no value
        // when the result is false.
        if (injected("IMMDevice::Activate", ppInterface, &hr, internal::guid_text(iid))) {
            return hr;
        }
        if (ppInterface == nullptr) {
            return E_POINTER;
        }
        *ppInterface = nullptr;
        // A device object may outlive its endpoint, so presence is checked on each activation. The
        // check comes before the activator lookup, so a removed endpoint reports invalidation even
        // for an interface nobody registered.
        if (!internal::endpoint_by_id(endpoint_.id)) {
            return kDeviceInvalidated;
        }
        // The lookup returns a copy and has released the world's mutex by the time the activator
        // runs, so an activator can itself call endpoint functions that take that mutex.
        Activator activator = internal::find_activator(iid);
        if (!activator) {
            return E_NOINTERFACE;
        }
        return activator(endpoint_.id, dwClsCtx, pActivationParams, ppInterface);
    }

    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                                IPropertyStore** ppProperties) override {
        HRESULT hr;
        if (injected("IMMDevice::OpenPropertyStore", ppProperties, &hr)) {
            return hr;
        }
        if (ppProperties == nullptr) {
            return E_POINTER;
        }
        // Hands over the shared bag itself, which is why an open store sees properties that are
        // set afterwards.
        return open_property_store(endpoint_.properties, stgmAccess, "IPropertyStore",
                                   ppProperties);
    }

    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override {
        HRESULT hr;
        if (injected("IMMDevice::GetId", ppstrId, &hr)) {
            return hr;
        }
        if (ppstrId == nullptr) {
            return E_POINTER;
        }
        // One extra unit for the terminating NUL, which c_str() supplies to the copy below: the id
        // "r1" takes 3 units, or 6 bytes. The caller owns the block and frees it with
        // CoTaskMemFree.
        const std::size_t units = endpoint_.id.size() + 1;
        auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
        if (copy == nullptr) {
            *ppstrId = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy, endpoint_.id.c_str(), units * sizeof(WCHAR));
        *ppstrId = copy;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override {
        // The fault script is consulted before the pointer check, so a call with a null pointer
        // still reaches it, but E_POINTER then wins over the injected failure.
        HRESULT hr = injected_failure("IMMDevice::GetState");
        if (pdwState == nullptr) {
            return E_POINTER;
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Reads the state from the world, because the one in the snapshot goes stale once
        // set_endpoint_state runs. A removed endpoint is reported as not present, with S_OK.
        auto current = internal::endpoint_by_id(endpoint_.id);
        *pdwState = current ? current->state : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

    // Answers from the snapshot, so it still succeeds after the endpoint has been removed.
    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) override {
        HRESULT hr = injected_failure("IMMEndpoint::GetDataFlow");
        if (pDataFlow == nullptr) {
            return E_POINTER;
        }
        if (FAILED(hr)) {
            return hr;
        }
        *pDataFlow = endpoint_.flow;
        return S_OK;
    }

  private:
    const internal::EndpointSnapshot endpoint_;
};

// A fixed result list: endpoints added or removed after the enumeration change neither the count
// nor the indexes. Each successful Item call that is not intercepted builds a new device object,
// so asking twice for one index gives two objects for the same endpoint.
class SimDeviceCollection : public ComObject<IMMDeviceCollection> {
  public:
    explicit SimDeviceCollection(std::vector<internal::EndpointSnapshot> endpoints)
        : endpoints_(std::move(endpoints)) {}

    HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override {
        HRESULT hr = injected_failure("IMMDeviceCollection::GetCount");
        if (pcDevices == nullptr) {
            return E_POINTER;
        }
        if (FAILED(hr)) {
            return hr;
        }
        *pcDevices = static_cast<UINT>(endpoints_.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override {
        HRESULT hr;
        if (injected("IMMDeviceCollection::Item", ppDevice, &hr, std::to_string(nDevice))) {
            return hr;
        }
        if (ppDevice == nullptr) {
            return E_POINTER;
        }
        // With two endpoints the valid indexes are 0 and 1; an empty collection rejects every
        // index.
        if (nDevice >= endpoints_.size()) {
            *ppDevice = nullptr;
            return E_INVALIDARG;
        }
        *ppDevice = make_com<SimDevice, IMMDevice>(endpoints_[nDevice]);
        return S_OK;
    }

  private:
    const std::vector<internal::EndpointSnapshot> endpoints_;
};

class SimDeviceEnumerator : public ComObject<IMMDeviceEnumerator> {
  public:
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                 IMMDeviceCollection** ppDevices) override {
        HRESULT hr;
        if (injected("IMMDeviceEnumerator::EnumAudioEndpoints", ppDevices, &hr,
                     "flow=" + std::to_string(dataFlow) + " mask=" + std::to_string(dwStateMask))) {
            return hr;
        }
        if (ppDevices == nullptr) {
            return E_POINTER;
        }
        *ppDevices = nullptr;
        // Bits outside the four device states are refused, so 0x10 fails. A mask of 0 passes this
        // test and gives an empty collection, since no state can match it.
        if (dataFlow < eRender || dataFlow > eAll || (dwStateMask & ~DEVICE_STATEMASK_ALL) != 0) {
            return E_INVALIDARG;
        }
        *ppDevices = make_com<SimDeviceCollection, IMMDeviceCollection>(
            internal::list_endpoints(dataFlow, dwStateMask));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                      IMMDevice** ppEndpoint) override {
        HRESULT hr;
        if (injected("IMMDeviceEnumerator::GetDefaultAudioEndpoint", ppEndpoint, &hr,
                     "flow=" + std::to_string(dataFlow) + " role=" + std::to_string(role))) {
            return hr;
        }
        if (ppEndpoint == nullptr) {
            return E_POINTER;
        }
        *ppEndpoint = nullptr;
        // eAll is refused here, unlike in EnumAudioEndpoints, because a default belongs to one
        // direction. The role is only checked for range: every valid role gets the same endpoint.
        if ((dataFlow != eRender && dataFlow != eCapture) || role < eConsole ||
            role > eCommunications) {
            return E_INVALIDARG;
        }
        auto endpoint = internal::default_endpoint(dataFlow);
        if (!endpoint) {
            return E_NOTFOUND;
        }
        *ppEndpoint = make_com<SimDevice, IMMDevice>(std::move(*endpoint));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override {
        HRESULT hr;
        if (injected("IMMDeviceEnumerator::GetDevice", ppDevice, &hr)) {
            return hr;
        }
        // The id has to be checked before the string below is built from it, as constructing a
        // string from a null pointer is undefined.
        if (ppDevice == nullptr || pwstrId == nullptr) {
            return E_POINTER;
        }
        *ppDevice = nullptr;
        // The state plays no part in this lookup, so disabled and unplugged endpoints are found
        // too.
        auto endpoint = internal::endpoint_by_id(std::u16string(pwstrId));
        if (!endpoint) {
            return E_NOTFOUND;
        }
        *ppDevice = make_com<SimDevice, IMMDevice>(std::move(*endpoint));
        return S_OK;
    }
};

// QueryInterface takes a reference of its own for the caller, and Release then gives up the one
// from creation. If riid is not supported, that Release destroys the object and the failure code
// is returned.
HRESULT create_enumerator(REFIID riid, void** out) {
    IMMDeviceEnumerator* enumerator = make_com<SimDeviceEnumerator, IMMDeviceEnumerator>();
    HRESULT hr = enumerator->QueryInterface(riid, out);
    enumerator->Release();
    return hr;
}

// Constructed during static initialisation, so CoCreateInstance can find the class without any
// setup call.
const ClassRegistration enumerator_class{CLSID_MMDeviceEnumerator, &create_enumerator};

}  // namespace
}  // namespace sim::win32
