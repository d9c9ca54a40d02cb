// asiodispatch.cpp - the ASIO device-control dispatch: size rules, widths, Information.
#include "asiodispatch.h"

#include "memory.h"

#pragma code_seg("PAGE")
namespace {

// Turns one device-control IRP into a call on the ASIO interface and settles how many bytes go
// back to the caller. DispatchAsioControl gathers the lengths, system buffer and caller width into
// one request record, Dispatch picks the operation by code once the sizes fit, and the helpers
// handle reported lengths, handles and 32-bit addresses. The byte count collects in the record and
// reaches the IRP after the operation returns. Input and output share memory, so input must be
// read before output is written over it. A pending request is left alone from then on.
struct AsioRequest {
    PFILE_OBJECT File;
    PVOID Buffer;  // the system buffer (input and output share it)
    ULONG InputLength;
    ULONG OutputLength;
    // Decides whether an event handle is 4 or 8 bytes and whether CREATE_BUFFERS has to narrow its
    // addresses.
    BOOLEAN Is32Bit;
    // Starts at 0, and requests that return no data leave it there.
    ULONG_PTR Information;
};

// The output buffer an in/out length operation writes: none when the caller gave no room.
PVOID OutputOrNull(const AsioRequest& r) {
    return r.OutputLength == 0 ? NULL : r.Buffer;
}

// Copies bytes instead of dereferencing a ULONG pointer, so no alignment is assumed. The caller
// must already have checked that 4 bytes are present.
ULONG ReadU32(PVOID Buffer) {
    ULONG value;
    RtlCopyMemory(&value, Buffer, sizeof(value));
    return value;
}

// An event handle: 4 bytes zero-extended from a 32-bit process, 8 bytes from a 64-bit one.
BOOLEAN ReadHandle(const AsioRequest& r, PULONGLONG Handle) {
    ULONG width = r.Is32Bit ? 4 : 8;
    // The width has to match exactly, not just be large enough: 8 bytes from a 32-bit process are
    // refused. *Handle is not written in that case.
    if (r.InputLength != width || r.Buffer == NULL) {
        return FALSE;
    }
    *Handle = r.Is32Bit ? ULONGLONG(ReadU32(r.Buffer)) : 0;
    if (!r.Is32Bit) {
        RtlCopyMemory(Handle, r.Buffer, sizeof(*Handle));
    }
    return TRUE;
}

// The length goes in as the room available and comes out as what the operation reports: with 28
// bytes of room and 16 reported, Information becomes 16.
NTSTATUS InLengthOperation(AsioRequest& r,
                           NTSTATUS (IAsioPrivate::*Operation)(PFILE_OBJECT, PVOID, PULONG),
                           PASIOPRIVATE Asio) {
    ULONG length = r.OutputLength;
    NTSTATUS status = (Asio->*Operation)(r.File, OutputOrNull(r), &length);
    // The length the operation reports, also for a size query; never more than the buffer
    // holds when the request succeeded.
    if (!NT_ERROR(status) && r.OutputLength != 0 && length > r.OutputLength) {
        // The NT_ERROR test lets warnings such as STATUS_BUFFER_OVERFLOW through to this cap as
        // well: 4096 reported for a 40-byte buffer becomes 40. Without an output buffer the figure
        // stays whole, because it answers a size query.
        length = r.OutputLength;
    }
    r.Information = length;
    return status;
}

// The operation produces 8-byte addresses, so it writes to a separate pool block and the result is
// packed into the caller's 4-byte slots afterwards. For two streams the output is 8 bytes: bytes
// 0-3 and 8-11 of the block land at 0-3 and 4-7.
NTSTATUS CreateBuffers32(PASIOPRIVATE Asio, AsioRequest& r) {
    // One 4-byte address per ASIO stream: refuse what cannot be that before allocating.
    if (r.OutputLength == 0 || r.OutputLength % 4 != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG wideLength = r.OutputLength * 2;
    PUCHAR wide =
        static_cast<PUCHAR>(AllocateZeroedPool(wideLength, PagedPool, POOL_TAG_ASIO_ADDRESSES));
    if (wide == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG length = wideLength;
    NTSTATUS status = Asio->CreateBuffers(r.File, r.Buffer, r.InputLength, wide, &length);
    if (NT_SUCCESS(status)) {
        // The operation has finished with the input by now, so the shared buffer can be
        // overwritten. A failure skips this and leaves Information at 0.
        PUCHAR out = static_cast<PUCHAR>(r.Buffer);
        for (ULONG i = 0; i < r.OutputLength / 4; ++i) {
            RtlCopyMemory(out + 4 * i, wide + 8 * i, 4);  // the low half (the high half is 0)
        }
        r.Information = r.OutputLength;
    }
    // Reached on success and failure alike, so the block does not outlive the call.
    ExFreePoolWithTag(wide, POOL_TAG_ASIO_ADDRESSES);
    return status;
}

// Branches that return directly have set Information themselves or leave it at 0. Those that break
// out of the switch get the whole output length at the end, so a new code has to pick the right
// exit.
NTSTATUS Dispatch(PASIOPRIVATE Asio, ULONG Code, AsioRequest& r, PIRP Irp) {
    ULONGLONG handle = 0;
    NTSTATUS status;
    switch (Code) {
        case IOCTL_ASIOPRIV_GET_DRIVER_NAME:
            return InLengthOperation(r, &IAsioPrivate::GetDriverName, Asio);
        case IOCTL_ASIOPRIV_GET_SAMPLE_TYPES:
            return InLengthOperation(r, &IAsioPrivate::GetSampleTypes, Asio);
        case IOCTL_ASIOPRIV_GET_LATENCY_OPTIONS:
            return InLengthOperation(r, &IAsioPrivate::GetLatencyOptions, Asio);
        case IOCTL_ASIOPRIV_GET_CHANNELS:
            if (r.OutputLength == 0) {
                return STATUS_INVALID_PARAMETER;
            }
            status = Asio->GetChannels(r.File, r.Buffer, r.OutputLength);
            break;
        case IOCTL_ASIOPRIV_GET_CHANNEL_INFO:
            // The operation is told only the output length, so the minimum input has to be
            // enforced here.
            if (r.InputLength < ASIO_CHANNEL_INFO_BYTES || r.OutputLength == 0) {
                return STATUS_INVALID_PARAMETER;
            }
            status = Asio->GetChannelInfo(r.File, r.Buffer, r.OutputLength);
            break;
        case IOCTL_ASIOPRIV_SET_RESET_EVENT:
            if (!ReadHandle(r, &handle)) {
                return STATUS_INVALID_PARAMETER;
            }
            // The operation receives the address of a local, which is valid only until this call
            // returns.
            return Asio->SetResetEvent(r.File, &handle);
        case IOCTL_ASIOPRIV_START:
            if (!ReadHandle(r, &handle)) {
                return STATUS_INVALID_PARAMETER;
            }
            return Asio->Start(r.File, &handle);
        case IOCTL_ASIOPRIV_IS_IN_USE:
            if (r.OutputLength == 0) {
                r.Information = 4;  // a size query
                // This status is a warning, not an error, so DispatchAsioControl keeps the 4
                // instead of clearing it.
                return STATUS_BUFFER_OVERFLOW;
            }
            if (r.OutputLength < 4) {
                return STATUS_BUFFER_TOO_SMALL;
            }
            status = Asio->IsInUse(r.File, r.Buffer);
            // The answer is 4 bytes however large the buffer is: 64 bytes of room still report 4.
            r.Information = NT_SUCCESS(status) ? 4 : 0;
            return status;
        case IOCTL_ASIOPRIV_GET_IO_FORMAT:
            if (r.OutputLength < 4) {
                return STATUS_BUFFER_TOO_SMALL;
            }
            status = Asio->GetIoFormat(r.File, r.Buffer);
            r.Information = NT_SUCCESS(status) ? 4 : 0;
            return status;
        case IOCTL_ASIOPRIV_SET_SAMPLE_TYPE:
        case IOCTL_ASIOPRIV_SET_LATENCY:
        case IOCTL_ASIOPRIV_CAN_SAMPLE_RATE:
        case IOCTL_ASIOPRIV_SET_SAMPLE_RATE:
        case IOCTL_ASIOPRIV_CAN_SET_IO_FORMAT:
        case IOCTL_ASIOPRIV_SET_IO_FORMAT:
            if (r.InputLength < 4 || r.Buffer == NULL) {
                return STATUS_INVALID_PARAMETER;
            }
            if (Code == IOCTL_ASIOPRIV_SET_SAMPLE_TYPE) {
                return Asio->SetSampleType(r.File, ReadU32(r.Buffer));
            }
            if (Code == IOCTL_ASIOPRIV_CAN_SAMPLE_RATE) {
                return Asio->CanSampleRate(r.File, r.Buffer);
            }
            if (Code == IOCTL_ASIOPRIV_SET_SAMPLE_RATE) {
                return Asio->SetSampleRate(r.File, r.Buffer);
            }
            if (Code == IOCTL_ASIOPRIV_SET_IO_FORMAT) {
                return Asio->SetIoFormat(r.File, r.Buffer);
            }
            if (Code == IOCTL_ASIOPRIV_CAN_SET_IO_FORMAT) {
                Asio->CanSetIoFormat(r.File, r.Buffer);
                return Asio->SetIoFormat(r.File, r.Buffer);
            }
            status = Asio->SetLatency(r.File, ReadU32(r.Buffer));
            if (r.OutputLength < 8) {
                return status;
            }
            status = Asio->GetLatencies(r.File, r.Buffer);
            break;
        case IOCTL_ASIOPRIV_GET_LATENCIES:
        case IOCTL_ASIOPRIV_GET_SAMPLE_RATE:
        case IOCTL_ASIOPRIV_GET_BUFFER_SIZE:
            // These sizes are minimums, while success reports the full output length: a 20-byte
            // buffer for GET_BUFFER_SIZE passes the 16-byte floor and completes with 20.
            if (r.OutputLength < (Code == IOCTL_ASIOPRIV_GET_LATENCIES     ? 8u
                                  : Code == IOCTL_ASIOPRIV_GET_SAMPLE_RATE ? 4u
                                                                           : 16u)) {
                return STATUS_BUFFER_TOO_SMALL;
            }
            status = Code == IOCTL_ASIOPRIV_GET_LATENCIES ? Asio->GetLatencies(r.File, r.Buffer)
                     : Code == IOCTL_ASIOPRIV_GET_SAMPLE_RATE
                         ? Asio->GetSampleRate(r.File, r.Buffer)
                         : Asio->GetBufferSize(r.File, r.Buffer);
            break;
        case IOCTL_ASIOPRIV_CREATE_BUFFERS:
            if (r.Buffer == NULL || r.InputLength == 0 || r.OutputLength == 0) {
                return STATUS_INVALID_PARAMETER;
            }
            if (r.Is32Bit) {
                return CreateBuffers32(Asio, r);
            }
            {
                ULONG length = r.OutputLength;
                // Input and output are the same pointer here, so the operation must take what it
                // needs before storing addresses. The length it hands back is not used.
                status = Asio->CreateBuffers(r.File, r.Buffer, r.InputLength, r.Buffer, &length);
            }
            break;
        case IOCTL_ASIOPRIV_DISPOSE_BUFFERS:
            return Asio->DisposeBuffers(r.File);
        case IOCTL_ASIOPRIV_STOP:
            if (r.InputLength != 0) {
                return STATUS_INVALID_PARAMETER;
            }
            // Stop gets the IRP itself because it may keep it and complete it later.
            return Asio->Stop(r.File, Irp);
        case IOCTL_ASIOPRIV_CLEAR_RESET_EVENT:
            if (r.InputLength != 0) {
                return STATUS_INVALID_PARAMETER;
            }
            return Asio->ClearResetEvent(r.File);
        default:
            return STATUS_NOT_SUPPORTED;
    }
    // The codes with output report the whole output length on success.
    if (NT_SUCCESS(status)) {
        r.Information = r.OutputLength;
    }
    return status;
}

}  // namespace

NTSTATUS DispatchAsioControl(PASIOPRIVATE Asio, PIRP Irp) {
    PAGED_CODE();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    AsioRequest request = {stack->FileObject,
                           Irp->AssociatedIrp.SystemBuffer,
                           stack->Parameters.DeviceIoControl.InputBufferLength,
                           stack->Parameters.DeviceIoControl.OutputBufferLength,
                           IoIs32bitProcess(Irp),
                           0};
    // Set before the operation runs, because a pending IRP may be completed elsewhere and must not
    // be written after Dispatch returns.
    Irp->IoStatus.Information = 0;
    NTSTATUS status = Dispatch(Asio, stack->Parameters.DeviceIoControl.IoControlCode, request, Irp);
    if (status == STATUS_PENDING) {
        return status;  // only Stop pends; it completes the request later
    }
    // An error status carries no data back.
    Irp->IoStatus.Information = NT_ERROR(status) ? 0 : request.Information;
    Irp->IoStatus.Status = status;
    // Both IoStatus fields must be in place before this call. The IRP may be gone afterwards,
    // which is why the local status is returned.
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
}
#pragma code_seg()
