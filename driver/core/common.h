// common.h - driver-wide definitions of the core: pool tags, the debug print macro, the clean-up
// jump macro and the small limits every part shares.
#pragma once

#include <ntddk.h>

//=============================================================================
// Pool tags (four characters each, given in memory order)
//=============================================================================
constexpr ULONG MakePoolTag(const char (&text)[5]) {
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 |
           ULONG(UCHAR(text[3])) << 24;
}

constexpr ULONG POOL_TAG_LIST_NODE = MakePoolTag("Lis\0");  // CObjectList nodes
constexpr ULONG POOL_TAG_TEMP = MakePoolTag("Temp");        // the adapter's stream-name buffer
constexpr ULONG POOL_TAG_HAL_CALLBACK_NAME = MakePoolTag("HALn");  // the HAL's callback name
constexpr ULONG POOL_TAG_REGISTRY_READ = MakePoolTag("hlep");      // settings read buffers
constexpr ULONG POOL_TAG_INI_READER = MakePoolTag("PINI");         // the INI reader object
constexpr ULONG POOL_TAG_INI_BUFFER = MakePoolTag(" INI");         // the INI reader's line buffer
constexpr ULONG POOL_TAG_INI_HARDWARE_IDS = MakePoolTag("INIh");   // the hardware IDs it matches
constexpr ULONG POOL_TAG_HAL_LIST = MakePoolTag("HALB");           // the audio-HAL lists
constexpr ULONG POOL_TAG_STREAM = MakePoolTag("Stre");             // the stream engine's lists
constexpr ULONG POOL_TAG_STREAM_NAME = MakePoolTag("StrN");        // its name
constexpr ULONG POOL_TAG_STREAM_FORMAT = MakePoolTag("StrF");      // its format records
constexpr ULONG POOL_TAG_STREAM_STEREO_FORMAT = MakePoolTag("StrS");  // their stereo copies
constexpr ULONG POOL_TAG_STREAM_SCRATCH = MakePoolTag("StrW");        // its scratch buffer
constexpr ULONG POOL_TAG_STREAM_CHANNEL_TABLE = MakePoolTag("StrT");  // its channel-buffer table
constexpr ULONG POOL_TAG_STREAM_CHANNEL = MakePoolTag("StrC");        // each channel buffer
constexpr ULONG POOL_TAG_STREAM_JACKS = MakePoolTag("StrJ");   // jack records read at install
constexpr ULONG POOL_TAG_TOPOLOGY_NODE = MakePoolTag("Topo");  // source-id arrays of nodes
constexpr ULONG POOL_TAG_TOPOLOGY_MINIPORT = MakePoolTag("TOPO");
constexpr ULONG POOL_TAG_WAVERT_NAME = MakePoolTag("WAVC");
constexpr ULONG POOL_TAG_USB_DEVICE = MakePoolTag("PcCr");

//=============================================================================
// Diagnostics: every message goes through DPF with a level
//=============================================================================
#define DPF_LEVEL_ERROR 0
#define DPF_LEVEL_INFO 1
#define DPF(level, ...)        \
    do {                       \
        (void)(level);         \
        DbgPrint(__VA_ARGS__); \
    } while (0)

// In a routine that holds resources: on failure, log the step with its status and jump to the one
// clean-up label.
#define IF_FAILED_JUMP(status, label, step)                                                \
    do {                                                                                   \
        if (!NT_SUCCESS(status)) {                                                         \
            DPF(DPF_LEVEL_ERROR, "%s failed, ntStatus = 0x%08x\n", step, (ULONG)(status)); \
            goto label;                                                                    \
        }                                                                                  \
    } while (0)

//=============================================================================
// Limits
//=============================================================================
constexpr ULONG MAX_ENDPOINT_KINDS = 21;  // endpoint kinds 0 ("Stream") to 20 ("Rec")
// The kind of a stream engine that has no node list (Init failed or never ran). It lies outside
// 0 to MAX_ENDPOINT_KINDS - 1, so no table is indexed by it; its value is 0xC0000001, as callers
// have always seen it.
constexpr ULONG ENDPOINT_KIND_INVALID = 0xC0000001;
static_assert(ENDPOINT_KIND_INVALID >= MAX_ENDPOINT_KINDS,
              "the invalid kind is outside the tables");
constexpr ULONG NAME_COUNTER_SLOTS = 24;      // name counters kept per direction
constexpr ULONG MAX_ADAPTER_SUBDEVICES = 20;  // Topology plus WaveRT subdevices

//=============================================================================
// Names
//=============================================================================
constexpr ULONG STREAM_NAME_MAX_CHARS = 50;  // a stream's (and its WaveRT subdevice's) name
constexpr ULONG STREAM_NAME_BUFFER_CHARS = STREAM_NAME_MAX_CHARS + 1;  // the name and its NUL
constexpr ULONG STREAM_NAME_BUFFER_BYTES = STREAM_NAME_BUFFER_CHARS * sizeof(WCHAR);
constexpr ULONG STREAM_NAME_OUT_CHARS = 100;  // the caller's buffer of IStreamEngine::GetName
// "\Callback\" and the name of a callback object the driver creates, with the NUL.
constexpr ULONG CALLBACK_NAME_BUFFER_CHARS = 51;
