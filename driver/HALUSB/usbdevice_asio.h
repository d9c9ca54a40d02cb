// usbdevice_asio.h - the private ASIO interface's per-handle context and the values it speaks:
// sample types, latencies, I/O formats. Used by CUSBDevice's ASIO operations
// (usbdevice_asio*.cpp).
#pragma once

#include <wdm.h>

#include "halusb.h"
#include "mutexlock.h"

struct USB_STREAM_CLIENT;

// Holds the interface mutex for a scope.
class CInterfaceLock {
  public:
    explicit CInterfaceLock(CMutexLock& Lock) : m_lock(Lock) { m_lock.Lock(); }
    ~CInterfaceLock() { m_lock.Unlock(); }
    CInterfaceLock(const CInterfaceLock&) = delete;
    CInterfaceLock& operator=(const CInterfaceLock&) = delete;

  private:
    CMutexLock& m_lock;
};

// A little-endian 32-bit field of a request.
inline ULONG ReadAsioU32(const VOID* Buffer) {
    ULONG value;
    RtlCopyMemory(&value, Buffer, sizeof(value));
    return value;
}

// One per open ASIO handle ("UsbC", zeroed), on the device's context list.
struct AsioClientContext {
    LIST_ENTRY Link;
    PFILE_OBJECT FileObject;
    ULONG SampleType;
    ULONG LatencyIndex;
    ULONG SampleRate;
    ULONG IoFormat;      // ASIO_IO_FORMAT_*
    ULONG State;         // 0 no buffers, 1 buffers created
    PKEVENT ResetEvent;  // referenced, or NULL
};

constexpr ULONG ASIO_IO_FORMAT_PCM = 0;
constexpr ULONG ASIO_IO_FORMAT_DSD = 1;
constexpr ULONG ASIO_SAMPLE_TYPE_DSD = 33;
constexpr ULONG ASIO_DSD_MIN_RATE_HZ = 2822400;
constexpr ULONG ASIO_LATENCY_COUNT = 8;
constexpr ULONG ASIO_LATENCY_MS[ASIO_LATENCY_COUNT] = {4, 6, 8, 10, 20, 30, 40, 50};
constexpr ULONG ASIO_SAMPLE_TYPE_CANDIDATES[] = {16, 17, 24, 27, 18};
constexpr ULONG ASIO_SAMPLE_TYPE_CANDIDATE_COUNT = 5;

// Bytes per PCM sample of an ASIO sample type: 0 for a number that is not one.
inline ULONG AsioPcmSampleBytes(ULONG SampleType) {
    switch (SampleType) {
        case 16:
            return 2;
        case 17:
            return 3;
        case 18:
        case 24:
        case 25:
        case 26:
        case 27:
            return 4;
        default:
            return 0;
    }
}

// The sample type a handle in this I/O format may hold: DSD (33) only in DSD, a PCM type from the
// table in either; anything else falls back to the start-up type.
inline ULONG AsioSampleTypeFor(ULONG SampleType, ULONG IoFormat) {
    if (SampleType == ASIO_SAMPLE_TYPE_DSD) {
        return IoFormat == ASIO_IO_FORMAT_DSD ? SampleType : ASIO_DEFAULT_SAMPLE_TYPE;
    }
    return AsioPcmSampleBytes(SampleType) != 0 ? SampleType : ASIO_DEFAULT_SAMPLE_TYPE;
}

// One per stream of the device, indexed by stream index (allocated zeroed with the device). The
// header fields live here; the shared header is only written from them, never read back.
struct AsioStreamSlot {
    PUCHAR Block;       // the shared pages (header and data area), whole zeroed pages
    ULONG BlockBytes;   // a multiple of PAGE_SIZE
    PVOID UserAddress;  // the mapping in Process
    PMDL Mdl;
    PEPROCESS Process;                 // referenced while mapped
    struct USB_STREAM_CLIENT* Client;  // from AddClient, or NULL
    ULONG Active;
    ULONG IsInput;
    ULONG Channels;
    ULONG FirstChannel;
    ULONG DataBytes;
    ULONG RingPosition;
    ULONG StartPosition;
    ULONG LatencyBytes;
    ULONG Marker;
    ULONG Counter;
};

// The shared header in front of each data area.
constexpr ULONG ASIO_HEADER_BYTES = 40;
constexpr ULONG ASIO_HEADER_ACTIVE = 0;
constexpr ULONG ASIO_HEADER_IS_INPUT = 4;
constexpr ULONG ASIO_HEADER_CHANNELS = 8;
constexpr ULONG ASIO_HEADER_FIRST_CHANNEL = 12;
constexpr ULONG ASIO_HEADER_DATA_BYTES = 16;
constexpr ULONG ASIO_HEADER_RING_POSITION = 20;
constexpr ULONG ASIO_HEADER_START_POSITION = 24;
constexpr ULONG ASIO_HEADER_LATENCY_BYTES = 28;
constexpr ULONG ASIO_HEADER_MARKER = 32;
constexpr ULONG ASIO_HEADER_COUNTER = 36;

// Transfer geometry of a buffer period.
struct AsioGeometry {
    ULONG MsPerTransfer;
    ULONG Transfers;  // n
    ULONG InFlight;
};
// Period P in milliseconds to the transfer geometry.
inline AsioGeometry AsioGeometryOf(ULONG PeriodMs) {
    if (PeriodMs < 2) {
        return {1, 2, 2};
    }
    if (PeriodMs <= 7) {
        return {1, PeriodMs, PeriodMs <= 3 ? 2 : PeriodMs - 1};
    }
    if (PeriodMs <= 15) {
        return {2, PeriodMs / 2, PeriodMs / 2 - 1};
    }
    if (PeriodMs <= 19) {
        return {4, 4, 3};
    }
    ULONG n = PeriodMs / 5 > 5 ? 5 : PeriodMs / 5;
    return {5, n, n - 1};
}

constexpr ULONG ASIO_CREATE_REQUEST_HEADER_BYTES = 12;  // then 8 bytes per channel entry
constexpr ULONG ASIO_MAX_STREAMS = 64;                  // streams a device may have for ASIO

// The ring copies of the stream callback: Bytes from (out of) the data area of DataBytes at
// *Position, wrapping at its end, in at most two copies; the position advances by Bytes modulo
// DataBytes. A request for the whole ring or more copies nothing (FALSE).
inline BOOLEAN AsioRingCopyOut(const UCHAR* Area, ULONG DataBytes, PULONG Position, PUCHAR Out,
                               ULONG Bytes) {
    if (Bytes >= DataBytes || *Position >= DataBytes) {
        return FALSE;
    }
    ULONG at = *Position;
    ULONG first = DataBytes - at < Bytes ? DataBytes - at : Bytes;
    RtlCopyMemory(Out, Area + at, first);
    RtlCopyMemory(Out + first, Area, Bytes - first);
    *Position = ULONG((ULONGLONG(at) + Bytes) % DataBytes);
    return TRUE;
}
inline BOOLEAN AsioRingCopyIn(PUCHAR Area, ULONG DataBytes, PULONG Position, const UCHAR* In,
                              ULONG Bytes) {
    if (Bytes >= DataBytes || *Position >= DataBytes) {
        return FALSE;
    }
    ULONG at = *Position;
    ULONG first = DataBytes - at < Bytes ? DataBytes - at : Bytes;
    RtlCopyMemory(Area + at, In, first);
    RtlCopyMemory(Area, In + first, Bytes - first);
    *Position = ULONG((ULONGLONG(at) + Bytes) % DataBytes);
    return TRUE;
}
