// 7h63configdescriptor.cpp - the 7H63 topology options and the rebuilt configuration descriptor.
#include "7h63configdescriptor.h"

#include <memory.h>
#include <usbaudiodescriptors.h>

#include "chippooltags.h"

namespace {

// Well above the 509 bytes of the full layout, which is the most the rebuild can write.
constexpr ULONG WORK_BUFFER_BYTES = 4096;
constexpr UCHAR DESCRIPTOR_CONFIGURATION = 2;
constexpr UCHAR DESCRIPTOR_INTERFACE = 4;
constexpr UCHAR ANY_UNIT = 0;  // a unit of any of the class 1.0 unit subtypes

// The blocks of the layout, in the order they are written.
enum LAYOUT_INDEX {
    // The values index both LAYOUT and the kept array, so the three must stay in step. The order
    // also carries meaning: what comes before B_RENDER_ZERO belongs to the AudioControl interface
    // and counts towards its header's total length.
    B_CONFIGURATION,
    B_CONTROL_INTERFACE,
    B_HEADER,
    B_RENDER_TERMINAL,
    B_MIC_TERMINAL,
    B_MIC_RECORDING,
    B_MIC_MIX,
    B_MIXER,
    B_OUTPUT_FEATURE,
    B_OUTPUT_TERMINAL,
    B_STEREO_MIX_PATH,
    B_CAPTURE_TERMINAL,
    B_SELECTOR,
    B_LINE_TERMINAL,
    B_LINE_RECORDING,
    B_LINE_MIX,
    B_SPDIF_TERMINAL,
    B_STEREO_MIX_RECORDING,
    B_SPDIF_RECORDING,
    B_RENDER_ZERO,
    B_RENDER_8,
    B_RENDER_2,
    B_RENDER_4,
    B_RENDER_6,
    B_RENDER_LAST,
    B_CAPTURE_INTERFACE,
    B_COUNT
};

struct LAYOUT_BLOCK {
    // From the start of the stored descriptor. Blocks lie without gaps, so each offset is the
    // previous one plus its length: 0x048 + 25 = 0x061.
    USHORT Offset;
    // An interface block covers the interface descriptor and the descriptors that follow it, so
    // its length is that of the whole group.
    UCHAR Length;
    UCHAR Type;     // of the block's first descriptor
    UCHAR Subtype;  // class-specific blocks only
    UCHAR Id;       // the id the rebuild names (byte 3), 0 when it names none
};

constexpr LAYOUT_BLOCK LAYOUT[B_COUNT] = {
    {0x000, 9, DESCRIPTOR_CONFIGURATION, 0, 0},
    {0x009, 9, DESCRIPTOR_INTERFACE, 0, 0},
    {0x012, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_HEADER, 0},
    {0x01C, 12, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_INPUT_TERMINAL, 1},
    {0x028, 12, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_INPUT_TERMINAL, 0},
    {0x034, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_FEATURE_UNIT, 8},
    {0x03E, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_FEATURE_UNIT, 9},
    {0x048, 25, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_MIXER_UNIT, 0},
    {0x061, 16, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_FEATURE_UNIT, 0},
    {0x071, 9, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_OUTPUT_TERMINAL, 0},
    {0x07A, 13, USB_AUDIO_CS_INTERFACE, ANY_UNIT, 0},
    {0x087, 9, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_OUTPUT_TERMINAL, 0},
    {0x090, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_SELECTOR_UNIT, 0},
    {0x09A, 12, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_INPUT_TERMINAL, 0},
    {0x0A6, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_FEATURE_UNIT, 15},
    {0x0B0, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_FEATURE_UNIT, 11},
    {0x0BA, 12, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_INPUT_TERMINAL, 0},
    {0x0C6, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_FEATURE_UNIT, 2},
    {0x0D0, 10, USB_AUDIO_CS_INTERFACE, USB_AUDIO_AC_FEATURE_UNIT, 16},
    {0x0DA, 9, DESCRIPTOR_INTERFACE, 0, 0},
    {0x0E3, 46, DESCRIPTOR_INTERFACE, 0, 0},
    {0x111, 46, DESCRIPTOR_INTERFACE, 0, 0},
    {0x13F, 46, DESCRIPTOR_INTERFACE, 0, 0},
    {0x16D, 46, DESCRIPTOR_INTERFACE, 0, 0},
    {0x19B, 43, DESCRIPTOR_INTERFACE, 0, 0},
    {0x1C6, 55, DESCRIPTOR_INTERFACE, 0, 0},
};
// 0x1C6 + 55 = 509 = 0x1FD. Only the end of the last row is checked here; a wrong offset further
// up would not be noticed at compile time.
static_assert(LAYOUT[B_CAPTURE_INTERFACE].Offset + LAYOUT[B_CAPTURE_INTERFACE].Length ==
                  C7H63_LAYOUT_BYTES,
              "the layout ends where its length says");

// Byte offsets inside the blocks that the rebuild changes.
constexpr ULONG CONFIG_TOTAL_LENGTH = 2;
constexpr ULONG HEADER_TOTAL_LENGTH = 5;
constexpr ULONG TERMINAL_CHANNELS = 7;
constexpr ULONG TERMINAL_CHANNEL_CONFIG = 8;
constexpr ULONG OUTPUT_TERMINAL_SOURCE = 7;
constexpr ULONG FEATURE_SOURCE = 4;
// A class 1.0 feature unit with one control byte per channel takes 7 bytes plus one for the master
// and one for each channel: 16 for eight channels, 14 for six.
constexpr ULONG FEATURE_SIX_CHANNEL_LENGTH = 14;
// Behind the 9-byte interface descriptor and the 7-byte general streaming descriptor. The first
// frequency sits 8 bytes into the format, hence offset 24 within the block.
constexpr ULONG LAST_RENDER_FORMAT = 16;  // the format type descriptor inside its block
constexpr ULONG LAST_RENDER_FORMAT_LENGTH = 11;
constexpr ULONG LAST_RENDER_FREQUENCY = 24;
constexpr ULONG LAST_RENDER_RATE = 96000;

// One bit for each speaker position, so the number of set bits has to match the channel count
// written beside it: eight in 0x063F, six in 0x003F.
constexpr USHORT CHANNEL_CONFIG_8 = 0x063F;
constexpr USHORT CHANNEL_CONFIG_6 = 0x003F;

// These ids are written as sources into rebuilt descriptors. They must equal the Id column of
// LAYOUT, which is how BlockMatches makes sure that the stored units really carry them.
constexpr UCHAR ID_RENDER_TERMINAL = 1;
constexpr UCHAR ID_MIC_MIX = 9;
constexpr UCHAR ID_LINE_MIX = 11;
constexpr UCHAR ID_MIC_RECORDING = 8;
constexpr UCHAR ID_LINE_RECORDING = 15;
constexpr UCHAR ID_SPDIF_RECORDING = 16;
constexpr UCHAR ID_STEREO_MIX = 2;

// Writes byte by byte because the fields can lie at odd addresses. Only the low 16 bits are kept;
// 509 becomes FD 01.
VOID PutLe16(_Out_writes_bytes_(2) PUCHAR At, _In_ ULONG Value) {
    At[0] = UCHAR(Value);
    At[1] = UCHAR(Value >> 8);
}

// Whether Block of the stored bytes holds what the layout expects: its first descriptor of the
// table's length (a block of one descriptor) or an interface descriptor (a block of several,
// which must walk whole within the block), the type, subtype and id.
BOOLEAN BlockMatches(_In_reads_bytes_(C7H63_LAYOUT_BYTES) const UCHAR* Stored,
                     _In_ const LAYOUT_BLOCK& Block) {
    // Reads up to the end of the block without a bound of its own; HoldsLayout has compared the
    // total length with the layout beforehand.
    const UCHAR* d = Stored + Block.Offset;
    if (d[1] != Block.Type) {
        return FALSE;
    }
    if (Block.Type == DESCRIPTOR_INTERFACE) {
        ULONG at = 0;
        while (at < Block.Length) {
            const UCHAR length = d[at];
            // A length below 2 cannot hold the length and type bytes, and a zero would keep the
            // walk from ever advancing. The second test keeps a descriptor from running past the
            // block.
            if (length < 2 || at + length > Block.Length) {
                return FALSE;
            }
            at += length;
        }
        // The walk looks at lengths only; the types of the inner descriptors are not compared.
        return d[0] == 9 ? TRUE : FALSE;
    }
    if (d[0] != Block.Length) {
        return FALSE;
    }
    if (Block.Type == USB_AUDIO_CS_INTERFACE) {
        if (Block.Subtype == ANY_UNIT) {
            // Accepts the class 1.0 range from mixer to extension unit, which leaves out the
            // header and the terminals.
            if (d[2] < USB_AUDIO_AC_MIXER_UNIT || d[2] > USB_AUDIO10_AC_EXTENSION_UNIT) {
                return FALSE;
            }
        } else if (d[2] != Block.Subtype) {
            return FALSE;
        }
    }
    return Block.Id == 0 || d[3] == Block.Id ? TRUE : FALSE;
}

// Whether the stored descriptor holds the whole layout.
BOOLEAN HoldsLayout(_In_ PUSB_CONFIGURATION_DESCRIPTOR Configuration) {
    // Must come before the block checks, since it is what keeps their reads inside the descriptor.
    // A longer descriptor passes too. The caller's buffer has to hold as many bytes as
    // wTotalLength states.
    if (Configuration->bLength < 9 || Configuration->wTotalLength < C7H63_LAYOUT_BYTES) {
        return FALSE;
    }
    const UCHAR* stored = reinterpret_cast<const UCHAR*>(Configuration);
    for (const LAYOUT_BLOCK& block : LAYOUT) {
        if (!BlockMatches(stored, block)) {
            return FALSE;
        }
    }
    // The last render alternate setting carries a format with one sampling frequency, which the
    // rebuild replaces.
    const UCHAR* format = stored + LAYOUT[B_RENDER_LAST].Offset + LAST_RENDER_FORMAT;
    return format[0] == LAST_RENDER_FORMAT_LENGTH && format[1] == USB_AUDIO_CS_INTERFACE &&
                   format[2] == USB_AUDIO_AS_FORMAT_TYPE && format[7] == 1
               ? TRUE
               : FALSE;
}

// Flags are only ever set here, never cleared. Terminals come first because they set the mix path
// flags that the last rule tests, so one pass is enough. The last rule also catches a mix path
// that was switched off directly: DisableLineInAAUnit alone still drops the stereo mix.
VOID ApplyImplications(_Inout_ C7H63_OPTIONS* o) {
    if (o->DisableMicInTerminal) {
        o->DisableStereoMixRecUnit = 1;
        o->DisableMicInAAUnit = 1;
        o->DisableMicInRecUnit = 1;
    }
    if (o->DisableLineInTerminal) {
        o->DisableStereoMixRecUnit = 1;
        o->DisableLineInRecUnit = 1;
        o->DisableLineInAAUnit = 1;
    }
    if (o->DisableMicInAAUnit || o->DisableLineInAAUnit) {
        o->DisableStereoMixRecUnit = 1;
    }
}

// Which blocks are written.
VOID KeptBlocks(_In_ const C7H63_OPTIONS& o, _In_ ULONG RecordingSources,
                _Out_writes_(B_COUNT) BOOLEAN* Kept) {
    // Blocks not assigned below stay: the configuration, control interface, header, render
    // terminal, output feature unit, output terminal, and the first and last render settings.
    for (ULONG i = 0; i < B_COUNT; ++i) {
        Kept[i] = TRUE;
    }
    // With all three inputs gone nothing is left to record, so the capture terminal and the
    // capture streaming interface are dropped together.
    const BOOLEAN noInputs =
        o.DisableMicInTerminal && o.DisableLineInTerminal && o.DisableSpdifInTerminal;
    Kept[B_MIC_TERMINAL] = !o.DisableMicInTerminal;
    Kept[B_MIC_RECORDING] = !o.DisableMicInRecUnit;
    Kept[B_MIC_MIX] = !o.DisableMicInAAUnit;
    // One remaining mix path is enough to need the mixer. When both are gone, the rebuild connects
    // the output feature unit straight to the render terminal.
    Kept[B_MIXER] = !(o.DisableMicInAAUnit && o.DisableLineInAAUnit);
    Kept[B_STEREO_MIX_PATH] =
        !o.DisableStereoMixRecUnit && !o.DisableMicInAAUnit && !o.DisableLineInAAUnit;
    Kept[B_CAPTURE_TERMINAL] = !noInputs;
    // A single source needs no selection; the capture terminal is then pointed at that source
    // directly.
    Kept[B_SELECTOR] = RecordingSources >= 2;
    Kept[B_LINE_TERMINAL] = !o.DisableLineInTerminal;
    Kept[B_LINE_RECORDING] = !o.DisableLineInRecUnit;
    Kept[B_LINE_MIX] = !o.DisableLineInAAUnit;
    Kept[B_SPDIF_TERMINAL] = !o.DisableSpdifInTerminal;
    Kept[B_STEREO_MIX_RECORDING] = !o.DisableStereoMixRecUnit;
    Kept[B_SPDIF_RECORDING] = !o.DisableSpdifInTerminal;
    Kept[B_RENDER_8] = !o.Disable8ChOutSupported;
    Kept[B_RENDER_2] = !o.Disable2ChOutSupported;
    Kept[B_RENDER_4] = !o.Disable4ChOutSupported;
    Kept[B_RENDER_6] = !o.Disable6ChOutSupported;
    Kept[B_CAPTURE_INTERFACE] = !noInputs;
}

// The mixer of the kept paths into the output; returns its length.
ULONG WriteMixer(_In_reads_bytes_(25) const UCHAR* Device, _In_ const C7H63_OPTIONS& o,
                 _Out_writes_bytes_(64) PUCHAR Out) {
    // Only reached while at least one mix path is kept, so there are two or three pins. The render
    // pin brings as many channels as the mixer puts out, and each mix path adds two.
    const ULONG outputs = o.Disable8ChOutSupported ? 6 : 8;
    UCHAR sources[3] = {ID_RENDER_TERMINAL, 0, 0};
    ULONG pins = 1;
    if (!o.DisableMicInAAUnit) {
        sources[pins++] = ID_MIC_MIX;
    }
    if (!o.DisableLineInAAUnit) {
        sources[pins++] = ID_LINE_MIX;
    }
    const ULONG inputs = outputs + 2 * (pins - 1);
    // One bit for each pair of input and output channel, rounded up to whole bytes. All paths with
    // 8 outputs: 12 inputs, 96 bits, 12 bytes, length 10 + 3 + 12 = 25, the same as the stored
    // block. With 6 outputs: 10 inputs, 60 bits, 8 bytes, length 21.
    const ULONG controlBytes = (inputs * outputs + 7) / 8;
    const ULONG length = 10 + pins + controlBytes;
    RtlZeroMemory(Out, length);
    Out[0] = UCHAR(length);
    Out[1] = Device[1];
    Out[2] = Device[2];
    // The device's unit id is kept, so units that name the mixer as their source stay valid.
    Out[3] = Device[3];
    Out[4] = UCHAR(pins);
    RtlCopyMemory(Out + 5, sources, pins);
    Out[5 + pins] = UCHAR(outputs);
    PutLe16(Out + 6 + pins, outputs == 8 ? CHANNEL_CONFIG_8 : CHANNEL_CONFIG_6);
    // iChannelNames, bmControls and iMixer stay zero.
    return length;
}

// The kept recording sources in selector order.
ULONG RecordingSourcesOf(_In_ const C7H63_OPTIONS& o, _Out_writes_(4) PUCHAR Sources) {
    // Expects options that have been through ApplyImplications, or a recording unit could be
    // listed although its terminal is gone. With the defaults the result is 8, 15, 16 and a count
    // of 3.
    ULONG count = 0;
    if (!o.DisableMicInRecUnit) {
        Sources[count++] = ID_MIC_RECORDING;
    }
    if (!o.DisableLineInRecUnit) {
        Sources[count++] = ID_LINE_RECORDING;
    }
    if (!o.DisableSpdifInTerminal) {
        Sources[count++] = ID_SPDIF_RECORDING;
    }
    if (!o.DisableStereoMixRecUnit) {
        Sources[count++] = ID_STEREO_MIX;
    }
    return count;
}

}  // namespace

C7H63_OPTIONS Default7H63Options() {
    C7H63_OPTIONS o = {};
    o.DisableStereoMixRecUnit = 1;
    o.SupportHPOut = 1;
    o.SupportSpdifOut = 1;
    return o;
}

// Member pointers let a reader store each setting without a switch over names. The order differs
// from that of the structure, so an entry must not be matched to a byte by its index.
const C7H63_OPTION_NAME g_7H63OptionNames[C7H63_OPTION_COUNT] = {
    {u"DisableMicInAAUnit", &C7H63_OPTIONS::DisableMicInAAUnit},
    {u"DisableLineInAAUnit", &C7H63_OPTIONS::DisableLineInAAUnit},
    {u"DisableMicInRecUnit", &C7H63_OPTIONS::DisableMicInRecUnit},
    {u"DisableLineInRecUnit", &C7H63_OPTIONS::DisableLineInRecUnit},
    {u"DisableStereoMixRecUnit", &C7H63_OPTIONS::DisableStereoMixRecUnit},
    {u"DisableLineInTerminal", &C7H63_OPTIONS::DisableLineInTerminal},
    {u"DisableMicInTerminal", &C7H63_OPTIONS::DisableMicInTerminal},
    {u"DisableSpdifInTerminal", &C7H63_OPTIONS::DisableSpdifInTerminal},
    {u"SupportHPOut", &C7H63_OPTIONS::SupportHPOut},
    {u"SupportSpdifOut", &C7H63_OPTIONS::SupportSpdifOut},
    {u"Disable2ChOutSupported", &C7H63_OPTIONS::Disable2ChOutSupported},
    {u"Disable4ChOutSupported", &C7H63_OPTIONS::Disable4ChOutSupported},
    {u"Disable6ChOutSupported", &C7H63_OPTIONS::Disable6ChOutSupported},
    {u"Disable8ChOutSupported", &C7H63_OPTIONS::Disable8ChOutSupported},
};

#pragma code_seg("PAGE")
// Everything is assembled in the work buffer and copied back at the very end, which is why a
// failure leaves Configuration alone. *Options is different: the implications are already stored
// in it when a later step fails. A descriptor that came out shorter no longer passes HoldsLayout,
// so a second call on it returns STATUS_DEVICE_DATA_ERROR.
NTSTATUS Rebuild7H63ConfigDescriptor(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                     C7H63_OPTIONS* Options) {
    PAGED_CODE();
    if (Configuration == NULL || Options == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    ApplyImplications(Options);
    const C7H63_OPTIONS& o = *Options;
    auto* work =
        static_cast<PUCHAR>(AllocateZeroedPool(WORK_BUFFER_BYTES, PagedPool, POOL_TAG_CHIP_7H63));
    if (work == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // The rebuilt mixer, render terminal and output feature unit come in an 8- and a 6-channel
    // form only, so one of the two must remain.
    if (o.Disable8ChOutSupported && o.Disable6ChOutSupported) {
        ExFreePoolWithTag(work, POOL_TAG_CHIP_7H63);
        return STATUS_UNSUCCESSFUL;
    }
    if (!HoldsLayout(Configuration)) {
        ExFreePoolWithTag(work, POOL_TAG_CHIP_7H63);
        return STATUS_DEVICE_DATA_ERROR;
    }

    const UCHAR* stored = reinterpret_cast<const UCHAR*>(Configuration);
    UCHAR sources[4] = {};
    // Comes before KeptBlocks, which needs the count to decide on the selector.
    const ULONG sourceCount = RecordingSourcesOf(o, sources);
    BOOLEAN kept[B_COUNT];
    KeptBlocks(o, sourceCount, kept);

    ULONG written = 0;
    ULONG controlEnd = 0;
    for (ULONG i = 0; i < B_COUNT; ++i) {
        if (!kept[i]) {
            continue;
        }
        const LAYOUT_BLOCK& block = LAYOUT[i];
        const UCHAR* from = stored + block.Offset;
        // Appending at the running length closes the gap left by each dropped block.
        PUCHAR to = work + written;
        ULONG length = block.Length;
        switch (i) {
            case B_MIXER:
                length = WriteMixer(from, o, to);
                break;
            case B_SELECTOR:
                // Six fixed bytes plus one per source: 9 with the default three, and 10 with all
                // four, which is the stored length. The unit id is taken over so that the capture
                // terminal's stored source still fits.
                length = 6 + sourceCount;
                to[0] = UCHAR(length);
                to[1] = from[1];
                to[2] = from[2];
                to[3] = from[3];
                to[4] = UCHAR(sourceCount);
                RtlCopyMemory(to + 5, sources, sourceCount);
                to[5 + sourceCount] = 0;  // iSelector
                break;
            default:
                RtlCopyMemory(to, from, length);
                break;
        }
        switch (i) {
            case B_RENDER_TERMINAL:
                if (o.Disable8ChOutSupported) {
                    to[TERMINAL_CHANNELS] = 6;
                    PutLe16(to + TERMINAL_CHANNEL_CONFIG, CHANNEL_CONFIG_6);
                }
                break;
            case B_OUTPUT_FEATURE:
                if (o.DisableMicInAAUnit && o.DisableLineInAAUnit) {
                    // The mixer is dropped in this case, and its id would otherwise remain here as
                    // a source that no longer exists.
                    to[FEATURE_SOURCE] = ID_RENDER_TERMINAL;
                }
                if (o.Disable8ChOutSupported) {
                    // Byte 13 held the control byte of the seventh channel and now becomes the
                    // string index. The two bytes left behind are cleared, and the next block is
                    // written over them because only 14 are counted.
                    length = FEATURE_SIX_CHANNEL_LENGTH;
                    to[0] = UCHAR(length);
                    to[length - 1] = 0;  // iFeature
                    RtlZeroMemory(to + length, block.Length - length);
                }
                break;
            case B_CAPTURE_TERMINAL:
                // With fewer than two sources the selector is gone: the terminal takes the one
                // that remains (the stereo mix included).
                if (sourceCount == 1) {
                    // If S/PDIF is the only source left, the terminal's source becomes 16. With
                    // two or more the stored source id stays as it is.
                    to[OUTPUT_TERMINAL_SOURCE] = sources[0];
                }
                break;
            case B_RENDER_LAST:
                // Sampling frequencies take three bytes, low byte first: 96000 is 0x017700, stored
                // as 00 77 01.
                to[LAST_RENDER_FREQUENCY] = UCHAR(LAST_RENDER_RATE);
                to[LAST_RENDER_FREQUENCY + 1] = UCHAR(LAST_RENDER_RATE >> 8);
                to[LAST_RENDER_FREQUENCY + 2] = UCHAR(LAST_RENDER_RATE >> 16);
                break;
            default:
                break;
        }
        written += length;
        // Follows the end of the last kept AudioControl block; the streaming interfaces after it
        // do not count towards the header's length.
        if (i < B_RENDER_ZERO) {
            controlEnd = written;
        }
    }
    // The stored header offset also holds in the work buffer, because the two blocks ahead of it
    // are always kept at full length. With the defaults the stereo mix blocks (13 and 10 bytes) go
    // and the selector loses one byte, so this field drops from 200 to 176 and the total from 509
    // to 485.
    PutLe16(work + LAYOUT[B_HEADER].Offset + HEADER_TOTAL_LENGTH,
            controlEnd - LAYOUT[B_HEADER].Offset);
    PutLe16(work + CONFIG_TOTAL_LENGTH, written);
    // The kept blocks are a subset of the checked layout, so the result is never longer than the
    // stored descriptor.
    RtlCopyMemory(Configuration, work, written);
    ExFreePoolWithTag(work, POOL_TAG_CHIP_7H63);
    return STATUS_SUCCESS;
}
#pragma code_seg()
