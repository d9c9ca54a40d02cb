// 7h63processors.cpp - the jack gate and the channel swap of the 7H63 render streams.
#include "7h63processors.h"

#include <ipps.h>

namespace {

// The shared QueryInterface of both processors. IUnknown is answered with the object's
// non-delegating side, so that an aggregating outer object can control the inner one's lifetime.
NTSTATUS AnswerProcessor(_In_ IStreamProcessor* Processor, _In_ CUnknown* Object, REFIID Id,
                         _Outptr_ PVOID* Interface) {
    if (Interface == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (IsEqualGUID(Id, IID_IUnknown)) {
        *Interface = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(Object));
    } else if (IsEqualGUID(Id, IID_IStreamProcessor)) {
        *Interface = Processor;
    } else {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    // The caller owns this reference. It is taken through the returned pointer, so the count goes
    // to the matching unknown.
    static_cast<PUNKNOWN>(*Interface)->AddRef();
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CJackGate::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    return AnswerProcessor(this, this, Id, Interface);
}

NTSTATUS CJackGate::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data, ULONG Frames) {
    if (Format == NULL || Data == NULL || !IsPcmBlockFormat(Format)) {
        return STATUS_SUCCESS;
    }
    // One read serves the whole block, so a mode change by the poll thread midway cannot leave
    // some channels silent and others not.
    const ULONG mode = GetMode();
    if (mode == JACK_GATE_PASS) {
        return STATUS_SUCCESS;
    }
    // Data is an array of one float buffer per channel, each Frames long, and not interleaved
    // samples.
    auto** blocks = static_cast<float**>(Data);
    for (ULONG i = 0; i < Format->Format.nChannels; ++i) {
        if (mode == JACK_GATE_ATTENUATE) {
            // Scales in place: a sample of 0.8 becomes 0.2.
            ippsMulC_32f_I(JACK_GATE_ATTENUATION, blocks[i], int(Frames));
        } else if (mode == JACK_GATE_SILENCE) {
            ippsZero_32f(blocks[i], int(Frames));
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS C7H63ChannelSwap::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    return AnswerProcessor(this, this, Id, Interface);
}

NTSTATUS C7H63ChannelSwap::Process(const WAVEFORMATEXTENSIBLE* Format, PVOID Data, ULONG Frames) {
    UNREFERENCED_PARAMETER(Frames);
    if (Format == NULL || Data == NULL || !IsPcmBlockFormat(Format) ||
        Format->Format.nChannels != 8) {
        return 0;
    }
    auto** blocks = static_cast<float**>(Data);
    // Only pointers move, so the cost does not depend on Frames. The order 0 1 2 3 4 5 6 7 becomes
    // 0 1 2 3 6 7 4 5, and a second pass would undo it.
    float* back = blocks[4];
    blocks[4] = blocks[6];
    blocks[6] = back;
    back = blocks[5];
    blocks[5] = blocks[7];
    blocks[7] = back;
    return 0;
}
