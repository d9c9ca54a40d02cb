// streamengine.cpp - CStreamEngine: construction, Init and destruction, name, formats, nodes and
// processors, the endpoint kind, FindFormat, the engine's callback object and the work buffers.
#include "streamengine.h"

#include <ntstrsafe.h>

#include "memory.h"

namespace {

// Sets up, fills and tears down the state behind one audio stream. Init creates the object lists,
// the name buffer and a named callback object; until it succeeds the list pointers are NULL, and
// the methods that use them test for that. AddFormat stores copies of format records, and AddNode
// keeps topology nodes and passes those that can process samples on to AddProcessor. The endpoint
// kind is worked out from the nodes at each query and selects the list that GetFormatCount and
// GetFormat read, while FindFormat searches the full list. The destructor empties the lists, waits
// for the clients to take out their records and then frees the rest.
constexpr ULONG kFormatRecordBytes = sizeof(WAVEFORMATEXTENSIBLE);
// A plain request takes the record's first 16 bytes: tag, channels, rate, byte rate, block
// alignment and bits per sample.
constexpr ULONG kPlainMatchCopyBytes = FIELD_OFFSET(WAVEFORMATEX, cbSize);
static_assert(kPlainMatchCopyBytes == 16, "the first 16 bytes of WAVEFORMATEX");

// The wave format tag that a SubFormat GUID carries in the low 16 bits of its first field.
ULONG SubFormatTag(const WAVEFORMATEXTENSIBLE* Format) {
    // The mask makes the result comparable with a 16-bit wFormatTag. The PCM subtype GUID starts
    // with 0x00000001 and gives 1, WAVE_FORMAT_PCM; the IEEE float subtype gives 3.
    return Format->SubFormat.Data1 & 0xFFFF;
}

}  // namespace

#pragma code_seg("PAGE")
// Allocates nothing and cannot report failure; that work is left to Init, which returns a status.
// The NULL pointers set here are what the other methods and the destructor test.
CStreamEngine::CStreamEngine(PUNKNOWN UnknownOuter, ULONG InterfaceNumber)
    : CUnknown(UnknownOuter),
      m_ulInterfaceNumber(InterfaceNumber),
      m_ulDirection(0),
      m_ulTransferPeriod(0),
      m_pwszName(NULL),
      m_pWavePort(NULL),
      m_PortClassId(),
      m_pfnMiniportCreator(NULL),
      m_pTopologyPort(NULL),
      m_pTopologySubdeviceInfo(NULL),
      m_ulTopologyPin(0),
      m_bConnectionRegistered(FALSE),
      m_pProcessorList(NULL),
      m_pNodeList(NULL),
      m_pFormatList(NULL),
      m_pRegistrationList(NULL),
      m_pRankedList(NULL),
      m_pActiveRankedList(NULL),
      m_pType1ObjectList(NULL),
      m_pType2ObjectList(NULL),
      m_pStereoFormatList(NULL),
      m_pfScratch(NULL),
      m_ppfChannelBuffers(NULL),
      m_EngineSpinLock(0),
      m_pCallbackObject(NULL),
      m_CurrentWaveFormat(),
      m_SubdeviceLock(),
      m_bSubdeviceBusy(FALSE),
      m_bReEvaluatePending(FALSE),
      m_bSwitchPending(FALSE),
      m_pfnSwitchStep(NULL),
      m_pSwitchContext(NULL),
      m_pWorkAdapter(NULL),
      m_SubdeviceIdle() {
    PAGED_CODE();
    // Done here and not in Init because the destructor takes this lock even when Init was not
    // called or failed.
    KeInitializeSpinLock(&m_EngineSpinLock);
    // Starts signalled, since no thread works on the subdevice yet. A notification event stays
    // signalled until it is cleared, so a wait does not use it up.
    KeInitializeEvent(&m_SubdeviceIdle, NotificationEvent, TRUE);
}

// An engine whose Init failed or was not called can be destroyed too: its pointers are NULL and
// each step skips what is missing. Contents go before the lists that hold them, and FreeLists
// comes after the client wait because ClientListsEmpty still reads the lists.
CStreamEngine::~CStreamEngine() {
    PAGED_CODE();
    PVOID item;
    // The processor list and the node list hold separate references. A node that is also a
    // processor is therefore released twice, once in each loop.
    if (m_pProcessorList != NULL) {
        while (m_pProcessorList->PopFront(&item)) {
            static_cast<PSTREAMPROCESSOR>(item)->Release();
        }
    }
    if (m_pNodeList != NULL) {
        while (m_pNodeList->PopFront(&item)) {
            static_cast<PTOPOLOGYNODE>(item)->Release();
        }
    }
    if (m_ppfChannelBuffers != NULL) {
        for (ULONG i = 0; i < STREAM_MAX_CHANNELS; ++i) {
            // AllocateWorkBuffers can leave the table partly filled after a failed allocation, so
            // single entries may be NULL. The buffers go before the table that holds their
            // addresses.
            FreePoolIfSet(m_ppfChannelBuffers[i], POOL_TAG_STREAM_CHANNEL);
        }
        ExFreePoolWithTag(m_ppfChannelBuffers, POOL_TAG_STREAM_CHANNEL_TABLE);
        m_ppfChannelBuffers = NULL;
    }
    FreePoolIfSet(m_pfScratch, POOL_TAG_STREAM_SCRATCH);
    m_pfScratch = NULL;
    if (m_pFormatList != NULL) {
        while (m_pFormatList->PopFront(&item)) {
            // The list stores bare pool pointers, so the record is freed here with the tag
            // AddFormat used. Stereo copies carry a different tag and need their own loop below.
            ExFreePoolWithTag(item, POOL_TAG_STREAM_FORMAT);
        }
    }
    if (m_pStereoFormatList != NULL) {
        while (m_pStereoFormatList->PopFront(&item)) {
            ExFreePoolWithTag(item, POOL_TAG_STREAM_STEREO_FORMAT);
        }
    }
    // The client records belong to the stream classes: wait until they have taken them out.
    while (!ClientListsEmpty()) {
        LARGE_INTEGER interval;
        // A negative interval is relative, in units of 100 ns: 50 ms * 10000 gives -500000. The
        // wait has no limit, so a client record left in a list keeps the destructor here.
        interval.QuadPart = -LONGLONG(STREAM_CLIENT_WAIT_INTERVAL_MS) * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    PCOBJECTLIST objectLists[] = {m_pType1ObjectList, m_pType2ObjectList};
    for (PCOBJECTLIST list : objectLists) {
        if (list != NULL) {
            while (list->PopFront(&item)) {
                static_cast<PCLIENTBLOCKPROCESSOR>(item)->Release();
            }
        }
    }
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    // Frees the list objects without looking at their contents, so it must follow the loops that
    // empty them.
    FreeLists();
    FreePoolIfSet(m_pwszName, POOL_TAG_STREAM_NAME);
    m_pwszName = NULL;
    if (m_pCallbackObject != NULL) {
        // Gives back the reference that ExCreateCallback returned in Init.
        ObDereferenceObject(m_pCallbackObject);
        m_pCallbackObject = NULL;
    }
    SAFE_RELEASE(m_pWavePort);
    SAFE_RELEASE(m_pTopologyPort);
}

NTSTATUS CStreamEngine::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    // Both ids yield the same IStreamEngine pointer, with one reference added for the caller.
    // Other ids clear the output and fail.
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IStreamEngine)) {
        *Interface = static_cast<IStreamEngine*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Interface = NULL;
    return STATUS_INVALID_PARAMETER;
}

// Looks at the three lists of client records, not at the type 1 and type 2 object lists, whose
// references the destructor releases itself. A missing list counts as empty, so an engine without
// a successful Init does not hold up its destructor.
BOOLEAN CStreamEngine::ClientListsEmpty() {
    PAGED_CODE();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_EngineSpinLock);
    BOOLEAN empty = TRUE;
    PCOBJECTLIST lists[] = {m_pActiveRankedList, m_pRankedList, m_pRegistrationList};
    for (PCOBJECTLIST list : lists) {
        if (list != NULL && !list->IsEmpty()) {
            empty = FALSE;
        }
    }
    KeReleaseSpinLock(&m_EngineSpinLock, irql);
    return empty;
}

// Frees the nine lists (their nodes must be gone) and clears the pointers.
VOID CStreamEngine::FreeLists() {
    PAGED_CODE();
    // The array holds the addresses of the members, so the loop can clear the members themselves.
    // It must name the same lists as the array in Init; a list added there and not here would
    // leak.
    PCOBJECTLIST* lists[] = {&m_pProcessorList,    &m_pNodeList,        &m_pFormatList,
                             &m_pRegistrationList, &m_pRankedList,      &m_pActiveRankedList,
                             &m_pType1ObjectList,  &m_pType2ObjectList, &m_pStereoFormatList};
    for (PCOBJECTLIST* list : lists) {
        if (*list != NULL) {
            // The list objects came from AllocateZeroedPool and not from new, so they are returned
            // to the pool and no destructor runs.
            ExFreePoolWithTag(*list, POOL_TAG_STREAM);
            *list = NULL;
        }
    }
}

NTSTATUS CStreamEngine::Init(ULONG Direction, ULONG Period) {
    PAGED_CODE();
    // The node list serves as the mark of a finished Init. A failed Init clears it again through
    // FreeLists, so Init may be called once more after a failure.
    if (m_pNodeList != NULL) {
        return STATUS_INVALID_DEVICE_STATE;  // initialised already
    }
    m_ulDirection = Direction;
    // A period other than 0 is kept as given. Init(0, 0) gives 10 ms, Init(1, 0) gives 5 ms and
    // Init(1, 8) keeps 8 ms.
    m_ulTransferPeriod = Period != 0      ? Period
                         : Direction != 0 ? STREAM_DEFAULT_CAPTURE_PERIOD_MS
                                          : STREAM_DEFAULT_RENDER_PERIOD_MS;

    NTSTATUS status = STATUS_SUCCESS;
    WCHAR callbackText[CALLBACK_NAME_BUFFER_CHARS];
    UNICODE_STRING callbackName;
    OBJECT_ATTRIBUTES attributes;
    PCOBJECTLIST* lists[] = {&m_pProcessorList,    &m_pNodeList,        &m_pFormatList,
                             &m_pRegistrationList, &m_pRankedList,      &m_pActiveRankedList,
                             &m_pType1ObjectList,  &m_pType2ObjectList, &m_pStereoFormatList};
    for (PCOBJECTLIST* list : lists) {
        *list = static_cast<PCOBJECTLIST>(
            AllocateZeroedPool(sizeof(CObjectList), NonPagedPoolNx, POOL_TAG_STREAM));
        // Lists later in the array are still NULL at this point, and FreeLists skips them.
        if (*list == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            goto Failed;
        }
        (*list)->Init();
    }
    m_pwszName = static_cast<PWSTR>(
        AllocateZeroedPool(STREAM_NAME_BUFFER_BYTES, PagedPool, POOL_TAG_STREAM_NAME));
    if (m_pwszName == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Failed;
    }
    // The address of the IStreamEngine interface makes the name differ between engines that exist
    // at the same time. Whoever holds that interface pointer can form the same name.
    status =
        RtlStringCchPrintfW(callbackText, RTL_NUMBER_OF(callbackText),
                            u"\\Callback\\StreamEngineAddr%p", static_cast<IStreamEngine*>(this));
    IF_FAILED_JUMP(status, Failed, "CStreamEngine::Init callback name");
    RtlInitUnicodeString(&callbackName, callbackText);
    InitializeObjectAttributes(&attributes, &callbackName, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT,
                               NULL, NULL);
    // The first TRUE creates the object if the name does not exist yet; the second allows several
    // callbacks to be registered on it at once.
    status = ExCreateCallback(&m_pCallbackObject, &attributes, TRUE, TRUE);
    IF_FAILED_JUMP(status, Failed, "CStreamEngine::Init ExCreateCallback");
    return STATUS_SUCCESS;

// The lists are still empty here, so freeing the list objects is enough. Clearing the pointers
// returns the engine to its state before Init as far as the tests for NULL are concerned.
Failed:
    m_pCallbackObject = NULL;
    FreeLists();
    FreePoolIfSet(m_pwszName, POOL_TAG_STREAM_NAME);
    m_pwszName = NULL;
    return status;
}

// On success the caller receives a handle that it must keep for UnregisterCallback. The output is
// cleared before the other checks, so a failed call leaves NULL there.
NTSTATUS CStreamEngine::RegisterCallback(PCALLBACK_FUNCTION Callback, PVOID Context,
                                         PVOID* Registration) {
    PAGED_CODE();
    if (Registration == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Registration = NULL;
    if (m_pCallbackObject == NULL || Callback == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    *Registration = ExRegisterCallback(m_pCallbackObject, Callback, Context);
    // ExRegisterCallback reports failure by a NULL handle and gives no status, so one is made up
    // here.
    return *Registration != NULL ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CStreamEngine::UnregisterCallback(PVOID Registration) {
    PAGED_CODE();
    if (m_pCallbackObject == NULL || Registration == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // The handle alone identifies the registration. It must come from RegisterCallback and must
    // not have been unregistered before.
    ExUnregisterCallback(Registration);
    return STATUS_SUCCESS;
}

// Replaces the text in the buffer that Init allocated. A name that is refused leaves the old one
// in place, because the length is checked before anything is written.
NTSTATUS CStreamEngine::SetName(PCWSTR Name) {
    PAGED_CODE();
    if (Name == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pwszName == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    size_t length = 0;
    // The limit passed in counts the terminator, hence the + 1: a name of exactly
    // STREAM_NAME_MAX_CHARS characters is accepted. The length returned does not include the
    // terminator.
    if (!NT_SUCCESS(RtlStringCchLengthW(Name, STREAM_NAME_MAX_CHARS + 1, &length))) {
        return STATUS_INVALID_PARAMETER;  // longer than STREAM_NAME_MAX_CHARS
    }
    // Copies the characters without the terminator, which the next line adds.
    // STREAM_NAME_BUFFER_BYTES must therefore cover STREAM_NAME_MAX_CHARS + 1 wide characters.
    RtlCopyMemory(m_pwszName, Name, length * sizeof(WCHAR));
    m_pwszName[length] = u'\0';
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::GetName(PWSTR Name) {
    PAGED_CODE();
    if (Name == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pwszName == NULL) {
        // Gives the caller a valid empty string even though the call fails.
        Name[0] = u'\0';
        return STATUS_UNSUCCESSFUL;
    }
    // The caller's buffer must have room for STREAM_NAME_OUT_CHARS characters. A longer name is
    // cut to fit, still terminated, and reported as STATUS_BUFFER_OVERFLOW, which NT_SUCCESS
    // treats as a failure.
    return RtlStringCchCopyW(Name, STREAM_NAME_OUT_CHARS, m_pwszName);
}

// Reads a whole WAVEFORMATEXTENSIBLE, so a caller must not pass a bare WAVEFORMATEX. Equal formats
// are not filtered out: one added twice is counted twice and takes two indexes.
NTSTATUS CStreamEngine::AddFormat(const WAVEFORMATEXTENSIBLE* Format) {
    PAGED_CODE();
    if (Format == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pFormatList == NULL || m_pStereoFormatList == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PVOID copy = AllocateZeroedPool(kFormatRecordBytes, NonPagedPoolNx, POOL_TAG_STREAM_FORMAT);
    if (copy == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(copy, Format, kFormatRecordBytes);
    if (m_pFormatList->PushBack(copy) == NULL) {
        // The list did not take the record, so it still belongs to this method.
        ExFreePoolWithTag(copy, POOL_TAG_STREAM_FORMAT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The stereo list gets a copy of its own because each list's records are freed separately in
    // the destructor; a shared record would be freed twice.
    if (Format->Format.nChannels == 2) {
        PVOID stereo =
            AllocateZeroedPool(kFormatRecordBytes, NonPagedPoolNx, POOL_TAG_STREAM_STEREO_FORMAT);
        if (stereo == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlCopyMemory(stereo, Format, kFormatRecordBytes);
        if (m_pStereoFormatList->PushBack(stereo) == NULL) {
            ExFreePoolWithTag(stereo, POOL_TAG_STREAM_STEREO_FORMAT);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

// Render streams of the kinds that are stereo by nature offer only their 2-channel formats. With
// none, headphones and headsets offer everything and S/PDIF and front headphones nothing.
PCOBJECTLIST CStreamEngine::OfferedFormats() {
    PAGED_CODE();
    if (m_pFormatList == NULL || m_pStereoFormatList == NULL) {
        return NULL;
    }
    // Capture streams offer the full list, so their endpoint kind does not need to be worked out.
    if (m_ulDirection != 0) {
        return m_pFormatList;
    }
    ULONG kind = GetEndpointKind();
    switch (kind) {
        case ENDPOINT_KIND_HP:
        case ENDPOINT_KIND_HEADSET:
            // With formats of 2, 6 and 8 channels, headphones offer one format. With 6 and 8
            // channels alone the stereo list is empty and both are offered.
            return m_pStereoFormatList->IsEmpty() ? m_pFormatList : m_pStereoFormatList;
        case ENDPOINT_KIND_SPDIF:
        case ENDPOINT_KIND_FHP:
            return m_pStereoFormatList;
        default:
            return m_pFormatList;
    }
}

ULONG CStreamEngine::GetFormatCount() {
    PAGED_CODE();
    // The list is chosen anew on each call. If the endpoint kind changes between this call and
    // GetFormat, the count and the indexes may refer to different lists.
    PCOBJECTLIST list = OfferedFormats();
    return list != NULL ? ULONG(list->GetCount()) : 0;
}

NTSTATUS CStreamEngine::GetFormat(ULONG Index, PVOID Format) {
    PAGED_CODE();
    PCOBJECTLIST list = OfferedFormats();
    if (list == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID record = NULL;
    // GetAt takes a signed index. Without the MAXLONG test an Index such as 0x80000000 would turn
    // negative in the cast.
    if (Format == NULL || Index > ULONG(MAXLONG) || !list->GetAt(LONG(Index), &record)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Writes the whole 40-byte record, so the caller's buffer must be at least that large.
    RtlCopyMemory(Format, record, kFormatRecordBytes);
    return STATUS_SUCCESS;
}

// Searches the full list and not OfferedFormats, so the answer does not depend on the endpoint
// kind. An extensible request must equal a record and is left unchanged; a plain one is matched by
// its main fields and completed from the first record that fits.
NTSTATUS CStreamEngine::FindFormat(PWAVEFORMATEX Format) {
    PAGED_CODE();
    if (m_pFormatList == NULL) {
        return STATUS_NO_MATCH;
    }
    if (Format == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    POBJECT_LIST_NODE cursor = m_pFormatList->GetHeadNode();
    PVOID item;
    if (Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // Only a whole WAVEFORMATEXTENSIBLE can equal a record: exactly its 40 bytes are compared.
        if (Format->cbSize != WAVEFORMATEXTENSIBLE_EXTRA_BYTES) {
            return STATUS_NO_MATCH;
        }
        while (CObjectList::GetNext(&cursor, &item)) {
            // RtlCompareMemory returns the number of equal leading bytes, so equality means the
            // full size. A difference in the channel mask or the valid bits alone is already no
            // match.
            if (RtlCompareMemory(item, Format, kFormatRecordBytes) == kFormatRecordBytes) {
                return STATUS_SUCCESS;
            }
        }
        return STATUS_NO_MATCH;
    }
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* record = static_cast<const WAVEFORMATEXTENSIBLE*>(item);
        // Byte rate and block alignment are not compared, since a match overwrites them. The
        // record's valid bits and channel mask are not looked at either, as a plain request cannot
        // state them.
        if (record->Format.nChannels == Format->nChannels &&
            record->Format.nSamplesPerSec == Format->nSamplesPerSec &&
            record->Format.wBitsPerSample == Format->wBitsPerSample &&
            SubFormatTag(record) == Format->wFormatTag) {
            // For 2 channels, 48000 Hz and 16 bits, the copy fills in a block alignment of 4 and a
            // byte rate of 192000, if the record holds these.
            RtlCopyMemory(Format, record, kPlainMatchCopyBytes);
            // The copy has also brought in the record's own tag, which for an extensible record is
            // WAVE_FORMAT_EXTENSIBLE. The tag asked for is put back so that the result remains a
            // plain format.
            Format->wFormatTag = WORD(SubFormatTag(record));
            // The record's extra bytes were not copied, so the result must not announce any.
            Format->cbSize = 0;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

NTSTATUS CStreamEngine::AddNode(PTOPOLOGYNODE Node) {
    PAGED_CODE();
    if (Node == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pNodeList == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        // Nodes are compared by id and not by address. A second node with a known id is reported
        // as success, but no reference is taken and it is not examined as a processor.
        if (static_cast<PTOPOLOGYNODE>(item)->GetId() == Node->GetId()) {
            return STATUS_SUCCESS;
        }
    }
    // The reference is taken before the node enters the list, so the list does not hold a pointer
    // without one. It is given back if the insertion fails.
    Node->AddRef();
    if (m_pNodeList->PushBack(Node) == NULL) {
        Node->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PSTREAMPROCESSOR processor = QueryObject<IStreamProcessor>(Node, IID_IStreamProcessor);
    if (processor != NULL) {
        NTSTATUS status = AddProcessor(processor);
        // AddProcessor took a reference of its own if it kept the object, so the one from
        // QueryObject is dropped whatever the status.
        processor->Release();
        return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::AddProcessor(PSTREAMPROCESSOR Processor) {
    PAGED_CODE();
    if (Processor == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pProcessorList == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A node that is also handed over as a processor runs once per block, not twice.
    POBJECT_LIST_NODE cursor = m_pProcessorList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        // Compares interface pointers, so an object is recognised if it was added through the same
        // IStreamProcessor pointer.
        if (item == Processor) {
            return STATUS_SUCCESS;
        }
    }
    Processor->AddRef();
    // Appending keeps the processors in the order in which they were added.
    if (m_pProcessorList->PushBack(Processor) == NULL) {
        Processor->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Render: the current type of the first endpoint-type selector, else the type of the last output
// terminal. Capture: the type of the input terminals; an S/PDIF input gives way to any other
// typed input, and several typed inputs other than S/PDIF make a recording mix (Rec).
ULONG CStreamEngine::GetEndpointKind() {
    PAGED_CODE();
    if (m_pNodeList == NULL) {
        return ENDPOINT_KIND_INVALID;
    }
    // Stays 0 if no node supplies a type, and 0 is then the result.
    ULONG kind = 0;
    ULONG typedInputs = 0;
    POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* node = static_cast<PTOPOLOGYNODE>(item);
        ULONG nodeKind = node->GetKind();
        ULONG type = 0;
        if (m_ulDirection == 0) {
            if (nodeKind == NODE_KIND_ENDPOINT_TYPE_SELECTOR) {
                PTERMINALTYPESELECTOR selector =
                    QueryObject<ITerminalTypeSelector>(node, IID_ITerminalTypeSelector);
                if (selector != NULL) {
                    NTSTATUS status = selector->GetType(&type);
                    selector->Release();
                    // The first selector that answers ends the walk, even if output terminals came
                    // before it. One that fails is passed over and the walk goes on.
                    if (NT_SUCCESS(status)) {
                        return type;
                    }
                }
            } else if (nodeKind == NODE_KIND_OUTPUT_TERMINAL) {
                PTERMINALCONTROL terminal =
                    QueryObject<ITerminalControl>(node, IID_ITerminalControl);
                if (terminal != NULL) {
                    if (NT_SUCCESS(terminal->GetType(&type))) {
                        // Each later terminal that answers replaces the earlier value, which is
                        // how the last one wins. The walk cannot stop here, because a selector may
                        // still follow.
                        kind = type;
                    }
                    terminal->Release();
                }
            }
            continue;
        }
        if (nodeKind != NODE_KIND_INPUT_TERMINAL) {
            continue;
        }
        PTERMINALCONTROL terminal = QueryObject<ITerminalControl>(node, IID_ITerminalControl);
        if (terminal == NULL) {
            continue;
        }
        NTSTATUS status = terminal->GetType(&type);
        terminal->Release();
        // A type of 0 counts as untyped: it neither sets the kind nor adds to the count.
        if (!NT_SUCCESS(status) || type == 0) {
            continue;
        }
        // The first typed input sets the kind, and an S/PDIF value gives way to another type
        // whatever the order. Types 3 then 7, or 7 then 3, both give 7.
        if (kind == 0 || (kind == ENDPOINT_KIND_SPDIF && type != ENDPOINT_KIND_SPDIF)) {
            kind = type;
        }
        if (type != ENDPOINT_KIND_SPDIF) {
            ++typedInputs;
        }
    }
    // S/PDIF inputs are not counted. Types 7 and 8 give a count of 2 and so ENDPOINT_KIND_REC,
    // while 3 and 7 give a count of 1 and so 7.
    return typedInputs > 1 ? ENDPOINT_KIND_REC : kind;
}

// May be called repeatedly: what exists is kept, and what is missing is allocated. After a failure
// the parts obtained stay in the members for a later call or the destructor. The memory is
// nonpaged because the sample path may run at DISPATCH_LEVEL.
NTSTATUS CStreamEngine::AllocateWorkBuffers() {
    PAGED_CODE();
    if (m_pfScratch == NULL) {
        m_pfScratch = static_cast<float*>(
            AllocateZeroedPool(STREAM_SCRATCH_BYTES, NonPagedPoolNx, POOL_TAG_STREAM_SCRATCH));
    }
    if (m_ppfChannelBuffers == NULL) {
        // The table must start zeroed, because a NULL entry marks a channel buffer that is still
        // to be allocated.
        m_ppfChannelBuffers = static_cast<float**>(AllocateZeroedPool(
            STREAM_MAX_CHANNELS * sizeof(float*), NonPagedPoolNx, POOL_TAG_STREAM_CHANNEL_TABLE));
    }
    BOOLEAN complete = m_pfScratch != NULL && m_ppfChannelBuffers != NULL;
    // Without a table the loop does not run. A failed channel does not stop it; the remaining
    // channels are still tried and complete becomes FALSE.
    for (ULONG i = 0; m_ppfChannelBuffers != NULL && i < STREAM_MAX_CHANNELS; ++i) {
        if (m_ppfChannelBuffers[i] == NULL) {
            m_ppfChannelBuffers[i] = static_cast<float*>(AllocateZeroedPool(
                STREAM_CHANNEL_BUFFER_BYTES, NonPagedPoolNx, POOL_TAG_STREAM_CHANNEL));
        }
        complete = complete && m_ppfChannelBuffers[i] != NULL;
    }
    return complete ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
#pragma code_seg()

// The node accessors read a list that changes only during set-up; the stream classes may call
// them at DISPATCH_LEVEL, so they stay resident.
ULONG CStreamEngine::GetNodeCount() {
    // Before Init the count is 0, so a caller that loops over the nodes does nothing.
    return m_pNodeList != NULL ? ULONG(m_pNodeList->GetCount()) : 0;
}

NTSTATUS CStreamEngine::GetNode(ULONG Index, PTOPOLOGYNODE* Node) {
    if (m_pNodeList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID item = NULL;
    // Indexes above MAXLONG are refused before the cast to the signed index of GetAt. On failure
    // the caller's pointer is left as it was.
    if (Node == NULL || Index > ULONG(MAXLONG) || !m_pNodeList->GetAt(LONG(Index), &item)) {
        return STATUS_INVALID_PARAMETER;
    }
    *Node = static_cast<PTOPOLOGYNODE>(item);
    return STATUS_SUCCESS;
}
