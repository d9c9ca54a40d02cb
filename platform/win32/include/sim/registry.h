// Control API of the simulated registry, for tests and tools only.
//
// The registry is one in-memory tree per predefined root. It outlives "process restarts":
// restart_process() closes every key handle the process holds, as the end of a process does,
// and keeps every key and value. reset() of the layer empties the tree. Paths are
// backslash-separated subkey paths below a predefined root; names compare without regard to
// case, as product code sees them. Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_REGISTRY_H_
#define PLATFORM_WIN32_INCLUDE_SIM_REGISTRY_H_

#include <winreg.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::win32::registry {

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Empties every root and forgets every handle.
void clear();

// Ends the simulated process: every open key handle is closed (later use of one fails with
// ERROR_INVALID_HANDLE) and the keys and values stay.
void restart_process();

// Key handles the process holds open (predefined roots excluded).
std::size_t open_handle_count();

bool key_exists(HKEY root, std::u16string_view path);

// Creates the key and any missing parent.
void create_key(HKEY root, std::u16string_view path);

// Deletes the key with everything below it; open handles to it then fail with
// ERROR_KEY_DELETED.
void delete_key_tree(HKEY root, std::u16string_view path);

// Stores a value "as another program", creating the key; `data` is stored byte for byte.
void set_value(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
               std::vector<BYTE> data);

// Stores `text` as UTF-16LE followed by one NUL code unit, with the given string type.
void set_string(HKEY root, std::u16string_view path, std::u16string_view name,
                std::u16string_view text, DWORD type = REG_SZ);

std::optional<Value> get_value(HKEY root, std::u16string_view path, std::u16string_view name);

// The data of a REG_SZ or REG_EXPAND_SZ value without its trailing NUL code units; nothing for
// a missing value or another type.
std::optional<std::u16string> get_string(HKEY root, std::u16string_view path,
                                         std::u16string_view name);

// Value names of the key in the order they were first set; empty for a missing key.
std::vector<std::u16string> value_names(HKEY root, std::u16string_view path);

// Refuses `rights` on the key to this process, as the key's security would: opening or creating
// it with any of them fails with ERROR_ACCESS_DENIED, and KEY_CREATE_SUB_KEY also refuses new
// subkeys below it. A mask of 0 lifts the refusal.
void deny_access(HKEY root, std::u16string_view path, REGSAM rights);

}  // namespace sim::win32::registry

#endif  // PLATFORM_WIN32_INCLUDE_SIM_REGISTRY_H_
