// usbstream.cpp - CUSBStream: construction, Init, the format list, destruction.
#include "usbstream.h"

#include <ntstrsafe.h>

#include "memory.h"

namespace {
constexpr ULONG kStreamCallbackNameChars = 98;
}  // namespace

#pragma code_seg("PAGE")
CUSBStream::CUSBStream(PUNKNOWN UnknownOuter, ULONG InterfaceNumber, ULONG TerminalNodeId)
    : CStreamEngine(UnknownOuter, InterfaceNumber),
      m_ulTerminalNodeId(TerminalNodeId),
      m_pOwner(NULL),
      m_bDeviceGone(FALSE),
      m_ulMsPerTransfer(0),
      m_ulTransfersInFlight(USB_STREAM_TRANSFERS_IN_FLIGHT),
      m_pStreamCallback(NULL),
      m_pThread(NULL) {
    PAGED_CODE();
    m_FormatList.Init();
    KeInitializeEvent(&m_AllBackEvent, NotificationEvent, TRUE);
    KeInitializeEvent(&m_ExitEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ThreadExitedEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_WorkEvent, SynchronizationEvent, FALSE);
}

CUSBStream::~CUSBStream() {
    PAGED_CODE();
    PVOID item;
    while (m_FormatList.PopFront(&item)) {
        ExFreePoolWithTag(item, POOL_TAG_USB_STREAM);
    }
    if (m_pThread != NULL) {
        KeSetEvent(&m_ExitEvent, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, NULL);
        // The thread object is signalled once the thread has left its routine.
        KeWaitForSingleObject(m_pThread, Executive, KernelMode, FALSE, NULL);
        ObDereferenceObject(m_pThread);
        m_pThread = NULL;
    }
    if (m_pStreamCallback != NULL) {
        ObDereferenceObject(m_pStreamCallback);
        m_pStreamCallback = NULL;
    }
}

NTSTATUS CUSBStream::Init(ULONG Direction, PADAPTERCOMMON Owner, ULONG Period) {
    PAGED_CODE();
    NTSTATUS status = CStreamEngine::Init(Direction, Period);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    WCHAR nameText[kStreamCallbackNameChars];
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    HANDLE thread = NULL;
    status = RtlStringCchPrintfW(nameText, kStreamCallbackNameChars,
                                 u"\\Callback\\CyclicControlAddr%p", this);
    IF_FAILED_JUMP(status, Failed, "CUSBStream::Init callback name");
    RtlInitUnicodeString(&name, nameText);
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, NULL,
                               NULL);
    status = ExCreateCallback(&m_pStreamCallback, &attributes, TRUE, TRUE);
    IF_FAILED_JUMP(status, Failed, "CUSBStream::Init ExCreateCallback");

    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    status = PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &attributes, NULL, NULL,
                                  StreamThreadStart, this);
    IF_FAILED_JUMP(status, Failed, "CUSBStream::Init PsCreateSystemThread");
    status = ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &m_pThread, NULL);
    if (!NT_SUCCESS(status)) {
        // Without the object the thread cannot be waited for: end it through its exit event.
        KeSetEvent(&m_ExitEvent, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&m_ThreadExitedEvent, Executive, KernelMode, FALSE, NULL);
        ZwClose(thread);
        m_pThread = NULL;
        goto Failed;
    }
    KeSetPriorityThread(static_cast<PKTHREAD>(m_pThread), USB_STREAM_THREAD_START_PRIORITY);
    KeSetPriorityThread(static_cast<PKTHREAD>(m_pThread), USB_STREAM_THREAD_PRIORITY);
    ZwClose(thread);

    m_pOwner = Owner;
    m_bDeviceGone = FALSE;
    return STATUS_SUCCESS;

Failed:
    if (m_pStreamCallback != NULL) {
        ObDereferenceObject(m_pStreamCallback);
        m_pStreamCallback = NULL;
    }
    return status;
}

NTSTATUS CUSBStream::AddFormat(const WAVEFORMATEXTENSIBLE* Format, UCHAR AlternateSetting) {
    PAGED_CODE();
    if (Format == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* node = static_cast<PUSB_STREAM_FORMAT_NODE>(
        AllocateZeroedPool(sizeof(USB_STREAM_FORMAT_NODE), PagedPool, POOL_TAG_USB_STREAM));
    if (node == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node->AlternateSetting = AlternateSetting;
    RtlCopyMemory(&node->Format, Format, sizeof(node->Format));
    POBJECT_LIST_NODE listNode = m_FormatList.PushBack(node);
    if (listNode == NULL) {
        ExFreePoolWithTag(node, POOL_TAG_USB_STREAM);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = CStreamEngine::AddFormat(Format);
    if (!NT_SUCCESS(status)) {
        m_FormatList.RemoveNode(listNode);  // neither list keeps the format
        ExFreePoolWithTag(node, POOL_TAG_USB_STREAM);
        return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBStream::FindAlternateSetting(const WAVEFORMATEX* Format, PUCHAR AlternateSetting) {
    PAGED_CODE();
    if (Format == NULL || AlternateSetting == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    POBJECT_LIST_NODE cursor = m_FormatList.GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* node = static_cast<PUSB_STREAM_FORMAT_NODE>(item);
        BOOLEAN match;
        if (Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            ULONG bytes = ULONG(Format->cbSize) + sizeof(WAVEFORMATEX);
            match = bytes <= sizeof(node->Format) &&
                    RtlCompareMemory(&node->Format, Format, bytes) == bytes;
        } else {
            match = node->Format.Format.nChannels == Format->nChannels &&
                    node->Format.Format.nSamplesPerSec == Format->nSamplesPerSec &&
                    node->Format.Format.wBitsPerSample == Format->wBitsPerSample &&
                    USHORT(node->Format.SubFormat.Data1) == Format->wFormatTag;
        }
        if (match) {
            *AlternateSetting = node->AlternateSetting;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

VOID CUSBStream::StreamThreadStart(PVOID Context) {
    PAGED_CODE();
    static_cast<PCUSBSTREAM>(Context)->StreamThread();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

VOID CUSBStream::StreamThread() {
    PAGED_CODE();
    KeWaitForSingleObject(&m_ExitEvent, Executive, KernelMode, FALSE, NULL);
    KeSetEvent(&m_ThreadExitedEvent, IO_NO_INCREMENT, FALSE);
}
#pragma code_seg()
