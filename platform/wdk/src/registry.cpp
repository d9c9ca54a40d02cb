// registry.cpp - the registry as an in-memory tree of keys with typed values.
#include "internal.h"

#include <sim/wdk/registry.h>

#include <map>
#include <memory>
#include <mutex>

namespace sim::wdk::registry {
namespace {

// Folds each code unit through RtlUpcaseUnicodeChar, one to one, so the result has the same length
// as the input. Every map key in the tree is made this way, so a lookup that skips the folding
// would miss entries stored under lower-case spellings.
std::u16string Upper(const std::u16string& s) {
    std::u16string out;
    for (char16_t c : s) {
        out += char16_t(RtlUpcaseUnicodeChar(c));
    }
    return out;
}

// One registry key. Both maps are indexed by the folded name, while the original spelling is kept
// beside the entry for reporting. The order vectors hold the same folded names in order of first
// insertion, because the maps iterate sorted; a map and its vector must change together. Children
// sit behind unique_ptr, so a raw Node pointer stays valid while siblings are added.
struct Node {
    std::u16string name;
    std::vector<std::u16string> childOrder;
    std::map<std::u16string, std::unique_ptr<Node>> children;
    std::vector<std::u16string> valueOrder;
    std::map<std::u16string, std::pair<std::u16string, Value>> values;
};

// What a key handle refers to. The node pointer is borrowed from the tree, and several handles may
// share one node. It is set once at creation, so it can be read without the mutex, but what it
// points to cannot.
struct KeyObject {
    Node* node;
};

// The mutex guards the node contents as well as the two members below. It is not recursive, so
// helpers that run under it, such as Walk, must not lock it again.
struct Registry {
    std::mutex mutex;
    std::unique_ptr<Node> root = std::make_unique<Node>();  // guarded by mutex
    std::vector<std::unique_ptr<Node>> retired;             // guarded by mutex; trees of old worlds
};

Registry& R() {
    // Created on first use and never deleted, so it remains usable while other static objects are
    // being destroyed.
    static Registry* r = new Registry;
    return *r;
}

std::vector<std::u16string> Split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    // The last component has no separator after it, so it is added here.
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

// Walks (and with create, builds) the path below a node. Caller holds the mutex.
Node* Walk(Node* from, const std::u16string& path, bool create, bool* created) {
    Node* node = from;
    for (const std::u16string& part : Split(path)) {
        std::u16string key = Upper(part);
        auto it = node->children.find(key);
        if (it == node->children.end()) {
            if (!create) {
                return nullptr;
            }
            // The child records the caller's spelling, which later opens with different casing do
            // not change. Intermediate components are built the same way as the last one.
            auto child = std::make_unique<Node>();
            child->name = part;
            // The pointer is taken before the move because child is empty afterwards.
            Node* raw = child.get();
            node->children[key] = std::move(child);
            node->childOrder.push_back(key);
            // Set when any component had to be built, and left untouched otherwise, so the caller
            // must initialise it to false.
            if (created != nullptr) {
                *created = true;
            }
            node = raw;
        } else {
            node = it->second.get();
        }
    }
    return node;
}

// Length counts bytes, so a Length of 6 yields three characters, and no terminator is looked for.
// A null string or buffer becomes the empty name, which the value functions use as an ordinary map
// key.
std::u16string FromUnicode(const UNICODE_STRING* s) {
    if (s == nullptr || s->Buffer == nullptr) {
        return {};
    }
    return std::u16string(reinterpret_cast<const char16_t*>(s->Buffer), s->Length / sizeof(WCHAR));
}

// Shared body of create and open. It picks a starting node, walks the path from there and wraps
// the node it reaches in a new KeyObject behind a handle. The handle is cleared first, so every
// error return leaves it null.
NTSTATUS OpenOrCreate(PHANDLE handle, POBJECT_ATTRIBUTES attributes, bool create,
                      PULONG disposition) {
    PAGED_CODE();
    *handle = nullptr;
    if (attributes == nullptr || attributes->ObjectName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string path = FromUnicode(attributes->ObjectName);
    Node* base;
    {
        // The root must be read under the lock because ResetRegistry swaps it. If a reset falls
        // between this block and the walk, base still points to a live node, since the old tree is
        // kept in retired.
        std::lock_guard<std::mutex> lock(R().mutex);
        base = R().root.get();
    }
    // With a root directory the path is resolved below that key, and an empty path yields a second
    // handle to the same key. Without one the path must start with a backslash.
    if (attributes->RootDirectory != nullptr) {
        auto* parent = static_cast<KeyObject*>(
            internal::HandleObject(attributes->RootDirectory, internal::HandleKind::Key));
        if (parent == nullptr) {
            return STATUS_INVALID_HANDLE;
        }
        base = parent->node;
    } else if (path.empty() || path[0] != u'\\') {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    Node* node;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        node = Walk(base, path, create, &created);
    }
    // Only an open can end here, since a creating walk builds whatever it does not find.
    if (node == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    auto* key = new KeyObject{node};
    // The deleter frees just the KeyObject. The Node belongs to the tree, so closing a handle
    // never removes a key.
    internal::RegisterObject(
        key, [](void* p) { delete static_cast<KeyObject*>(p); }, 1);
    *handle = internal::CreateHandle(key, internal::HandleKind::Key);
    ObfDereferenceObject(key);  // the handle holds the only reference
    return STATUS_SUCCESS;
}

// Returns null when the handle does not resolve to a key object, which callers turn into
// STATUS_INVALID_HANDLE. It does not take the registry mutex, so callers lock before touching the
// node's contents.
Node* KeyNode(HANDLE handle) {
    auto* key = static_cast<KeyObject*>(internal::HandleObject(handle, internal::HandleKind::Key));
    return key != nullptr ? key->node : nullptr;
}

}  // namespace

// Seeds a value directly by path, building missing keys on the way.
void SetValue(const std::u16string& keyPath, const std::u16string& name, ULONG type,
              const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(R().mutex);
    Node* node = Walk(R().root.get(), keyPath, true, nullptr);
    std::u16string key = Upper(name);
    // The order entry is added just for a new name, so overwriting a value keeps its position and
    // avoids listing it twice.
    if (node->values.count(key) == 0) {
        node->valueOrder.push_back(key);
    }
    // The stored spelling is replaced too: setting Start and then START leaves one value, reported
    // as START.
    node->values[key] = {name, Value{type, data}};
}

// Returns a copy, so the result stays valid after the lock is released. A missing key and a
// missing value both give nullopt; KeyExists tells them apart.
std::optional<Value> GetValue(const std::u16string& keyPath, const std::u16string& name) {
    std::lock_guard<std::mutex> lock(R().mutex);
    Node* node = Walk(R().root.get(), keyPath, false, nullptr);
    if (node == nullptr) {
        return std::nullopt;
    }
    auto it = node->values.find(Upper(name));
    if (it == node->values.end()) {
        return std::nullopt;
    }
    return it->second.second;
}

bool KeyExists(const std::u16string& keyPath) {
    std::lock_guard<std::mutex> lock(R().mutex);
    return Walk(R().root.get(), keyPath, false, nullptr) != nullptr;
}

// Lists the spellings last written, in order of first insertion. A missing key gives an empty
// list, just like a key without values.
std::vector<std::u16string> ValueNames(const std::u16string& keyPath) {
    std::lock_guard<std::mutex> lock(R().mutex);
    std::vector<std::u16string> out;
    Node* node = Walk(R().root.get(), keyPath, false, nullptr);
    if (node != nullptr) {
        for (const auto& key : node->valueOrder) {
            // The index operator would insert a blank value for an unknown name, so this relies on
            // valueOrder holding no name that is absent from values.
            out.push_back(node->values[key].first);
        }
    }
    return out;
}

std::vector<std::u16string> SubKeyNames(const std::u16string& keyPath) {
    std::lock_guard<std::mutex> lock(R().mutex);
    std::vector<std::u16string> out;
    Node* node = Walk(R().root.get(), keyPath, false, nullptr);
    if (node != nullptr) {
        for (const auto& key : node->childOrder) {
            // This dereferences the child at once, so a name in childOrder without a matching
            // child would crash here.
            out.push_back(node->children[key]->name);
        }
    }
    return out;
}

// Writes each code unit low byte first, whatever the host byte order, and adds no terminator: the
// letter A (0x0041) becomes 41 00.
std::vector<uint8_t> WideBytes(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

std::u16string WideText(const std::vector<uint8_t>& data) {
    std::u16string out;
    // Testing i + 1 keeps the loop inside the data for empty and odd sizes; a trailing odd byte is
    // dropped, so 41 00 42 gives just A. Any stored terminator stays in the text.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        out += char16_t(data[i] | (data[i + 1] << 8));
    }
    return out;
}

void ResetRegistry() {
    std::lock_guard<std::mutex> lock(R().mutex);
    // Keys still open from an earlier test keep pointing into the retired tree.
    R().retired.push_back(std::move(R().root));
    // The move above left root null, and other functions dereference it unchecked, so it must be
    // refilled before the lock is released.
    R().root = std::make_unique<Node>();
}

NTSTATUS CreateKey(PHANDLE h, POBJECT_ATTRIBUTES a, PULONG d) {
    return OpenOrCreate(h, a, true, d);
}
NTSTATUS OpenKey(PHANDLE h, POBJECT_ATTRIBUTES a) {
    return OpenOrCreate(h, a, false, nullptr);
}

// Works out the size needed for the requested layout, reports it, then fills the fixed header and
// finally the variable part. The lock is held to the end because name and value are references
// into the node.
NTSTATUS QueryValue(HANDLE handle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls,
                    PVOID info, ULONG length, PULONG resultLength) {
    PAGED_CODE();
    Node* node = KeyNode(handle);
    if (node == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = node->values.find(Upper(FromUnicode(valueName)));
    if (it == node->values.end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // This is the spelling stored with the value, which may differ in case from the one the caller
    // asked for.
    const std::u16string& name = it->second.first;
    const Value& value = it->second.second;
    ULONG nameBytes = ULONG(name.size() * sizeof(WCHAR));
    ULONG dataBytes = ULONG(value.data.size());
    ULONG fixed, needed;
    switch (cls) {
        case KeyValuePartialInformation:
            fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
            needed = fixed + dataBytes;
            break;
        case KeyValueBasicInformation:
            fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
            needed = fixed + nameBytes;
            break;
        case KeyValueFullInformation:
            fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
            // The data starts at the next multiple of 8 after the name. With a 20-byte header and
            // a 3-character name, 26 rounds up to 32, so 4 data bytes make 36 in total.
            needed = ULONG(ALIGN_UP_BY(fixed + nameBytes, 8)) + dataBytes;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    *resultLength = needed;
    // The needed size is already reported here, so a caller can probe with a null buffer and
    // allocate from the result.
    if (length < fixed || info == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* bytes = static_cast<UCHAR*>(info);
    if (cls == KeyValuePartialInformation) {
        auto* p = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(info);
        p->TitleIndex = 0;
        p->Type = value.type;
        p->DataLength = dataBytes;
        // Here the header fits but the data does not. The header stays filled in, no data is
        // copied, and the status differs from the one for a buffer too small for the header.
        if (length < needed) {
            return STATUS_BUFFER_OVERFLOW;
        }
        if (dataBytes != 0) {  // an empty value has no data buffer to copy from
            memcpy(bytes + fixed, value.data.data(), dataBytes);
        }
    } else if (cls == KeyValueBasicInformation) {
        auto* p = static_cast<KEY_VALUE_BASIC_INFORMATION*>(info);
        p->TitleIndex = 0;
        p->Type = value.type;
        p->NameLength = nameBytes;
        if (length < needed) {
            return STATUS_BUFFER_OVERFLOW;
        }
        memcpy(bytes + fixed, name.data(), nameBytes);
    } else {
        auto* p = static_cast<KEY_VALUE_FULL_INFORMATION*>(info);
        p->TitleIndex = 0;
        p->Type = value.type;
        p->NameLength = nameBytes;
        p->DataLength = dataBytes;
        // The offset counts from the start of the structure and must use the same rounding as
        // needed above, or the data copy would run past the size that was checked.
        p->DataOffset = ULONG(ALIGN_UP_BY(fixed + nameBytes, 8));
        if (length < needed) {
            return STATUS_BUFFER_OVERFLOW;
        }
        memcpy(bytes + fixed, name.data(), nameBytes);
        if (dataBytes != 0) {
            memcpy(bytes + p->DataOffset, value.data.data(), dataBytes);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS SetValueOnKey(HANDLE handle, PUNICODE_STRING valueName, ULONG type, PVOID data,
                       ULONG size) {
    PAGED_CODE();
    Node* node = KeyNode(handle);
    if (node == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // A null pointer is accepted with size zero, which stores an empty value.
    if (size != 0 && data == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string name = FromUnicode(valueName);
    std::lock_guard<std::mutex> lock(R().mutex);
    std::u16string key = Upper(name);
    if (node->values.count(key) == 0) {
        node->valueOrder.push_back(key);
    }
    auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied into the tree, so the caller's buffer is not needed after the call.
    node->values[key] = {name, Value{type, std::vector<uint8_t>(bytes, bytes + size)}};
    return STATUS_SUCCESS;
}

NTSTATUS DeleteValue(HANDLE handle, PUNICODE_STRING valueName) {
    Node* node = KeyNode(handle);
    if (node == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(R().mutex);
    std::u16string key = Upper(FromUnicode(valueName));
    if (node->values.erase(key) == 0) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The name must leave the order list as well, or ValueNames would recreate the value as a
    // blank entry. A value set again later goes to the end.
    std::erase(node->valueOrder, key);
    return STATUS_SUCCESS;
}

}  // namespace sim::wdk::registry

namespace sim::wdk::internal {
void ResetRegistry() {
    // The qualifier is needed: an unqualified call would find this function itself and recurse.
    registry::ResetRegistry();
}
}  // namespace sim::wdk::internal

using namespace sim::wdk;

extern "C" NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                                POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex,
                                PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
    // A test can make the call fail here, before the tree is touched. The handle is cleared as on
    // the ordinary error paths.
    NTSTATUS injected = internal::InjectedStatus("ZwCreateKey");
    if (!NT_SUCCESS(injected)) {
        *KeyHandle = nullptr;
        return injected;
    }
    return registry::CreateKey(KeyHandle, ObjectAttributes, Disposition);
}

extern "C" NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes) {
    NTSTATUS injected = internal::InjectedStatus("ZwOpenKey");
    if (!NT_SUCCESS(injected)) {
        *KeyHandle = nullptr;
        return injected;
    }
    return registry::OpenKey(KeyHandle, ObjectAttributes);
}

extern "C" NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                               PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    PAGED_CODE();
    NTSTATUS injected = internal::InjectedStatus("ZwQueryKey");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    if (KeyInformationClass != KeyBasicInformation || ResultLength == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* node = registry::KeyNode(KeyHandle);
    if (node == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    std::u16string name;
    {
        // The name is copied under the lock so that the caller's buffer can be filled after it is
        // released.
        std::lock_guard<std::mutex> lock(registry::R().mutex);
        name = node->name;
    }
    ULONG fixed = ULONG(offsetof(KEY_BASIC_INFORMATION, Name));
    ULONG nameBytes = ULONG(name.size() * sizeof(WCHAR));
    *ResultLength = fixed + nameBytes;
    if (Length < fixed || KeyInformation == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* info = static_cast<PKEY_BASIC_INFORMATION>(KeyInformation);
    info->LastWriteTime.QuadPart = 0;
    info->TitleIndex = 0;
    info->NameLength = nameBytes;
    // Unlike the value query, a short buffer receives as much of the name as fits. With a 16-byte
    // header, a 5-character name needs 26 bytes; a Length of 22 leaves room for 6, so three
    // characters are copied and STATUS_BUFFER_OVERFLOW is returned. NameLength still gives the
    // full 10.
    ULONG room = Length - fixed;
    memcpy(info->Name, name.data(), std::min(room, nameBytes));
    return room < nameBytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                    KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                    PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    NTSTATUS injected = internal::InjectedStatus("ZwQueryValueKey");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    return registry::QueryValue(KeyHandle, ValueName, KeyValueInformationClass, KeyValueInformation,
                                Length, ResultLength);
}

extern "C" NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex,
                                  ULONG Type, PVOID Data, ULONG DataSize) {
    // An injected failure returns before the value is stored, so the key keeps its previous
    // contents.
    NTSTATUS injected = internal::InjectedStatus("ZwSetValueKey");
    if (!NT_SUCCESS(injected)) {
        return injected;
    }
    return registry::SetValueOnKey(KeyHandle, ValueName, Type, Data, DataSize);
}

extern "C" NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
    return registry::DeleteValue(KeyHandle, ValueName);
}

// The tree lives in memory and there is nothing to write out, so only the handle is checked.
extern "C" NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
    return registry::KeyNode(KeyHandle) != nullptr ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}
