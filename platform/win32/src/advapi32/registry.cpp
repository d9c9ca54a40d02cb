// The simulated registry behind <winreg.h>.
//
// One tree per predefined root. Keys are shared objects so that an open handle keeps its key
// alive after the key was deleted (the handle then reports ERROR_KEY_DELETED). Handles are
// never reused within a run of the layer, so a stale handle never aliases a new one. One mutex
// guards the whole tree and the handle table.
#include <winreg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sim/faults.h>
#include <sim/leaks.h>
#include <sim/registry.h>
#include <sim/win32.h>

#include "internal/durable_json.h"
#include "internal/durable_state.h"

namespace {

// Longest value name Windows accepts, in UTF-16 code units.
constexpr std::size_t MAX_VALUE_NAME_UNITS = 16383;
// Longest name of one key in a path.
constexpr std::size_t MAX_KEY_NAME_UNITS = 255;

// The rights a key handle can carry; the WOW64 view flags select no right.
constexpr REGSAM KEY_RIGHTS = KEY_ALL_ACCESS;
// grant() strips both flags, so a 32-bit and a 64-bit request reach the same tree.
constexpr REGSAM VIEW_FLAGS = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
// Not a right in itself: grant() replaces this bit with the rights that the key does not refuse.
constexpr REGSAM MAXIMUM_ALLOWED_RIGHT = 0x02000000;

// Letter case folding for names: ASCII, Latin-1 and basic Cyrillic letters, which covers every
// name the programs of this system use.
char16_t fold_unit(char16_t c) {
    // Folding goes to upper case. ASCII letters lie 0x20 above their capitals, so 'a' (0x61)
    // becomes 'A' (0x41).
    if (c >= u'a' && c <= u'z') {
        return static_cast<char16_t>(c - 0x20);
    }
    // The same distance of 0x20 holds for these two blocks. 0x00F7 is left out because it is the
    // division sign, and subtracting would turn it into the multiplication sign.
    if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) || (c >= 0x0430 && c <= 0x044F)) {
        return static_cast<char16_t>(c - 0x20);
    }
    // These Cyrillic letters lie 0x50 above their capitals: 0x0451 becomes 0x0401.
    if (c >= 0x0450 && c <= 0x045F) {
        return static_cast<char16_t>(c - 0x50);
    }
    // Units outside the ranges above stay as they are, so names that differ in the case of such
    // letters count as different names.
    return c;
}

// Folds unit by unit and keeps the length. Map keys and lookups in the tree must both go through
// this function, or a name stored in one case is not found in another.
std::u16string fold(std::u16string_view name) {
    std::u16string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), fold_unit);
    return folded;
}

// The data is kept as raw bytes, and the type is a label that is not checked against them.
struct RegValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A node of the tree. The parent's map and the open handles share ownership of it, and it has no
// link back to its parent, so code that removes a key has to find the parent by path.
struct RegKey {
    // The spelling used when the key was created. The roots leave it empty.
    std::u16string name;
    bool deleted = false;
    // Rights this key refuses. They are tested when a handle is requested, so a handle that is
    // already open keeps what it was granted, and subkeys do not inherit them.
    REGSAM denied = 0;
    std::map<std::u16string, std::shared_ptr<RegKey>> subkeys;  // by folded name
    std::vector<RegValue> values;                               // in the order first set

    // A linear scan that folds each stored name. The pointer leads into the vector, so it must not
    // be used after a value is added or erased.
    RegValue* find_value(std::u16string_view name) {
        const std::u16string folded = fold(name);
        for (RegValue& value : values) {
            if (fold(value.name) == folded) {
                return &value;
            }
        }
        return nullptr;
    }

    // Replaces the value of that name (keeping its first spelling and place) or appends it.
    void store_value(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
        if (RegValue* existing = find_value(name)) {
            existing->type = type;
            existing->data = std::move(data);
        } else {
            values.push_back(RegValue{std::u16string(name), type, std::move(data)});
        }
    }

    bool erase_value(std::u16string_view name) {
        const RegValue* found = find_value(name);
        if (found == nullptr) {
            return false;
        }
        // find_value gives a pointer while erase needs an iterator, so the position is worked out
        // from the distance to the start of the array. The later values move up and keep their
        // order.
        values.erase(values.begin() + (found - values.data()));
        return true;
    }
};

// What a handle number stands for: a share in the key and the rights fixed at the time of opening.
struct OpenHandle {
    std::shared_ptr<RegKey> key;
    REGSAM granted = 0;
};

// The predefined handles are 32-bit numbers sign-extended to 64 bits. The offset from this base is
// the index in roots, so HKEY_CURRENT_USER, 0xFFFFFFFF80000001, is slot 1.
constexpr std::uintptr_t FIRST_PREDEFINED = 0xFFFFFFFF80000000ull;
constexpr int PREDEFINED_COUNT = 6;  // HKEY_CLASSES_ROOT .. HKEY_CURRENT_CONFIG

// The methods take no lock themselves: the caller holds the mutex across the call and for as long
// as it uses the keys it got. The mutex is not recursive, so code that holds it must not call a
// function that locks it again.
class Registry {
  public:
    static Registry& instance() {
        // Built on first use, so static objects of other source files can reach it whatever the
        // order in which they are initialised.
        static Registry registry;
        return registry;
    }

    std::mutex mutex;
    std::shared_ptr<RegKey> roots[PREDEFINED_COUNT];  // GUARDED_BY(mutex)
    std::map<std::uintptr_t, OpenHandle> handles;     // GUARDED_BY(mutex)
    std::uintptr_t next_handle = 0x1000;              // GUARDED_BY(mutex)

    Registry() { clear_locked(); }

    // Needs the mutex, except in the constructor. The old keys are not marked deleted, because the
    // handle table is emptied too and no number leads to them any more. next_handle is left alone,
    // which keeps old numbers from coming back.
    void clear_locked() {
        for (auto& root : roots) {
            root = std::make_shared<RegKey>();
        }
        handles.clear();
    }

    // The key behind a handle or a predefined root, or the error a call reports for it.
    LONG resolve(HKEY hkey, OpenHandle& out) {
        const auto raw = reinterpret_cast<std::uintptr_t>(hkey);
        if (raw >= FIRST_PREDEFINED && raw < FIRST_PREDEFINED + PREDEFINED_COUNT) {
            // The slot still has a root object, so the array has no hole, but calls that resolve
            // this handle are refused.
            if (raw == FIRST_PREDEFINED + 4) {  // HKEY_PERFORMANCE_DATA is not simulated
                return ERROR_INVALID_HANDLE;
            }
            // A root handle carries all rights without an earlier open.
            out = {roots[raw - FIRST_PREDEFINED], KEY_RIGHTS};
            return ERROR_SUCCESS;
        }
        const auto found = handles.find(raw);
        if (found == handles.end()) {
            return ERROR_INVALID_HANDLE;
        }
        out = found->second;
        // The entry is copied to the output even for a deleted key, so the caller must look at the
        // result before using it.
        return out.key->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
    }

    // Gives out a fresh number and records the rights that with_key checks later. Numbers start at
    // 0x1000 and go up in steps of 4, so the first two handles are 0x1000 and 0x1004.
    HKEY open_handle(std::shared_ptr<RegKey> key, REGSAM granted) {
        const std::uintptr_t raw = next_handle;
        next_handle += 4;
        handles.emplace(raw, OpenHandle{std::move(key), granted});
        return reinterpret_cast<HKEY>(raw);
    }

    // Null means that the handle is not a predefined one. Unlike resolve, this also answers for
    // slot 4, so RegCloseKey accepts that handle.
    std::shared_ptr<RegKey> root_of(HKEY hkey) {
        const auto raw = reinterpret_cast<std::uintptr_t>(hkey);
        if (raw < FIRST_PREDEFINED || raw >= FIRST_PREDEFINED + PREDEFINED_COUNT) {
            return nullptr;
        }
        return roots[raw - FIRST_PREDEFINED];
    }
};

const sim::win32::ResetHook reset_registry{[] { sim::win32::registry::clear(); }};
const sim::win32::LeakCounter open_keys{
    "open registry keys",
    [] { return static_cast<long>(sim::win32::registry::open_handle_count()); }};

// The Win32 result of an armed fault, or ERROR_SUCCESS. Logs the call. The program's registry is
// part of its default world, which is loaded (from disk, for a program that keeps it there) on
// its first use.
LONG injected_error(const char* function) {
    // Callers do this before they take the registry's mutex. Loading the default world can run the
    // function returned by load_registry, which locks the same mutex.
    sim::win32::ensure_default_world();
    const HRESULT hr = sim::win32::injected_failure(function);
    if (SUCCEEDED(hr)) {
        return ERROR_SUCCESS;
    }
    // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) is 0x80070005: its facility is Win32, so the call
    // reports 5. A failure of another facility is passed on whole.
    return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : hr;
}

// Runs `operation` on the key behind `hkey` under the registry's lock, once the handle is known
// to carry `right`.
template <class Operation>
LONG with_key(HKEY hkey, REGSAM right, Operation operation) {
    // The operation runs with the lock held, so it must not call anything that locks the registry.
    // Callers that change a value report it after this function has returned. The local copy of
    // the handle entry shares ownership of the key during the operation.
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    OpenHandle handle;
    if (const LONG error = registry.resolve(hkey, handle); error != ERROR_SUCCESS) {
        return error;
    }
    // One common bit is enough here, so callers pass a single right. A combined mask would let a
    // handle through that has just one of its rights.
    if ((handle.granted & right) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    return operation(*handle.key);
}

// Splits a subkey path into its key names. One trailing backslash is allowed; an empty name
// elsewhere, or a name longer than Windows allows, makes the path bad.
bool split_path(const char16_t* path, std::vector<std::u16string>& names) {
    // No names with a true result means the starting key itself, which is what a null or empty
    // path gives. After a false result the list may hold the names read so far and must not be
    // used.
    names.clear();
    if (path == nullptr || *path == 0) {
        return true;
    }
    std::u16string_view rest(path);
    // Only one backslash is taken off: "A\B\" gives A and B, while "A\\" still ends in an empty
    // name and is refused. A lone backslash leaves nothing and is refused as well.
    if (rest.back() == u'\\') {
        rest.remove_suffix(1);
    }
    while (true) {
        const std::size_t slash = rest.find(u'\\');
        // Without a further backslash, slash is npos and the name is the whole rest. For
        // "Software\\Sonvexa" with its doubled backslash, the second round finds an empty name and
        // fails.
        const std::u16string_view name = rest.substr(0, slash);
        if (name.empty() || name.size() > MAX_KEY_NAME_UNITS) {
            return false;
        }
        names.emplace_back(name);
        if (slash == std::u16string_view::npos) {
            return true;
        }
        rest.remove_prefix(slash + 1);
    }
}

std::shared_ptr<RegKey> find_key(std::shared_ptr<RegKey> key,
                                 const std::vector<std::u16string>& names) {
    // Goes down one level per name and gives null at the first that is missing. With no names it
    // returns the key it was given.
    for (const std::u16string& name : names) {
        const auto found = key->subkeys.find(fold(name));
        if (found == key->subkeys.end()) {
            return nullptr;
        }
        key = found->second;
    }
    return key;
}

// The rights a request for `desired` grants on a key that refuses `denied`, or 0 with `error`
// set.
REGSAM grant(REGSAM denied, REGSAM desired, LONG& error) {
    // A request for no rights, or for view flags alone, succeeds with 0, so callers must test the
    // error and not the returned mask.
    REGSAM wanted = desired & ~VIEW_FLAGS;
    if (wanted & MAXIMUM_ALLOWED_RIGHT) {
        // On a key that refuses KEY_SET_VALUE, this gives KEY_ALL_ACCESS without that bit. Rights
        // named explicitly beside the flag stay in the mask and can still cause a refusal below.
        wanted = (wanted & ~MAXIMUM_ALLOWED_RIGHT) | (KEY_RIGHTS & ~denied);
    }
    // All or nothing: one refused or unknown right fails the whole request. Generic rights such as
    // GENERIC_READ are not translated and count as unknown.
    if ((wanted & ~KEY_RIGHTS) != 0 || (wanted & denied) != 0) {
        error = ERROR_ACCESS_DENIED;
        return 0;
    }
    error = ERROR_SUCCESS;
    return wanted;
}

// The whole subtree is flagged, since a handle to a deep subkey keeps that node alive and would
// otherwise go on working after an ancestor was removed. The caller holds the mutex.
void mark_deleted(RegKey& key) {
    key.deleted = true;
    for (auto& [name, subkey] : key.subkeys) {
        mark_deleted(*subkey);
    }
}

// A null name and an empty one both mean the key's unnamed default value.
std::u16string_view value_name_of(const char16_t* name) {
    return name == nullptr ? std::u16string_view() : std::u16string_view(name);
}

// The key at `path` below a predefined root, created with its parents when `create` is set.
std::shared_ptr<RegKey> sim_key(Registry& registry, HKEY root, std::u16string_view path,
                                bool create) {
    std::shared_ptr<RegKey> key = registry.root_of(root);
    std::vector<std::u16string> names;
    // split_path reads up to a terminating zero, which a string view need not have, so the path is
    // copied into a string first.
    const std::u16string text(path);
    if (key == nullptr || !split_path(text.c_str(), names)) {
        return nullptr;
    }
    // Refusals are ignored on this route: the helpers in sim::win32::registry can read and write
    // below a key that would deny the program.
    for (const std::u16string& name : names) {
        const auto found = key->subkeys.find(fold(name));
        if (found != key->subkeys.end()) {
            key = found->second;
            continue;
        }
        if (!create) {
            return nullptr;
        }
        auto child = std::make_shared<RegKey>();
        child->name = name;
        // Stored under the folded name, while the child keeps the spelling it was created with.
        key->subkeys.emplace(fold(name), child);
        key = child;
    }
    return key;
}

}  // namespace

extern "C" {

LONG WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
    // Checked ahead of injected_error, so a call without an output pointer is not logged.
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    if (const LONG injected = injected_error("RegOpenKeyExW"); injected != ERROR_SUCCESS) {
        return injected;
    }
    // The one accepted option has no effect, since the tree holds no links.
    if ((ulOptions & ~static_cast<DWORD>(REG_OPTION_OPEN_LINK)) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    OpenHandle parent;
    if (const LONG error = registry.resolve(hKey, parent); error != ERROR_SUCCESS) {
        return error;
    }
    std::vector<std::u16string> names;
    if (!split_path(lpSubKey, names)) {
        return ERROR_BAD_PATHNAME;
    }
    // A null or empty subkey leads to the parent's own key and so gives a second handle to it. The
    // rights of the parent handle are not consulted; what the target key refuses decides.
    const std::shared_ptr<RegKey> key = find_key(parent.key, names);
    if (key == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    LONG error = ERROR_SUCCESS;
    const REGSAM granted = grant(key->denied, samDesired, error);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    *phkResult = registry.open_handle(key, granted);
    return ERROR_SUCCESS;
}

LONG WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            struct _SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
    // A null subkey is an error here, whereas RegOpenKeyExW takes it to mean the key itself.
    if (phkResult == nullptr || lpSubKey == nullptr || Reserved != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    if (const LONG injected = injected_error("RegCreateKeyExW"); injected != ERROR_SUCCESS) {
        return injected;
    }
    // These options are accepted but not recorded on the key.
    constexpr DWORD KNOWN_OPTIONS = REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK |
                                    REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;
    if ((dwOptions & ~KNOWN_OPTIONS) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& registry = Registry::instance();
    // A unique_lock, because the mutex must be released before the change is reported at the end:
    // save_registry takes the same mutex.
    std::unique_lock lock(registry.mutex);
    OpenHandle parent;
    if (const LONG error = registry.resolve(hKey, parent); error != ERROR_SUCCESS) {
        return error;
    }
    std::vector<std::u16string> names;
    if (lpSubKey[0] == u'\\' || !split_path(lpSubKey, names)) {
        return ERROR_BAD_PATHNAME;
    }
    // Walk the existing part first, so that a refused creation leaves the tree unchanged.
    std::shared_ptr<RegKey> key = parent.key;
    // Counts the names that already exist. If only Software exists, the path
    // Software\Sonvexa\Balance stops at 1 with key on Software, and the later loop creates the
    // other two.
    std::size_t existing = 0;
    for (; existing < names.size(); ++existing) {
        const auto found = key->subkeys.find(fold(names[existing]));
        if (found == key->subkeys.end()) {
            break;
        }
        key = found->second;
    }
    const bool creates = existing < names.size();
    // The deepest existing key decides, since the first new key goes directly below it. Refusals
    // further up are not looked at.
    if (creates && (key->denied & KEY_CREATE_SUB_KEY) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    LONG error = ERROR_SUCCESS;
    // A new key refuses nothing, hence 0. Rights are settled before the tree is touched, so a
    // request with an unknown right creates no key.
    const REGSAM granted = grant(creates ? 0 : key->denied, samDesired, error);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    for (std::size_t i = existing; i < names.size(); ++i) {
        auto child = std::make_shared<RegKey>();
        child->name = names[i];
        key->subkeys.emplace(fold(names[i]), child);
        key = child;
    }
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = creates ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *phkResult = registry.open_handle(key, granted);
    lock.unlock();
    // Opening an existing key changes nothing that is saved.
    if (creates) {
        sim::win32::internal::durable_state_changed();
    }
    return ERROR_SUCCESS;
}

LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    if (const LONG injected = injected_error("RegQueryValueExW"); injected != ERROR_SUCCESS) {
        return injected;
    }
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    return with_key(hKey, KEY_QUERY_VALUE, [&](RegKey& key) -> LONG {
        const RegValue* value = key.find_value(value_name_of(lpValueName));
        if (value == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Written before the size is looked at, so size queries and short buffers learn the type
        // too.
        if (lpType != nullptr) {
            *lpType = value->type;
        }
        if (lpcbData == nullptr) {
            return ERROR_SUCCESS;
        }
        const auto size = static_cast<DWORD>(value->data.size());
        // The same variable brings the room in and takes the size out, so it is read before it is
        // overwritten. With 8 bytes stored and room for 7, the caller gets 8 and ERROR_MORE_DATA,
        // and the buffer stays untouched.
        const DWORD room = *lpcbData;
        *lpcbData = size;
        if (lpData == nullptr) {
            return ERROR_SUCCESS;
        }
        if (room < size) {
            return ERROR_MORE_DATA;
        }
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size > 0) {
            std::memcpy(lpData, value->data.data(), size);
        }
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE* lpData, DWORD cbData) {
    if (const LONG injected = injected_error("RegSetValueExW"); injected != ERROR_SUCCESS) {
        return injected;
    }
    if (Reserved != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // Null data with length 0 passes and stores an empty value.
    if (lpData == nullptr && cbData != 0) {
        return ERROR_NOACCESS;
    }
    const std::u16string_view name = value_name_of(lpValueName);
    // A name of 16383 units is accepted and one of 16384 is refused.
    if (name.size() > MAX_VALUE_NAME_UNITS) {
        return ERROR_INVALID_PARAMETER;
    }
    const LONG result = with_key(hKey, KEY_SET_VALUE, [&](RegKey& key) -> LONG {
        // The bytes are copied, so the caller may reuse its buffer. They are stored as given: no
        // terminator is added to a string and the length is not matched with the type.
        key.store_value(name, dwType, std::vector<BYTE>(lpData, lpData + cbData));
        return ERROR_SUCCESS;
    });
    // By now with_key has released the lock, which saving needs. Failed calls change nothing and
    // report nothing.
    if (result == ERROR_SUCCESS) {
        sim::win32::internal::durable_state_changed();
    }
    return result;
}

LONG WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    if (const LONG injected = injected_error("RegDeleteValueW"); injected != ERROR_SUCCESS) {
        return injected;
    }
    const LONG result = with_key(hKey, KEY_SET_VALUE, [&](RegKey& key) -> LONG {
        // A missing value is an error and is not reported as a change.
        return key.erase_value(value_name_of(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (result == ERROR_SUCCESS) {
        sim::win32::internal::durable_state_changed();
    }
    return result;
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    // A fault injected here leaves the handle open, and it still counts in open_handle_count.
    if (const LONG injected = injected_error("RegCloseKey"); injected != ERROR_SUCCESS) {
        return injected;
    }
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    if (registry.root_of(hKey) != nullptr) {
        return ERROR_SUCCESS;  // closing a predefined key does nothing
    }
    // The handle is not resolved first, so one whose key was deleted closes normally. A second
    // close finds no entry and reports an invalid handle.
    return registry.handles.erase(reinterpret_cast<std::uintptr_t>(hKey)) == 1
               ? ERROR_SUCCESS
               : ERROR_INVALID_HANDLE;
}

}  // extern "C"

namespace sim::win32::registry {

void clear() {
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    registry.clear_locked();
}

// Empties the handle table and keeps the tree, as when a process ends. Keys that were already
// deleted and lived on through these handles alone are freed.
void restart_process() {
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    registry.handles.clear();
}

std::size_t open_handle_count() {
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    return registry.handles.size();
}

// An empty path names the root itself, which exists.
bool key_exists(HKEY root, std::u16string_view path) {
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    return sim_key(registry, root, path, false) != nullptr;
}

void create_key(HKEY root, std::u16string_view path) {
    {
        // The inner block ends the lock before the change is reported.
        Registry& registry = Registry::instance();
        std::lock_guard lock(registry.mutex);
        sim_key(registry, root, path, true);
    }
    internal::durable_state_changed();
}

void delete_key_tree(HKEY root, std::u16string_view path) {
    Registry& registry = Registry::instance();
    std::unique_lock lock(registry.mutex);
    const std::u16string text(path);
    std::vector<std::u16string> names;
    // An empty path would mean the root, which cannot be deleted.
    if (!split_path(text.c_str(), names) || names.empty()) {
        return;
    }
    const std::u16string last = names.back();
    names.pop_back();
    // The last name is set aside and the rest leads to the parent, whose map holds the entry to
    // remove.
    const std::shared_ptr<RegKey> parent = find_key(registry.root_of(root), names);
    if (parent == nullptr) {
        return;
    }
    const auto found = parent->subkeys.find(fold(last));
    if (found == parent->subkeys.end()) {
        return;
    }
    // Must come before the erase, which invalidates the iterator and may free the subtree.
    mark_deleted(*found->second);
    parent->subkeys.erase(found);
    lock.unlock();
    internal::durable_state_changed();
}

void set_value(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
               std::vector<BYTE> data) {
    Registry& registry = Registry::instance();
    {
        std::lock_guard lock(registry.mutex);
        // Creates the key and its parents if needed. A bad path or a handle that is not a
        // predefined root gives null, and nothing is stored.
        const std::shared_ptr<RegKey> key = sim_key(registry, root, path, true);
        if (key == nullptr) {
            return;
        }
        key->store_value(name, type, std::move(data));
    }
    internal::durable_state_changed();
}

void set_string(HKEY root, std::u16string_view path, std::u16string_view name,
                std::u16string_view text, DWORD type) {
    // Stores UTF-16 with the low byte first and a two-byte terminator: "abc" becomes 61 00 62 00
    // 63 00 00 00, 8 bytes.
    std::vector<BYTE> data;
    for (char16_t unit : text) {
        data.push_back(static_cast<BYTE>(unit & 0xff));
        data.push_back(static_cast<BYTE>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    set_value(root, path, name, type, std::move(data));
}

std::optional<Value> get_value(HKEY root, std::u16string_view path, std::u16string_view name) {
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    const std::shared_ptr<RegKey> key = sim_key(registry, root, path, false);
    const RegValue* value = key == nullptr ? nullptr : key->find_value(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Returns a copy, so the result stays valid after the lock is released and the value changes.
    return Value{value->type, value->data};
}

std::optional<std::u16string> get_string(HKEY root, std::u16string_view path,
                                         std::u16string_view name) {
    // get_value takes the lock itself, so it must not be held here.
    const std::optional<Value> value = get_value(root, path, name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::u16string text;
    // Joins two bytes to a unit, low byte first. An odd last byte is dropped: 01 02 03 gives the
    // single unit 0x0201.
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
        text.push_back(static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8)));
    }
    // Removes all trailing zeros, so text stored with or without a terminator reads the same.
    while (!text.empty() && text.back() == 0) {
        text.pop_back();
    }
    return text;
}

// Names come in the order first set and in their first spelling. A missing key gives the same
// empty list as a key without values.
std::vector<std::u16string> value_names(HKEY root, std::u16string_view path) {
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    std::vector<std::u16string> names;
    if (const std::shared_ptr<RegKey> key = sim_key(registry, root, path, false)) {
        for (const RegValue& value : key->values) {
            names.push_back(value.name);
        }
    }
    return names;
}

void deny_access(HKEY root, std::u16string_view path, REGSAM rights) {
    Registry& registry = Registry::instance();
    std::lock_guard lock(registry.mutex);
    if (const std::shared_ptr<RegKey> key = sim_key(registry, root, path, true)) {
        // Replaces the earlier mask instead of adding to it, so 0 lifts the refusal. Handles
        // already open keep their rights.
        key->denied = rights & KEY_RIGHTS;
    }
}

}  // namespace sim::win32::registry

// ---- durable state ----
//
// The registry is saved as a flat list of keys, parents before children, each with its path below
// the predefined root ("HKEY_CURRENT_USER\Software\Sonvexa") and its values in the order first
// set: {"key": path, "values": [{"name", "type", "data": hex bytes}]}. A flat list keeps the file's
// nesting shallow however deep the tree is. Refusals and open handles are not saved.
namespace {

using nlohmann::json;
namespace durable = sim::win32::internal;

// The order must match the slots of Registry::roots, since saving and loading use the same index
// for both. The null entry is the root that is not simulated.
constexpr const char16_t* kRootNames[PREDEFINED_COUNT] = {
    u"HKEY_CLASSES_ROOT",  u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS", nullptr,
    u"HKEY_CURRENT_CONFIG"};

// Writes the key before it descends, which puts parents ahead of children. Paths use the stored
// spelling, while the order among siblings follows the folded names.
void save_key(const RegKey& key, const std::u16string& path, json& out) {
    json values = json::array();
    for (const RegValue& value : key.values) {
        values.push_back({{"name", durable::wide_to_json(value.name)},
                          {"type", value.type},
                          {"data", durable::bytes_to_json(value.data)}});
    }
    out.push_back({{"key", durable::wide_to_json(path)}, {"values", std::move(values)}});
    for (const auto& [folded, subkey] : key.subkeys) {
        save_key(*subkey, path + u"\\" + subkey->name, out);
    }
}

json save_registry() {
    Registry& registry = Registry::instance();
    // Held for the whole walk, so the list shows one consistent state. Code that may trigger a
    // save must not hold this mutex.
    std::lock_guard lock(registry.mutex);
    json keys = json::array();
    for (int i = 0; i < PREDEFINED_COUNT; ++i) {
        if (kRootNames[i] != nullptr) {
            save_key(*registry.roots[i], kRootNames[i], keys);
        }
    }
    return keys;
}

// Works in two steps: the saved list is built into a separate tree, and the returned function puts
// that tree in place. An exception on bad input therefore leaves the live registry as it was.
std::function<void()> load_registry(const json& saved) {
    auto roots = std::make_shared<std::array<std::shared_ptr<RegKey>, PREDEFINED_COUNT>>();
    for (auto& root : *roots) {
        root = std::make_shared<RegKey>();
    }
    for (const json& entry : durable::array_from_json(saved)) {
        const std::u16string path = durable::wide_from_json(durable::member(entry, "key"));
        const std::size_t slash = path.find(u'\\');
        // With no backslash the whole path is the root's name. "HKEY_CURRENT_USER\Software" gives
        // a root name that matches index 1. Case matters here, unlike in key names.
        const std::u16string_view root_name = std::u16string_view(path).substr(0, slash);
        int root = 0;
        // The null entry is tested first, because a string view must not be compared with a null
        // pointer.
        while (root < PREDEFINED_COUNT &&
               (kRootNames[root] == nullptr || root_name != kRootNames[root])) {
            ++root;
        }
        if (root == PREDEFINED_COUNT) {
            throw durable::DurableStateError("a key is not below a predefined root");
        }
        std::vector<std::u16string> names;
        // The extra test for no names refuses a path that ends right after the root's backslash,
        // which split_path alone would accept as empty.
        if (slash != std::u16string::npos &&
            (!split_path(path.c_str() + slash + 1, names) || names.empty())) {
            throw durable::DurableStateError("a key's path is not a registry path");
        }
        std::shared_ptr<RegKey> key = (*roots)[root];
        for (const std::u16string& name : names) {
            // The reference is to the map's own slot, so filling it adds the child. Missing
            // parents are created on the way, and a key listed twice is merged into one.
            std::shared_ptr<RegKey>& child = key->subkeys[fold(name)];
            if (child == nullptr) {
                child = std::make_shared<RegKey>();
                child->name = name;
            }
            key = child;
        }
        for (const json& value : durable::array_from_json(durable::member(entry, "values"))) {
            const std::u16string name = durable::wide_from_json(durable::member(value, "name"));
            if (name.size() > MAX_VALUE_NAME_UNITS) {
                throw durable::DurableStateError("a value's name is longer than Windows allows");
            }
            // Values whose names differ only in case fall together: the later data wins under the
            // first spelling.
            key->store_value(name, durable::u32_from_json(durable::member(value, "type")),
                             durable::bytes_from_json(durable::member(value, "data")));
        }
    }
    // The function shares ownership of the new tree, which outlives this call that way. A
    // std::function must be copyable, so a unique_ptr could not be captured here.
    return [roots] {
        Registry& registry = Registry::instance();
        std::lock_guard lock(registry.mutex);
        for (int i = 0; i < PREDEFINED_COUNT; ++i) {
            // Those handles stay in the table and report ERROR_KEY_DELETED until they are closed.
            mark_deleted(*registry.roots[i]);  // handles opened before the load see their keys gone
            registry.roots[i] = (*roots)[i];
        }
    };
}

const durable::DurableFacet durable_registry{"registry", &save_registry, &load_registry};

}  // namespace
