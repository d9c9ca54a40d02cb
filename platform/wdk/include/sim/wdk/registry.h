// sim/wdk/registry.h - control API of the registry tree: seed keys and values, read them back.
//
// Thread-safe. Paths are full registry paths ("\REGISTRY\MACHINE\SYSTEM\..."), compared without
// regard to case. The tree is emptied by ResetWorld().
#pragma once

#include <ntdef.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::wdk::registry {

struct Value {
    ULONG type = 0;
    std::vector<uint8_t> data;
};

void SetValue(const std::u16string& keyPath, const std::u16string& name, ULONG type,
              const std::vector<uint8_t>& data);
std::optional<Value> GetValue(const std::u16string& keyPath, const std::u16string& name);
bool KeyExists(const std::u16string& keyPath);
// Value names of a key, in the order they were first written.
std::vector<std::u16string> ValueNames(const std::u16string& keyPath);
// Sub-key names of a key, in the order they were created.
std::vector<std::u16string> SubKeyNames(const std::u16string& keyPath);

// Bytes of a REG_SZ value without a terminating NUL, and its text back.
std::vector<uint8_t> WideBytes(const std::u16string& text);
std::u16string WideText(const std::vector<uint8_t>& data);

}  // namespace sim::wdk::registry
