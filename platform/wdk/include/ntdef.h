// ntdef.h - base types of the kernel layer with their Windows x64 sizes on LP64 Linux.
//
// LONG and ULONG are 32-bit (Windows is LLP64), WCHAR is char16_t (write wide literals u"..."),
// pointers and SIZE_T/ULONG_PTR are 64-bit. Layout-sensitive structures are static-asserted
// against their Windows x64 sizes at the end of this file.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <wdk/sal.h>

#ifdef __cplusplus
#include <type_traits>
#endif

#ifdef __cplusplus
// C linkage keeps the names unmangled, so that C and C++ translation units refer to the same
// symbol.
#define EXTERN_C extern "C"
// Opens a brace that EXTERN_C_END must close in the same header; a missing end pulls the
// includer's declarations into the block.
#define EXTERN_C_START extern "C" {
#define EXTERN_C_END }
#else
// C has no linkage specification, so this becomes a plain extern and the block macros expand to
// nothing.
#define EXTERN_C extern
#define EXTERN_C_START
#define EXTERN_C_END
#endif

// Calling conventions and declaration decorations have no meaning on x64 Linux.
#define NTAPI
#define NTSYSAPI
#define NTKERNELAPI
#define NTHALAPI
#define FASTCALL
#define __stdcall
#define __cdecl
#define __fastcall
#define STDMETHODCALLTYPE
// The compiler drops the code after a call to such a function, so the function must really never
// return.
#define DECLSPEC_NORETURN __attribute__((noreturn))
#define DECLSPEC_ALIGN(x) __attribute__((aligned(x)))
#define DECLSPEC_NOINLINE __attribute__((noinline))
// The inline keyword lets a function defined in a header appear in several translation units
// without duplicate symbols; the attribute asks for inlining even in unoptimised builds.
#define FORCEINLINE inline __attribute__((always_inline))
#define NTAPI_INLINE
#define CONST const
#define IN
#define OUT
#define OPTIONAL

typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
typedef PVOID* PPVOID;

typedef char CHAR;
typedef unsigned char UCHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
// An unsigned int on this platform, so the host printf takes %u for it and not %lu, which would
// expect 64 bits.
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef uint64_t DWORD64;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int32_t LONG32;
typedef uint32_t ULONG32;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef char16_t WCHAR;
typedef float FLOAT;
typedef double DOUBLE;

// One byte wide, so storing a masked flag can lose it: (0x100 & 0x100) becomes 0. Compare with !=
// 0 before the assignment.
typedef UCHAR BOOLEAN;
typedef BOOLEAN* PBOOLEAN;

typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR KAFFINITY;

typedef CHAR* PCHAR;
typedef UCHAR* PUCHAR;
typedef SHORT* PSHORT;
typedef USHORT* PUSHORT;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef LONG64* PLONG64;
typedef ULONG64* PULONG64;
typedef DWORD* PDWORD;
typedef WORD* PWORD;
typedef BYTE* PBYTE;
typedef WCHAR* PWCHAR;
typedef SIZE_T* PSIZE_T;
typedef ULONG_PTR* PULONG_PTR;
typedef LONG_PTR* PLONG_PTR;

typedef CHAR* PSTR;
typedef CHAR* LPSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCSTR;
typedef CHAR* PSZ;
typedef const CHAR* PCSZ;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* NWPSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWCH;
typedef const WCHAR* PCWCH;
typedef CHAR* PCH;
typedef const CHAR* PCCH;

// A HANDLE is a bare void*, so object pointers convert to it without a diagnostic and the compiler
// can't catch a pointer passed as a handle.
typedef PVOID HANDLE;
typedef HANDLE* PHANDLE;

// The sign matters: severities 10 and 11 set the top bit, which makes the value negative, and
// NT_SUCCESS tests just that.
typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
// A four-byte truth value, not interchangeable with the one-byte BOOLEAN through pointers: a write
// through PLOGICAL to a BOOLEAN overruns it by three bytes.
typedef ULONG LOGICAL;
typedef ULONG* PLOGICAL;
typedef LONG HRESULT;

typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CHAR KPROCESSOR_MODE;
typedef CHAR CCHAR;
typedef LONG KPRIORITY;
typedef ULONG ACCESS_MASK;
typedef ACCESS_MASK* PACCESS_MASK;
typedef ULONG DEVICE_TYPE;
typedef ULONG CLONG;
typedef LONGLONG USN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL nullptr
#endif

#define MAXUCHAR 0xff
#define MAXUSHORT 0xffff
#define MAXULONG 0xffffffff
#define MAXLONG 0x7fffffff
// The literal is unsigned, so a comparison with a LONG is done unsigned. Cast it to LONG to get
// -2147483648.
#define MINLONG 0x80000000
#define MAXLONGLONG (0x7fffffffffffffffLL)
#define MAXULONG_PTR UINTPTR_MAX
#define MAXSIZE_T SIZE_MAX

// NTSTATUS severities: 00 success, 01 informational, 10 warning, 11 error.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
// The cast to ULONG makes the shift bring in zeros, leaving just the two severity bits: 0x80000005
// >> 30 is 2. A warning fails NT_SUCCESS although NT_ERROR is false for it too, so the two aren't
// opposites.
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

#define UNREFERENCED_PARAMETER(P) ((void)(P))
#define UNREFERENCED_LOCAL_VARIABLE(V) ((void)(V))
#define ARGUMENT_PRESENT(ArgumentPointer) ((CHAR*)((ULONG_PTR)(ArgumentPointer)) != (CHAR*)NULL)
#define C_ASSERT(e) static_assert(e, #e)
#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// The null pointer is never dereferenced, because sizeof doesn't evaluate its operand.
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))
// Needs a true array. On a WCHAR pointer, such as an array parameter, it yields 8 / 2 = 4 whatever
// the buffer holds.
#define RTL_NUMBER_OF(A) (sizeof(A) / sizeof((A)[0]))
#define ARRAYSIZE(A) RTL_NUMBER_OF(A)
// Steps back from a member to its enclosing structure: a field at offset 8 found at 0x1008 gives
// 0x1000. Nothing is checked, so in a list walk compare the entry with the list head first, as the
// head may not lie inside a record.
#define CONTAINING_RECORD(address, type, field) \
    ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))
// The alignment must be a power of two, or the mask is wrong. With 8, 13 becomes (13 + 7) & ~7 =
// 16, and 16 stays 16. A length within alignment - 1 of the 64-bit maximum wraps to 0.
#define ALIGN_UP_BY(length, alignment) \
    (((ULONG_PTR)(length) + (alignment)-1) & ~((ULONG_PTR)(alignment)-1))
#define ALIGN_DOWN_BY(length, alignment) ((ULONG_PTR)(length) & ~((ULONG_PTR)(alignment)-1))
#define LOBYTE(w) ((UCHAR)(((ULONG_PTR)(w)) & 0xff))
#define HIBYTE(w) ((UCHAR)((((ULONG_PTR)(w)) >> 8) & 0xff))
#define LOWORD(l) ((USHORT)(((ULONG_PTR)(l)) & 0xffff))
#define HIWORD(l) ((USHORT)((((ULONG_PTR)(l)) >> 16) & 0xffff))

#ifdef __cplusplus
// min and max as the kernel headers give them, but as functions, so that they do not clash with
// std::min and std::max in code that includes both. Mixed operand types convert as in the macros.
template <class A, class B>
constexpr typename std::decay<decltype(true ? A() : B())>::type min(A a, B b) {
    // The operands convert to their common type, so a LONG of -1 against a ULONG of 1 compares as
    // 0xFFFFFFFF and the result is 1. Arguments are evaluated once, unlike in a macro.
    return a < b ? a : b;
}
template <class A, class B>
constexpr typename std::decay<decltype(true ? A() : B())>::type max(A a, B b) {
    return a > b ? a : b;
}
#endif

// All members overlay the same 8 bytes, low half first as on little-endian x64. HighPart is signed
// and carries the sign of QuadPart: -1 has LowPart 0xFFFFFFFF and HighPart -1. Set both halves or
// QuadPart, since writing one half leaves the other as it was.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

// Counted strings: Length and MaximumLength are byte counts; Buffer need not be terminated.
typedef struct _UNICODE_STRING {
    // Bytes in use, without a terminator. RTL_CONSTANT_STRING over u"ab" gives Length 4 and
    // MaximumLength 6; divide by sizeof(WCHAR) for a character count.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, *PSTRING, ANSI_STRING, *PANSI_STRING, OEM_STRING, *POEM_STRING;
typedef const STRING* PCANSI_STRING;

#define UNICODE_NULL ((WCHAR)0)
#define ANSI_NULL ((CHAR)0)
// The largest even number that a USHORT holds, since a length of 2-byte characters can't be odd:
// 32767 * 2 = 65534.
#define UNICODE_STRING_MAX_BYTES ((USHORT)65534)
#define UNICODE_STRING_MAX_CHARS (32767)

// A UNICODE_STRING over a u"..." literal.
#define RTL_CONSTANT_STRING(s) \
    { (USHORT)(sizeof(s) - sizeof((s)[0])), (USHORT)sizeof(s), (PWSTR)(s) }
// Declares two objects, the character array and the string over it, so it can't stand as the
// single statement of an if. The cast drops const to fit Buffer, and the characters must not be
// written through it.
#define DECLARE_CONST_UNICODE_STRING(_var, _string)                                \
    const WCHAR _var##_buffer[] = _string;                                         \
    const UNICODE_STRING _var = {sizeof(_string) - sizeof(WCHAR), sizeof(_string), \
                                 (PWCH)_var##_buffer}

// Links are embedded in the records they chain, and CONTAINING_RECORD leads back to the record.
// The list is circular, so an empty head points to itself in both directions and not to null.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY, *PRLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *LPGUID;
#endif
typedef GUID* PGUID;
typedef const GUID* LPCGUID;
typedef const GUID* PCGUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

#ifdef __cplusplus
// Non-zero when the GUIDs are equal (an int, as on Windows).
inline int IsEqualGUID(REFGUID a, REFGUID b) {
    // A byte comparison is valid because GUID has no padding: 4 + 2 + 2 + 8 = 16.
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b) != 0;
}
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#endif

// DEFINE_GUID defines the GUID in every translation unit that sees it, as a weak symbol, so the
// linker keeps one; <initguid.h> is accepted for the Windows habit but changes nothing.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C const GUID __attribute__((weak)) name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// A notification event stays signalled until it is reset, while a synchronization event releases
// one waiter and resets itself. The timer types below differ in the same way.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny, WaitNotification, WaitDequeue } WAIT_TYPE;

typedef enum _MODE { KernelMode, UserMode, MaximumMode } MODE;

// Object attributes, as InitializeObjectAttributes fills them.
#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
// Puts the handle in the kernel's handle table, so it works in whatever process context the driver
// runs and user code can't close it.
#define OBJ_KERNEL_HANDLE 0x00000200L
#define OBJ_FORCE_ACCESS_CHECK 0x00000400L
#define OBJ_IGNORE_IMPERSONATED_DEVICEMAP 0x00000800L
#define OBJ_DONT_REPARSE 0x00001000L
// The union of the flags above: 0x10 through 0x1000 add up to 0x1FF0, and OBJ_INHERIT adds 0x2. A
// new flag has to be added here as well.
#define OBJ_VALID_ATTRIBUTES 0x00001FF2L

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef const OBJECT_ATTRIBUTES* PCOBJECT_ATTRIBUTES;

// Stores the pointers without copying what they refer to, so the name and the security descriptor
// must stay valid while the attributes are in use. The quality of service is cleared, so set it
// afterwards if needed. The first argument is expanded six times and must have no side effects.
#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = NULL;     \
    } while (0)

#ifdef __cplusplus
// Windows x64 sizes of the layout-sensitive base types.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4, "LONG is 32-bit on Windows");
static_assert(sizeof(WCHAR) == 2, "WCHAR is 16-bit");
static_assert(sizeof(BOOLEAN) == 1, "BOOLEAN is one byte");
static_assert(sizeof(PVOID) == 8 && sizeof(ULONG_PTR) == 8 && sizeof(SIZE_T) == 8, "x64 pointers");
static_assert(sizeof(LARGE_INTEGER) == 8, "LARGE_INTEGER");
static_assert(sizeof(UNICODE_STRING) == 16, "UNICODE_STRING");
// The two USHORTs fill 4 bytes and 4 bytes of padding align the pointer, which puts Buffer at 8
// and the size at 16.
static_assert(offsetof(UNICODE_STRING, Buffer) == 8, "UNICODE_STRING.Buffer");
static_assert(sizeof(ANSI_STRING) == 16, "ANSI_STRING");
static_assert(sizeof(LIST_ENTRY) == 16, "LIST_ENTRY");
static_assert(sizeof(GUID) == 16, "GUID");
// Both ULONGs are followed by 4 bytes of padding because a pointer comes next: 4 + 4 + 8 + 8 + 4 +
// 4 + 8 + 8 = 48.
static_assert(sizeof(OBJECT_ATTRIBUTES) == 48, "OBJECT_ATTRIBUTES");
#endif
