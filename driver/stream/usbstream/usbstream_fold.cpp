// usbstream_fold.cpp - the render classes that present more channels than the device takes: the
// client's buffer, after the engine's processing, goes through the stream's peak limiter and is
// folded in place to the first two channels of every frame, so the transfer carries 1/h of the
// client's bytes (h = C / 2). Runs at DISPATCH_LEVEL under the submission spin lock; the limiter
// stage takes the engine spin lock, as the engine's own processing does, and sets the float modes
// for its duration. Nothing is allocated.
#include <floatmodescope.h>

#include "usbstream.h"

namespace {

BOOLEAN IsPcm(const WAVEFORMATEXTENSIBLE& Format) {
    if (Format.Format.wFormatTag == WAVE_FORMAT_PCM) {
        return TRUE;
    }
    return Format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
           USHORT(Format.SubFormat.Data1) == WAVE_FORMAT_PCM;
}

template <ULONG SampleBytes>
VOID FoldFrames(PUCHAR Buffer, ULONG Frames, ULONG FrameBytes) {
    const UCHAR* source = Buffer;
    PUCHAR destination = Buffer;
    for (ULONG i = 0; i < Frames; ++i) {
        // The two samples move down together; source and destination meet only at frame 0.
        RtlMoveMemory(destination, source, 2 * SampleBytes);
        source += FrameBytes;
        destination += 2 * SampleBytes;
    }
}

}  // namespace

VOID CUSBStream10Render::FoldTransfer(PUSB_TRANSFER_CONTEXT Context, ULONG Bytes) {
    const ULONG blockAlign = m_CurrentWaveFormat.Format.nBlockAlign;
    const ULONG bits = m_CurrentWaveFormat.Format.wBitsPerSample;
    if (blockAlign == 0) {
        return;
    }
    const ULONG frames = Bytes / blockAlign;
    if (m_pLimiter != NULL && m_ppfChannelBuffers != NULL && IsPcm(m_CurrentWaveFormat)) {
        CFloatModeScope modes;
        KIRQL irql;
        KeAcquireSpinLock(&m_EngineSpinLock, &irql);
        for (ULONG done = 0; done < frames;) {
            const ULONG block =
                frames - done < STREAM_BLOCK_FRAMES ? frames - done : STREAM_BLOCK_FRAMES;
            PUCHAR start = Context->Buffer + ULONGLONG(done) * blockAlign;
            if (NT_SUCCESS(ConvertPcmToFloat(start, block))) {
                m_pLimiter->Process(m_ppfChannelBuffers, block);
                ConvertFloatToPcm(start, block);
            }
            done += block;
        }
        KeReleaseSpinLock(&m_EngineSpinLock, irql);
    }
    switch (bits) {
        case 16:
            FoldFrames<2>(Context->Buffer, frames, blockAlign);
            break;
        case 24:
            FoldFrames<3>(Context->Buffer, frames, blockAlign);
            break;
        case 32:
            FoldFrames<4>(Context->Buffer, frames, blockAlign);
            break;
        default:
            break;  // other sizes are not folded (Open refuses them)
    }
}

VOID CUSBStream10Render::DivideTransfer(PUSB_TRANSFER_CONTEXT Context) {
    const ULONG h = m_ulFoldFactor;
    struct _URB_ISOCH_TRANSFER* iso = &Context->Urb->UrbIsochronousTransfer;
    for (ULONG k = 0; k < iso->NumberOfPackets; ++k) {
        iso->IsoPacket[k].Offset /= h;
        iso->IsoPacket[k].Length /= h;
    }
    iso->TransferBufferLength /= h;
    Context->Bytes /= h;
}
