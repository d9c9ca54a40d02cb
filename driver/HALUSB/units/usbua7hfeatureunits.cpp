// usbua7hfeatureunits.cpp - the 7H61 and 7H92 feature units (see usbua7hfeatureunits.h).
#include "usbua7hfeatureunits.h"

#include "chipnodecreation.h"
#include "usbuafeatureunit.h"

namespace {

// Runs class 1.0 feature units whose level words follow scales of their own. The base class checks
// the descriptor, builds the nodes, reads the control bitmaps and does the transfers; six derived
// classes supply only the conversions and the reported range. A level call maps the caller's index
// to a bitmap entry, packs selector and channel into the request value, and converts between the
// device word and a 16.16 dB level. Create must succeed first, since the bitmap queries read the
// descriptor it stores. No level is cached here, so reads and writes go to the device.
constexpr UCHAR UAC10_SET_CUR = 0x01;
constexpr UCHAR UAC10_GET_CUR = 0x81;
constexpr UCHAR UAC10_GET_MIN = 0x82;
constexpr UCHAR UAC10_GET_MAX = 0x83;
constexpr UCHAR UAC10_GET_RES = 0x84;

// Bitmap entries: bControlSize at 5, entries from 6; the last byte is iFeature.
constexpr ULONG FEATURE_CONTROL_SIZE_OFFSET = 5;
constexpr ULONG FEATURE_ENTRIES_OFFSET = 6;
constexpr ULONG FEATURE_TRAILING_BYTES = 7;  // the head and iFeature

// 64 bits wide so that sums such as Level + 36 * DB cannot overflow before they are divided.
constexpr LONGLONG DB = 65536;           // 1 dB in 16.16
constexpr LONGLONG DB_1_5 = 3 * DB / 2;  // 1.5 dB
// An 8.8 value of -256 is -1 dB; times 256 it is -65536, the same -1 dB in 16.16.
constexpr LONG LEVEL_PER_88 = 256;       // 16.16 per 8.8 step

// C7H61FeatureUnit: the reported level (8.8 dB) and the device value (whole dB) of each row.
struct LEVEL_ROW {
    // In 1/256 dB, so -192 stands for -0.75 dB.
    SHORT Reported88;
    SHORT DeviceDb;
};
// Both columns fall from row to row, and both searches rely on that order to stop at the right
// row. Device values step by exactly 1 dB while reported levels spread ever wider towards the
// quiet end. The last row's -32768 is the lowest SHORT, so it catches any 8.8 level down to there.
constexpr LEVEL_ROW g_7H61Levels[] = {
    {0, 0},       {-192, -1},    {-256, -2},   {-320, -3},   {-386, -4},   {-455, -5},
    {-527, -6},   {-599, -7},    {-676, -8},   {-752, -9},   {-835, -10},  {-916, -11},
    {-1006, -12}, {-1096, -13},  {-1193, -14}, {-1290, -15}, {-1395, -16}, {-1503, -17},
    {-1618, -18}, {-1736, -19},  {-1866, -20}, {-1999, -21}, {-2145, -22}, {-2296, -23},
    {-2465, -24}, {-2637, -25},  {-2816, -26}, {-3046, -27}, {-3277, -28}, {-3533, -29},
    {-3840, -30}, {-4198, -31},  {-4582, -32}, {-5120, -33}, {-5767, -34}, {-6707, -35},
    {-8294, -36}, {-32768, -37},
};
static_assert(ARRAYSIZE(g_7H61Levels) == 38, "the 7H61 level table has 38 rows");

// The step through SHORT restores the sign: 0xFF00 becomes -256, not 65280.
LONG SignExtend16(USHORT Word) {
    return LONG(SHORT(Word));
}

// A 64-bit value as a 16-bit device word (the low 16 bits, as the chip takes it).
USHORT LowWord(LONGLONG Value) {
    // Going through an unsigned type makes the mask well defined for negative values: -256 gives
    // 0xFF00.
    return USHORT(ULONGLONG(Value) & 0xFFFF);
}

// The high byte h as a word with low byte 0.
USHORT HighByteWord(LONGLONG High) {
    // A negative step keeps its two's complement byte: -4 gives 0xFC00.
    return USHORT((ULONGLONG(High) & 0xFF) << 8);
}

// C++ division truncates towards zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -3 / 2 gives -1, then -2. A plain division would round negative values the
// other way from positive ones.
LONGLONG FloorDiv(LONGLONG Numerator, LONGLONG Denominator) {
    LONGLONG q = Numerator / Denominator;
    if ((Numerator % Denominator != 0) && ((Numerator < 0) != (Denominator < 0))) {
        --q;
    }
    return q;
}

// 16.16 dB clamped into a LONG.
LONG LevelOf(LONGLONG Level) {
    if (Level > LONGLONG(0x7FFFFFFF)) {
        return LONG(0x7FFFFFFF);
    }
    // The lower limit is one above the smallest LONG, so that smallest value never comes out of
    // here.
    if (Level < -LONGLONG(0x7FFFFFFF)) {
        return -LONG(0x7FFFFFFF);
    }
    return LONG(Level);
}

}  // namespace

#pragma code_seg("PAGE")
// The two feature interfaces are separate bases, so each needs its own cast. AddRef runs only for
// these two; other ids return the base class's result directly.
NTSTATUS CChipLevelFeatureUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IFeatureUnitBool)) {
        *Interface = static_cast<IFeatureUnitBool*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IFeatureUnitLevel)) {
        *Interface = static_cast<IFeatureUnitLevel*>(this);
    } else {
        return CUSBUAUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
    }
    AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CChipLevelFeatureUnit::Create(const VOID* Descriptor, PUNKNOWN UsbDevice,
                                       PUNKNOWN Adapter) {
    PAGED_CODE();
    auto head = static_cast<const USB_AUDIO_COMMON_DESCRIPTOR*>(Descriptor);
    // The null tests come first, so the header's fields are read only through a valid pointer. The
    // minimum length then guarantees the fixed part of the feature descriptor.
    if (Descriptor == NULL || UsbDevice == NULL || Adapter == NULL ||
        head->bLength < sizeof(USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR) ||
        head->bDescriptorType != USB_AUDIO_CS_INTERFACE ||
        head->bDescriptorSubtype != USB_AUDIO_AC_FEATURE_UNIT) {
        return STATUS_INVALID_PARAMETER;
    }
    // Must come before the build, which fetches the descriptor back from the base class.
    NTSTATUS status = InitDescriptor(Descriptor, UsbDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = BuildUnitControls(Adapter);
    // Chaining waits until the controls were built without error, so a failed build is never
    // linked up.
    if (NT_SUCCESS(status)) {
        status = ChainControls();
    }
    return status;
}

NTSTATUS CChipLevelFeatureUnit::BuildControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    // Runs the build step alone; chaining happens only in Create.
    return BuildUnitControls(Adapter);
}

NTSTATUS CChipLevelFeatureUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    auto feature = AudioDescriptorAs<USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR>(GetDescriptor(),
                                                                          GetDescriptorLength());
    if (feature == NULL || Adapter == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Identity and the single source are set before the first node is created with this unit.
    SetIdentity(feature->bUnitID, USB_AUDIO_AC_FEATURE_UNIT);
    ULONG source = feature->bSourceID;
    NTSTATUS status = SetSources(1, &source);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = static_cast<PADAPTERCOMMON>(Adapter)->GetNodeCount();
    // Mute is mandatory: a unit whose bitmaps lack it is refused before any node exists.
    if (!HasControl(FU_MUTE_CONTROL)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    for (ULONG cs : g_ChipFeatureStandardControls) {
        // Only controls found in some bitmap entry get a node. The shared counter is passed by
        // address, so it carries over from one creation to the next.
        if (!HasControl(cs)) {
            continue;
        }
        const CHIP_NODE_RESULT result =
            CreateChipFeatureNode(Adapter, this, m_ulNodeTag, cs, deviceObject, &next);
        if (!result.Allocated) {
            // Running out of memory is fatal for mute alone. For the other controls the loop moves
            // on and status keeps its earlier success.
            if (cs == FU_MUTE_CONTROL) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            continue;  // a later node that cannot be had is left out
        }
        status = result.Status;
        // A node that was allocated but reports an error ends the build, unlike one that could not
        // be allocated.
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return status;
}
#pragma code_seg()

// Level and channel queries use this as a guard. The null test comes first, so a unit without a
// usable descriptor answers FALSE.
BOOLEAN CChipLevelFeatureUnit::IsFeatureDescriptor() const {
    auto head =
        AudioDescriptorAs<USB_AUDIO_COMMON_DESCRIPTOR>(GetDescriptor(), GetDescriptorLength());
    return head != NULL && head->bDescriptorType == USB_AUDIO_CS_INTERFACE &&
                   head->bDescriptorSubtype == USB_AUDIO_AC_FEATURE_UNIT
               ? TRUE
               : FALSE;
}

ULONG CChipLevelFeatureUnit::GetEntryCount() const {
    UCHAR size = 0;
    const ULONG length = GetDescriptorLength();
    // No entry size, or no room for the master entry: no controls.
    if (!ReadDescriptorByte(FEATURE_CONTROL_SIZE_OFFSET, &size) || size == 0 ||
        length < FEATURE_TRAILING_BYTES + size) {
        return 0;
    }
    // Entry 0 is the master, the rest are channels. A length of 10 with one-byte entries gives 10
    // - 7 = 3 entries, a master and two channels; with two-byte entries the same three need a
    // length of 13. Leftover bytes that do not fill an entry are dropped, and the test above keeps
    // the subtraction from wrapping.
    return (length - FEATURE_TRAILING_BYTES) / size;
}

BOOLEAN CChipLevelFeatureUnit::EntryHas(ULONG Entry, ULONG ControlSelector) const {
    // Selectors count from 1 and bits from 0, so selector 0 has no bit and 16 is the last one a
    // two-byte entry can hold. The entry check also proves that the size byte is readable, which
    // is why the result of the next read is ignored.
    if (ControlSelector == 0 || ControlSelector > 16 || Entry >= GetEntryCount()) {
        return FALSE;
    }
    const ULONG bit = ControlSelector - 1;
    UCHAR size = 0;
    (void)ReadDescriptorByte(FEATURE_CONTROL_SIZE_OFFSET, &size);
    // One-byte entries cover selectors 1 to 8 only. With bits 0x03, selector 2 tests bit 1 and is
    // present, while selector 3 tests bit 2 and is not.
    if (size == 1) {
        UCHAR bits = 0;
        return bit < 8 && ReadDescriptorByte(FEATURE_ENTRIES_OFFSET + Entry, &bits) &&
                       (bits >> bit & 1) != 0
                   ? TRUE
                   : FALSE;
    }
    USHORT bits = 0;
    return ReadDescriptorWord(FEATURE_ENTRIES_OFFSET + 2 * Entry, &bits) && (bits >> bit & 1) != 0
               ? TRUE
               : FALSE;
}

// True if the master or any channel has the control, so it does not tell where the control sits.
BOOLEAN CChipLevelFeatureUnit::HasControl(ULONG ControlSelector) const {
    const ULONG entries = GetEntryCount();
    for (ULONG entry = 0; entry < entries; ++entry) {
        if (EntryHas(entry, ControlSelector)) {
            return TRUE;
        }
    }
    return FALSE;
}

// One channel whatever the selector, in keeping with GetBoolCur and SetBoolCur, which accept
// channel 0 only.
NTSTATUS CChipLevelFeatureUnit::GetBoolChannelCount(ULONG ControlSelector, PULONG Count) {
    UNREFERENCED_PARAMETER(ControlSelector);
    if (Count == NULL || !IsFeatureDescriptor()) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CChipLevelFeatureUnit::GetLevelChannelCount(ULONG ControlSelector, PULONG Count) {
    if (Count == NULL || !IsFeatureDescriptor()) {
        return STATUS_INVALID_PARAMETER;
    }
    // Channel entries win over the master: with the control on the master and on two channels the
    // count is 2. Only when no channel has it does the master count, as 1. With neither, the count
    // is 0 and the call fails, which stops the level methods before any transfer.
    const ULONG entries = GetEntryCount();
    ULONG count = 0;
    for (ULONG channel = 1; channel < entries; ++channel) {
        if (EntryHas(channel, ControlSelector)) {
            ++count;
        }
    }
    if (count != 0) {
        *Count = count;
        return STATUS_SUCCESS;
    }
    if (EntryHas(0, ControlSelector)) {
        *Count = 1;
        return STATUS_SUCCESS;
    }
    *Count = 0;
    return STATUS_UNSUCCESSFUL;
}

#pragma code_seg("PAGE")
NTSTATUS CChipLevelFeatureUnit::LevelChannel(ULONG ControlSelector, ULONG Index, PUCHAR Channel) {
    PAGED_CODE();
    ULONG count = 0;
    NTSTATUS status = GetLevelChannelCount(ControlSelector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Index >= count) {
        return STATUS_INVALID_PARAMETER;
    }
    // With a count of 2, index 0 becomes channel 1 and index 1 becomes channel 2; with a count of
    // 1 the request goes to the master, entry 0. The bitmap is then asked again, so no request
    // goes to an entry that lacks the control.
    const ULONG channel = count > 1 ? Index + 1 : 0;
    if (channel > 0xFF || !EntryHas(channel, ControlSelector)) {
        return STATUS_INVALID_PARAMETER;
    }
    *Channel = UCHAR(channel);
    return STATUS_SUCCESS;
}

// The request value holds the selector in its high byte and the master channel, 0, in its low
// byte: selector 1 gives 0x0100. The limit of 0xFF keeps the shift within 16 bits.
NTSTATUS CChipLevelFeatureUnit::GetBoolCur(ULONG ControlSelector, ULONG Channel, PBYTE Value) {
    PAGED_CODE();
    if (Channel != 0 || Value == NULL || ControlSelector > 0xFF) {
        return STATUS_INVALID_PARAMETER;
    }
    return ReadUnitExact(UnitRequestType::Class, UAC10_GET_CUR, USHORT(ControlSelector << 8), Value,
                         1);
}

NTSTATUS CChipLevelFeatureUnit::SetBoolCur(ULONG ControlSelector, ULONG Channel, ULONG64 Value) {
    PAGED_CODE();
    if (Channel != 0 || ControlSelector > 0xFF) {
        return STATUS_INVALID_PARAMETER;
    }
    // Only the low byte of the value is sent.
    UCHAR byte = UCHAR(Value);
    return WriteUnit(UnitRequestType::Class, UAC10_SET_CUR, USHORT(ControlSelector << 8), &byte, 1);
}

NTSTATUS CChipLevelFeatureUnit::GetLevelCur(ULONG ControlSelector, ULONG Channel, PLONG Level) {
    PAGED_CODE();
    if (Level == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR channel = 0;
    NTSTATUS status = LevelChannel(ControlSelector, Channel, &channel);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Selector 2 on channel 1 gives 0x0201.
    const USHORT value = USHORT(ControlSelector << 8 | channel);
    UCHAR bytes[2] = {};
    // The direction is passed along because one scale reads tone values as a byte yet writes them
    // as a word.
    if (ToneIsByte(ControlSelector, FALSE)) {
        status = ReadUnitExact(UnitRequestType::Class, UAC10_GET_CUR, value, bytes, 1);
        if (NT_SUCCESS(status)) {
            *Level = LevelFromToneByte(CHAR(bytes[0]));
        }
        return status;
    }
    status = ReadUnitExact(UnitRequestType::Class, UAC10_GET_CUR, value, bytes, 2);
    if (NT_SUCCESS(status)) {
        // The silence word is picked out before the scale is applied, which would otherwise turn
        // it into an ordinary finite level.
        const USHORT word = ReadLe16(bytes);
        *Level = word == CHIP_LEVEL_SILENCE_WORD
                     ? LEVEL_MINUS_INFINITY
                     : LevelFromWord(ControlSelector, SignExtend16(word));
    }
    return status;
}

NTSTATUS CChipLevelFeatureUnit::SetLevelCur(ULONG ControlSelector, ULONG Channel, LONG Level) {
    PAGED_CODE();
    UCHAR channel = 0;
    NTSTATUS status = LevelChannel(ControlSelector, Channel, &channel);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const USHORT value = USHORT(ControlSelector << 8 | channel);
    if (ToneIsByte(ControlSelector, TRUE)) {
        UCHAR byte = UCHAR(Level >> FEATURE_TONE_LEVEL_SHIFT);
        return WriteUnit(UnitRequestType::Class, UAC10_SET_CUR, value, &byte, 1);
    }
    // Mirrors the read side: minus infinity has its own word and skips the scale.
    const USHORT word = Level == LEVEL_MINUS_INFINITY ? CHIP_LEVEL_SILENCE_WORD
                                                      : WordFromLevel(ControlSelector, Level);
    UCHAR bytes[2];
    WriteLe16(bytes, word);
    return WriteUnit(UnitRequestType::Class, UAC10_SET_CUR, value, bytes, 2);
}

NTSTATUS CChipLevelFeatureUnit::GetLevelRange(ULONG ControlSelector, PLONG Maximum, PLONG Minimum,
                                              PLONG Resolution) {
    PAGED_CODE();
    if (!IsFeatureDescriptor() || Maximum == NULL || Minimum == NULL || Resolution == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = 0;
    NTSTATUS status = GetLevelChannelCount(ControlSelector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The first channel that has the control speaks for all of them. If none is found, channel
    // stays 0 and the master is asked.
    UCHAR channel = 0;
    for (ULONG c = 1; c <= count && c <= 0xFF; ++c) {
        if (EntryHas(c, ControlSelector)) {
            channel = UCHAR(c);
            break;
        }
    }
    const USHORT value = USHORT(ControlSelector << 8 | channel);
    // Maximum, minimum, resolution: the device and range arrays use the same order, so the three
    // must move together.
    const UCHAR requests[3] = {UAC10_GET_MAX, UAC10_GET_MIN, UAC10_GET_RES};
    const ULONG width = RangeRequestBytes(ControlSelector);
    LONG device[3] = {};
    for (ULONG i = 0; i < 3; ++i) {
        UCHAR bytes[2] = {};
        // All three values are requested even for scales that report a fixed range, so a failed
        // transfer fails the whole call.
        status = ReadUnitExact(UnitRequestType::Class, requests[i], value, bytes, width);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        device[i] = width == 1 ? LevelFromToneByte(CHAR(bytes[0]))
                               : LevelFromWideWord(SHORT(ReadLe16(bytes)));
    }
    LONG range[3];
    // Each scale decides here whether the device's values stand or are replaced by its own. The
    // outputs are written only afterwards, so an error leaves them untouched.
    ReportRange(ControlSelector, device, range);
    *Maximum = range[0];
    *Minimum = range[1];
    *Resolution = range[2];
    return STATUS_SUCCESS;
}
#pragma code_seg()

//=============================================================================
// The six scales
//=============================================================================

BOOLEAN C7H61FeatureUnit::ToneIsByte(ULONG ControlSelector, BOOLEAN Write) const {
    // Tone values take one byte in both directions here, so the direction does not matter.
    UNREFERENCED_PARAMETER(Write);
    return IsToneControl(ControlSelector);
}
BOOLEAN C7H61FeatureUnit2::ToneIsByte(ULONG ControlSelector, BOOLEAN Write) const {
    UNREFERENCED_PARAMETER(Write);
    return IsToneControl(ControlSelector);
}
BOOLEAN C7H61FeatureUnit3::ToneIsByte(ULONG ControlSelector, BOOLEAN Write) const {
    UNREFERENCED_PARAMETER(Write);
    return IsToneControl(ControlSelector);
}
BOOLEAN C7H92FeatureUnit::ToneIsByte(ULONG ControlSelector, BOOLEAN Write) const {
    // This scale moves every control as a two-byte word, tone included.
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Write);
    return FALSE;
}
BOOLEAN C7H92FeatureUnit2::ToneIsByte(ULONG ControlSelector, BOOLEAN Write) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Write);
    return FALSE;
}
// Tone values are read as one byte but written as a word.
BOOLEAN C7H92FeatureUnit3::ToneIsByte(ULONG ControlSelector, BOOLEAN Write) const {
    return !Write && IsToneControl(ControlSelector) ? TRUE : FALSE;
}

LONG C7H61FeatureUnit::LevelFromWord(ULONG ControlSelector, LONG Word) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    // Finds the first row whose device value lies below the word and takes the row before it, so a
    // word between two rows gets the louder one. Word -512 stops at row 3 and reports row 2, -256
    // or -1 dB; word -300 stops at row 2 and reports row 1, -0.75 dB. Words of -9472 (-37 dB) and
    // below match no row.
    for (ULONG r = 1; r < ARRAYSIZE(g_7H61Levels); ++r) {
        if (LONG(g_7H61Levels[r].DeviceDb) * 256 < Word) {
            return LONG(g_7H61Levels[r - 1].Reported88) * LEVEL_PER_88;
        }
    }
    return Word * LEVEL_PER_88;  // the word read as 8.8 dB
}
USHORT C7H61FeatureUnit::WordFromLevel(ULONG ControlSelector, LONG Level) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    const LONG level88 = Level >> FEATURE_WIDE_LEVEL_SHIFT;
    // Takes the first row at or below the wanted level, so a level between rows goes to the
    // quieter one. An 8.8 level of -200 passes row 1 (-192) and stops at row 2, giving -2 * 256,
    // or 0xFE00.
    for (const LEVEL_ROW& row : g_7H61Levels) {
        if (LONG(row.Reported88) <= level88) {
            return LowWord(LONGLONG(row.DeviceDb) * 256);
        }
    }
    return LowWord(level88);
}
VOID C7H61FeatureUnit::ReportRange(ULONG ControlSelector, const LONG* Device, LONG* Range) const {
    if (IsToneControl(ControlSelector)) {
        Range[0] = Device[0], Range[1] = Device[1], Range[2] = Device[2];
        return;
    }
    // The device's own range would not fit the reported levels, so a fixed one from 0 to -33 dB in
    // steps of 1/8 dB is given; tone controls keep theirs.
    Range[0] = 0, Range[1] = LONG(-33 * DB), Range[2] = LONG(DB / 8);
}

LONG C7H61FeatureUnit2::LevelFromWord(ULONG ControlSelector, LONG Word) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    const LONG high = Word >> 8;  // the signed high byte
    // High byte -4 is 0 dB; 11 gives 22.5 dB and -28 gives -36 dB, the two ends of the reported
    // range.
    return LevelOf((LONGLONG(high) + 4) * DB_1_5);
}
USHORT C7H61FeatureUnit2::WordFromLevel(ULONG ControlSelector, LONG Level) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    // Inverse of the read: 0 dB gives 24 - 28 = -4. Within the range the dividend is not negative,
    // so truncation rounds down: 1 dB gives 37 / 1.5 = 24 and lands on 0 dB.
    return HighByteWord((LONGLONG(Level) + 36 * DB) / DB_1_5 - 28);
}
VOID C7H61FeatureUnit2::ReportRange(ULONG ControlSelector, const LONG* Device, LONG* Range) const {
    if (IsToneControl(ControlSelector)) {
        Range[0] = Device[0], Range[1] = Device[1], Range[2] = Device[2];
        return;
    }
    Range[0] = LONG(45 * DB / 2), Range[1] = LONG(-36 * DB), Range[2] = LONG(DB_1_5);
}

LONG C7H61FeatureUnit3::LevelFromWord(ULONG ControlSelector, LONG Word) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    const LONG high = Word >> 8;
    return LevelOf(LONGLONG(high) * DB_1_5 + 13 * DB / 2);
}
USHORT C7H61FeatureUnit3::WordFromLevel(ULONG ControlSelector, LONG Level) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    return HighByteWord((LONGLONG(Level) - 6 * DB) / DB_1_5 - 15);
}
VOID C7H61FeatureUnit3::ReportRange(ULONG ControlSelector, const LONG* Device, LONG* Range) const {
    if (IsToneControl(ControlSelector)) {
        Range[0] = Device[0], Range[1] = Device[1], Range[2] = Device[2];
        return;
    }
    // From 33 dB down to -6 dB in steps of 1.5 dB, 26 steps in all.
    Range[0] = LONG(33 * DB), Range[1] = LONG(-6 * DB), Range[2] = LONG(DB_1_5);
}

LONG C7H92FeatureUnit::LevelFromWord(ULONG ControlSelector, LONG Word) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    // The division comes before the multiplication, so results are whole dB: word -16 is 0 dB and
    // word -208 is -1 dB.
    return LevelOf((LONGLONG(Word) + 16) / 192 * DB);
}
USHORT C7H92FeatureUnit::WordFromLevel(ULONG ControlSelector, LONG Level) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    // Negating around a floor rounds the level up to a whole dB: -1.5 dB gives FloorDiv 1 and word
    // -208, which reads back as -1 dB.
    return LowWord(-192 * FloorDiv(-LONGLONG(Level), DB) - 16);
}
VOID C7H92FeatureUnit::ReportRange(ULONG ControlSelector, const LONG* Device, LONG* Range) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Device);
    // Fixed for every control, with no exception for tone.
    Range[0] = 0, Range[1] = LONG(-37 * DB), Range[2] = LONG(DB);
}

LONG C7H92FeatureUnit2::LevelFromWord(ULONG ControlSelector, LONG Word) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    // Word 3456 is 0 dB, and each 384 adds 1.5 dB: word 0 gives -9 steps, or -13.5 dB, the
    // reported minimum.
    return LevelOf((LONGLONG(Word) - 3456) / 384 * DB_1_5);
}
USHORT C7H92FeatureUnit2::WordFromLevel(ULONG ControlSelector, LONG Level) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    // The sum taken as an unsigned 32-bit value, as the chip's scale defines it.
    const ULONG sum = ULONG(Level) + ULONG(27 * DB / 2);
    return LowWord(384 * LONGLONG(sum / ULONG(DB_1_5)));
}
VOID C7H92FeatureUnit2::ReportRange(ULONG ControlSelector, const LONG* Device, LONG* Range) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Device);
    // 0x90000 would be exactly 9 dB; the maximum lies one 16.16 unit above it.
    Range[0] = LONG(0x90001), Range[1] = LONG(-27 * DB / 2), Range[2] = LONG(DB_1_5);
}

LONG C7H92FeatureUnit3::LevelFromWord(ULONG ControlSelector, LONG Word) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    // Plain 8.8 dB: word 384 gives 98304, or 1.5 dB. A sign-extended 16-bit word times 256 always
    // fits a LONG.
    return Word * LEVEL_PER_88;
}
USHORT C7H92FeatureUnit3::WordFromLevel(ULONG ControlSelector, LONG Level) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    return LowWord(Level >> FEATURE_WIDE_LEVEL_SHIFT);
}
VOID C7H92FeatureUnit3::ReportRange(ULONG ControlSelector, const LONG* Device, LONG* Range) const {
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Device);
    // Reports 22.5 dB down to 0 dB in 1.5 dB steps, whatever the device answered.
    Range[0] = LONG(45 * DB / 2), Range[1] = 0, Range[2] = LONG(DB_1_5);
}
