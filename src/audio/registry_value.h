// registry_value.h: a registry key handle that closes itself, and the reading of a string value
// as text.
// Thread-safety: a RegistryKey belongs to one operation on one thread; read_string_value is safe
// from any thread (each call works on its own key handle).
#ifndef SRC_AUDIO_REGISTRY_VALUE_H_
#define SRC_AUDIO_REGISTRY_VALUE_H_

#include <winreg.h>

#include <string>

#include "audio/expected.h"

namespace sonvexa::audio {

// The key handle of one operation, closed with RegCloseKey when it goes out of scope.
class RegistryKey {
  public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();
    // Where RegOpenKeyExW or RegCreateKeyExW puts the handle. REQUIRES: no handle is held yet.
    HKEY* put() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// Reads the value `name` of `key` whole and decodes it as text (UTF-8). REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ are read as UTF-16LE (an unpaired surrogate becomes U+FFFD, an odd last byte is
// ignored); trailing NULs are dropped and, for REG_MULTI_SZ, every inner NUL reads as a line feed.
// A value that another writer grows between the size query and the read is read again with the
// size Windows then reports, at most four times.
// Fails with the Windows error: ERROR_FILE_NOT_FOUND for a missing value, ERROR_BAD_FILE_TYPE for
// a value of another type, ERROR_MORE_DATA when the value kept growing, or the read's own error.
Expected<std::string, LONG> read_string_value(HKEY key, const char16_t* name);

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_REGISTRY_VALUE_H_
