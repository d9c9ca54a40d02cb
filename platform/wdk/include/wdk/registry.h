// wdk/registry.h - the configuration manager's Zw routines over the layer's registry tree.
//
// The tree starts empty at every world reset; tests seed and read it through sim/wdk/registry.h.
// Names compare without regard to case.
#pragma once

#include <ntdef.h>

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_ALL_ACCESS 0x000F003F

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength;
    WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

#ifdef __cplusplus
static_assert(sizeof(KEY_VALUE_PARTIAL_INFORMATION) == 16, "KEY_VALUE_PARTIAL_INFORMATION");
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12, "Data");
#endif

typedef enum _KEY_INFORMATION_CLASS {
    KeyBasicInformation = 0,
    KeyNodeInformation = 1,
    KeyFullInformation = 2,
    KeyNameInformation = 3,
} KEY_INFORMATION_CLASS;

typedef struct _KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;  // bytes, no NUL
    WCHAR Name[1];     // the key's own name (its last path component)
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;
#ifdef __cplusplus
static_assert(offsetof(KEY_BASIC_INFORMATION, Name) == 16, "KEY_BASIC_INFORMATION Name at 16");
#endif

// A row of a registry query table (RtlQueryRegistryValues, IRegistryKey::QueryRegistryValues);
// the table ends with a row whose QueryRoutine and Name are both NULL.
typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(_In_z_ PWSTR ValueName, _In_ ULONG ValueType,
                                                _In_reads_bytes_opt_(ValueLength) PVOID ValueData,
                                                _In_ ULONG ValueLength, _In_opt_ PVOID Context,
                                                _In_opt_ PVOID EntryContext);
typedef struct _RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PCWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;
#ifdef __cplusplus
static_assert(sizeof(RTL_QUERY_REGISTRY_TABLE) == 56, "RTL_QUERY_REGISTRY_TABLE is 56 bytes");
#endif

EXTERN_C_START

NTSTATUS ZwCreateKey(_Out_ PHANDLE KeyHandle, _In_ ACCESS_MASK DesiredAccess,
                     _In_ POBJECT_ATTRIBUTES ObjectAttributes, _Reserved_ ULONG TitleIndex,
                     _In_opt_ PUNICODE_STRING Class, _In_ ULONG CreateOptions,
                     _Out_opt_ PULONG Disposition);
NTSTATUS ZwOpenKey(_Out_ PHANDLE KeyHandle, _In_ ACCESS_MASK DesiredAccess,
                   _In_ POBJECT_ATTRIBUTES ObjectAttributes);
// STATUS_BUFFER_TOO_SMALL when not even the fixed part fits, STATUS_BUFFER_OVERFLOW (fixed part
// filled) when the data does not; ResultLength is always the size needed.
// KeyBasicInformation only (others: STATUS_INVALID_PARAMETER). STATUS_BUFFER_TOO_SMALL when not
// even the fixed part fits, STATUS_BUFFER_OVERFLOW (fixed part filled) when the name does not.
NTSTATUS ZwQueryKey(_In_ HANDLE KeyHandle, _In_ KEY_INFORMATION_CLASS KeyInformationClass,
                    _Out_writes_bytes_opt_(Length) PVOID KeyInformation, _In_ ULONG Length,
                    _Out_ PULONG ResultLength);
NTSTATUS ZwQueryValueKey(_In_ HANDLE KeyHandle, _In_ PUNICODE_STRING ValueName,
                         _In_ KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         _Out_writes_bytes_opt_(Length) PVOID KeyValueInformation,
                         _In_ ULONG Length, _Out_ PULONG ResultLength);
NTSTATUS ZwSetValueKey(_In_ HANDLE KeyHandle, _In_ PUNICODE_STRING ValueName,
                       _In_opt_ ULONG TitleIndex, _In_ ULONG Type,
                       _In_reads_bytes_opt_(DataSize) PVOID Data, _In_ ULONG DataSize);
NTSTATUS ZwDeleteValueKey(_In_ HANDLE KeyHandle, _In_ PUNICODE_STRING ValueName);
NTSTATUS ZwFlushKey(_In_ HANDLE KeyHandle);

EXTERN_C_END
