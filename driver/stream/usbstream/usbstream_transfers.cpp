// usbstream_transfers.cpp - the transfer machinery every stream class shares: the three lookaside
// lists, the transfer contexts with their reusable IRPs, the 50 slots of which the first n are
// used, the start-frame resynchronisation, the outstanding count with the all-back event, and the
// completion routine that hands each IRP back to its stream.
//
// A context is idle (m_Idle[i]) or in flight (m_InFlight[i]) under the slot spin lock; the
// outstanding count goes up just before an IRP goes down and down when its completion is done.
#include "usbstream.h"

#pragma code_seg("PAGE")
NTSTATUS CUSBStream::CreateLookasideLists(ULONG UrbBytes, ULONG DataBytes) {
    PAGED_CODE();
    ExInitializeNPagedLookasideList(&m_UrbList, NULL, NULL, 0, UrbBytes, POOL_TAG_USB_URB, 0);
    ExInitializeNPagedLookasideList(&m_DataList, NULL, NULL, 0, DataBytes, POOL_TAG_USB_URB, 0);
    ExInitializeNPagedLookasideList(&m_ContextList, NULL, NULL, 0, sizeof(USB_TRANSFER_CONTEXT),
                                    POOL_TAG_USB_URB, 0);
    m_bListsCreated = TRUE;
    return STATUS_SUCCESS;
}

VOID CUSBStream::DeleteLookasideLists() {
    PAGED_CODE();
    if (m_bListsCreated) {
        ExDeleteNPagedLookasideList(&m_UrbList);
        ExDeleteNPagedLookasideList(&m_DataList);
        ExDeleteNPagedLookasideList(&m_ContextList);
        m_bListsCreated = FALSE;
    }
}

NTSTATUS CUSBStream::AllocateTransferContext(PUSB_TRANSFER_CONTEXT* Context) {
    PAGED_CODE();
    *Context = NULL;
    PUSBDEVICE device = QueryUsbDevice();
    if (device == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* context =
        static_cast<PUSB_TRANSFER_CONTEXT>(ExAllocateFromNPagedLookasideList(&m_ContextList));
    PUCHAR buffer = static_cast<PUCHAR>(ExAllocateFromNPagedLookasideList(&m_DataList));
    PURB urb = static_cast<PURB>(ExAllocateFromNPagedLookasideList(&m_UrbList));
    PIRP irp = device->AllocateIrp();
    device->Release();
    if (context == NULL || buffer == NULL || urb == NULL || irp == NULL) {
        if (irp != NULL) {
            IoFreeIrp(irp);
        }
        if (urb != NULL) {
            ExFreeToNPagedLookasideList(&m_UrbList, urb);
        }
        if (buffer != NULL) {
            ExFreeToNPagedLookasideList(&m_DataList, buffer);
        }
        if (context != NULL) {
            ExFreeToNPagedLookasideList(&m_ContextList, context);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(context, sizeof(*context));
    context->Irp = irp;
    context->Urb = urb;
    context->Buffer = buffer;
    context->Stream = this;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    *Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS CUSBStream::FreeTransfers() {
    PAGED_CODE();
    KIRQL irql;
    for (ULONG i = 0; i < USB_STREAM_TRANSFER_SLOTS; ++i) {
        KeAcquireSpinLock(&m_SlotSpinLock, &irql);
        PUSB_TRANSFER_CONTEXT context = m_Idle[i];
        m_Idle[i] = NULL;
        m_InFlight[i] = NULL;
        KeReleaseSpinLock(&m_SlotSpinLock, irql);
        if (context != NULL) {
            FreeTransferContext(context);
        }
    }
    return STATUS_SUCCESS;
}
#pragma code_seg()

// Non-paged from here: slots, frames and completions run at DISPATCH_LEVEL.
VOID CUSBStream::FreeTransferContext(PUSB_TRANSFER_CONTEXT Context) {
    ExFreeToNPagedLookasideList(&m_DataList, Context->Buffer);
    ExFreeToNPagedLookasideList(&m_UrbList, Context->Urb);
    IoFreeIrp(Context->Irp);
    ExFreeToNPagedLookasideList(&m_ContextList, Context);
}

PUSB_TRANSFER_CONTEXT CUSBStream::GetFreeTransfer() {
    PUSB_TRANSFER_CONTEXT claimed = NULL;
    KIRQL irql;
    KeAcquireSpinLock(&m_SlotSpinLock, &irql);
    const ULONG slots = m_ulTransfersInFlight <= USB_STREAM_TRANSFER_SLOTS
                            ? m_ulTransfersInFlight
                            : USB_STREAM_TRANSFER_SLOTS;
    for (ULONG i = 0; i < slots && claimed == NULL; ++i) {
        PUSB_TRANSFER_CONTEXT idle = m_Idle[i];
        if (idle != NULL &&
            InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&m_InFlight[i]),
                                              idle, NULL) == NULL) {
            claimed = idle;
        }
    }
    KeReleaseSpinLock(&m_SlotSpinLock, irql);
    return claimed;
}

VOID CUSBStream::RecycleTransfer(PUSB_TRANSFER_CONTEXT Context) {
    // The IRP is made reusable before the slot is free: once it is, another processor may claim
    // and submit it.
    IoReuseIrp(Context->Irp, STATUS_NOT_SUPPORTED);
    KIRQL irql;
    KeAcquireSpinLock(&m_SlotSpinLock, &irql);
    m_Idle[Context->Index] = Context;
    m_InFlight[Context->Index] = NULL;
    KeReleaseSpinLock(&m_SlotSpinLock, irql);
}

VOID CUSBStream::ResyncFrameNumber() {
    if (m_pUsbDevice == NULL) {
        return;
    }
    ULONG current = 0;
    m_pUsbDevice->QueryBusTime(&current);
    const ULONG earliest = current + USB_STREAM_START_FRAME_LEAD;
    // Frame numbers wrap at 32 bits: the later of two is the one ahead by signed distance.
    if (LONG(earliest - m_ulNextStartFrame) > 0) {
        m_ulNextStartFrame = earliest;
    }
}

VOID CUSBStream::TransferSent() {
    if (InterlockedIncrement(&m_lOutstanding) == 1) {
        KeClearEvent(&m_AllBackEvent);
    }
}

VOID CUSBStream::TransferReturned() {
    if (InterlockedDecrement(&m_lOutstanding) == 0) {
        KeSetEvent(&m_AllBackEvent, IO_SOUND_INCREMENT, FALSE);
    }
}

VOID CUSBStream::HandToThread(NTSTATUS IrpStatus, USBD_STATUS UrbStatus) {
    DPF(DPF_LEVEL_ERROR, "Transfer Error ntStatus = %x, URB Status = %x\n", ULONG(IrpStatus),
        ULONG(UrbStatus));
    // Only the first failure of a burst wakes the thread; one recovery handles them all.
    if (InterlockedExchange(&m_lWorkFlag, USB_STREAM_WORK_ERROR) != USB_STREAM_WORK_ERROR) {
        KeSetEvent(&m_WorkEvent, IO_SOUND_INCREMENT, FALSE);
    }
}

NTSTATUS CUSBStream::SubmitNextTransfer() {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSBStream::SendStartUrb() {
    return STATUS_NOT_IMPLEMENTED;
}

// The base has no transfers of its own: whatever comes back is recycled and counted.
NTSTATUS CUSBStream::TransferComplete(PDEVICE_OBJECT, PIRP, PUSB_TRANSFER_CONTEXT Context) {
    RecycleTransfer(Context);
    TransferReturned();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CUSBStream::IsoCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    auto* context = static_cast<PUSB_TRANSFER_CONTEXT>(Context);
    return static_cast<PUSBSTREAM>(context->Stream)->TransferComplete(DeviceObject, Irp, context);
}
