// inifile.h - CIniFile, the reader of the INI file that presets a device's settings, and the INI
// routine that applies it once per file version.
//
// File format (single-byte text, lines end with CR LF):
//   [VERSION]            the first value line's first number is the file's version
//   [QVARDA]             HARDWAREID = SECTION, one line per device (ID compared without case)
//   [SECTION]            value lines written to "Settings"
//   [SECTION:SUBKEY]     value lines written to Settings\SUBKEY
//   NAME = TOKEN, TOKEN  0xHH: one byte; other numbers: 4 bytes little-endian (REG_BINARY);
//                        text tokens joined as UTF-16 without NUL (REG_SZ); the last token decides
// A block ends at a blank line, a comment (";") or a header. Every length is bounded: a line
// that breaks a limit does not parse. Paged code, PASSIVE_LEVEL.
#pragma once

#include "common.h"

constexpr ULONG INI_LINE_CHARS = 4096;         // longer lines arrive in pieces of 4097
constexpr ULONG INI_LINE_BUFFER_BYTES = 4098;  // a piece and CR LF
constexpr ULONG INI_MAX_DATA_BYTES = 1024;
constexpr ULONG INI_MAX_NAME_CHARS = 127;
constexpr ULONG INI_MAX_TOKEN_CHARS = 79;
constexpr ULONG INI_MAX_VERSION_CHARS = 19;  // tokens and key names in [VERSION]
constexpr ULONG INI_MAX_SECTION_CHARS = 49;
constexpr ULONG INI_MAX_SUBKEY_CHARS = 79;
constexpr ULONG INI_MAX_HARDWARE_ID_CHARS = 99;
constexpr ULONG INI_PATH_CHARS = 50;
constexpr LONG INI_READ_LIMIT = 0x7FFFFFFF;

class CIniFile {
  public:
    explicit CIniFile(_In_ PDEVICE_OBJECT DeviceObject);
    ~CIniFile();

    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}
    static void operator delete(void*) {}

    // Reads the hardware ID and the file name, allocates the line buffer; the file stays closed.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Open();
    // The file's version, or 0 when the file, the section or a value line is missing.
    _IRQL_requires_(PASSIVE_LEVEL) ULONG GetVersion();
    // Finds the device's line in [QVARDA]; the file stays open after that line.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SelectDeviceSection();
    // Applies every block of the selected section from the current position on.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ApplyToRegistry();

    // Exposed for the parser tests and the fuzz target: they work on a line placed in the buffer.
    BOOLEAN ParseValueLine(_In_ LONG LineLength, _Out_writes_(INI_MAX_NAME_CHARS + 1) PWSTR Name,
                           _Out_writes_bytes_(INI_MAX_DATA_BYTES) PUCHAR Data,
                           _Out_ PULONG ByteCount, _Out_ PULONG Type);
    BOOLEAN ParseVersionLine(_In_ LONG LineLength, _Out_ PULONG Version);
    PUCHAR LineBuffer() { return m_pLine; }
    NTSTATUS AllocateLineBuffer();

  private:
    NTSTATUS OpenFile();
    VOID Close();
    LONG ReadLine();
    NTSTATUS FindSection(_In_z_ PCSTR Name);
    NTSTATUS FindDeviceLine();
    NTSTATUS FindSectionHeader(_In_z_ PCSTR Name,
                               _Out_writes_(INI_MAX_SUBKEY_CHARS + 1) PSTR SubKey,
                               _Inout_ LONG* Pending);
    NTSTATUS ApplyBlock(_Inout_ LONG* Pending);
    BOOLEAN MatchDeviceLine(_In_ LONG LineLength);
    // Skips to the first token of a value line: leading spaces, the name (copied when Name is
    // given, at most MaxNameChars), the equals sign and the blanks after it.
    BOOLEAN ParseKey(_In_ LONG LineLength, _In_ ULONG MaxNameChars, _Out_opt_ PWSTR Name,
                     _Out_ LONG* Position);
    static ULONG ParseNumber(_In_reads_(Length) const UCHAR* Token, _In_ ULONG Length);

    HANDLE m_hFile;
    IO_STATUS_BLOCK m_IoStatus;
    PUCHAR m_pLine;  // INI_LINE_BUFFER_BYTES, PagedPool " INI"
    CHAR m_szSection[INI_MAX_SECTION_CHARS + 1];
    CHAR m_szHardwareId[INI_MAX_HARDWARE_ID_CHARS + 1];
    LONG m_lReadOffset;
    LONG m_lReadLimit;
    PDEVICE_OBJECT m_pDeviceObject;
    WCHAR m_wszPath[INI_PATH_CHARS];
    // Work buffers of ApplyBlock.
    UCHAR m_Data[INI_MAX_DATA_BYTES];
    WCHAR m_wszName[INI_MAX_NAME_CHARS + 1];
    CHAR m_szSubKey[INI_MAX_SUBKEY_CHARS + 1];
    WCHAR m_wszSubKey[INI_MAX_SUBKEY_CHARS + 1];
};

// Presets the device's settings from the INI file when its version is newer than the applied one
// ("IniVersion"). Fails only with STATUS_INSUFFICIENT_RESOURCES when the reader cannot be
// allocated; every other problem only means fewer values are applied.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ApplyIniFile(_In_ PDEVICE_OBJECT DeviceObject);
