// usbuafeatureunit.cpp - CUSBUAFeatureUnit and CUSBUA20FeatureUnit.
#include "usbuafeatureunit.h"

#include <booleancontrols.h>
#include <effectcontrol.h>
#include <levelcontrols.h>
#include <memory.h>
#include <softcontrols.h>

namespace {

// Requests of the two class versions.
constexpr UCHAR UAC10_SET_CUR = 0x01;
// Class 1.0 marks a read by the top bit of the request code, so GET_CUR is SET_CUR with 0x80
// added. Class 2.0 uses one code for both directions and leaves the direction to the request type,
// which is why UAC20_CUR serves reads and writes.
constexpr UCHAR UAC10_GET_CUR = 0x81;
constexpr UCHAR UAC10_GET_MIN = 0x82;
constexpr UCHAR UAC10_GET_MAX = 0x83;
constexpr UCHAR UAC10_GET_RES = 0x84;
constexpr UCHAR UAC10_GET_MEM = 0x85;
constexpr UCHAR UAC20_CUR = 0x01;
constexpr UCHAR UAC20_RANGE = 0x02;
constexpr UCHAR UAC20_MEM = 0x03;

// These are the two bits that class 2.0 keeps for a control. GetField turns the single bit of
// class 1.0 into both, so later checks need not know the version. FIELD_PRESENT also serves as the
// mask for one field.
constexpr ULONG FIELD_READABLE = 0x1;
constexpr ULONG FIELD_WRITABLE = 0x2;
constexpr ULONG FIELD_PRESENT = FIELD_READABLE | FIELD_WRITABLE;

// The answer decides which bitmaps are searched, the unit descriptor's or the vendor descriptor's,
// and for class 1.0 whether the request goes out as a vendor request.
BOOLEAN IsVendorSelector(ULONG ControlSelector) {
    return ControlSelector >= UNIT_VENDOR_CONTROL_SELECTOR ? TRUE : FALSE;
}

// The control's number within its bitmap entry (1-based), 0 for none.
ULONG ControlNumber(ULONG ControlSelector) {
    // The mask drops the top bit, so 0x81 is control 1 of its bitmap, just as 0x01 is. A selector
    // above 0xFF would not fit the high byte of wValue and gets 0, which GetField treats as
    // absent.
    return ControlSelector > 0xFF ? 0 : (ControlSelector & 0x7F);
}

// The controls of each version, in creation order.
constexpr ULONG g_Feature10Controls[] = {
    FU_MUTE_CONTROL,   FU_VOLUME_CONTROL, FU_BASS_CONTROL,     FU_MID_CONTROL,
    FU_TREBLE_CONTROL, FU_AGC_CONTROL,    FU_LOUDNESS_CONTROL, FU_VENDOR_EFFECT_SWITCH,
};
// BuildUnitControls walks this from the front, so the mute is handled before anything else. A
// selector added here also needs a case in the switch there; without one its control stays NULL
// and is skipped.
constexpr ULONG g_Feature20Controls[] = {
    FU_MUTE_CONTROL,     FU_VOLUME_CONTROL,     FU_BASS_CONTROL,     FU_MID_CONTROL,
    FU_TREBLE_CONTROL,   FU_AGC_CONTROL,        FU_LOUDNESS_CONTROL, FU_GAIN_PAD_CONTROL,
    FU_VENDOR_SWITCH_18, FU_VENDOR_SOFT_VOLUME, FU_VENDOR_SWITCH_23, FU_VENDOR_SWITCH_24,
};

// The node kind a class 2.0 status change of a control selector concerns; 0xFFFFFFFF for none.
constexpr ULONG NO_KIND = 0xFFFFFFFF;
// The ordinary and the vendor soft volume share one kind, so GetControlNodeId cannot tell them
// apart and takes the first node of that kind. Selectors that have a node but no case here, such
// as the gain pad, produce no status report.
ULONG KindOfStatusChange(ULONG ControlSelector) {
    switch (ControlSelector) {
        case FU_MUTE_CONTROL:
            return NODE_KIND_MUTE;
        case FU_VOLUME_CONTROL:
        case FU_VENDOR_SOFT_VOLUME:
            return NODE_KIND_VOLUME;
        case FU_BASS_CONTROL:
            return NODE_KIND_BASS;
        case FU_MID_CONTROL:
            return NODE_KIND_MID;
        case FU_TREBLE_CONTROL:
            return NODE_KIND_TREBLE;
        case FU_AGC_CONTROL:
            return NODE_KIND_AGC;
        case FU_LOUDNESS_CONTROL:
            return NODE_KIND_LOUDNESS;
        case FU_VENDOR_SWITCH_23:
            return NODE_KIND_DEV_SWITCH_23;
        case FU_VENDOR_SWITCH_24:
            return NODE_KIND_DEV_SWITCH_24;
        default:
            return NO_KIND;
    }
}

// A class 1.0 unit with many channels carries 5 and 6 on the wire as 7 and 8, and back.
UCHAR SwapWideChannel(UCHAR Channel) {
    // The mapping is its own inverse (5 to 7, 7 to 5), so one function serves both directions.
    // Channels outside 5 to 8 pass unchanged.
    switch (Channel) {
        case 5:
            return 7;
        case 6:
            return 8;
        case 7:
            return 5;
        case 8:
            return 6;
        default:
            return Channel;
    }
}

}  // namespace

#pragma code_seg("PAGE")
// A NULL vendor descriptor means "no vendor controls" throughout the class; it stays that way
// unless PrepareControls reads one completely.
CUSBUAFeatureUnit::CUSBUAFeatureUnit(PUNKNOWN UnknownOuter, ULONG Id, AudioClassVersion Version)
    : CUSBUAUnit(UnknownOuter, Id, Version), m_pVendorFeature(NULL), m_ulVendorFeatureLength(0) {
    PAGED_CODE();
}

CUSBUAFeatureUnit::~CUSBUAFeatureUnit() {
    PAGED_CODE();
    if (m_pVendorFeature != NULL) {
        // The tag must be the one PrepareControls allocated with, since freeing pool under a
        // different tag is a bug check. Both places derive it from the class version.
        ExFreePoolWithTag(m_pVendorFeature, GetClassVersion() == AudioClassVersion::Uac10
                                                ? POOL_TAG_UNIT_UA10
                                                : POOL_TAG_UNIT_UA20);
        m_pVendorFeature = NULL;
    }
}

// Each interface is a separate base with its own vtable, so the cast has to name the one asked
// for; a plain this would give the caller the wrong table. The reference is taken here for these
// two interfaces, and other identifiers return the base class's result unchanged.
NTSTATUS CUSBUAFeatureUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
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

// Fetches the vendor descriptor in two steps: first its two length bytes, then the whole block
// from offset 0. Failures are not reported, because the unit works without vendor controls. It has
// to run before the controls are built, or HasControl finds no vendor selector.
VOID CUSBUAFeatureUnit::PrepareControls() {
    PAGED_CODE();
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    const UCHAR request = uac10 ? UAC10_GET_MEM : UAC20_MEM;
    const ULONG tag = uac10 ? POOL_TAG_UNIT_UA10 : POOL_TAG_UNIT_UA20;
    const ULONG entriesOffset =
        uac10 ? VENDOR_FEATURE10_ENTRIES_OFFSET : VENDOR_FEATURE20_ENTRIES_OFFSET;
    UCHAR lengthBytes[2] = {};
    if (!NT_SUCCESS(ReadUnitExact(UnitRequestType::Class, request, VENDOR_FEATURE_LENGTH_OFFSET,
                                  lengthBytes, sizeof(lengthBytes)))) {
        return;  // a device without the descriptor: no vendor controls
    }
    ULONG length = ReadLe16(lengthBytes);
    // Too long to be read, or too short to hold where its entries begin: no vendor controls.
    if (length > VENDOR_FEATURE_MAX_BYTES || length < entriesOffset) {
        return;
    }
    // GetEntryCount and GetField read this copy from code outside the PAGE section, and nonpaged
    // pool keeps it resident for them.
    auto copy = static_cast<PUCHAR>(AllocateZeroedPool(length, NonPagedPoolNx, tag));
    if (copy == NULL) {
        return;
    }
    if (!NT_SUCCESS(ReadUnitExact(UnitRequestType::Class, request, 0, copy, length))) {
        // The members have not been set yet, so the destructor will not see this block and it must
        // be freed here.
        ExFreePoolWithTag(copy, tag);
        return;
    }
    // The members are set after the full read succeeded, so a partly filled descriptor is never
    // visible. From here the unit owns the block until its destructor.
    m_pVendorFeature = copy;
    m_ulVendorFeatureLength = length;
}
#pragma code_seg()

// Entry 0 is the master and entry n is logical channel n, so the result is one more than the
// number of channels. The divisions round down, which drops an incomplete entry at the end.
// GetField relies on this count as its bounds check.
ULONG CUSBUAFeatureUnit::GetEntryCount(BOOLEAN Vendor) const {
    const UCHAR* descriptor = GetDescriptor();
    const ULONG length = GetDescriptorLength();
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    if (Vendor) {
        if (m_pVendorFeature == NULL) {
            return 0;
        }
        if (uac10) {
            // The class 1.0 vendor descriptor states its own entry size. GetField steps by the
            // fixed VENDOR_FEATURE10_ENTRY_BYTES, so any other size would make it read the wrong
            // bits, and counts as no entries.
            if (m_ulVendorFeatureLength < VENDOR_FEATURE10_ENTRIES_OFFSET ||
                m_pVendorFeature[VENDOR_FEATURE10_ENTRY_SIZE_OFFSET] !=
                    VENDOR_FEATURE10_ENTRY_BYTES) {
                return 0;
            }
            return (m_ulVendorFeatureLength - VENDOR_FEATURE10_ENTRIES_OFFSET) /
                   VENDOR_FEATURE10_ENTRY_BYTES;
        }
        if (m_ulVendorFeatureLength < VENDOR_FEATURE20_ENTRIES_OFFSET) {
            return 0;
        }
        return (m_ulVendorFeatureLength - VENDOR_FEATURE20_ENTRIES_OFFSET) /
               USB_AUDIO20_CONTROL_BITMAP_BYTES;
    }
    if (uac10) {
        auto head = AudioDescriptorAs<USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR>(descriptor, length);
        // The zero test also protects the division below. With 7 fixed bytes, a 10-byte descriptor
        // with one-byte entries gives (10 - 7) / 1 = 3: master and two channels.
        if (head == NULL || head->bControlSize == 0 ||
            length < USB_AUDIO10_FEATURE_UNIT_FIXED_BYTES + head->bControlSize) {
            return 0;  // no room for the master entry: no controls
        }
        return (length - USB_AUDIO10_FEATURE_UNIT_FIXED_BYTES) / head->bControlSize;
    }
    // Class 2.0 entries are four bytes each, so there is no size field to check. With 6 fixed
    // bytes, a length of 18 gives (18 - 6) / 4 = 3 entries.
    if (AudioDescriptorAs<USB_AUDIO20_FEATURE_UNIT_DESCRIPTOR>(descriptor, length) == NULL ||
        length < USB_AUDIO20_FEATURE_UNIT_FIXED_BYTES + USB_AUDIO20_CONTROL_BITMAP_BYTES) {
        return 0;
    }
    return (length - USB_AUDIO20_FEATURE_UNIT_FIXED_BYTES) / USB_AUDIO20_CONTROL_BITMAP_BYTES;
}

// Returns the control's FIELD_ bits in one entry, in the same form for both class versions, or 0
// when the entry or the control does not exist.
ULONG CUSBUAFeatureUnit::GetField(ULONG Entry, ULONG ControlSelector) const {
    const BOOLEAN vendor = IsVendorSelector(ControlSelector);
    const ULONG number = ControlNumber(ControlSelector);
    // This check comes before any bitmap is touched. For vendor selectors it also covers a NULL
    // m_pVendorFeature, since the entry count is then 0 and the pointer arithmetic below is not
    // reached.
    if (number == 0 || Entry >= GetEntryCount(vendor)) {
        return 0;
    }
    const ULONG bit = number - 1;
    const UCHAR* descriptor = GetDescriptor();
    if (GetClassVersion() == AudioClassVersion::Uac10) {
        ULONG bits;
        ULONG width;
        if (vendor) {
            bits = ReadLe16(m_pVendorFeature + VENDOR_FEATURE10_ENTRIES_OFFSET +
                            Entry * VENDOR_FEATURE10_ENTRY_BYTES);
            width = 16;
        } else {
            auto head = reinterpret_cast<const USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR*>(descriptor);
            const UCHAR* entry = descriptor + sizeof(*head) + Entry * head->bControlSize;
            // A one-byte entry must not be read as a word, which would pull in the next entry's
            // bits as controls 9 to 16. Entries wider than two bytes are still stepped over by
            // their full size, but their first two bytes alone are examined.
            bits = head->bControlSize == 1 ? entry[0] : ReadLe16(entry);
            width = head->bControlSize == 1 ? 8 : 16;
        }
        // A control beyond the entry's width is absent: selector 10 is bit 9, which a one-byte
        // entry cannot hold.
        return (bit < width && (bits >> bit & 1) != 0) ? FIELD_PRESENT : 0;
    }
    const UCHAR* entry = vendor ? m_pVendorFeature + VENDOR_FEATURE20_ENTRIES_OFFSET +
                                      Entry * USB_AUDIO20_CONTROL_BITMAP_BYTES
                                : descriptor + sizeof(USB_AUDIO20_FEATURE_UNIT_DESCRIPTOR) +
                                      Entry * USB_AUDIO20_CONTROL_BITMAP_BYTES;
    // Control 2 has bit 1 and is shifted down by 2: an entry of 0x0F gives 3, readable and
    // writable, while 0x07 gives 1, readable only. The limit of 16 keeps the shift at 30 or less,
    // inside the 32-bit entry.
    return bit < 16 ? (ReadLe32(entry) >> (2 * bit)) & FIELD_PRESENT : 0;
}

// Read and Write can differ for class 2.0 alone; a class 1.0 control has both bits or neither.
BOOLEAN CUSBUAFeatureUnit::EntryHas(ULONG Entry, ULONG ControlSelector, FieldUse Use) const {
    ULONG field = GetField(Entry, ControlSelector);
    switch (Use) {
        case FieldUse::Read:
            return (field & FIELD_READABLE) != 0 ? TRUE : FALSE;
        case FieldUse::Write:
            return (field & FIELD_WRITABLE) != 0 ? TRUE : FALSE;
        default:
            return field != 0 ? TRUE : FALSE;
    }
}

// The search includes the master entry, unlike the channel loop of CountChannels.
BOOLEAN CUSBUAFeatureUnit::HasControl(ULONG ControlSelector) const {
    ULONG entries = GetEntryCount(IsVendorSelector(ControlSelector));
    for (ULONG entry = 0; entry < entries; ++entry) {
        if (EntryHas(entry, ControlSelector, FieldUse::Any)) {
            return TRUE;
        }
    }
    return FALSE;
}

ULONG CUSBUAFeatureUnit::GetVendorEntryCount() const {
    return GetEntryCount(TRUE);
}

// Logical channels take precedence over the master: volume on the master and on both channels
// counts as 2, and the master counts as 1 when no channel has the control. A result of 1 therefore
// does not say where the control sits; SelectChannel finds that out. Once the arguments pass,
// Count is written even on failure, as 0.
NTSTATUS CUSBUAFeatureUnit::CountChannels(ULONG ControlSelector, PULONG Count) const {
    auto head =
        AudioDescriptorAs<USB_AUDIO_COMMON_DESCRIPTOR>(GetDescriptor(), GetDescriptorLength());
    if (Count == NULL || head == NULL || head->bDescriptorType != USB_AUDIO_CS_INTERFACE ||
        head->bDescriptorSubtype != USB_AUDIO_AC_FEATURE_UNIT) {
        return STATUS_INVALID_PARAMETER;
    }
    const BOOLEAN vendor = IsVendorSelector(ControlSelector);
    // A vendor selector without a vendor descriptor is an invalid parameter. With a descriptor
    // that merely lacks the control, the result is STATUS_UNSUCCESSFUL from the end of the
    // function.
    if (vendor && m_pVendorFeature == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG entries = GetEntryCount(vendor);
    ULONG count = 0;
    for (ULONG channel = 1; channel < entries; ++channel) {
        if (EntryHas(channel, ControlSelector, FieldUse::Any)) {
            ++count;
        }
    }
    if (count == 0 && entries != 0 && EntryHas(0, ControlSelector, FieldUse::Any)) {
        count = 1;
    }
    *Count = count;
    return count != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUSBUAFeatureUnit::GetBoolChannelCount(ULONG ControlSelector, PULONG Count) {
    return CountChannels(ControlSelector, Count);
}

NTSTATUS CUSBUAFeatureUnit::GetLevelChannelCount(ULONG ControlSelector, PULONG Count) {
    return CountChannels(ControlSelector, Count);
}

// Turns a caller's zero-based channel index into the channel number for the request, and confirms
// on the way that the entry permits the intended use. Channel is written on success alone.
NTSTATUS CUSBUAFeatureUnit::SelectChannel(ULONG ControlSelector, ULONG Index, FieldUse Use,
                                          PUCHAR Channel, BOOLEAN FallBack) const {
    ULONG count = 0;
    NTSTATUS status = CountChannels(ControlSelector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Index >= count) {
        return STATUS_INVALID_PARAMETER;
    }
    const BOOLEAN vendor = IsVendorSelector(ControlSelector);
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    // With several channels, index 0 is logical channel 1, because entry 0 is the master. With a
    // count of 1 the index is 0 and the master is tried first.
    ULONG channel = count > 1 ? Index + 1 : Index;
    // Use matters here: a class 2.0 control that can be read but not written is counted by
    // CountChannels, yet a write to it is refused.
    if (!EntryHas(channel, ControlSelector, Use)) {
        // A single control that sits on the first logical channel instead of the master.
        const BOOLEAN mayFallBack = (FallBack && count == 1 && (uac10 || !vendor)) ? TRUE : FALSE;
        // The channel is 0 at this point, so the fallback looks at entry 1 and no further.
        // EntryHas checks the bounds, so a descriptor with a master entry alone is simply refused.
        // Class 2.0 vendor controls get no fallback.
        if (!mayFallBack || !EntryHas(channel + 1, ControlSelector, Use)) {
            return STATUS_INVALID_PARAMETER;
        }
        channel += 1;
    }
    // The channel travels in the low byte of wValue; a larger number would spill into the
    // selector.
    if (channel > 0xFF) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR wire = UCHAR(channel);
    // The swap comes last because the bitmap checks above use logical numbers, and swapping
    // earlier would test the wrong entry. The entry count compared here includes the master.
    if (uac10 && GetEntryCount(FALSE) > FEATURE_SWAP_MIN_CHANNELS) {
        wire = SwapWideChannel(wire);
    }
    *Channel = wire;
    return STATUS_SUCCESS;
}

// One channel's range stands for the whole control. The result 0 can mean the master or a control
// that is nowhere, so GetLevelRange first makes sure through CountChannels that the control
// exists.
UCHAR CUSBUAFeatureUnit::RangeChannel(ULONG ControlSelector) const {
    ULONG entries = GetEntryCount(IsVendorSelector(ControlSelector));
    for (ULONG channel = 1; channel < entries && channel <= 0xFF; ++channel) {
        if (EntryHas(channel, ControlSelector, FieldUse::Any)) {
            return UCHAR(channel);
        }
    }
    return 0;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUAFeatureUnit::ReadValue(ULONG ControlSelector, UCHAR Channel, UCHAR Request,
                                      PVOID Buffer, ULONG Length) {
    PAGED_CODE();
    // Class 2.0 sends its vendor controls as class requests too.
    UnitRequestType type =
        (IsVendorSelector(ControlSelector) && GetClassVersion() == AudioClassVersion::Uac10)
            ? UnitRequestType::Vendor
            : UnitRequestType::Class;
    // The selector goes in the high byte and the channel in the low byte: selector 2 on channel 1
    // is 0x0201. The buffer has to be answered in full, so callers pass the exact width of the
    // value.
    return ReadUnitExact(type, Request, USHORT(ControlSelector << 8 | Channel), Buffer, Length);
}

NTSTATUS CUSBUAFeatureUnit::WriteValue(ULONG ControlSelector, UCHAR Channel, const VOID* Buffer,
                                       ULONG Length) {
    PAGED_CODE();
    UnitRequestType type =
        (IsVendorSelector(ControlSelector) && GetClassVersion() == AudioClassVersion::Uac10)
            ? UnitRequestType::Vendor
            : UnitRequestType::Class;
    // The request type and the code are chosen separately: a class 1.0 vendor control keeps the
    // code of the standard SET_CUR and differs in the type.
    UCHAR request = GetClassVersion() == AudioClassVersion::Uac10 ? UAC10_SET_CUR : UAC20_CUR;
    return WriteUnit(type, request, USHORT(ControlSelector << 8 | Channel), Buffer, Length);
}

NTSTATUS CUSBUAFeatureUnit::GetBoolCur(ULONG ControlSelector, ULONG Channel, PBYTE Value) {
    PAGED_CODE();
    if (Value == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR channel = 0;
    // Channel is the caller's index, channel the number on the wire; mixing them up would address
    // the master instead of the first channel.
    NTSTATUS status = SelectChannel(ControlSelector, Channel, FieldUse::Read, &channel);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR request = GetClassVersion() == AudioClassVersion::Uac10 ? UAC10_GET_CUR : UAC20_CUR;
    return ReadValue(ControlSelector, channel, request, Value, 1);
}

NTSTATUS CUSBUAFeatureUnit::SetBoolCur(ULONG ControlSelector, ULONG Channel, ULONG64 Value) {
    PAGED_CODE();
    UCHAR channel = 0;
    NTSTATUS status = SelectChannel(ControlSelector, Channel, FieldUse::Write, &channel);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The low byte alone is sent, so a value of 0x100 arrives at the device as 0.
    UCHAR byte = UCHAR(Value);
    return WriteValue(ControlSelector, channel, &byte, 1);
}

NTSTATUS CUSBUAFeatureUnit::GetLevelCur(ULONG ControlSelector, ULONG Channel, PLONG Level) {
    PAGED_CODE();
    if (Level == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR channel = 0;
    NTSTATUS status = SelectChannel(ControlSelector, Channel, FieldUse::Read, &channel);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR request = GetClassVersion() == AudioClassVersion::Uac10 ? UAC10_GET_CUR : UAC20_CUR;
    UCHAR bytes[2] = {};
    // Tone controls answer with one byte and the others with two, and the exact read makes the
    // width matter. The signed casts before conversion keep cuts negative: 0xF4 is -12, not 244.
    // Level is written after a successful read alone.
    if (IsToneControl(ControlSelector)) {
        status = ReadValue(ControlSelector, channel, request, bytes, 1);
        if (NT_SUCCESS(status)) {
            *Level = LevelFromToneByte(CHAR(bytes[0]));
        }
    } else {
        status = ReadValue(ControlSelector, channel, request, bytes, 2);
        if (NT_SUCCESS(status)) {
            *Level = LevelFromWideWord(SHORT(ReadLe16(bytes)));
        }
    }
    return status;
}

NTSTATUS CUSBUAFeatureUnit::SetLevelCur(ULONG ControlSelector, ULONG Channel, LONG Level) {
    PAGED_CODE();
    UCHAR channel = 0;
    NTSTATUS status = SelectChannel(ControlSelector, Channel, FieldUse::Write, &channel);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The width has to match what GetLevelCur reads for the same selector: one byte for tone
    // controls, a word for the rest.
    if (IsToneControl(ControlSelector)) {
        UCHAR byte = ToneByteFromLevel(Level);
        return WriteValue(ControlSelector, channel, &byte, 1);
    }
    UCHAR bytes[2];
    // Writing the bytes one by one fixes the little-endian order that USB expects.
    WriteLe16(bytes, WideWordFromLevel(Level));
    return WriteValue(ControlSelector, channel, bytes, 2);
}

// The outputs are written together at the end, so a failure in any request leaves the caller's
// three values untouched. Both versions fill values in the order maximum, minimum, resolution.
NTSTATUS CUSBUAFeatureUnit::GetLevelRange(ULONG ControlSelector, PLONG Maximum, PLONG Minimum,
                                          PLONG Resolution) {
    PAGED_CODE();
    auto head =
        AudioDescriptorAs<USB_AUDIO_COMMON_DESCRIPTOR>(GetDescriptor(), GetDescriptorLength());
    if (head == NULL || head->bDescriptorType != USB_AUDIO_CS_INTERFACE ||
        head->bDescriptorSubtype != USB_AUDIO_AC_FEATURE_UNIT || Maximum == NULL ||
        Minimum == NULL || Resolution == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The count itself is not used; the call is here to stop before a request for a control that
    // no entry has.
    ULONG count = 0;
    NTSTATUS status = CountChannels(ControlSelector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const UCHAR channel = RangeChannel(ControlSelector);
    const BOOLEAN tone = IsToneControl(ControlSelector);
    LONG values[3] = {};  // maximum, minimum, resolution
    if (GetClassVersion() == AudioClassVersion::Uac10) {
        // The order of the requests is the order of the slots in values, so the two must change
        // together.
        const UCHAR requests[3] = {UAC10_GET_MAX, UAC10_GET_MIN, UAC10_GET_RES};
        for (ULONG i = 0; i < 3; ++i) {
            UCHAR bytes[2] = {};
            status = ReadValue(ControlSelector, channel, requests[i], bytes, tone ? 1 : 2);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            values[i] = tone ? LevelFromToneByte(CHAR(bytes[0]))
                             : LevelFromWideWord(SHORT(ReadLe16(bytes)));
        }
    } else {
        // wNumSubRanges, then MIN, MAX and RES of one subrange.
        UCHAR block[8] = {};
        // Two bytes of count plus three fields: 2 + 3 x 1 = 5 for tone bytes and 2 + 3 x 2 = 8 for
        // words.
        const ULONG length = tone ? 5 : 8;
        status = ReadValue(ControlSelector, channel, UAC20_RANGE, block, length);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The buffer holds one subrange, and a control with several has no single minimum, maximum
        // and step to report, so any other count is refused.
        if (ReadLe16(block) != 1) {
            return STATUS_UNSUCCESSFUL;
        }
        LONG parts[3];
        for (ULONG i = 0; i < 3; ++i) {
            parts[i] = tone ? LevelFromToneByte(CHAR(block[2 + i]))
                            : LevelFromWideWord(SHORT(ReadLe16(block + 2 + 2 * i)));
        }
        // The device sends the minimum first, while values starts with the maximum, so the first
        // two change places.
        values[0] = parts[1];
        values[1] = parts[0];
        values[2] = parts[2];
    }
    *Maximum = values[0];
    *Minimum = values[1];
    *Resolution = values[2];
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAFeatureUnit::BuildControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    return BuildUnitControls(Adapter);
}

// Creates a node for each listed control that the descriptors show and hands it to the adapter.
// Controls already attached are not undone here when a later one fails.
NTSTATUS CUSBUAFeatureUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    const ULONG tag = uac10 ? POOL_TAG_UNIT_UA10 : POOL_TAG_UNIT_UA20;
    const ULONG* selectors = uac10 ? g_Feature10Controls : g_Feature20Controls;
    const ULONG selectorCount =
        uac10 ? ARRAYSIZE(g_Feature10Controls) : ARRAYSIZE(g_Feature20Controls);
    // The downcast is not checked at run time, so Adapter must really be the adapter's
    // PADAPTERCOMMON object and must not be NULL.
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    // The class reaches IUnknown through several bases, which makes a direct conversion ambiguous;
    // going through the topology node picks one.
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    // Numbering continues after the nodes the adapter already has, so that units built one after
    // another do not share ids.
    ULONG next = GetAdapterNodeCount(Adapter);

    if (!uac10 && !HasControl(FU_MUTE_CONTROL)) {
        return STATUS_INSUFFICIENT_RESOURCES;  // a class 2.0 feature unit needs its mute
    }
    // This stands when the loop creates nothing, so a unit without usable controls fails. Class
    // 1.0 does not insist on a mute: one with volume alone succeeds.
    NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG i = 0; i < selectorCount; ++i) {
        const ULONG cs = selectors[i];
        if (!HasControl(cs)) {
            continue;
        }
        PTOPOLOGYNODE control = NULL;
        NTSTATUS initStatus = STATUS_SUCCESS;
// The cast to the node interface has to happen while the concrete class is known, hence the macro.
// A failed allocation leaves control NULL. A failed Init still leaves it set, and its status goes
// on to AttachControl.
#define FEATURE_CONTROL(Class, InitCall)                 \
    {                                                    \
        auto* typed = NewControl<Class>(tag, next);      \
        if (typed != NULL) {                             \
            initStatus = typed->InitCall;                \
            control = static_cast<PTOPOLOGYNODE>(typed); \
        }                                                \
    }
        switch (cs) {
            case FU_MUTE_CONTROL:
                FEATURE_CONTROL(CUSBUAMuteControl, Init(self, cs, deviceObject));
                break;
            case FU_VOLUME_CONTROL:
                FEATURE_CONTROL(CUSBUAVolumeControl, Init(self, cs, deviceObject));
                break;
            case FU_BASS_CONTROL:
                FEATURE_CONTROL(CUSBUABassControl, Init(self, cs, deviceObject));
                break;
            case FU_MID_CONTROL:
                FEATURE_CONTROL(CUSBUAMidControl, Init(self, cs, deviceObject));
                break;
            case FU_TREBLE_CONTROL:
                FEATURE_CONTROL(CUSBUATrebleControl, Init(self, cs, deviceObject));
                break;
            case FU_AGC_CONTROL:
                FEATURE_CONTROL(CUSBUAAgcControl, Init(self, cs, deviceObject));
                break;
            case FU_LOUDNESS_CONTROL:
                FEATURE_CONTROL(CUSBUALoudnessControl, Init(self, cs, deviceObject));
                break;
            case FU_GAIN_PAD_CONTROL:
                FEATURE_CONTROL(CUSBUAGainPadControl, Init(self, cs, deviceObject));
                break;
            case FU_VENDOR_EFFECT_SWITCH:
                FEATURE_CONTROL(CUSBUAEffectControl, Init(self, cs, deviceObject));
                break;
            case FU_VENDOR_SWITCH_18:
                FEATURE_CONTROL(CUSBUADevSwitchControl18, Init(self, cs, deviceObject));
                break;
            case FU_VENDOR_SOFT_VOLUME:
                FEATURE_CONTROL(CUSBUASoftVolumeControl, Init(self, cs, deviceObject));
                break;
            case FU_VENDOR_SWITCH_23:
                FEATURE_CONTROL(CUSBUADevSwitchControl23, Init(self, cs, deviceObject));
                break;
            case FU_VENDOR_SWITCH_24:
                FEATURE_CONTROL(CUSBUADevSwitchControl24, Init(self, cs, deviceObject));
                break;
            default:
                break;
        }
#undef FEATURE_CONTROL
        if (control == NULL) {
            // The mute must exist; a later control that cannot be had is left out, and ends
            // the build only when nothing was created before it (the result stays as it was).
            if (cs == FU_MUTE_CONTROL || cs == FU_VENDOR_EFFECT_SWITCH) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            continue;
        }
        // The result is replaced on every pass, so after the loop it is the status of the last
        // attached control. The first failure ends the build.
        result = AttachControl(Adapter, control, initStatus, &next);
        if (!NT_SUCCESS(result)) {
            return result;
        }
    }
    return result;
}

NTSTATUS CUSBUAFeatureUnit::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Flag);
    UNREFERENCED_PARAMETER(NodeId);
    return STATUS_SUCCESS;
}

// Maps a status change reported for a selector to the node that shows it, and refreshes that
// node's values. It depends on BuildUnitControls having run, since it searches the controls
// created there.
NTSTATUS CUSBUA20FeatureUnit::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(Flag);
    const ULONG kind = KindOfStatusChange(ControlSelector);
    if (!HasControl(ControlSelector) || kind == NO_KIND) {
        return STATUS_UNSUCCESSFUL;
    }
    // A failed call leaves the count at 0, so the loop is skipped and the change is reported as
    // belonging to no node.
    ULONG count = 0;
    (void)GetControlCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE control = NULL;
        // The first node of the kind ends the search, and its position in the chain decides when
        // two controls share a kind.
        if (NT_SUCCESS(GetControlAt(i, &control)) && control->GetKind() == kind) {
            // The id is optional: a caller that passes NULL still gets the refresh below.
            if (NodeId != NULL) {
                *NodeId = control->GetId();
            }
            // A failed read keeps the cache; the change is still reported for the node.
            (void)control->ReadValues();
            return STATUS_SUCCESS;
        }
    }
    // No control of that kind: there is no node to report.
    return STATUS_UNSUCCESSFUL;
}
#pragma code_seg()
