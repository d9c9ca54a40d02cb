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
    if (!enumerator) {
        return AppError::null_interface();
    }
    return enumerator;
}

Result<std::string> read_property_string(IPropertyStore* store, const PROPERTYKEY& key) {
    WCHAR buffer[kPropertyBufferUnits] = {};
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT hr = store->GetValue(key, &value);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    HRESULT converted = PropVariantToString(value, buffer, kPropertyBufferUnits);
    HRESULT cleared = PropVariantClear(&value);
    if (FAILED(cleared)) {
        return AppError::from_hresult(cleared);
    }
    if (FAILED(converted)) {
        return AppError::from_hresult(converted);
    }
    std::u16string_view text(buffer, kPropertyBufferUnits);
    text = text.substr(0, std::min<std::size_t>(text.find(u'\0'), kPropertyBufferUnits));
    return to_utf8(text);
}

Result<ComPtr<IMMDevice>> find_dock_endpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow) {
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (!collection) {
        return AppError::null_interface();
    }
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    ComPtr<IMMDevice> found;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        hr = collection->Item(i, &device);
        if (FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
        if (!device) {
            return AppError::null_interface();
        }
        std::string path;
        {
            ComPtr<IPropertyStore> store;
            hr = device->OpenPropertyStore(STGM_READ, &store);
            if (FAILED(hr)) {
                return AppError::from_hresult(hr);
            }
            if (!store) {
                return AppError::null_interface();
            }
            // A path that cannot be read counts as no path: that endpoint is not the station's.
            if (Result<std::string> read = read_property_string(store.Get(), DEVICE_PATH_KEY);
                read.ok()) {
                path = std::move(read.value());
            }
        }
        if (!is_dock_instance_path(path)) {
            continue;
        }
        if (found) {
            return AppError::own(E_INVALIDARG, kSeveralStations);
        }
        found = std::move(device);
    }
    if (!found) {
        return AppError::own(E_INVALIDARG, kNoStation);
    }
    return found;
}

}  // namespace sonvexa::audio
