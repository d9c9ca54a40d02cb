// Stand-in until the application foundation lands.
#pragma once
#include <mmdeviceapi.h>
#include <propsys.h>
#include <propvarutil.h>
#include <propkeydef.h>
#include <wrl/client.h>
#include <string>
#include <string_view>
#include "audio/app_error.h"
namespace sonvexa::audio {
DEFINE_PROPERTYKEY(DEVICE_PATH_KEY, 0xB3F8FA53, 0x0004, 0x438E, 0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC, 2);
// The calling thread must already have COM initialised, so callers enter their ComScope first.
inline Result<Microsoft::WRL::ComPtr<IMMDeviceEnumerator>> create_device_enumerator() {
    Microsoft::WRL::ComPtr<IMMDeviceEnumerator> e;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, reinterpret_cast<void**>(e.GetAddressOf()));
    if (FAILED(hr)) return AppError::from_hresult(hr);
    if (!e) return AppError::from_hresult(0);
    return e;
}
// The buffer holds 1023 characters and the terminator; longer text is an error and is not cut
// short.
inline Result<std::string> read_property_string(IPropertyStore* store, const PROPERTYKEY& key) {
    PROPVARIANT v; PropVariantInit(&v);
    HRESULT hr = store->GetValue(key, &v);
    if (FAILED(hr)) return AppError::from_hresult(hr);
    WCHAR buf[1024] = {};
    HRESULT a = PropVariantToString(v, buf, 1024);
    // Cleared before either result is checked, so that the variant's memory is released even when
    // the conversion failed.
    HRESULT b = PropVariantClear(&v);
    if (FAILED(b)) return AppError::from_hresult(b);
    if (FAILED(a)) return AppError::from_hresult(a);
    std::string out; for (WCHAR* p = buf; p < buf + 1024 && *p; ++p) out += (char)*p;
    return out;
}
// Ignores ASCII case and accepts the text anywhere in the path. The closing backslash is part of
// the match, so MI_011 does not pass for MI_01.
inline bool is_dock_instance_path(std::string_view path) {
    std::string up(path); for (char& c : up) if (c >= 'a' && c <= 'z') c -= 32;
    return up.find("USB\\VID_2E47&PID_0519&MI_01\\") != std::string::npos;
}
}
