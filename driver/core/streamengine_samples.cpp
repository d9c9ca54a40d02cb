// streamengine_samples.cpp - CStreamEngine's sample path: integer PCM to planar float blocks of at
// most 512 frames, every processing object run in place on them, float back to PCM. Each
// direction is one pass over the block (streamengine_samples_convert.h).
//
// Streaming code (non-paged): ProcessBuffer runs in the transfer path at DISPATCH_LEVEL under the
// engine spin lock and allocates nothing; the work buffers exist before the stream runs. The
// processor's floating-point modes are set to flush-to-zero and round-to-nearest for the duration
// and restored on every exit.
#include "streamengine.h"

#include <ipps.h>

#include "floatmodescope.h"
#include "streamengine_samples_convert.h"

namespace {

BOOLEAN HasItems(const CObjectList* List) {
    return List != NULL && !List->IsEmpty() ? TRUE : FALSE;
}

NTSTATUS FromIpp(IppStatus status) {
    return status == ippStsNoErr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Bytes of one PCM sample for the depths the sample path converts; 0 for the others.
ULONG ConvertedSampleBytes(ULONG BitsPerSample) {
    return IsConvertedPcmDepth(BitsPerSample) ? BitsPerSample / 8 : 0;
}

}  // namespace

#pragma code_seg()
ULONG CStreamEngine::CurrentFormatTag() const {
    return m_CurrentWaveFormat.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE
               ? (m_CurrentWaveFormat.SubFormat.Data1 & 0xFFFF)
               : m_CurrentWaveFormat.Format.wFormatTag;
}

NTSTATUS CStreamEngine::ProcessBuffer(PVOID Buffer, ULONG ByteCount) {
    return ProcessBufferCore(static_cast<PUCHAR>(Buffer), ByteCount, TRUE, TRUE);
}

NTSTATUS CStreamEngine::ProcessBufferUnlocked(PVOID Buffer, ULONG ByteCount) {
    return ProcessBufferCore(static_cast<PUCHAR>(Buffer), ByteCount, FALSE, FALSE);
}

NTSTATUS CStreamEngine::ProcessBufferCore(PUCHAR Buffer, ULONG ByteCount, BOOLEAN UseSpinLock,
                                          BOOLEAN WithClientObjects) {
    const WAVEFORMATEX& format = m_CurrentWaveFormat.Format;
    // The format comes from the device's descriptors: refuse what the work buffers cannot hold
    // before any arithmetic.
    if (format.nBlockAlign == 0) {
        DPF(DPF_LEVEL_ERROR, "CStreamEngine::ProcessBuffer nBlockAlign is 0\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (ByteCount % format.nBlockAlign != 0) {
        DPF(DPF_LEVEL_ERROR, "0 != lBufSize(%d) Div m_CurrentWaveFormat.Format.nBlockAlign(%d) \n",
            LONG(ByteCount), LONG(format.nBlockAlign));
        return STATUS_UNSUCCESSFUL;
    }
    ULONG frames = ByteCount / format.nBlockAlign;
    ULONG tag = CurrentFormatTag();
    if (tag == WAVE_FORMAT_PCM) {
        ULONG sampleBytes = ConvertedSampleBytes(format.wBitsPerSample);
        if (format.nChannels == 0 || format.nChannels > STREAM_MAX_CHANNELS ||
            (sampleBytes != 0 && format.nBlockAlign != format.nChannels * sampleBytes)) {
            DPF(DPF_LEVEL_ERROR,
                "CStreamEngine::ProcessBuffer PCM format of %d channels, %d bits, nBlockAlign %d "
                "refused\n",
                LONG(format.nChannels), LONG(format.wBitsPerSample), LONG(format.nBlockAlign));
            return STATUS_NOT_SUPPORTED;
        }
    }
    if (Buffer == NULL && ByteCount != 0) {
        return STATUS_INVALID_PARAMETER;
    }

    CFloatModeScope floatMode;
    if (UseSpinLock) {
        KeAcquireSpinLockAtDpcLevel(&m_EngineSpinLock);
    }
    NTSTATUS status = STATUS_SUCCESS;
    BOOLEAN anyProcessor = HasItems(m_pProcessorList);
    BOOLEAN anyObject =
        WithClientObjects && (HasItems(m_pType1ObjectList) || HasItems(m_pType2ObjectList));
    if ((anyProcessor || anyObject) && frames != 0) {
        if (tag == WAVE_FORMAT_PCM && (m_pfScratch == NULL || m_ppfChannelBuffers == NULL)) {
            status = STATUS_INVALID_DEVICE_STATE;  // AllocateWorkBuffers was not called
        }
        for (ULONG done = 0; NT_SUCCESS(status) && done < frames;) {
            ULONG blockFrames = frames - done;
            if (blockFrames > STREAM_BLOCK_FRAMES) {
                blockFrames = STREAM_BLOCK_FRAMES;
            }
            PUCHAR block = Buffer + SIZE_T(done) * format.nBlockAlign;
            if (tag == WAVE_FORMAT_PCM) {
                status = ProcessPcmBlock(block, blockFrames, WithClientObjects);
            } else if (anyProcessor) {
                status = RunProcessors(block, blockFrames, tag);
            }
            done += blockFrames;
        }
    }
    if (UseSpinLock) {
        KeReleaseSpinLockFromDpcLevel(&m_EngineSpinLock);
    }
    return status;
}

// One PCM block: to float, through the processors (and the clients' objects), back to PCM in
// place. A failing step leaves the block's PCM data as it was.
NTSTATUS CStreamEngine::ProcessPcmBlock(PUCHAR Block, ULONG Frames, BOOLEAN WithClientObjects) {
    NTSTATUS status = ConvertPcmToFloat(Block, Frames);
    if (NT_SUCCESS(status) && HasItems(m_pProcessorList)) {
        status = RunProcessors(m_ppfChannelBuffers, Frames, WAVE_FORMAT_PCM);
    }
    if (WithClientObjects) {
        if (NT_SUCCESS(status) && HasItems(m_pType1ObjectList)) {
            status = RunType1Objects(Frames);
        }
        if (NT_SUCCESS(status) && HasItems(m_pType2ObjectList)) {
            status = RunType2Objects(Frames);
        }
    }
    if (NT_SUCCESS(status)) {
        status = ConvertFloatToPcm(Block, Frames);
    }
    return status;
}

// 16, 24 and 32 bits: one fused pass from the PCM block into the channel buffers. Other depths
// are not converted: the channel buffers receive the scratch's previous content.
NTSTATUS CStreamEngine::ConvertPcmToFloat(const UCHAR* Block, ULONG Frames) {
    const ULONG channels = m_CurrentWaveFormat.Format.nChannels;
    const ULONG bits = m_CurrentWaveFormat.Format.wBitsPerSample;
    if (IsConvertedPcmDepth(bits)) {
        PcmToPlanarFloat(Block, bits, channels, Frames, m_ppfChannelBuffers);
        return STATUS_SUCCESS;
    }
    return FromIpp(
        ippsDeinterleave_32f(m_pfScratch, int(channels), int(Frames), m_ppfChannelBuffers));
}

// 16, 24 and 32 bits: one fused pass from the channel buffers into the PCM block. Other depths
// leave the block as it was.
NTSTATUS CStreamEngine::ConvertFloatToPcm(PUCHAR Block, ULONG Frames) {
    const ULONG channels = m_CurrentWaveFormat.Format.nChannels;
    const ULONG bits = m_CurrentWaveFormat.Format.wBitsPerSample;
    if (IsConvertedPcmDepth(bits)) {
        PlanarFloatToPcm(m_ppfChannelBuffers, bits, channels, Frames, Block);
        return STATUS_SUCCESS;
    }
    return FromIpp(
        ippsInterleave_32f(m_ppfChannelBuffers, int(channels), int(Frames), m_pfScratch));
}

NTSTATUS CStreamEngine::RunProcessors(PVOID Data, ULONG Frames, ULONG FormatTag) {
    if (m_pProcessorList == NULL) {
        return STATUS_SUCCESS;
    }
    (void)FormatTag;  // the data already has the form the tag calls for
    POBJECT_LIST_NODE cursor = m_pProcessorList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        NTSTATUS status =
            static_cast<PSTREAMPROCESSOR>(item)->Process(&m_CurrentWaveFormat, Data, Frames);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::RunClientObjects(PCOBJECTLIST List, BOOLEAN SecondKind, PVOID Data,
                                         ULONG Frames) {
    if (List == NULL) {
        return STATUS_SUCCESS;
    }
    POBJECT_LIST_NODE cursor = List->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* object = static_cast<PCLIENTBLOCKPROCESSOR>(item);
        NTSTATUS status = SecondKind ? object->ProcessSecondKind(&m_CurrentWaveFormat, Data, Frames)
                                     : object->ProcessFirstKind(&m_CurrentWaveFormat, Data, Frames);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::RunType1Objects(ULONG Frames) {
    return RunClientObjects(m_pType1ObjectList, FALSE, m_ppfChannelBuffers, Frames);
}

NTSTATUS CStreamEngine::RunType2Objects(ULONG Frames) {
    return RunClientObjects(m_pType2ObjectList, TRUE, m_ppfChannelBuffers, Frames);
}

// The clients' objects on the whole unconverted buffer of a PCM stream.
NTSTATUS CStreamEngine::ProcessWholeBuffer(PCOBJECTLIST List, BOOLEAN SecondKind, PVOID Buffer,
                                           ULONG ByteCount) {
    if (CurrentFormatTag() != WAVE_FORMAT_PCM) {
        return STATUS_SUCCESS;
    }
    ULONG blockAlign = m_CurrentWaveFormat.Format.nBlockAlign;
    if (blockAlign == 0 || ByteCount % blockAlign != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    return RunClientObjects(List, SecondKind, Buffer, ByteCount / blockAlign);
}

NTSTATUS CStreamEngine::ProcessBufferType1(PVOID Buffer, ULONG ByteCount) {
    return ProcessWholeBuffer(m_pType1ObjectList, FALSE, Buffer, ByteCount);
}

NTSTATUS CStreamEngine::ProcessBufferType2(PVOID Buffer, ULONG ByteCount) {
    return ProcessWholeBuffer(m_pType2ObjectList, TRUE, Buffer, ByteCount);
}
