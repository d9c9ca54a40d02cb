// 7h63configdescriptor.h - the topology options of the 7H63 chip family and the rebuild of its
// configuration descriptor.
//
// The chip's audio function has one fixed 509-byte layout: a class 1.0 AudioControl interface
// (multichannel output, microphone, line and S/PDIF inputs, a mixer feeding the inputs back into
// the output, a recording selector) and one render and one capture streaming interface. The
// options switch parts of that topology off; Rebuild7H63ConfigDescriptor rewrites the driver's
// stored copy of the configuration descriptor so that the disabled parts are gone before the
// class 1.0 parsers read it. The device keeps its own descriptors.
//
// The stored copy comes from the device: the rebuild reads it only after checking that it holds
// the expected layout (length, and every block's length, type, subtype and the ids the rebuild
// names), and leaves it untouched otherwise. PASSIVE_LEVEL (paged work buffer).
#pragma once

#include <common.h>
#include <usb100.h>

// The option bytes, in the order of the object; each nonzero value switches its part off (or,
// for the two Support options, offers the endpoint).
struct C7H63_OPTIONS {
    UCHAR DisableMicInTerminal;
    UCHAR DisableLineInTerminal;
    UCHAR DisableSpdifInTerminal;
    UCHAR DisableMicInAAUnit;
    UCHAR DisableLineInAAUnit;
    UCHAR DisableMicInRecUnit;
    UCHAR DisableLineInRecUnit;
    UCHAR DisableStereoMixRecUnit;
    UCHAR SupportHPOut;
    UCHAR SupportSpdifOut;
    UCHAR Disable2ChOutSupported;
    UCHAR Disable4ChOutSupported;
    UCHAR Disable6ChOutSupported;
    UCHAR Disable8ChOutSupported;
};

// The defaults: the stereo-mix path off, headphone and S/PDIF outputs offered, all else on.
C7H63_OPTIONS Default7H63Options();

// The settings value names of the options, in the order they are read, each with its byte.
struct C7H63_OPTION_NAME {
    const char16_t* Name;
    UCHAR C7H63_OPTIONS::*Byte;
};
constexpr ULONG C7H63_OPTION_COUNT = 14;
extern const C7H63_OPTION_NAME g_7H63OptionNames[C7H63_OPTION_COUNT];

// The length of the chip's layout and the bytes after the last kept block it reads up to.
constexpr ULONG C7H63_LAYOUT_BYTES = 0x1FD;

// Applies the options' implications (stored back into *Options: a disabled terminal drops its
// paths, a dropped mixer path drops the stereo mix) and rewrites Configuration in place: the kept
// blocks of the layout one after another, the mixer, selector and capture terminal rebuilt, both
// wTotalLength fields set to what was written. STATUS_UNSUCCESSFUL without a work buffer or with
// both the 8- and the 6-channel output disabled; STATUS_DEVICE_DATA_ERROR when the stored bytes
// do not hold the layout. On any failure the stored bytes are untouched.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    Rebuild7H63ConfigDescriptor(_Inout_ PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                _Inout_ C7H63_OPTIONS* Options);
