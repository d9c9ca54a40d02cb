// streamengine_subdevice.cpp - CStreamEngine: the stream's WaveRT subdevice and its physical
// connection to the Topology filter, added and removed as the endpoint's jacks are plugged.
//
// The subdevice counts as installed while m_pWavePort holds the port. Its physical connection is
// registered right after the subdevice; when that fails the subdevice is taken back at once, so
// that an installed subdevice always has its connection and RemoveSubdevice can take both.
//
// Install, removal and switch claim the subdevice for one thread (m_bSubdeviceBusy, set and read
// under m_SubdeviceLock, which is never held across a call out). A request that finds it claimed
// is recorded for the claiming thread, which runs it before it lets go: waiting instead could
// deadlock with a terminal unit's lock, held by the interrupt thread while it re-evaluates and
// needed by the claiming thread to read the jacks.
#include "streamengine.h"

#include "memory.h"

#pragma code_seg("PAGE")
NTSTATUS CStreamEngine::SetMiniportCreator(PFNCREATEWAVERTMINIPORT Creator, REFCLSID PortClassId) {
    PAGED_CODE();
    if (Creator == NULL) {
        return STATUS_NO_SUCH_DEVICE;
    }
    m_pfnMiniportCreator = Creator;
    m_PortClassId = PortClassId;
    return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::SetTopology(PUNKNOWN TopologyPort, PUNKNOWN TopologyMiniport) {
    PAGED_CODE();
    if (TopologyPort == NULL || TopologyMiniport == NULL) {
        return STATUS_NO_SUCH_DEVICE;
    }
    TopologyPort->AddRef();
    SAFE_RELEASE(m_pTopologyPort);
    m_pTopologyPort = TopologyPort;
    // Kept without a reference: the Topology port holds its miniport for as long as we hold it.
    PSUBDEVICEINFO info = NULL;
    NTSTATUS status =
        TopologyMiniport->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&info));
    m_pTopologySubdeviceInfo = NT_SUCCESS(status) ? info : NULL;
    if (info != NULL) {
        info->Release();
    }
    return status;
}

// A terminal of the stream's terminal kind with a typed endpoint that reports no jacks, or a
// plugged one, connects the endpoint. A terminal whose jacks cannot be read counts as connected.
BOOLEAN CStreamEngine::IsEndpointConnected() {
    PAGED_CODE();
    if (m_pNodeList == NULL) {
        return FALSE;
    }
    ULONG terminalKind = m_ulDirection == 0 ? NODE_KIND_OUTPUT_TERMINAL : NODE_KIND_INPUT_TERMINAL;
    BOOLEAN connected = FALSE;
    POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
    PVOID item;
    while (!connected && CObjectList::GetNext(&cursor, &item)) {
        auto* node = static_cast<PTOPOLOGYNODE>(item);
        if (node->GetKind() != terminalKind) {
            continue;
        }
        PTERMINALCONTROL terminal = QueryObject<ITerminalControl>(node, IID_ITerminalControl);
        if (terminal == NULL) {
            continue;
        }
        ULONG type = 0;
        ULONG jackCount = 0;
        if (!NT_SUCCESS(terminal->GetType(&type)) || type == 0) {
            terminal->Release();
            continue;
        }
        if (!NT_SUCCESS(terminal->GetJackCount(&jackCount, 0)) || jackCount == 0) {
            connected = TRUE;
        } else {
            // The jack count comes from the device: read at most STREAM_MAX_JACKS records.
            ULONG readCount = jackCount < STREAM_MAX_JACKS ? jackCount : STREAM_MAX_JACKS;
            ULONG bytes = readCount * ULONG(sizeof(JackRecord));
            auto* jacks = static_cast<JackRecord*>(
                AllocateZeroedPool(bytes, PagedPool, POOL_TAG_STREAM_JACKS));
            if (jacks == NULL || !NT_SUCCESS(terminal->GetJacks(bytes, jacks, 0))) {
                connected = TRUE;
            } else {
                for (ULONG i = 0; i < readCount; ++i) {
                    if (jacks[i].IsConnected != 0) {
                        connected = TRUE;
                    }
                }
            }
            FreePoolIfSet(jacks, POOL_TAG_STREAM_JACKS);
        }
        terminal->Release();
    }
    return connected;
}

VOID CStreamEngine::ConnectionEnds(PUNKNOWN* From, PULONG FromPin, PUNKNOWN* To, PULONG ToPin) {
    PAGED_CODE();
    if (m_ulDirection == 0) {
        *From = m_pWavePort;
        *FromPin = STREAM_WAVE_PIN;
        *To = m_pTopologyPort;
        *ToPin = m_ulTopologyPin;
    } else {
        *From = m_pTopologyPort;
        *FromPin = m_ulTopologyPin;
        *To = m_pWavePort;
        *ToPin = STREAM_WAVE_PIN;
    }
}

// Under m_SubdeviceLock: claims the subdevice for this thread unless another thread works on it.
BOOLEAN CStreamEngine::ClaimSubdevice() {
    PAGED_CODE();
    if (m_bSubdeviceBusy) {
        return FALSE;
    }
    m_bSubdeviceBusy = TRUE;
    KeClearEvent(&m_SubdeviceIdle);
    return TRUE;
}

NTSTATUS CStreamEngine::InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                         PUNKNOWN AdapterUnknown) {
    PAGED_CODE();
    if (m_pfnMiniportCreator == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)m_SubdeviceLock.Lock();
    m_bReEvaluatePending = TRUE;
    m_pWorkAdapter = AdapterUnknown;
    const BOOLEAN handedOver = !ClaimSubdevice();
    (void)m_SubdeviceLock.Unlock();
    return handedOver ? STATUS_SUCCESS : RunSubdeviceWork(DeviceObject, Irp);
}

NTSTATUS CStreamEngine::SwitchSubdevice(PDEVICE_OBJECT DeviceObject, PUNKNOWN AdapterUnknown,
                                        PFN_SUBDEVICE_SWITCH_STEP Step, PVOID Context) {
    PAGED_CODE();
    if (Step == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)m_SubdeviceLock.Lock();
    m_bSwitchPending = TRUE;
    m_pfnSwitchStep = Step;
    m_pSwitchContext = Context;
    m_pWorkAdapter = AdapterUnknown;
    const BOOLEAN handedOver = !ClaimSubdevice();
    (void)m_SubdeviceLock.Unlock();
    return handedOver ? STATUS_SUCCESS : RunSubdeviceWork(DeviceObject, NULL);
}

// A switch asked for meanwhile runs before an evaluation, so the subdevice comes back only under
// the stream's latest name; the switch's own installation is the evaluation that follows it.
NTSTATUS CStreamEngine::RunSubdeviceWork(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PAGED_CODE();
    NTSTATUS result = STATUS_SUCCESS;
    for (;;) {
        (void)m_SubdeviceLock.Lock();
        const BOOLEAN doSwitch = m_bSwitchPending;
        const BOOLEAN doEvaluate = !doSwitch && m_bReEvaluatePending;
        PFN_SUBDEVICE_SWITCH_STEP step = m_pfnSwitchStep;
        PVOID context = m_pSwitchContext;
        PUNKNOWN adapter = m_pWorkAdapter;
        m_bSwitchPending = FALSE;
        if (doEvaluate) {
            m_bReEvaluatePending = FALSE;
        }
        if (!doSwitch && !doEvaluate) {
            m_bSubdeviceBusy = FALSE;
            KeSetEvent(&m_SubdeviceIdle, IO_NO_INCREMENT, FALSE);
        }
        (void)m_SubdeviceLock.Unlock();
        if (!doSwitch && !doEvaluate) {
            return result;
        }
        NTSTATUS status;
        if (doSwitch) {
            // Whatever the step gave, the subdevice is evaluated again: after a failed step it
            // comes back under the stream's old name, so a refused switch loses no endpoint.
            status =
                step(context, static_cast<IStreamEngine*>(this), TakeSubdeviceBack(DeviceObject));
            (void)m_SubdeviceLock.Lock();
            m_bReEvaluatePending = TRUE;
            (void)m_SubdeviceLock.Unlock();
        } else {
            status = EvaluateSubdevice(DeviceObject, Irp, adapter);
        }
        if (NT_SUCCESS(result)) {
            result = status;
        }
    }
}

NTSTATUS CStreamEngine::EvaluateSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                          PUNKNOWN AdapterUnknown) {
    PAGED_CODE();
    BOOLEAN connected = IsEndpointConnected();
    if (!connected) {
        return m_pWavePort != NULL ? TakeSubdeviceBack(DeviceObject) : STATUS_SUCCESS;
    }
    if (m_pWavePort != NULL) {
        return STATUS_SUCCESS;
    }
    if (m_pTopologyPort == NULL) {
        return STATUS_UNSUCCESSFUL;  // SetTopology first
    }
    NTSTATUS status = InstallWaveSubdevice(DeviceObject, Irp, m_PortClassId, m_PortClassId,
                                           m_pfnMiniportCreator, AdapterUnknown, &m_pWavePort);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNKNOWN from;
    PUNKNOWN to;
    ULONG fromPin;
    ULONG toPin;
    ConnectionEnds(&from, &fromPin, &to, &toPin);
    status = PcRegisterPhysicalConnection(DeviceObject, from, fromPin, to, toPin);
    if (NT_SUCCESS(status)) {
        m_bConnectionRegistered = TRUE;
        return STATUS_SUCCESS;
    }
    DPF(DPF_LEVEL_ERROR,
        "CStreamEngine::InstallSubdevice PcRegisterPhysicalConnection failed, ntStatus = 0x%08x\n",
        ULONG(status));
    // Without its connection the subdevice is of no use: take it back (when that fails too, it
    // stays installed without a connection and RemoveSubdevice takes it alone).
    (void)UnregisterWaveSubdevice(DeviceObject);
    return status;
}

NTSTATUS CStreamEngine::InstallWaveSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                             REFCLSID PortClassId, REFCLSID MiniportClassId,
                                             PFNCREATEWAVERTMINIPORT Creator,
                                             PUNKNOWN AdapterUnknown, PPORT* OutPort) {
    PAGED_CODE();
    PADAPTERCOMMON adapter = NULL;
    PPORT port = NULL;
    PUNKNOWN miniport = NULL;
    PSUBDEVICEINFO waveInfo = NULL;
    PCWSTR name = NULL;
    ULONG streamIndex = 0;
    ULONG streamCount = 0;
    ULONG pin = 0;
    BOOLEAN found = FALSE;

    *OutPort = NULL;
    NTSTATUS status =
        AdapterUnknown != NULL
            ? AdapterUnknown->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&adapter))
            : STATUS_INVALID_PARAMETER;
    IF_FAILED_JUMP(status, Done,
                   "CStreamEngine::InstallWaveSubdevice QueryInterface IAdapterCommon");
    streamCount = adapter->GetStreamCount();
    for (ULONG i = 0; i < streamCount && !found; ++i) {
        PSTREAMENGINE stream = NULL;
        if (NT_SUCCESS(adapter->GetStream(i, &stream)) &&
            stream == static_cast<IStreamEngine*>(this)) {
            streamIndex = i;
            found = TRUE;
        }
    }
    if (!found) {
        status = STATUS_UNSUCCESSFUL;
        goto Done;
    }
    if (Creator == NULL) {
        status = STATUS_INVALID_PARAMETER;
        goto Done;
    }
    if (m_pTopologySubdeviceInfo == NULL) {
        status = STATUS_UNSUCCESSFUL;
        goto Done;
    }
    status = PcNewPort(&port, PortClassId);
    IF_FAILED_JUMP(status, Done, "CStreamEngine::InstallWaveSubdevice PcNewPort");
    status = Creator(&miniport, MiniportClassId, NULL, NonPagedPoolNx, streamIndex);
    IF_FAILED_JUMP(status, Done, "CStreamEngine::InstallWaveSubdevice miniport creation");
    status = port->Init(DeviceObject, Irp, miniport, AdapterUnknown, NULL);
    IF_FAILED_JUMP(status, Done, "CStreamEngine::InstallWaveSubdevice IPort::Init");
    status = miniport->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&waveInfo));
    IF_FAILED_JUMP(status, Done,
                   "CStreamEngine::InstallWaveSubdevice QueryInterface ISubdeviceInfo");
    status = waveInfo->GetName(&name);
    IF_FAILED_JUMP(status, Done, "CStreamEngine::InstallWaveSubdevice GetName");
    // The wave filter's streaming terminal, then the Topology pin of that terminal.
    (void)waveInfo->MapId(&pin);
    (void)m_pTopologySubdeviceInfo->MapId(&pin);
    // PcRegisterSubdevice takes a PWSTR but only reads the name.
    status = PcRegisterSubdevice(DeviceObject, const_cast<PWSTR>(name), port);
    IF_FAILED_JUMP(status, Done, "CStreamEngine::InstallWaveSubdevice PcRegisterSubdevice");
    m_ulTopologyPin = pin;
    *OutPort = port;
    port = NULL;  // the caller's reference now

Done:
    SAFE_RELEASE(waveInfo);
    SAFE_RELEASE(miniport);
    SAFE_RELEASE(port);
    SAFE_RELEASE(adapter);
    return status;
}

// Takes the subdevice back from Port Class and forgets the wave port.
NTSTATUS CStreamEngine::UnregisterWaveSubdevice(PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    PUNREGISTERSUBDEVICE subdevices =
        QueryObject<IUnregisterSubdevice>(m_pWavePort, IID_IUnregisterSubdevice);
    if (subdevices == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = subdevices->UnregisterSubdevice(DeviceObject, m_pWavePort);
    subdevices->Release();
    if (NT_SUCCESS(status)) {
        SAFE_RELEASE(m_pWavePort);
        m_bConnectionRegistered = FALSE;
    }
    return status;
}

// Waits for a thread that works on the subdevice: the removal comes after its work. Work asked
// for during the removal then runs as usual.
NTSTATUS CStreamEngine::RemoveSubdevice(PDEVICE_OBJECT DeviceObject, PVOID, PVOID) {
    PAGED_CODE();
    for (;;) {
        (void)m_SubdeviceLock.Lock();
        const BOOLEAN claimed = ClaimSubdevice();
        (void)m_SubdeviceLock.Unlock();
        if (claimed) {
            break;
        }
        (void)KeWaitForSingleObject(&m_SubdeviceIdle, Executive, KernelMode, FALSE, NULL);
    }
    NTSTATUS status = TakeSubdeviceBack(DeviceObject);
    NTSTATUS later = RunSubdeviceWork(DeviceObject, NULL);
    return NT_SUCCESS(status) ? later : status;
}

NTSTATUS CStreamEngine::TakeSubdeviceBack(PDEVICE_OBJECT DeviceObject) {
    PAGED_CODE();
    if (m_pWavePort == NULL) {
        return STATUS_SUCCESS;
    }
    if (m_bConnectionRegistered) {
        PUNKNOWN from;
        PUNKNOWN to;
        ULONG fromPin;
        ULONG toPin;
        ConnectionEnds(&from, &fromPin, &to, &toPin);
        PUNREGISTERPHYSICALCONNECTION connections =
            QueryObject<IUnregisterPhysicalConnection>(from, IID_IUnregisterPhysicalConnection);
        if (connections == NULL) {
            return STATUS_UNSUCCESSFUL;
        }
        NTSTATUS status =
            connections->UnregisterPhysicalConnection(DeviceObject, from, fromPin, to, toPin);
        connections->Release();
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_bConnectionRegistered = FALSE;
    }
    return UnregisterWaveSubdevice(DeviceObject);
}
#pragma code_seg()
