// usbstream_client_stubs.cpp - placeholder bodies of the six client operations, so the stream
// links before the client layer lands; the client layer's own file replaces this one.
#include "usbstream.h"

#pragma code_seg("PAGE")
NTSTATUS CUSBStream::AddClient(ULONG, const WAVEFORMATEXTENSIBLE*, ULONG, ULONG, PCALLBACK_FUNCTION,
                               PVOID, PUSB_STREAM_CLIENT* Client) {
    PAGED_CODE();
    if (Client != NULL) {
        *Client = NULL;
    }
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSBStream::RemoveClient(PVOID) {
    PAGED_CODE();
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSBStream::StartClient(PVOID, ULONG, PULONG, PCLIENTBLOCKPROCESSOR) {
    PAGED_CODE();
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSBStream::StopClient(PVOID, PCLIENTBLOCKPROCESSOR) {
    PAGED_CODE();
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSBStream::AcquireClient(PVOID, PULONG, PULONG) {
    PAGED_CODE();
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSBStream::ReleaseClient(PVOID) {
    PAGED_CODE();
    return STATUS_NOT_IMPLEMENTED;
}
#pragma code_seg()
