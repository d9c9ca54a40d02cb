// 7h63featureunits.cpp - the 7H63 feature units: the scaled units, the LED unit and the mute unit.
#include "7h63featureunits.h"

#include <settings.h>
#include <usbaudiodescriptors.h>

#include "chipnodecreation.h"

namespace {

constexpr UCHAR UAC10_GET_CUR = 0x81;
constexpr UCHAR UAC10_GET_MIN = 0x82;
constexpr UCHAR UAC10_GET_MAX = 0x83;
constexpr UCHAR UAC10_GET_RES = 0x84;
// The LED unit asks for its level range on channel 1 only and uses the answer for all channels.
constexpr UCHAR LED_RANGE_CHANNEL = 1;
// Levels of zero and above use this one factor in every scale; only the negative side has a ratio
// of its own.
constexpr LONG POSITIVE_FACTOR = 3;

// The LED unit's table: dB (1/256 dB) of each entry; the device value of entry i is -256 i up to
// entry 36 and -9728 for the last two.
constexpr SHORT g_LedTableDb[] = {
    0,     -62,   -128,  -192,  -263,  -331,  -402,  -477,  -556,  -638,  -717,  -804,  -894,
    -989,  -1088, -1188, -1298, -1411, -1529, -1657, -1785, -1920, -2082, -2240, -2420, -2612,
    -2816, -3072, -3303, -3584, -3917, -4301, -4788, -5402, -6221, -7578, -8500, -8832, -32768,
};
constexpr ULONG LED_TABLE_ENTRIES = ARRAYSIZE(g_LedTableDb);
// LedTableDevice depends on this length: entries 0 to 36 are regular steps and the last two share
// the floor. An entry added or removed would shift every pair after it.
static_assert(LED_TABLE_ENTRIES == 39, "the LED table has 39 entries");
constexpr ULONG LED_TABLE_LAST_STEP = 36;
constexpr SHORT LED_TABLE_FLOOR = -9728;

constexpr SHORT LedTableDevice(ULONG Entry) {
    // Entry 4 gives -1024 and belongs to -263 in the table, about -1.03 dB. Entry 36 gives -9216,
    // and entries 37 and 38 both give -9728.
    return Entry <= LED_TABLE_LAST_STEP ? SHORT(-256 * LONG(Entry)) : LED_TABLE_FLOOR;
}

// A 16-bit device word (1/256 dB), scaled, as 16.16 dB; 32-bit arithmetic throughout.
LONG ScaledWord(_In_ SHORT Word, _In_ const C7H63_LEVEL_SCALE& Scale) {
    // With a numerator of 3 and a denominator of 2, the word -256 (-1 dB) becomes -384 and then
    // -98304, which is -1.5 dB in 16.16. The last step multiplies and does not shift, as the value
    // may be negative. Even the highest word times 3 and 256 stays well within 32 bits.
    const LONG value = Word;
    const LONG scaled = value < 0 ? value * Scale.NegativeNumerator / Scale.NegativeDenominator
                                  : value * POSITIVE_FACTOR;
    return scaled * (LONG(1) << FEATURE_WIDE_LEVEL_SHIFT);
}

constexpr LONGLONG LONG_HIGHEST = 0x7FFFFFFFLL;
constexpr LONGLONG LONG_LOWEST = -0x80000000LL;
constexpr LONG WORD_LOWEST = -0x8000;

// Scaling by 3 can leave the 32-bit range: 0x40000000 becomes 0xC0000000, which a plain cast would
// turn negative. Here it stops at the highest LONG.
LONG SaturateToLong(_In_ LONGLONG Value) {
    return LONG(Value > LONG_HIGHEST ? LONG_HIGHEST : (Value < LONG_LOWEST ? LONG_LOWEST : Value));
}

BOOLEAN IsFeatureDescriptor(_In_ const CUSBUAUnit& Unit) {
    auto head = AudioDescriptorAs<USB_AUDIO_COMMON_DESCRIPTOR>(Unit.GetDescriptor(),
                                                               Unit.GetDescriptorLength());
    return (head != NULL && head->bDescriptorType == USB_AUDIO_CS_INTERFACE &&
            head->bDescriptorSubtype == USB_AUDIO_AC_FEATURE_UNIT)
               ? TRUE
               : FALSE;
}

// The mute node of class TMute for control 1 and, when the unit has a volume, the volume node of
// class TVolume for control 2 (one the pool cannot hold is left out). No mute control:
// STATUS_INSUFFICIENT_RESOURCES. Without TVolume only the mute.
template <class TMute, class TVolume>
NTSTATUS BuildMuteAndVolume(_In_ CUSBUAFeatureUnit* Unit, _In_ PUNKNOWN Adapter,
                            _In_ BOOLEAN WithVolume) {
    PAGED_CODE();
    // The mute is the one control this unit cannot do without, so its absence fails the build
    // before any node is made.
    if (!Unit->HasControl(FU_MUTE_CONTROL)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(Unit);
    // The number starts at the adapter's current node count and is passed by address to both
    // creations, so the volume carries on from where the mute left it.
    ULONG next = static_cast<PADAPTERCOMMON>(Adapter)->GetNodeCount();
    CHIP_NODE_RESULT mute = CreateChipNode<TMute>(
        Adapter, Unit, POOL_TAG_UNIT_7H63, &next,
        [&](TMute* Node) { return Node->Init(self, FU_MUTE_CONTROL, deviceObject); });
    // A mute that failed is returned as it is. The volume is optional, so a caller or a descriptor
    // without one ends here with the mute's status.
    if (!NT_SUCCESS(mute.Status) || !WithVolume || !Unit->HasControl(FU_VOLUME_CONTROL)) {
        return mute.Status;
    }
    CHIP_NODE_RESULT volume = CreateChipNode<TVolume>(
        Adapter, Unit, POOL_TAG_UNIT_7H63, &next,
        [&](TVolume* Node) { return Node->Init(self, FU_VOLUME_CONTROL, deviceObject); });
    // Two failures are told apart: a volume node that could not be allocated is left out and
    // counts as success, while one that was allocated and then failed returns its error.
    return volume.Allocated ? volume.Status : STATUS_SUCCESS;
}

}  // namespace

// The mask 0xFFF0 clears the low four bits of the reported maximum, and the FALSE leaves tone
// controls on the two-byte path.
const C7H63_LEVEL_SCALE g_7H63Scale = {3, 2, 0xFFF0, FALSE};
// The mask 0xFF00 drops the fraction of the reported maximum, so 0x01F8 counts as 0x0100, which is
// 1 dB before scaling. The TRUE makes tone controls answer with single bytes.
const C7H63_LEVEL_SCALE g_7H63Scale2 = {3, 8, 0xFF00, TRUE};

LONG C7H63ScaledLevelFromDevice(LONG Level, const C7H63_LEVEL_SCALE& Scale) {
    // Minus infinity is a marker and not a number. Scaled, it would turn into an ordinary level
    // and no longer be recognised.
    if (Level == LEVEL_MINUS_INFINITY) {
        return Level;
    }
    const LONGLONG level = Level;
    // The product is formed in 64 bits and limited afterwards. The division cuts towards zero, so
    // with 3 over 2 a level of -65536 becomes -98304 and returns exactly, while -1 stays -1 and
    // comes back as 0.
    return SaturateToLong(level < 0 ? level * Scale.NegativeNumerator / Scale.NegativeDenominator
                                    : level * POSITIVE_FACTOR);
}

LONG C7H63ScaledLevelToDevice(LONG Level, const C7H63_LEVEL_SCALE& Scale) {
    if (Level == LEVEL_MINUS_INFINITY) {
        return Level;
    }
    const LONGLONG level = Level;
    // The inverse of C7H63ScaledLevelFromDevice, with the ratio turned over for negative levels.
    // Both tests look at the sign, which scaling does not change, so a level comes back through
    // the same branch.
    return SaturateToLong(level < 0 ? level * Scale.NegativeDenominator / Scale.NegativeNumerator
                                    : level / POSITIVE_FACTOR);
}

SHORT C7H63TableDbOfDeviceWord(SHORT Word) {
    // Looks for the first entry that lies below Word and answers with the one before it. For -600,
    // entry 3 (-768) is the first below, so entry 2 gives -128, or -0.5 dB. Starting at 1 keeps i
    // - 1 valid, and a word of 0 or more ends at entry 0.
    for (ULONG i = 1; i < LED_TABLE_ENTRIES; ++i) {
        if (LedTableDevice(i) < Word) {
            return g_LedTableDb[i - 1];
        }
    }
    return Word;  // at or below the table's floor: passed as dB
}

SHORT C7H63TableDeviceWordOfDb(LONG Db) {
    // The table falls from entry to entry, so the first one below Db ends the search and the
    // louder neighbour is taken. For -100, entry 2 (-128) is below and entry 1 gives -256; an
    // exact -128 gives -512. A Db above 0 stops at entry 0, which has no neighbour and gives 0.
    for (ULONG i = 0; i < LED_TABLE_ENTRIES; ++i) {
        if (g_LedTableDb[i] < Db) {
            return LedTableDevice(i == 0 ? 0 : i - 1);
        }
        if (g_LedTableDb[i] == Db) {
            return LedTableDevice(i);
        }
    }
    // Below the lowest entry: the lowest word the device can take, never a wrapped one.
    return SHORT(Db < WORD_LOWEST ? WORD_LOWEST : Db);
}

#pragma code_seg("PAGE")
NTSTATUS C7H63FeatureUnit::ReadRangeAnswers(ULONG ControlSelector, UCHAR Channel, ULONG Length,
                                            PLONG Maximum, PLONG Minimum, PLONG Resolution,
                                            UCHAR (*Answers)[2]) {
    PAGED_CODE();
    if (!IsFeatureDescriptor(*this) || Maximum == NULL || Minimum == NULL || Resolution == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = 0;
    // The count itself is not used. The call is made for its status, which stops a control that it
    // rejects before anything is asked of the device.
    NTSTATUS status = GetLevelChannelCount(ControlSelector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const UCHAR requests[3] = {UAC10_GET_MAX, UAC10_GET_MIN, UAC10_GET_RES};
    // The answers are stored as maximum, minimum and resolution, and the callers rely on that
    // order. The loop ends at the first failure, and the three output values are never written
    // here, so a failed call leaves them alone.
    for (ULONG i = 0; i < 3 && NT_SUCCESS(status); ++i) {
        status = ReadValue(ControlSelector, Channel, requests[i], Answers[i], Length);
    }
    return status;
}

NTSTATUS C7H63ScaledUnitBase::GetLevelCur(ULONG ControlSelector, ULONG Channel, PLONG Level) {
    PAGED_CODE();
    // The base reads the device's level and the scale is applied on top, only after a success. A
    // failed read may have left nothing in Level worth converting.
    NTSTATUS status = CUSBUAFeatureUnit::GetLevelCur(ControlSelector, Channel, Level);
    if (NT_SUCCESS(status)) {
        *Level = C7H63ScaledLevelFromDevice(*Level, m_Scale);
    }
    return status;
}

NTSTATUS C7H63ScaledUnitBase::SetLevelCur(ULONG ControlSelector, ULONG Channel, LONG Level) {
    PAGED_CODE();
    // The level is turned back into the device's scale before the base sends it. With 3 over 2, a
    // request of -98304 (-1.5 dB) goes out as -65536 (-1 dB).
    return CUSBUAFeatureUnit::SetLevelCur(ControlSelector, Channel,
                                          C7H63ScaledLevelToDevice(Level, m_Scale));
}

NTSTATUS C7H63ScaledUnitBase::GetLevelRange(ULONG ControlSelector, PLONG Maximum, PLONG Minimum,
                                            PLONG Resolution) {
    PAGED_CODE();
    // Single bytes are used only when the scale allows them and the control is a tone control;
    // everything else is read as a word.
    const BOOLEAN toneBytes = (m_Scale.ToneBytes && IsToneControl(ControlSelector)) ? TRUE : FALSE;
    // Cleared at the start, because one-byte requests fill only the first byte of each pair.
    UCHAR answers[3][2] = {};
    NTSTATUS status = ReadRangeAnswers(ControlSelector, RangeChannel(ControlSelector),
                                       toneBytes ? 1 : 2, Maximum, Minimum, Resolution, answers);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (toneBytes) {
        *Maximum = LevelFromToneByte(CHAR(answers[0][0]));
        *Minimum = LevelFromToneByte(CHAR(answers[1][0]));
        *Resolution = LevelFromToneByte(CHAR(answers[2][0]));
        return STATUS_SUCCESS;
    }
    *Maximum = ScaledWord(SHORT(ReadLe16(answers[0]) & m_Scale.RangeMaximumMask), m_Scale);
    *Minimum = ScaledWord(SHORT(ReadLe16(answers[1])), m_Scale);
    *Resolution = C7H63_SCALED_RESOLUTION;
    return STATUS_SUCCESS;
}

NTSTATUS C7H63ScaledFeatureUnit3::Create(const VOID* Descriptor, PUNKNOWN UsbDevice,
                                         PUNKNOWN Adapter, IUSBStreamRegisterOwner* Registers) {
    PAGED_CODE();
    // The pointer is stored ahead of CreateUnit because BuildUnitControls passes it on to the
    // switch. Set any later, the switch could be built with NULL and would refuse every value.
    m_pRegisters = Registers;
    return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_FEATURE_UNIT);
}

NTSTATUS C7H63ScaledFeatureUnit3::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    // The inherited controls are built first. If they fail, no switch is added.
    NTSTATUS status = C7H63ScaledFeatureUnit2::BuildUnitControls(Adapter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    // The count is taken only now, after the inherited controls were added, so the switch is
    // numbered behind them.
    ULONG next = GetAdapterNodeCount(Adapter);
    CHIP_NODE_RESULT node = CreateChipNode<C7H63SwitchControl>(
        Adapter, this, POOL_TAG_UNIT_7H63, &next, [&](C7H63SwitchControl* Switch) {
            // The switch gets its register owner before Init, so it is never initialised without
            // one when the unit has it.
            Switch->SetRegisterWriter(m_pRegisters);
            return Switch->Init(self, deviceObject);
        });
    // A switch the pool cannot hold is simply missing.
    return node.Allocated ? node.Status : STATUS_SUCCESS;
}

NTSTATUS C7H63ScaledFeatureUnit4::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    // The unit takes its identity from the descriptor before any node is built on it, and a
    // failure here leaves it without controls.
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return BuildMuteAndVolume<C7H63SoftMuteControl, CUSBUAVolumeControl>(this, Adapter, TRUE);
}

NTSTATUS C7H63ScaledFeatureUnit5::GetBoolCur(ULONG ControlSelector, ULONG Channel, PBYTE Value) {
    PAGED_CODE();
    if (Channel != 0 || Value == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The lock covers both the device read and the update of m_RequestedMute, so a mute sent from
    // another thread cannot fall between the two.
    m_MuteLock.Lock();
    UCHAR byte = 0;
    NTSTATUS status = ReadValue(ControlSelector, 0, UAC10_GET_CUR, &byte, 1);
    if (NT_SUCCESS(status)) {
        *Value = byte;
        m_RequestedMute = byte;
    }
    m_MuteLock.Unlock();
    return status;
}

NTSTATUS C7H63ScaledFeatureUnit5::SetBoolCur(ULONG ControlSelector, ULONG Channel, ULONG64 Value) {
    PAGED_CODE();
    if (Channel != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    m_MuteLock.Lock();
    // The request is remembered before it is sent, so it still counts in the next send if this one
    // fails. Only the low byte of Value is kept.
    m_RequestedMute = UCHAR(Value);
    NTSTATUS status = SendMuteLocked(ControlSelector);
    m_MuteLock.Unlock();
    return status;
}

NTSTATUS C7H63ScaledFeatureUnit5::SetForcedMute(UCHAR Value) {
    PAGED_CODE();
    m_MuteLock.Lock();
    // Only the forced part changes. The user's request stays in m_RequestedMute, so sending a
    // forced value of 0 lets that request decide again.
    m_ForcedMute = Value;
    NTSTATUS status = SendMuteLocked(FU_MUTE_CONTROL);
    m_MuteLock.Unlock();
    return status;
}

NTSTATUS C7H63ScaledFeatureUnit5::SendMuteLocked(ULONG ControlSelector) {
    PAGED_CODE();
    // The caller must hold m_MuteLock, as both parts are read here. The device is muted if either
    // asks for it: requested 0 and forced 1 send 1, and only 0 with 0 sends 0.
    const UCHAR byte = UCHAR(m_RequestedMute | m_ForcedMute);
    return WriteValue(ControlSelector, 0, &byte, 1);
}

NTSTATUS C7H63LedFeatureUnit::Create(const VOID* Descriptor, PUNKNOWN UsbDevice, PUNKNOWN Adapter,
                                     IUSBStreamRegisterOwner* Registers) {
    PAGED_CODE();
    // Stored before the unit is created, so the LED write in SetBoolCur finds it as soon as the
    // controls exist.
    m_pRegisters = Registers;
    return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_FEATURE_UNIT);
}

NTSTATUS C7H63LedFeatureUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    // Both values are cleared first, because a read that finds nothing, or a missing device
    // object, must leave them at 0.
    m_NeedMuteLed = 0;
    m_ReverseMuteLed = 0;
    if (deviceObject != NULL) {
        // A missing value keeps the LED off and not inverted.
        (void)SettingsValue(deviceObject, SETTINGS_READ, &m_NeedMuteLed, sizeof(m_NeedMuteLed),
                            reinterpret_cast<PCWSTR>(u"NeedMuteLED"));
        (void)SettingsValue(deviceObject, SETTINGS_READ, &m_ReverseMuteLed,
                            sizeof(m_ReverseMuteLed), reinterpret_cast<PCWSTR>(u"ReverseMuteLED"));
    }
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both nodes also process the stream, so on an S/PDIF path the mute and the volume act on the
    // samples as well as on the device.
    return BuildMuteAndVolume<C7H63SoftMuteControl2, C7H63SoftVolumeControl>(this, Adapter, TRUE);
}

NTSTATUS C7H63LedFeatureUnit::SetBoolCur(ULONG ControlSelector, ULONG Channel, ULONG64 Value) {
    PAGED_CODE();
    NTSTATUS status = CUSBUAFeatureUnit::SetBoolCur(ControlSelector, Channel, Value);
    // The LED follows only a mute the device accepted, and only when the setting asks for it and a
    // register owner is there.
    if (NT_SUCCESS(status) && m_NeedMuteLed != 0 && m_pRegisters != NULL) {
        const BOOLEAN muted = UCHAR(Value) != 0 ? TRUE : FALSE;
        // Only the value 1 inverts the LED; any other setting leaves it plain. A mute then writes
        // 0x30 (lit) normally and 0x10 (dark) when inverted.
        const BOOLEAN lit = m_ReverseMuteLed == 1 ? !muted : muted;
        // The LED is a courtesy: its write does not decide the mute's outcome.
        (void)m_pRegisters->WriteHidRegister(
            C7H63_SWITCH_REGISTER, lit ? C7H63_SWITCH_OFF : C7H63_SWITCH_ON, C7H63_SWITCH_MASK);
    }
    return status;
}

NTSTATUS C7H63LedFeatureUnit::GetLevelCur(ULONG ControlSelector, ULONG Channel, PLONG Level) {
    PAGED_CODE();
    if (Level == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR channel = 0;
    NTSTATUS status = SelectChannel(ControlSelector, Channel, FieldUse::Read, &channel, FALSE);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR bytes[2] = {};
    // Tone controls travel as a single byte and do not go through the table, which covers volume
    // words only.
    if (IsToneControl(ControlSelector)) {
        status = ReadValue(ControlSelector, channel, UAC10_GET_CUR, bytes, 1);
        if (NT_SUCCESS(status)) {
            *Level = LevelFromToneByte(CHAR(bytes[0]));
        }
        return status;
    }
    status = ReadValue(ControlSelector, channel, UAC10_GET_CUR, bytes, 2);
    if (NT_SUCCESS(status)) {
        // The marker is compared with the raw word, before the table could take it for an ordinary
        // level. A word of 0xFE00 is -512, which is entry 2 and so reads as -128, or -0.5 dB.
        const USHORT word = ReadLe16(bytes);
        *Level = word == FEATURE_WIDE_LEVEL_MINUS_INFINITY
                     ? LEVEL_MINUS_INFINITY
                     : LevelFromWideWord(C7H63TableDbOfDeviceWord(SHORT(word)));
    }
    return status;
}

NTSTATUS C7H63LedFeatureUnit::SetLevelCur(ULONG ControlSelector, ULONG Channel, LONG Level) {
    PAGED_CODE();
    UCHAR channel = 0;
    NTSTATUS status = SelectChannel(ControlSelector, Channel, FieldUse::Write, &channel, FALSE);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (IsToneControl(ControlSelector)) {
        const UCHAR byte = ToneByteFromLevel(Level);
        return WriteValue(ControlSelector, channel, &byte, 1);
    }
    // The marker is again handled before the table. Otherwise the level is brought down to 1/256
    // dB first: -32768 becomes -128, entry 2, and goes out as -512, the same word that GetLevelCur
    // reads as -0.5 dB.
    const USHORT word = Level == LEVEL_MINUS_INFINITY
                            ? FEATURE_WIDE_LEVEL_MINUS_INFINITY
                            : USHORT(C7H63TableDeviceWordOfDb(Level >> FEATURE_WIDE_LEVEL_SHIFT));
    UCHAR bytes[2];
    WriteLe16(bytes, word);
    return WriteValue(ControlSelector, channel, bytes, 2);
}

NTSTATUS C7H63LedFeatureUnit::GetLevelRange(ULONG ControlSelector, PLONG Maximum, PLONG Minimum,
                                            PLONG Resolution) {
    PAGED_CODE();
    UCHAR answers[3][2] = {};
    // On failure the three outputs stay as they were, since they are filled only below. The
    // device's words pass through the same table as GetLevelCur, so a minimum of -9216 is reported
    // as -8500, about -33.2 dB.
    NTSTATUS status = ReadRangeAnswers(ControlSelector, LED_RANGE_CHANNEL, 2, Maximum, Minimum,
                                       Resolution, answers);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The device's resolution is not used: the table's steps are 0.25 dB.
    *Maximum = LevelFromWideWord(C7H63TableDbOfDeviceWord(SHORT(ReadLe16(answers[0]))));
    *Minimum = LevelFromWideWord(C7H63TableDbOfDeviceWord(SHORT(ReadLe16(answers[1]))));
    *Resolution = C7H63_LED_RESOLUTION;
    return STATUS_SUCCESS;
}

NTSTATUS C7H63MuteFeatureUnit::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The FALSE stops after the mute even if the descriptor lists a volume, so the volume class
    // named here only completes the template and no such node is made.
    return BuildMuteAndVolume<C7H63StreamMuteControl, CUSBUAVolumeControl>(this, Adapter, FALSE);
}
#pragma code_seg()
