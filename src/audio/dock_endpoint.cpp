// The device enumerator and the strict lookup of the station's endpoint.
#include "audio/dock_endpoint.h"

#include <algorithm>

#include <objbase.h>
#include <propvarutil.h>

#include "audio/dock_identity.h"
#include "audio/wide_text.h"

namespace sonvexa::audio {
namespace {

using Microsoft::WRL::ComPtr;

// Finds the station's single active endpoint for one flow. The caller gets an enumerator from
// create_device_enumerator and passes it to find_dock_endpoint, which starts an EndpointWalk,
// takes its entries by index and reads their device path with read_property_string. A failure in
// the walk ends the lookup with that error, while a failed path read merely rules out the endpoint
// concerned.
constexpr UINT kPropertyBufferUnits = 1024;

constexpr std::string_view kNoStation =
    "Подключите станцию Varnel и включите аудиоустройство в Windows";
constexpr std::string_view kSeveralStations = "Подключите только одну станцию Varnel";

}  // namespace

Result<ComPtr<IMMDeviceEnumerator>> create_device_enumerator() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr =
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(enumerator.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    // A success code with a null pointer gets its own error here, because callers use the
    // enumerator without checking it again.
    if (!enumerator) {
        return AppError::null_interface();
    }
    return enumerator;
}

Result<std::string> read_property_string(IPropertyStore* store, const PROPERTYKEY& key) {
    WCHAR buffer[kPropertyBufferUnits] = {};
    PROPVARIANT value;
    // Sets the value to VT_EMPTY, so GetValue and PropVariantClear never see uninitialised memory.
    PropVariantInit(&value);
    HRESULT hr = store->GetValue(key, &value);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    // The conversion result is kept aside until the value is cleared; returning on it at once
    // would leak the string the value may own. If both calls fail, the clear's error is the one
    // returned.
    HRESULT converted = PropVariantToString(value, buffer, kPropertyBufferUnits);
    HRESULT cleared = PropVariantClear(&value);
    if (FAILED(cleared)) {
        return AppError::from_hresult(cleared);
    }
    if (FAILED(converted)) {
        return AppError::from_hresult(converted);
    }
    std::u16string_view text(buffer, kPropertyBufferUnits);
    // Without a terminator find gives npos, and the minimum caps that at 1024, so the view stays
    // inside the buffer.
    text = text.substr(0, std::min<std::size_t>(text.find(u'\0'), kPropertyBufferUnits));
    return to_utf8(text);
}

Result<EndpointWalk> EndpointWalk::start(IMMDeviceEnumerator* enumerator, EDataFlow flow,
                                         DWORD state_mask) {
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(flow, state_mask, &collection);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (!collection) {
        return AppError::null_interface();
    }
    UINT count = 0;
    // The count is read once and kept beside the collection, so the bounds of the walk stay fixed.
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    return EndpointWalk(std::move(collection), count);
}

Result<EndpointWalk::Entry> EndpointWalk::item(UINT index) const {
    Entry entry;
    HRESULT hr = collection_->Item(index, &entry.device);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (!entry.device) {
        return AppError::null_interface();
    }
    hr = entry.device->OpenPropertyStore(STGM_READ, &entry.store);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (!entry.store) {
        return AppError::null_interface();
    }
    return entry;
}

Result<ComPtr<IMMDevice>> find_dock_endpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow) {
    // The mask leaves disabled endpoints out of the walk, so a disabled station endpoint cannot
    // count as a second one.
    Result<EndpointWalk> walk = EndpointWalk::start(enumerator, flow, DEVICE_STATE_ACTIVE);
    if (!walk.ok()) {
        return std::move(walk).error();
    }
    ComPtr<IMMDevice> found;
    for (UINT i = 0; i < walk->count(); ++i) {
        Result<EndpointWalk::Entry> entry = walk->item(i);
        if (!entry.ok()) {
            return std::move(entry).error();
        }
        // A path that cannot be read counts as no path: that endpoint is not the station's.
        std::string path;
        if (Result<std::string> read = read_property_string(entry->store.Get(), DEVICE_PATH_KEY);
            read.ok()) {
            path = std::move(read.value());
        }
        // The path has been copied out, so the store is no longer needed, whichever way the
        // endpoint is judged.
        entry->store.Reset();
        if (!is_dock_instance_path(path)) {
            continue;
        }
        // With stations a, b and c, a is kept, b returns the error and c is never opened. The
        // ComPtr releases a on the way out.
        if (found) {
            return AppError::own(E_INVALIDARG, kSeveralStations);
        }
        found = std::move(entry->device);
    }
    if (!found) {
        return AppError::own(E_INVALIDARG, kNoStation);
    }
    return found;
}

}  // namespace sonvexa::audio
