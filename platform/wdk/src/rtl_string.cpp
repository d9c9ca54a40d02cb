// rtl_string.cpp - counted strings.
#include "internal.h"

namespace {

// Counts code units before the terminator. The scan has no upper bound, so the input must be
// terminated.
size_t WideLength(PCWSTR s) {
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

// Copies no characters: the result points at the source, which must outlive it. A null source
// gives an empty string with a null buffer.
extern "C" VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        DestinationString->MaximumLength = 0;
        DestinationString->Buffer = nullptr;
        return;
    }
    size_t bytes = WideLength(SourceString) * sizeof(WCHAR);
    // The cap leaves room for the terminator in MaximumLength, which must itself fit a USHORT. For
    // abc, Length is 6 and MaximumLength is 8.
    if (bytes > UNICODE_STRING_MAX_BYTES - sizeof(WCHAR)) {
        bytes = UNICODE_STRING_MAX_BYTES - sizeof(WCHAR);
    }
    DestinationString->Length = USHORT(bytes);
    DestinationString->MaximumLength = USHORT(bytes + sizeof(WCHAR));
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
}

extern "C" VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
    if (SourceString == nullptr) {
        DestinationString->Length = 0;
        DestinationString->MaximumLength = 0;
        DestinationString->Buffer = nullptr;
        return;
    }
    size_t bytes = strlen(SourceString);
    // Capping at 65534 lets MaximumLength, one more, still fit a USHORT.
    if (bytes > MAXUSHORT - 1) {
        bytes = MAXUSHORT - 1;
    }
    DestinationString->Length = USHORT(bytes);
    DestinationString->MaximumLength = USHORT(bytes + 1);
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
}

extern "C" VOID RtlInitString(PSTRING DestinationString, PCSTR SourceString) {
    RtlInitAnsiString(DestinationString, SourceString);
}

// The registry folds its names with this, so a change here also changes which key and value names
// count as equal.
extern "C" WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
    // In the Latin-1 range 0xE9 becomes 0xC9. 0xF7 is the division sign, not a letter, and is left
    // alone.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return WCHAR(c - 0x20);
    }
    if (c >= 0x430 && c <= 0x44F) {  // Cyrillic
        return WCHAR(c - 0x20);
    }
    // This block lies 0x50 above its capitals, not 0x20: 0x451 maps to 0x401.
    if (c >= 0x450 && c <= 0x45F) {
        return WCHAR(c - 0x50);
    }
    return c;
}

extern "C" WCHAR RtlDowncaseUnicodeChar(WCHAR c) {
    // 0xD7 is the multiplication sign, the counterpart of the exception made when upcasing.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return WCHAR(c + 0x20);
    }
    if (c >= 0x410 && c <= 0x42F) {
        return WCHAR(c + 0x20);
    }
    if (c >= 0x400 && c <= 0x40F) {
        return WCHAR(c + 0x50);
    }
    return c;
}

// Orders by the first differing code unit, then by length, so ab against abc gives -1. Lengths are
// in bytes and are halved for indexing.
extern "C" LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                        BOOLEAN CaseInSensitive) {
    size_t n1 = String1->Length / sizeof(WCHAR);
    size_t n2 = String2->Length / sizeof(WCHAR);
    size_t n = n1 < n2 ? n1 : n2;
    for (size_t i = 0; i < n; ++i) {
        WCHAR a = String1->Buffer[i];
        WCHAR b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        if (a != b) {
            return LONG(a) - LONG(b);
        }
    }
    return LONG(n1) - LONG(n2);
}

extern "C" BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                         BOOLEAN CaseInSensitive) {
    // Strings of different length cannot be equal, so the characters need not be read.
    if (String1->Length != String2->Length) {
        return FALSE;
    }
    return RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0 ? TRUE : FALSE;
}

extern "C" BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                          BOOLEAN CaseInSensitive) {
    if (String1->Length > String2->Length) {
        return FALSE;
    }
    // Copies the descriptor, not the characters, so shortening it leaves String2 unchanged. The
    // check above ensures the shortened length stays within String2.
    UNICODE_STRING head = *String2;
    head.Length = String1->Length;
    return RtlCompareUnicodeString(String1, &head, CaseInSensitive) == 0 ? TRUE : FALSE;
}

// Truncates silently to the destination's capacity, which the caller must have set up.
extern "C" VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString,
                                     PCUNICODE_STRING SourceString) {
    if (SourceString == nullptr || SourceString->Buffer == nullptr) {
        DestinationString->Length = 0;
        return;
    }
    USHORT bytes = SourceString->Length < DestinationString->MaximumLength
                       ? SourceString->Length
                       : DestinationString->MaximumLength;
    // Keeps whole characters: a capacity of 7 bytes copies at most 6.
    bytes &= ~USHORT(1);
    memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    DestinationString->Length = bytes;
    // The terminator is written only if it fits, so a completely filled destination has none.
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) {
        DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
    }
}

// All or nothing: if the whole source does not fit, the destination is left unchanged.
extern "C" NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination,
                                                   PCUNICODE_STRING Source) {
    if (Source->Length == 0) {
        return STATUS_SUCCESS;
    }
    // Adding as size_t keeps two large USHORT lengths from wrapping past the check.
    size_t total = size_t(Destination->Length) + Source->Length;
    if (total > Destination->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memmove(reinterpret_cast<UCHAR*>(Destination->Buffer) + Destination->Length, Source->Buffer,
            Source->Length);
    Destination->Length = USHORT(total);
    if (total + sizeof(WCHAR) <= Destination->MaximumLength) {
        Destination->Buffer[total / sizeof(WCHAR)] = 0;
    }
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (Source == nullptr) {
        return STATUS_SUCCESS;
    }
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

// Meant for buffers allocated from pool, not for strings set by RtlInitUnicodeString, which point
// at the caller's text. Clearing the fields makes a second call harmless.
extern "C" VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer != nullptr) {
        ExFreePool(UnicodeString->Buffer);
    }
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = 0;
    UnicodeString->MaximumLength = 0;
}
