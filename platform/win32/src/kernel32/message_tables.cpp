// The system's and ntdll.dll's message tables, FormatMessageW over them, and the modules of the
// layer.
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <sim/error_info.h>
#include <sim/faults.h>
#include <sim/win32.h>

namespace sim::win32 {
namespace {

using Table = std::map<DWORD, std::u16string>;

// The English texts of Windows for the codes this program meets, with the trailing line break.
Table built_in_system_table() {
    // Keys are either plain Win32 codes or full HRESULT values. Building the map from a list keeps
    // the first entry for a repeated key and drops later ones without an error.
    return {
        {0, u"The operation completed successfully.\r\n"},
        {ERROR_INVALID_FUNCTION, u"Incorrect function.\r\n"},
        {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
        {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified.\r\n"},
        {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
        {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n"},
        {ERROR_NOT_ENOUGH_MEMORY,
         u"Not enough memory resources are available to process this command.\r\n"},
        {ERROR_BAD_FORMAT, u"An attempt was made to load a program with an incorrect format.\r\n"},
        {ERROR_OUTOFMEMORY,
         u"Not enough memory resources are available to complete this operation.\r\n"},
        {ERROR_NOT_SUPPORTED, u"The request is not supported.\r\n"},
        {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n"},
        {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small.\r\n"},
        {ERROR_MOD_NOT_FOUND, u"The specified module could not be found.\r\n"},
        {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists.\r\n"},
        {ERROR_MORE_DATA, u"More data is available.\r\n"},
        {ERROR_NO_MORE_ITEMS, u"No more data is available.\r\n"},
        {ERROR_NOT_FOUND, u"Element not found.\r\n"},
        {ERROR_TIMEOUT, u"This operation returned because the timeout period expired.\r\n"},
        {0x80004001, u"Not implemented\r\n"},
        {0x80004002, u"No such interface supported\r\n"},
        {0x80004003, u"Invalid pointer\r\n"},
        {0x80004004, u"Operation aborted\r\n"},
        {0x80004005, u"Unspecified error\r\n"},
        {0x8000FFFF, u"Catastrophic failure\r\n"},
        {0x8000000B, u"The operation attempted to access data outside the valid range\r\n"},
        {0x80010106, u"Cannot change thread mode after it is set.\r\n"},
        {0x800401F0, u"CoInitialize has not been called.\r\n"},
        {0x80040154, u"Class not registered\r\n"},
        {0x80040110, u"Class does not support aggregation (or class object is remote)\r\n"},
        {0x80030005, u"Access Denied.\r\n"},
        {0x80020005, u"Type mismatch.\r\n"},
        {0x80020008, u"Bad variable type.\r\n"},
        {0x80028CA0, u"Type mismatch.\r\n"},
    };
}

// NTSTATUS texts have their own table because they are found only when the caller names ntdll as
// the message source. A leading title in braces is part of the text and is returned with it.
Table built_in_ntdll_table() {
    return {
        {0xC0000001, u"{Operation Failed}\r\nThe requested operation was unsuccessful.\r\n"},
        {0xC000000D, u"An invalid parameter was passed to a service or function.\r\n"},
        {0xC0000010, u"The specified request is not a valid operation for the target device.\r\n"},
        {0xC0000022,
         u"{Access Denied}\r\nA process has requested access to an object, but has not been "
         u"granted those "
         u"access rights.\r\n"},
        {0xC0000034, u"Object Name not found.\r\n"},
        {0xC00000BB, u"The request is not supported.\r\n"},
        {0xC000009A, u"Insufficient system resources exist to complete the API.\r\n"},
    };
}

// One mutex covers both tables, so a lookup that falls back from ntdll to system sees them in one
// consistent state.
struct Tables {
    std::mutex mutex;
    Table system = built_in_system_table();  // guarded by mutex
    Table ntdll = built_in_ntdll_table();    // guarded by mutex
};

// Built on first use, so it can be called during static initialization in whatever order that
// runs, and never destroyed, so late callers still find it.
Tables& tables() {
    static Tables* instance = new Tables;
    return *instance;
}

// When the hook runs it rebuilds both tables from the built-in texts, undoing added, replaced and
// removed messages alike.
const ResetHook restore_tables{[] {
    std::lock_guard lock(tables().mutex);
    tables().system = built_in_system_table();
    tables().ntdll = built_in_ntdll_table();
}};

// Module handles of the simulation: fixed values that are never dereferenced.
const HMODULE kNtdll = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7FFB00000000));

// Folds A to Z only and ignores the locale: "NTDLL.DLL" equals "ntdll.dll", while bytes outside
// ASCII must match exactly.
bool equal_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

// Knows one module, with or without its extension. The whole string is compared, so a name with a
// directory in front is not found.
HMODULE find_module(std::string_view name) {
    return equal_ascii_folded(name, "ntdll.dll") || equal_ascii_folded(name, "ntdll") ? kNtdll
                                                                                      : nullptr;
}

// Returns a copy, so the caller can go on using the text after releasing the tables' lock.
std::optional<std::u16string> lookup(const Table& table, DWORD id) {
    auto it = table.find(id);
    if (it == table.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace

// Adds the message or replaces the one under this id. The text is stored as given; no trailing
// line break is added.
void set_system_message(DWORD id, std::u16string text) {
    std::lock_guard lock(tables().mutex);
    tables().system[id] = std::move(text);
}

// Afterwards a lookup of this id fails as for an unknown code. Removing an id that is absent does
// nothing.
void remove_system_message(DWORD id) {
    std::lock_guard lock(tables().mutex);
    tables().system.erase(id);
}

// Affects only lookups that name ntdll as their source; the system table may hold a different text
// under the same number.
void set_ntdll_message(DWORD status, std::u16string text) {
    std::lock_guard lock(tables().mutex);
    tables().ntdll[status] = std::move(text);
}

// A FormatMessageW call that also allows the system table then falls through to it for this
// status.
void remove_ntdll_message(DWORD status) {
    std::lock_guard lock(tables().mutex);
    tables().ntdll.erase(status);
}

}  // namespace sim::win32

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    // Recorded before the arguments are checked, so rejected calls show up too; a null name is
    // recorded as an empty string.
    sim::win32::record_call("LoadLibraryExA", lpLibFileName == nullptr ? "" : lpLibFileName);
    if (lpLibFileName == nullptr || hFile != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE module = sim::win32::find_module(lpLibFileName);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

// Narrows the name and hands over to LoadLibraryExA, so the call is recorded under that name. Null
// is refused here because the loop below reads through the pointer, and such a call is not
// recorded.
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (lpLibFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string narrow;
    for (const WCHAR* p = lpLibFileName; *p != 0; ++p) {
        // A character outside ASCII becomes '?', which matches no known module name, so the load
        // ends in ERROR_MOD_NOT_FOUND.
        narrow += *p < 0x80 ? static_cast<char>(*p) : '?';
    }
    return LoadLibraryExA(narrow.c_str(), hFile, dwFlags);
}

// Keeps no load count: freeing the ntdll handle succeeds however often it is done, and other
// handles are refused.
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (hLibModule != sim::win32::kNtdll) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;  // ntdll.dll stays loaded for the life of the process
}

// Finds the text under the lock, then copies it to a new block or to the caller's buffer. Returns
// the length in UTF-16 units without the NUL, or 0 with the last error set. The language id and
// Arguments are not read.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    sim::win32::record_call("FormatMessageW");
    // Inserts such as %1 are not expanded, so the caller must ask for them to be ignored; message
    // text passed in as a string is refused as well.
    if (lpBuffer == nullptr || (dwFlags & FORMAT_MESSAGE_FROM_STRING) != 0 ||
        (dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::u16string> text;
    {
        // The lock lasts for this block only. The text found is a copy, so allocating and copying
        // happen without holding up other callers.
        auto& t = sim::win32::tables();
        std::lock_guard lock(t.mutex);
        // With both source flags set, ntdll is tried first and the system table serves as
        // fallback. A module other than ntdll is passed over without an error of its own.
        if ((dwFlags & FORMAT_MESSAGE_FROM_HMODULE) != 0 && lpSource == sim::win32::kNtdll) {
            text = sim::win32::lookup(t.ntdll, dwMessageId);
        }
        if (!text && (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) != 0) {
            text = sim::win32::lookup(t.system, dwMessageId);
            // An HRESULT made from a Win32 error reads as that error.
            if (!text && HRESULT_FACILITY(dwMessageId) == FACILITY_WIN32 &&
                (dwMessageId & 0x80000000) != 0) {
                // For 0x80070005 the full value is looked up first; if that misses, the high bit
                // and facility 7 lead to code 5, "Access is denied."
                text = sim::win32::lookup(t.system, HRESULT_CODE(dwMessageId));
            }
        }
    }
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::size_t units = text->size();
    // In this mode lpBuffer is really the address of a pointer that receives the new block, and
    // nSize is not consulted. The caller owns the block and releases it with LocalFree.
    if ((dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (units + 1) * sizeof(WCHAR)));
        // LocalAlloc has already set the last error.
        if (block == nullptr) {
            return 0;
        }
        std::memcpy(block, text->data(), units * sizeof(WCHAR));
        block[units] = 0;
        *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
        return static_cast<DWORD>(units);
    }
    // The NUL needs room too: "Access is denied." with its line break is 19 units and needs nSize
    // of at least 20. A short buffer is left untouched.
    if (units + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text->data(), units * sizeof(WCHAR));
    lpBuffer[units] = 0;
    return static_cast<DWORD>(units);
}
