// identificationkey_test_support.h - the installation's part of the identification key for tests:
// it writes the value the installation writes and names the driver key, as the image's entry does.
#pragma once

#include <sim/wdk/registry.h>

#include <string>
#include <vector>

#include "identificationkey.h"

namespace identification_test {

inline const std::u16string kServicePath =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Q4Z7";

// The key the installation writes under the Parameters key.
inline const std::vector<uint8_t> kInstalledKey = {0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x1E, 0x2D, 0x4B};

inline void InstallIdentificationKey(const std::vector<uint8_t>& key = kInstalledKey) {
    sim::wdk::registry::SetValue(kServicePath + IDENTIFICATION_KEY_SUBKEY,
                                 IDENTIFICATION_KEY_VALUE_NAME, REG_BINARY, key);
    UNICODE_STRING path;
    path.Buffer = reinterpret_cast<PWSTR>(const_cast<char16_t*>(kServicePath.data()));
    path.Length = USHORT(kServicePath.size() * sizeof(WCHAR));
    path.MaximumLength = path.Length;
    SetIdentificationKeyPath(&path);
}

}  // namespace identification_test
