// winnt.h: the base types of the Windows API as this layer declares them on LP64 Linux.
// LONG, ULONG and DWORD are 32-bit as on Windows; WCHAR is char16_t, so wide literals are u"...".
#ifndef PLATFORM_WIN32_INCLUDE_WINNT_H_
#define PLATFORM_WIN32_INCLUDE_WINNT_H_

#include <cstddef>
#include <cstdint>

#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define STDAPI HRESULT STDAPICALLTYPE
#define STDAPI_(type) type STDAPICALLTYPE
// With PURE, `STDMETHOD(Foo)(int) PURE;` expands to `virtual HRESULT Foo(int) = 0;`.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

#ifndef NULL
#define NULL nullptr
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef std::uint8_t BYTE;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
// One byte, while BOOL is a four-byte int, so the two cannot be swapped in structs or behind
// pointers.
typedef BYTE BOOLEAN;
typedef char CHAR;
typedef std::uint8_t UCHAR;
typedef std::int16_t SHORT;
typedef std::uint16_t USHORT;
typedef std::uint16_t WORD;
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef BOOL* LPBOOL;
// Built on int32_t because `long` is 64 bits wide on LP64 and would change struct layouts.
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::uint64_t DWORDLONG;
typedef std::uint64_t DWORD64;
typedef std::int64_t INT_PTR;
typedef std::uint64_t UINT_PTR;
typedef std::int64_t LONG_PTR;
typedef std::uint64_t ULONG_PTR;
typedef std::uint64_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef float FLOAT;
typedef double DOUBLE;

typedef char16_t WCHAR;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;

// Signed, so a code with the top bit set is negative: 0x80004005 reads as -2147467259, and a test
// for `< 0` finds failures.
typedef LONG HRESULT;
typedef LONG NTSTATUS;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;
// A pointer to its own struct type, so the compiler rejects a plain HANDLE here, unlike for HLOCAL
// and HGLOBAL.
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

// The halves overlay QuadPart in little-endian order: QuadPart 0x100000002 gives LowPart 2 and
// HighPart 1. HighPart is signed because it carries the sign.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;
static_assert(sizeof(LARGE_INTEGER) == 8);

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Aligned to 4 bytes only, so join the halves through ULARGE_INTEGER instead of casting the
// pointer to a 64-bit type.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The sublanguage sits above the low 10 bits: MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) is 1 <<
// 10, or 0x400.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01

#endif  // PLATFORM_WIN32_INCLUDE_WINNT_H_
