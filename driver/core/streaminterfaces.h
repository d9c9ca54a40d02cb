// streaminterfaces.h - what the stream engine runs on the samples and what its client lists hold:
// the stream processor interface of processing nodes, the processing objects a client may hand
// over, and the two fields of a client record that the engine reads.
//
// Processors run under the engine's spin lock at DISPATCH_LEVEL: they must not wait or allocate.
#pragma once

#include "interfaces.h"

// {1EDBBC0C-AA74-4046-911E-C8BDE64A66FF}
DEFINE_GUID(IID_IStreamProcessor, 0x1EDBBC0C, 0xAA74, 0x4046, 0x91, 0x1E, 0xC8, 0xBD, 0xE6, 0x4A,
            0x66, 0xFF);

// The largest block the engine hands to a processor, and the channels its work buffers hold.
constexpr ULONG STREAM_BLOCK_FRAMES = 512;
constexpr ULONG STREAM_MAX_CHANNELS = 8;

DECLARE_INTERFACE_(IStreamProcessor, IUnknown) {
    STDMETHOD(Reserved1)() PURE;  // not called by the engine
    STDMETHOD(Reserved2)() PURE;  // not called by the engine
    // The stream's current format, given when the stream runs.
    STDMETHOD(SetStreamFormat)(_In_ const WAVEFORMATEXTENSIBLE* Format) PURE;
    STDMETHOD(ResetStream)() PURE;
    // Data: for PCM streams an array of per-channel float blocks (WAVE channel order, Frames floats
    // each, at most STREAM_BLOCK_FRAMES); for other formats the stream's interleaved data.
    STDMETHOD(Process)
    (_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data, _In_ ULONG Frames) PURE;
    STDMETHOD(ResetState)() PURE;  // the stream stopped
};
typedef IStreamProcessor* PSTREAMPROCESSOR;

// The operations of a processor that needs nothing but Process: the reserved ones refuse, the
// format, a stream reset and a stopped stream need no work. A class adds Process.
class CProcessOnlyStreamProcessor : public IStreamProcessor {
  public:
    STDMETHODIMP_(NTSTATUS) Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    STDMETHODIMP_(NTSTATUS) Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    STDMETHODIMP_(NTSTATUS) SetStreamFormat(_In_ const WAVEFORMATEXTENSIBLE*) override {
        return STATUS_SUCCESS;
    }
    STDMETHODIMP_(NTSTATUS) ResetStream() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) ResetState() override { return STATUS_SUCCESS; }
};

// A processing object that a client may hand over when it starts: objects of the first kind are
// called at the fifth operation, objects of the second kind at the sixth, each with the format,
// the per-channel float blocks and the frame count.
DECLARE_INTERFACE_(IClientBlockProcessor, IUnknown) {
    STDMETHOD(Reserved1)() PURE;
    STDMETHOD(Reserved2)() PURE;
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Reserved4)() PURE;
    STDMETHOD(ProcessFirstKind)
    (_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data, _In_ ULONG Frames) PURE;
    STDMETHOD(ProcessSecondKind)
    (_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data, _In_ ULONG Frames) PURE;
};
typedef IClientBlockProcessor* PCLIENTBLOCKPROCESSOR;

// The head of every client record. The stream classes own the records; the engine's lists only
// link them, and compare them by key, never by address.
struct STREAM_CLIENT_HEAD {
    ULONG Rank;  // the ranked lists put larger ranks first
    PVOID Key;   // the client's callback registration
};
typedef STREAM_CLIENT_HEAD* PSTREAM_CLIENT_HEAD;
