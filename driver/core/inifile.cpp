// inifile.cpp - CIniFile and the INI routine.
#include "inifile.h"

#include <ntstrsafe.h>
#include <portcls.h>

#include "memory.h"
#include "settings.h"

namespace {

// Turns the text file into registry values in two passes over one object. Open prepares the
// hardware ID, the path and the line buffer; GetVersion then makes a pass of its own to read the
// file's version. If that is newer than the stored one, SelectDeviceSection starts again at the
// top to find the device's section name, and ApplyToRegistry continues forward from there, block
// by block. All steps share one line buffer and one read offset, so each ReadLine replaces the
// line before it and a line needed later must be handed on through Pending.
constexpr ULONG kHardwareIdBufferBytes = 1000;
constexpr ULONG kModuleNameBytes = 100;
constexpr ULONG kFindSectionPatternBytes = 80;
// The longest section name gives "[" + 49 characters + "]" + NUL = 52 bytes, so a header pattern
// built from m_szSection always fits.
constexpr ULONG kHeaderPatternBytes = 128;
constexpr ULONG kHeaderScanChars = 128;

inline bool IsBlank(UCHAR c) {
    return c == ' ' || c == '\t';
}
inline bool IsDigit(UCHAR c) {
    return c >= '0' && c <= '9';
}
inline bool IsHexDigit(UCHAR c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline UCHAR Upper(UCHAR c) {
    return (c >= 'a' && c <= 'z') ? UCHAR(c - 'a' + 'A') : c;
}

// The length test comes first because the line buffer is not cleared between reads: bytes past
// length may belong to an earlier, longer line and must not take part in the match. The comparison
// is case-sensitive, unlike the one for hardware IDs.
bool StartsWith(const UCHAR* line, LONG length, const CHAR* pattern) {
    size_t n = strlen(pattern);
    if (length < 0 || size_t(length) < n) {
        return false;
    }
    return memcmp(line, pattern, n) == 0;
}

}  // namespace

#pragma code_seg("PAGE")

// A NULL handle and a NULL buffer mean there is nothing to release, which lets the destructor run
// after a failure at any step.
CIniFile::CIniFile(PDEVICE_OBJECT DeviceObject)
    : m_hFile(NULL),
      m_IoStatus(),
      m_pLine(NULL),
      m_szSection(),
      m_szHardwareId(),
      m_lReadOffset(0),
      m_lReadLimit(INI_READ_LIMIT),
      m_pDeviceObject(DeviceObject),
      m_wszPath(),
      m_Data(),
      m_wszName(),
      m_szSubKey(),
      m_wszSubKey() {
    PAGED_CODE();
}

CIniFile::~CIniFile() {
    PAGED_CODE();
    Close();
    if (m_pLine != NULL) {
        ExFreePoolWithTag(m_pLine, POOL_TAG_INI_BUFFER);
        m_pLine = NULL;
    }
}

// A buffer that already exists is kept, so Open may follow an earlier direct call without leaking
// it.
NTSTATUS CIniFile::AllocateLineBuffer() {
    PAGED_CODE();
    if (m_pLine == NULL) {
        m_pLine = static_cast<PUCHAR>(
            AllocateZeroedPool(INI_LINE_BUFFER_BYTES, PagedPool, POOL_TAG_INI_BUFFER));
    }
    return m_pLine != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CIniFile::Open() {
    PAGED_CODE();
    // The property is a list of NUL-separated strings, and only the first is used. 1000 bytes are
    // 500 characters, so the terminator forced below goes to index 499.
    auto ids = static_cast<PWCHAR>(
        AllocateZeroedPool(kHardwareIdBufferBytes, PagedPool, POOL_TAG_INI_HARDWARE_IDS));
    if (ids == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG length = 0;
    NTSTATUS status = PcGetDeviceProperty(m_pDeviceObject, DevicePropertyHardwareID,
                                          kHardwareIdBufferBytes, ids, &length);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(ids, POOL_TAG_INI_HARDWARE_IDS);
        return status;
    }
    // The first string of the list, terminated inside the buffer whatever the property held.
    ids[kHardwareIdBufferBytes / sizeof(WCHAR) - 1] = 0;
    // MatchDeviceLine raises only the file's side of the comparison to upper case, so the stored
    // ID has to be in upper case already.
    for (ULONG i = 0; ids[i] != 0; ++i) {
        ids[i] = RtlUpcaseUnicodeChar(ids[i]);
    }
    (void)RtlStringCbPrintfA(m_szHardwareId, sizeof(m_szHardwareId), "%S", ids);  // cut at 99
    ExFreePoolWithTag(ids, POOL_TAG_INI_HARDWARE_IDS);

    status = AllocateLineBuffer();
    if (!NT_SUCCESS(status)) {
        return status;
    }

    // One character more than the value may hold, so that a full-length name stays terminated.
    WCHAR moduleName[kModuleNameBytes / sizeof(WCHAR) + 1] = {};
    // The name may fill all 50 characters of the value; the array has 51, and the last stays zero.
    // The path buffer is tighter: of its 50 characters the prefix takes 12 and the NUL one, which
    // leaves 37 for the name.
    if (!NT_SUCCESS(SettingsValue(m_pDeviceObject, SETTINGS_READ, moduleName, kModuleNameBytes,
                                  u"ModuleName"))) {
        RtlStringCchCopyW(moduleName, RTL_NUMBER_OF(moduleName), u"Q4Z7.INI");
    }
    // A longer name is cut, and the file is then not found.
    (void)RtlStringCchPrintfW(m_wszPath, INI_PATH_CHARS, u"%s%s", u"\\SystemRoot\\", moduleName);
    return STATUS_SUCCESS;
}

NTSTATUS CIniFile::OpenFile() {
    PAGED_CODE();
    // Closing first and resetting the offset below makes every open a rewind, so each pass sees
    // the file from its first byte.
    Close();
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, m_wszPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    // FILE_OPEN makes a missing file an error instead of creating it. Synchronous I/O means that a
    // read has finished when ZwReadFile returns, so ReadLine can look at m_IoStatus at once
    // without waiting on an event.
    NTSTATUS status =
        ZwCreateFile(&m_hFile, GENERIC_READ, &attributes, &m_IoStatus, NULL, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    if (!NT_SUCCESS(status)) {
        m_hFile = NULL;
        return status;
    }
    m_lReadOffset = 0;
    m_lReadLimit = INI_READ_LIMIT;
    return STATUS_SUCCESS;
}

VOID CIniFile::Close() {
    PAGED_CODE();
    // The handle is forgotten only once it is really closed; calling this again after that does
    // nothing.
    if (m_hFile != NULL && NT_SUCCESS(ZwClose(m_hFile))) {
        m_hFile = NULL;
    }
}

// Reads byte by byte at an explicit offset until a CR and returns the number of characters before
// it, so 0 is a blank line and -1 is the end of the file or a failed read. For a blank line
// m_pLine[0] holds the CR, which is why callers may test it for '[' even at length 0.
LONG CIniFile::ReadLine() {
    PAGED_CODE();
    if (m_hFile == NULL || m_pLine == NULL) {
        return -1;
    }
    LONG count = 0;
    for (;;) {
        bool end = m_lReadOffset >= m_lReadLimit;
        if (!end) {
            LARGE_INTEGER offset;
            offset.QuadPart = m_lReadOffset;
            NTSTATUS status = ZwReadFile(m_hFile, NULL, NULL, NULL, &m_IoStatus, &m_pLine[count], 1,
                                         &offset, NULL);
            if (status == STATUS_END_OF_FILE ||
                (NT_SUCCESS(status) && m_IoStatus.Information == 0)) {
                end = true;
            } else if (!NT_SUCCESS(status)) {
                return -1;
            }
        }
        // A last line without CR still counts as a line and gets its CR LF here. The next call
        // finds the end with count 0 and returns -1.
        if (end) {
            if (count == 0) {
                return -1;
            }
            m_pLine[count] = '\r';
            m_pLine[count + 1] = '\n';
            return count;
        }
        // Stepping over two bytes could pass the largest LONG near the limit, so the offset is
        // clamped to the limit, which the next call treats as the end.
        if (m_pLine[count] == '\r') {
            // Over CR and the byte after it, which is not looked at.
            m_lReadOffset = m_lReadOffset > m_lReadLimit - 2 ? m_lReadLimit : m_lReadOffset + 2;
            m_pLine[count + 1] = '\n';
            return count;
        }
        ++count;
        ++m_lReadOffset;
        // The largest index read is 4096. A CR there puts the LF at 4097, the last byte of the
        // 4098-byte buffer; any other byte there returns a piece of 4097 characters with no CR LF
        // added, so parsers must rely on the length as well as on the CR.
        if (count > LONG(INI_LINE_CHARS)) {
            return count;  // the rest follows as the next line
        }
    }
}

// Searches forward from the current offset only and leaves the file just behind the header. The
// match is a prefix match, so text after the closing bracket does not matter.
NTSTATUS CIniFile::FindSection(PCSTR Name) {
    PAGED_CODE();
    if (m_hFile == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    CHAR pattern[kFindSectionPatternBytes];
    (void)RtlStringCbPrintfA(pattern, sizeof(pattern), "[%s]", Name);
    for (;;) {
        LONG length = ReadLine();
        if (length < 0) {
            return STATUS_UNSUCCESSFUL;
        }
        if (length > 0 && m_pLine[0] == '[' && StartsWith(m_pLine, length, pattern)) {
            return STATUS_SUCCESS;
        }
    }
}

// On success m_szSection names the section whose headers ApplyBlock looks for. With the ID ABC,
// the line "abc = CARD ;note" gives CARD: the name ends at a blank, a CR or a semicolon.
BOOLEAN CIniFile::MatchDeviceLine(LONG LineLength) {
    PAGED_CODE();
    LONG idLength = LONG(strlen(m_szHardwareId));
    // Without this test an empty ID would match every line, since the loop below would compare
    // nothing.
    if (idLength == 0 || LineLength < idLength) {
        return FALSE;
    }
    for (LONG i = 0; i < idLength; ++i) {
        if (Upper(m_pLine[i]) != UCHAR(m_szHardwareId[i])) {
            return FALSE;
        }
    }
    LONG i = idLength;
    while (i < LineLength && IsBlank(m_pLine[i])) {
        ++i;
    }
    if (i >= LineLength) {
        return FALSE;  // nothing after the ID: no section named
    }
    ++i;  // the equals sign, not examined
    while (i < LineLength && IsBlank(m_pLine[i])) {
        ++i;
    }
    ULONG n = 0;
    while (i < LineLength && !IsBlank(m_pLine[i]) && m_pLine[i] != '\r' && m_pLine[i] != ';') {
        if (n >= INI_MAX_SECTION_CHARS) {
            return FALSE;  // beyond the format's limit: the line is rejected
        }
        m_szSection[n++] = CHAR(m_pLine[i++]);
    }
    m_szSection[n] = 0;
    return TRUE;
}

NTSTATUS CIniFile::FindDeviceLine() {
    PAGED_CODE();
    NTSTATUS status = FindSection("QVARDA");
    if (!NT_SUCCESS(status)) {
        return status;
    }
    for (;;) {
        LONG length = ReadLine();
        // The next header ends the device list, so lines of later sections are never taken for
        // device lines. The first matching line wins.
        if (length < 0 || (length > 0 && m_pLine[0] == '[')) {
            return STATUS_UNSUCCESSFUL;
        }
        if (MatchDeviceLine(length)) {
            return STATUS_SUCCESS;
        }
    }
}

// Finds the next header of the section, with or without a subkey. A positive *Pending means the
// buffer still holds a line that ApplyBlock read but did not use, and that line is examined first;
// with 0 a new one is read. An empty SubKey on return stands for the plain header.
NTSTATUS CIniFile::FindSectionHeader(PCSTR Name, PSTR SubKey, LONG* Pending) {
    PAGED_CODE();
    CHAR pattern[kHeaderPatternBytes];
    if (!NT_SUCCESS(RtlStringCbPrintfA(pattern, sizeof(pattern), "[%s]", Name))) {
        return STATUS_UNSUCCESSFUL;
    }
    LONG patternLength = LONG(strlen(pattern));
    CHAR subPattern[kHeaderPatternBytes];
    RtlCopyMemory(subPattern, pattern, sizeof(pattern));
    // Replacing the closing bracket turns "[CARD]" into "[CARD:", of the same length 6. For
    // "[CARD:Mixer]" the subkey therefore starts at index 6, the bracket is found at 11, and n is
    // 5.
    subPattern[patternLength - 1] = ':';

    LONG length = *Pending > 0 ? *Pending : ReadLine();
    for (;; length = ReadLine()) {
        *Pending = length;
        if (length < 0) {
            return STATUS_UNSUCCESSFUL;
        }
        if (m_pLine[0] != '[' || length < patternLength) {
            continue;
        }
        if (StartsWith(m_pLine, length, pattern)) {
            SubKey[0] = 0;
            return STATUS_SUCCESS;
        }
        if (!StartsWith(m_pLine, length, subPattern)) {
            continue;
        }
        // SUBKEY: between the colon and the first closing bracket of the header's first 128
        // characters. No bracket there, or a longer SUBKEY: not a header of this section.
        LONG scan = min(length, LONG(kHeaderScanChars));
        LONG close = patternLength;
        while (close < scan && m_pLine[close] != ']') {
            ++close;
        }
        LONG n = close - patternLength;
        if (close >= scan || n > LONG(INI_MAX_SUBKEY_CHARS)) {
            continue;
        }
        RtlCopyMemory(SubKey, &m_pLine[patternLength], size_t(n));
        SubKey[n] = 0;
        return STATUS_SUCCESS;
    }
}

// "0x1F" gives 1 * 16 + 15 = 31, and "4294967297" wraps to 1. As no character is refused, "1a"
// gives 1 * 10 + 49 = 59; callers look at the first character to decide whether a token is a
// number.
ULONG CIniFile::ParseNumber(const UCHAR* Token, ULONG Length) {
    PAGED_CODE();
    // 32-bit arithmetic that wraps; characters that are not digits count by their code.
    ULONG value = 0;
    if (Length >= 2 && Token[0] == '0' && (Token[1] == 'x' || Token[1] == 'X')) {
        for (ULONG i = 2; i < Length; ++i) {
            UCHAR c = Token[i];
            ULONG digit = (c >= 'a' && c <= 'f')   ? ULONG(c - 'a' + 10)
                          : (c >= 'A' && c <= 'F') ? ULONG(c - 'A' + 10)
                                                   : ULONG(c) - ULONG('0');
            value = value * 16 + digit;
        }
    } else {
        for (ULONG i = 0; i < Length; ++i) {
            value = value * 10 + (ULONG(Token[i]) - ULONG('0'));
        }
    }
    return value;
}

// The name ends at the first blank or equals sign, and anything between it and the equals sign is
// skipped: "Gain left = 5" has the name Gain. *Position is set only on success and may equal
// LineLength when no value follows.
BOOLEAN CIniFile::ParseKey(LONG LineLength, ULONG MaxNameChars, PWSTR Name, LONG* Position) {
    PAGED_CODE();
    const PUCHAR line = m_pLine;
    LONG i = 0;
    while (i < LineLength && line[i] == ' ') {
        ++i;
    }
    if (i >= LineLength || line[i] == '\r' || line[i] == ';') {
        return FALSE;
    }
    ULONG nameLength = 0;
    while (i < LineLength && line[i] != '\t' && line[i] != ' ' && line[i] != '=' &&
           line[i] != '\r') {
        // Checked before the store, so a name of exactly MaxNameChars still leaves room for the
        // NUL.
        if (nameLength >= MaxNameChars) {
            return FALSE;
        }
        if (Name != NULL) {
            Name[nameLength] = WCHAR(line[i]);
        }
        ++nameLength;
        ++i;
    }
    if (Name != NULL) {
        Name[nameLength] = 0;
    }
    while (i < LineLength && line[i] != '=' && line[i] != '\r') {
        ++i;
    }
    if (i >= LineLength || line[i] != '=') {
        return FALSE;  // no equals sign: not a value line
    }
    ++i;
    while (i < LineLength && IsBlank(line[i])) {
        ++i;
    }
    *Position = i;
    return TRUE;
}

// Appends the tokens to Data in order. "X = 0x10, 2, AB" gives 10, then 02 00 00 00, then 41 00 42
// 00: 9 bytes of type REG_SZ, because the text token came last. "X =" succeeds with 0 bytes. On
// failure Data may be partly filled, but *ByteCount stays 0.
BOOLEAN CIniFile::ParseValueLine(LONG LineLength, PWSTR Name, PUCHAR Data, PULONG ByteCount,
                                 PULONG Type) {
    PAGED_CODE();
    *ByteCount = 0;
    *Type = REG_SZ;
    Name[0] = 0;
    if (LineLength <= 0 || LineLength > LONG(INI_LINE_CHARS + 1)) {
        return FALSE;
    }
    const PUCHAR line = m_pLine;
    LONG i = 0;
    if (!ParseKey(LineLength, INI_MAX_NAME_CHARS, Name, &i)) {
        return FALSE;
    }
    ULONG count = 0;
    for (;;) {
        // Runs of blanks and commas count as one separator, so there are no empty tokens and
        // token[0] below is always a character of the line.
        while (i < LineLength && (IsBlank(line[i]) || line[i] == ',')) {
            ++i;
        }
        if (i >= LineLength || line[i] == '\r' || line[i] == ';') {
            break;
        }
        LONG start = i;
        while (i < LineLength && !IsBlank(line[i]) && line[i] != ',' && line[i] != '\r' &&
               line[i] != ';') {
            ++i;
        }
        ULONG tokenLength = ULONG(i - start);
        if (tokenLength > INI_MAX_TOKEN_CHARS) {
            return FALSE;
        }
        const UCHAR* token = &line[start];
        // Only exactly two hex digits make a single byte. "0x5" and "0x005" fall through to the
        // next case and take four bytes.
        if (tokenLength == 4 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') &&
            IsHexDigit(token[2]) && IsHexDigit(token[3])) {
            if (count + 1 > INI_MAX_DATA_BYTES) {
                return FALSE;
            }
            Data[count++] = UCHAR(ParseNumber(token, tokenLength));
            *Type = REG_BINARY;
        } else if (IsDigit(token[0])) {
            if (count + 4 > INI_MAX_DATA_BYTES) {
                return FALSE;
            }
            ULONG value = ParseNumber(token, tokenLength);
            for (int b = 0; b < 4; ++b) {
                Data[count++] = UCHAR(value >> (8 * b));
            }
            *Type = REG_BINARY;
        } else {
            if (count + 2 * tokenLength > INI_MAX_DATA_BYTES) {
                return FALSE;
            }
            for (ULONG k = 0; k < tokenLength; ++k) {
                Data[count++] = token[k];  // UTF-16LE of a single-byte character
                Data[count++] = 0;
            }
            *Type = REG_SZ;
        }
    }
    *ByteCount = count;
    return TRUE;
}

// Uses only the first token, with the same number rules as a value line. A text token or no token
// still returns TRUE with version 0, which ends the search in GetVersion.
BOOLEAN CIniFile::ParseVersionLine(LONG LineLength, PULONG Version) {
    PAGED_CODE();
    *Version = 0;
    if (LineLength <= 0 || LineLength > LONG(INI_LINE_CHARS + 1)) {
        return FALSE;
    }
    const PUCHAR line = m_pLine;
    LONG i = 0;
    if (!ParseKey(LineLength, INI_MAX_VERSION_CHARS, NULL, &i)) {
        return FALSE;
    }
    while (i < LineLength && (IsBlank(line[i]) || line[i] == ',')) {
        ++i;
    }
    LONG start = i;
    while (i < LineLength && !IsBlank(line[i]) && line[i] != ',' && line[i] != '\r' &&
           line[i] != ';') {
        ++i;
    }
    ULONG tokenLength = ULONG(i - start);
    if (tokenLength > INI_MAX_VERSION_CHARS) {
        return FALSE;
    }
    const UCHAR* token = &line[start];
    if (tokenLength == 4 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') &&
        IsHexDigit(token[2]) && IsHexDigit(token[3])) {
        *Version = ParseNumber(token, tokenLength) & 0xFF;
    } else if (tokenLength > 0 && IsDigit(token[0])) {
        *Version = ParseNumber(token, tokenLength);
    }
    return TRUE;
}

// Comment and blank lines do not parse and are passed over until a value line is found. The file
// is closed again here, as the device section is looked up in a fresh pass.
ULONG CIniFile::GetVersion() {
    PAGED_CODE();
    ULONG version = 0;
    if (!NT_SUCCESS(OpenFile())) {
        return 0;
    }
    if (NT_SUCCESS(FindSection("VERSION"))) {
        for (;;) {
            LONG length = ReadLine();
            if (length < 0 || (length > 0 && m_pLine[0] == '[')) {
                break;  // the section ended without a value line
            }
            if (ParseVersionLine(length, &version)) {
                break;
            }
        }
    }
    Close();
    return version;
}

// Starting from the top lets the device list stand before or after the version section. The blocks
// of the device's section, however, must follow its device line, because the search for them only
// goes forward.
NTSTATUS CIniFile::SelectDeviceSection() {
    PAGED_CODE();
    NTSTATUS status = OpenFile();
    if (!NT_SUCCESS(status)) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(FindDeviceLine())) {
        Close();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CIniFile::ApplyBlock(LONG* Pending) {
    PAGED_CODE();
    NTSTATUS status = FindSectionHeader(m_szSection, m_szSubKey, Pending);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PCWSTR subKey = NULL;
    if (m_szSubKey[0] != 0) {
        ULONG n = 0;
        for (; m_szSubKey[n] != 0 && n < INI_MAX_SUBKEY_CHARS; ++n) {
            // Going through UCHAR keeps the upper half of the byte range positive: 0xE4 becomes
            // 0x00E4, where a signed CHAR would be extended to 0xFFE4.
            m_wszSubKey[n] = WCHAR(UCHAR(m_szSubKey[n]));
        }
        m_wszSubKey[n] = 0;
        subKey = m_wszSubKey;
    }
    // Starts as TRUE so that the first line after the header is parsed rather than handed on.
    BOOLEAN previousParsed = TRUE;
    for (;;) {
        *Pending = ReadLine();
        // The line before this one did not parse and so ended the block. After "X = 1", a blank
        // line and "Y = 2", X is written, the blank line fails, and "Y = 2" is handed on; it is no
        // header, so the next block skips it and Y is never applied.
        if (!previousParsed && *Pending >= 0) {
            return STATUS_SUCCESS;  // examined as a possible header by the next block
        }
        // A header directly after a value line also ends the block. It stays in the buffer with
        // its length in *Pending, so FindSectionHeader examines it without reading it again.
        if (*Pending < 0 || m_pLine[0] == '[') {
            return STATUS_SUCCESS;
        }
        ULONG count = 0;
        ULONG type = REG_SZ;
        previousParsed = ParseValueLine(*Pending, m_wszName, m_Data, &count, &type);
        if (previousParsed) {
            // A value the registry refuses is skipped; the rest of the block still applies.
            (void)SettingsReadWrite(m_pDeviceObject, SETTINGS_WRITE, subKey, m_wszName, type,
                                    m_Data, count);
        }
    }
}

NTSTATUS CIniFile::ApplyToRegistry() {
    PAGED_CODE();
    LONG pending = 0;
    // Each round takes one block; the loop ends when no further header of the section is found. A
    // section may thus be split over several blocks, which are written in file order.
    while (NT_SUCCESS(ApplyBlock(&pending))) {
    }
    return STATUS_SUCCESS;
}

NTSTATUS ApplyIniFile(PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    void* memory = AllocateZeroedPool(sizeof(CIniFile), NonPagedPoolNx, POOL_TAG_INI_READER);
    if (memory == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CIniFile* reader = new (memory) CIniFile(DeviceObject);
    if (NT_SUCCESS(reader->Open())) {
        ULONG version = reader->GetVersion();
        ULONG applied = 0;
        SettingsValue(DeviceObject, SETTINGS_READ, &applied, sizeof(applied), u"IniVersion");
        // A file whose version is 0 or missing is never applied, since no unsigned number is below
        // 0. When the device has no line, nothing is stored, and the next call looks at the file
        // again.
        if (applied < version && NT_SUCCESS(reader->SelectDeviceSection())) {
            reader->ApplyToRegistry();
            // Stored after the values, so a run that is cut short before this point is repeated
            // next time.
            SettingsValue(DeviceObject, SETTINGS_WRITE, &version, sizeof(version), u"IniVersion");
        }
    }
    // Placement new needs an explicit destructor call. It closes the file that SelectDeviceSection
    // left open and frees the line buffer, and so must come before the object's memory is freed.
    reader->~CIniFile();
    ExFreePoolWithTag(memory, POOL_TAG_INI_READER);
    return STATUS_SUCCESS;
}
#pragma code_seg()
