// file.cpp - files under "\SystemRoot\", read from a folder of this machine. A file's content is
// read when it is opened; reads are served from that copy.
#include "internal.h"

#include <ntddk.h>

#include <sim/wdk/files.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// Serves read-only file access from a configured host folder. ZwCreateFile checks the request,
// maps the path onto that folder, loads the whole file into a FileObject and returns a handle to
// it; ZwReadFile then copies from that memory and moves the object's position. The folder must be
// set before a file can be opened, and changing it later does not affect files already open.
struct FileObject {
    std::vector<char> content;
    uint64_t position = 0;
};

std::mutex g_mutex;
std::string g_systemRoot;  // guarded by g_mutex
// Counts live file objects, not handles: raised on open and lowered by the delete callback, so an
// extra reference keeps a closed file counted.
std::atomic<size_t> g_openFiles{0};

// Folds ASCII letters only, independent of locale. Bytes of other UTF-8 characters pass through
// unchanged, so those must match exactly.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return out;
}

// Finds each component of a relative path in the folder without regard to case.
bool Resolve(const std::string& folder, const std::string& relative, std::string* out) {
    std::string current = folder;
    size_t start = 0;
    // The end is marked by size + 1, so a trailing backslash gives one last empty part. For "a\b"
    // (size 3), start goes 0, 2, 4.
    while (start <= relative.size()) {
        size_t end = relative.find('\\', start);
        std::string part = relative.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? relative.size() + 1 : end + 1;
        // Doubled or trailing backslashes add no component.
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == "..") {
            return false;  // no way out of the folder
        }
        // Also fails when current is a regular file, so a path that goes on below a file is not
        // found.
        DIR* dir = opendir(current.c_str());
        if (dir == nullptr) {
            return false;
        }
        std::string found;
        while (dirent* entry = readdir(dir)) {
            if (Lower(entry->d_name) == Lower(part)) {
                // Keeps the spelling on disk, which a case-sensitive host needs. If several names
                // differ only in case, the first one readdir returns wins.
                found = entry->d_name;
                break;
            }
        }
        closedir(dir);
        if (found.empty()) {
            return false;
        }
        current += "/" + found;
    }
    *out = current;
    return true;
}

}  // namespace

namespace sim::wdk {

void SetSystemRootFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_systemRoot = folder;
}

size_t OpenFileCount() {
    return g_openFiles.load();
}

namespace internal {
// Clears only the folder. The open count is left to fall as the file objects are deleted.
void ResetFiles() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_systemRoot.clear();
}
}  // namespace internal
}  // namespace sim::wdk

using namespace sim::wdk;

extern "C" NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                 POBJECT_ATTRIBUTES ObjectAttributes,
                                 PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize,
                                 ULONG FileAttributes, ULONG ShareAccess, ULONG CreateDisposition,
                                 ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
    PAGED_CODE();
    *FileHandle = nullptr;
    // Comes before the argument checks, so calls with bad arguments are counted and can be made to
    // fail as well.
    NTSTATUS injected = internal::InjectedStatus("ZwCreateFile");
    if (!NT_SUCCESS(injected)) {
        IoStatusBlock->Status = injected;
        return injected;
    }
    if (ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr ||
        ObjectAttributes->ObjectName->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (CreateDisposition != FILE_OPEN || (DesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0) {
        return STATUS_ACCESS_DENIED;  // the layer's file system is read-only
    }
    const UNICODE_STRING* name = ObjectAttributes->ObjectName;
    // Length is in bytes and the buffer need not be null-terminated, so the character count is
    // passed explicitly.
    std::string path = internal::ToUtf8(reinterpret_cast<const char16_t*>(name->Buffer),
                                        name->Length / sizeof(WCHAR));
    static const std::string kPrefix = "\\systemroot\\";
    // substr clamps to the path's length, so a path shorter than the prefix simply compares
    // unequal.
    if (Lower(path.substr(0, kPrefix.size())) != kPrefix) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    // Copied under the lock so that the directory walk and the file read run without holding it.
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_systemRoot;
    }
    std::string resolved;
    if (root.empty() || !Resolve(root, path.substr(kPrefix.size()), &resolved)) {
        IoStatusBlock->Status = STATUS_OBJECT_NAME_NOT_FOUND;
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::ifstream in(resolved, std::ios::binary);
    if (!in) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto* file = new FileObject;
    file->content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Registered with one reference for this function. It is dropped once the handle exists, which
    // leaves the handle to keep the object alive.
    internal::RegisterObject(
        file,
        [](void* p) {
            delete static_cast<FileObject*>(p);
            g_openFiles -= 1;
        },
        1);
    g_openFiles += 1;
    *FileHandle = internal::CreateHandle(file, internal::HandleKind::File);
    ObfDereferenceObject(file);
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = FILE_OPENED;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                               PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                               ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
    PAGED_CODE();
    NTSTATUS injected = internal::InjectedStatus("ZwReadFile");
    if (!NT_SUCCESS(injected)) {
        IoStatusBlock->Status = injected;
        IoStatusBlock->Information = 0;
        return injected;
    }
    auto* file =
        static_cast<FileObject*>(internal::HandleObject(FileHandle, internal::HandleKind::File));
    if (file == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // A null or negative ByteOffset means "continue from the current position".
    uint64_t offset = file->position;
    if (ByteOffset != nullptr && ByteOffset->QuadPart >= 0) {
        offset = uint64_t(ByteOffset->QuadPart);
    }
    // Reached for an empty file and for zero-length reads at the end too. The position stays as it
    // was.
    if (offset >= file->content.size()) {
        IoStatusBlock->Status = STATUS_END_OF_FILE;
        IoStatusBlock->Information = 0;
        return STATUS_END_OF_FILE;
    }
    // The check above keeps the subtraction from wrapping. With 10 bytes of content, offset 8 and
    // Length 5, n is 2.
    uint64_t n = std::min<uint64_t>(Length, file->content.size() - offset);
    memcpy(Buffer, file->content.data() + offset, size_t(n));
    // Reads at an explicit offset move the position as well, so a following sequential read
    // continues after them.
    file->position = offset + n;
    IoStatusBlock->Status = STATUS_SUCCESS;
    IoStatusBlock->Information = ULONG_PTR(n);
    return STATUS_SUCCESS;
}
