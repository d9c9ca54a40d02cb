// adapter.cpp - driver entry and the adapter device.
#include "adapter.h"

#include <ntstrsafe.h>

#include "asiodispatch.h"
#include "memory.h"

// Sits in front of Port Class: DriverEntry lets Port Class fill the dispatch table and then
// replaces five entries. AddDevice prepares the device extension that the later routines share,
// and StartDevice builds the adapter, its Topology subdevice and one WaveRT subdevice per stream.
// StartDevice stores the adapter pointer only at its very end, so until then the dispatch routines
// hand their requests straight to Port Class. Afterwards, requests on the ASIO file go to the
// adapter's IAsioPrivate and the rest still reach PcDispatchIrp. Removal undoes the start:
// interfaces off, adapter stopped, stream subdevices removed, references dropped.
ADAPTER_FACTORIES g_AdapterFactories = {NULL, NULL, NULL};

// These strings own no memory: DriverEntry points them at the constant arrays below, so they must
// never be passed to RtlFreeUnicodeString.
UNICODE_STRING g_AsioReferenceString;
UNICODE_STRING g_AsioFileName;
UNICODE_STRING g_EnumReferenceString;
UNICODE_STRING g_EnumFileName;

// The helpers serve only the paged PnP and dispatch routines below.
#pragma code_seg("PAGE")
namespace {

const WCHAR kAsioReference[] = u"QVASIOPrivateInterface";
// A file opened through a device interface is named by a backslash and the interface's reference
// string, so each file name must stay equal to its reference string with the backslash in front.
const WCHAR kAsioFile[] = u"\\QVASIOPrivateInterface";
const WCHAR kEnumReference[] = u"QVEnumPrivateInterface";
const WCHAR kEnumFile[] = u"\\QVEnumPrivateInterface";

constexpr ULONG kMinimumNtDdiVersion = 0x05010000;
constexpr DWORD kMinimumPortClsVersion = 11;  // kVersionWin2K_UAAQFE and later

// Disables the interface when enabled; with FreeName also frees its link when registered.
VOID DisableInterface(PUNICODE_STRING Link, PBOOLEAN Registered, PBOOLEAN Enabled,
                      BOOLEAN FreeName) {
    PAGED_CODE();
    if (*Enabled) {
        IoSetDeviceInterfaceState(Link, FALSE);
        *Enabled = FALSE;
    }
    // Registered also means that Link owns the buffer IoRegisterDeviceInterface allocated.
    // Clearing the flag together with the free makes a second call harmless, while FreeName FALSE
    // keeps the name for a later call.
    if (FreeName && *Registered) {
        RtlFreeUnicodeString(Link);
        *Registered = FALSE;
    }
}

// Removes the WaveRT subdevice of every stream; stops at the first stream that cannot be had
// and, after its message, at the first removal that fails.
VOID RemoveStreamSubdevices(PDEVICE_OBJECT Fdo, PADAPTERCOMMON Adapter, PUNKNOWN Unknown,
                            BOOLEAN Report) {
    PAGED_CODE();
    ULONG count = Adapter->GetStreamCount();
    for (ULONG i = 0; i < count; ++i) {
        PSTREAMENGINE stream = NULL;
        if (!NT_SUCCESS(Adapter->GetStream(i, &stream)) || stream == NULL) {
            break;
        }
        if (!NT_SUCCESS(stream->RemoveSubdevice(Fdo, NULL, Unknown))) {
            if (Report) {
                DPF(DPF_LEVEL_ERROR, "Remove Miniport Failed StreamEngine ulIdx = %d\n", LONG(i));
            }
            break;
        }
    }
}

NTSTATUS CompleteWith(PIRP Irp, NTSTATUS Status) {
    Irp->IoStatus.Status = Status;
    // The IRP belongs to the I/O manager once it is completed and may already be freed, hence the
    // return of the Status argument instead of a read from the IRP. IoStatus.Information is not
    // touched here, so a caller that needs a value sets it first.
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

BOOLEAN IsAsioFile(PIRP Irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    PFILE_OBJECT file = stack->FileObject;
    // A request can arrive without a file object or with an unnamed one, and both count as not
    // ASIO. The TRUE makes the comparison ignore case.
    return file != NULL && file->FileName.Buffer != NULL &&
           RtlEqualUnicodeString(&file->FileName, &g_AsioFileName, TRUE);
}

}  // namespace

#pragma code_seg("INIT")
EXTERN_C NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName) {
    PAGED_CODE();
    ProbePoolZeroing();
    if (!RtlIsNtDdiVersionAvailable(kMinimumNtDdiVersion)) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = PcInitializeAdapterDriver(DriverObject, RegistryPathName, AddDevice);
    // PcInitializeAdapterDriver installs Port Class's own handlers, so these assignments must
    // follow it or they would be overwritten. Each replacement forwards what it does not handle
    // itself through PcDispatchIrp.
    if (NT_SUCCESS(status)) {
        DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
        DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
        DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
        DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
        DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    }
    // RtlInitUnicodeString stores a pointer and a length without copying. AddDevice and the
    // dispatch routines use these strings, and they run only after DriverEntry has returned, so
    // setting them this late is early enough.
    RtlInitUnicodeString(&g_AsioReferenceString, kAsioReference);
    RtlInitUnicodeString(&g_AsioFileName, kAsioFile);
    RtlInitUnicodeString(&g_EnumReferenceString, kEnumReference);
    RtlInitUnicodeString(&g_EnumFileName, kEnumFile);
    return status;
}

#pragma code_seg("PAGE")
NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
    PAGED_CODE();
    // Taken before Port Class attaches its device, so this is the top of the stack that the new
    // device will sit on. The reference is held until removal, or dropped on the failure paths
    // here.
    PDEVICE_OBJECT lower = IoGetAttachedDeviceReference(PhysicalDeviceObject);
    // The extension size covers Port Class's part plus ours, which matches the offset
    // GetAdapterExtension adds.
    NTSTATUS status =
        PcAddAdapterDevice(DriverObject, PhysicalDeviceObject, StartDevice, MAX_ADAPTER_SUBDEVICES,
                           ULONG(PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(ADAPTER_EXTENSION)));
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(lower);
        return status;
    }
    // The same call now finds the device object just attached, which is the FDO. Its extra
    // reference is dropped at once because the pointer stays good until the device is deleted at
    // removal.
    PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(PhysicalDeviceObject);
    ObDereferenceObject(fdo);
    PADAPTER_EXTENSION extension = GetAdapterExtension(fdo);
    // Zeroing makes the adapter pointer NULL, the registered and enabled flags FALSE and the name
    // counters 0, the state that the dispatch routines, DisableInterface and StartDevice rely on.
    RtlZeroMemory(extension, sizeof(*extension));
    extension->pFunctionalDeviceObject = fdo;
    extension->pLowerDeviceObject = lower;
    extension->pPhysicalDeviceObject = PhysicalDeviceObject;
    KeInitializeMutex(&extension->DeviceMutex, 0);

    // A failure here is tolerated: the flag stays FALSE and StartDevice then skips enabling this
    // interface. The ASIO registration below is different, as its failure fails AddDevice.
    if (NT_SUCCESS(IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_DEVINTERFACE_PrivateEnum,
                                             &g_EnumReferenceString, &extension->EnumLink))) {
        extension->bEnumRegistered = TRUE;
    }
    status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_DEVINTERFACE_PrivateAsio,
                                       &g_AsioReferenceString, &extension->AsioLink);
    if (NT_SUCCESS(status)) {
        extension->bAsioRegistered = TRUE;
        return status;
    }
    // The PnP manager sends no removal to a device whose AddDevice failed: undo it here.
    DPF(DPF_LEVEL_ERROR, "AddDevice IoRegisterDeviceInterface failed, ntStatus = 0x%08x\n", status);
    DisableInterface(&extension->EnumLink, &extension->bEnumRegistered, &extension->bEnumEnabled,
                     TRUE);
    // Detaching uses the lower device object, so its reference is dropped only afterwards, and the
    // FDO is deleted last, once it is out of the stack and its extension is no longer read.
    IoDetachDevice(lower);
    ObDereferenceObject(lower);
    IoDeleteDevice(fdo);
    return status;
}

NTSTATUS InstallSubdevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, REFCLSID PortClassId,
                          REFCLSID MiniportClassId, PFNCREATEINSTANCE MiniportCreate,
                          PUNKNOWN UnknownAdapter, PUNKNOWN* OutPort, PUNKNOWN* OutMiniport) {
    PAGED_CODE();
    // All locals are set before the first jump, because C++ forbids a goto past an initialised
    // variable and the cleanup at Done tests or releases every one of them.
    PADAPTERCOMMON adapter = NULL;
    PPORT port = NULL;
    PUNKNOWN miniport = NULL;
    PSUBDEVICEINFO info = NULL;
    PCWSTR name = NULL;

    NTSTATUS status =
        UnknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&adapter));
    IF_FAILED_JUMP(status, Done, "InstallSubdevice QueryInterface IAdapterCommon");
    status = PcNewPort(&port, PortClassId);
    IF_FAILED_JUMP(status, Done, "InstallSubdevice PcNewPort");
    if (MiniportCreate == NULL) {
        status = STATUS_INVALID_PARAMETER;
        goto Done;
    }
    status = MiniportCreate(&miniport, MiniportClassId, NULL, NonPagedPoolNx);
    IF_FAILED_JUMP(status, Done, "InstallSubdevice miniport creation");
    // The port has to be bound to its miniport before it is registered, since registration makes
    // the subdevice reachable.
    status = port->Init(DeviceObject, Irp, miniport, UnknownAdapter, NULL);
    IF_FAILED_JUMP(status, Done, "InstallSubdevice IPort::Init");
    status = miniport->QueryInterface(IID_ISubdeviceInfo, reinterpret_cast<PVOID*>(&info));
    IF_FAILED_JUMP(status, Done, "InstallSubdevice QueryInterface ISubdeviceInfo");
    status = info->GetName(&name);
    IF_FAILED_JUMP(status, Done, "InstallSubdevice GetName");
    // PcRegisterSubdevice takes a PWSTR but only reads the name.
    status = PcRegisterSubdevice(DeviceObject, const_cast<PWSTR>(name), port);
    IF_FAILED_JUMP(status, Done, "InstallSubdevice PcRegisterSubdevice");

    if (OutPort != NULL) {
        status = port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(OutPort));
    }
    // The pointer is handed out without AddRef and the local reference is released just below, so
    // the caller may use it only while the port lives. StartDevice therefore holds topologyPort
    // for as long as it uses topologyMiniport.
    if (NT_SUCCESS(status) && OutMiniport != NULL) {
        *OutMiniport = miniport;
    }

Done:
    SAFE_RELEASE(miniport);
    SAFE_RELEASE(info);
    SAFE_RELEASE(port);
    SAFE_RELEASE(adapter);
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList) {
    PAGED_CODE();
    PADAPTER_EXTENSION extension = GetAdapterExtension(DeviceObject);
    PPORT versionPort = NULL;
    PPORTCLSVERSION version = NULL;
    PUNKNOWN unknownAdapter = NULL;
    PADAPTERCOMMON adapter = NULL;
    PUNKNOWN topologyPort = NULL;
    PUNKNOWN topologyMiniport = NULL;  // borrowed: the Topology port keeps it
    PWSTR name = NULL;
    BOOLEAN asioCapable = FALSE;
    ULONG streamCount = 0;

    // Port Class must be version 11 (kVersionWin2K_UAAQFE) or later.
    NTSTATUS status = PcNewPort(&versionPort, CLSID_PortWaveCyclic);
    IF_FAILED_JUMP(status, Done, "StartDevice PcNewPort");
    // The version port exists only to be asked for IPortClsVersion. When that query fails, the ||
    // skips GetVersion, so the NULL version is never called, and the start is refused just as for
    // a version of 10.
    if (!NT_SUCCESS(
            versionPort->QueryInterface(IID_IPortClsVersion, reinterpret_cast<PVOID*>(&version))) ||
        version->GetVersion() < kMinimumPortClsVersion) {
        status = STATUS_UNSUCCESSFUL;
    }
    // Both are released before the status is tested, so the accepting and the refusing path free
    // them alike.
    SAFE_RELEASE(version);
    SAFE_RELEASE(versionPort);
    IF_FAILED_JUMP(status, Done, "StartDevice Port Class version");

    // Create the USB device object and initialise it: it starts the device there.
    if (g_AdapterFactories.NewUSBDevice == NULL) {
        status = STATUS_NOT_IMPLEMENTED;
        goto Done;
    }
    status = g_AdapterFactories.NewUSBDevice(&unknownAdapter);
    IF_FAILED_JUMP(status, Done, "StartDevice NewUSBDevice");
    status = unknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&adapter));
    IF_FAILED_JUMP(status, Done, "StartDevice QueryInterface IAdapterCommon");
    status = adapter->Init(ResourceList, DeviceObject, extension->pLowerDeviceObject,
                           extension->pPhysicalDeviceObject);
    IF_FAILED_JUMP(status, Done, "StartDevice IAdapterCommon::Init");

    // Port Class sends the device's power requests to the adapter; the stream-name buffer serves
    // every stream below.
    status = PcRegisterAdapterPowerManagement(unknownAdapter, DeviceObject);
    IF_FAILED_JUMP(status, Done, "StartDevice PcRegisterAdapterPowerManagement");
    name =
        static_cast<PWSTR>(AllocateZeroedPool(STREAM_NAME_BUFFER_BYTES, PagedPool, POOL_TAG_TEMP));
    if (name == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Done;
    }

    // Install the Topology subdevice.
    status = InstallSubdevice(DeviceObject, Irp, CLSID_PortTopology, CLSID_PortTopology,
                              g_AdapterFactories.NewTopologyMiniport, unknownAdapter, &topologyPort,
                              &topologyMiniport);
    IF_FAILED_JUMP(status, Done, "StartDevice InstallSubdevice Topology");

    // Install one WaveRT subdevice per stream, named after its endpoint kind and direction.
    streamCount = adapter->GetStreamCount();
    for (ULONG i = 0; i < streamCount; ++i) {
        PSTREAMENGINE stream = NULL;
        status = adapter->GetStream(i, &stream);
        IF_FAILED_JUMP(status, Done, "StartDevice GetStream");
        // Any non-zero direction counts as capture, zero as render.
        BOOLEAN capture = stream->GetDirection() != 0;
        ULONG kind = stream->GetEndpointKind();
        // The kind indexes the counter and name tables: a HAL that reports another is refused.
        if (kind >= MAX_ENDPOINT_KINDS) {
            DPF(DPF_LEVEL_ERROR, "StartDevice stream %u has endpoint kind %u\n", i, kind);
            status = STATUS_INVALID_PARAMETER;
            goto Done;
        }
        PUCHAR counters = capture ? extension->CaptureNameCounters : extension->RenderNameCounters;
        // Each direction counts separately per kind and the old value goes into the name: the
        // first two render streams of one kind end in Out00 and Out01, while the first capture
        // stream of that kind ends in In00. The counters live in the extension and are zeroed only
        // by AddDevice, so a further start continues the numbering.
        ULONG n = counters[kind]++;
        (void)RtlStringCchPrintfW(name, STREAM_NAME_BUFFER_CHARS,
                                  capture ? u"%hsIn%02d" : u"%hsOut%02d", g_EndpointKindNames[kind],
                                  n);
        // The buffer is overwritten on the next pass of the loop, so a stream must not go on
        // relying on this pointer.
        status = stream->SetName(name);
        IF_FAILED_JUMP(status, Done, "StartDevice SetName");
        status = stream->SetMiniportCreator(g_AdapterFactories.NewWaveRTMiniport, CLSID_PortWaveRT);
        IF_FAILED_JUMP(status, Done, "StartDevice SetMiniportCreator");
        // Name, miniport creator and topology are all given to the stream before it is asked to
        // install its subdevice.
        status = stream->SetTopology(topologyPort, topologyMiniport);
        IF_FAILED_JUMP(status, Done, "StartDevice SetTopology");
        status = stream->InstallSubdevice(DeviceObject, Irp, unknownAdapter);
        IF_FAILED_JUMP(status, Done, "StartDevice stream InstallSubdevice");

        EndpointCapabilities caps;
        RtlZeroMemory(&caps, sizeof(caps));
        (void)adapter->GetStreamInfo(i, &caps);  // the zeroed record stands when it fails
        // One capable stream is enough, and later streams without the flag do not clear the
        // result.
        if (caps.Flags & ENDPOINT_CAPS_FLAG_ASIO) {
            asioCapable = TRUE;
        }
    }

    // Start the adapter, enable the ASIO interface when a stream is ASIO-capable (best effort)
    // and the enumeration interface, and keep a reference to the adapter in the extension.
    status = adapter->Start();
    IF_FAILED_JUMP(status, Done, "StartDevice IAdapterCommon::Start");
    if (asioCapable && extension->bAsioRegistered &&
        NT_SUCCESS(IoSetDeviceInterfaceState(&extension->AsioLink, TRUE))) {
        extension->bAsioEnabled = TRUE;  // a failure only leaves the interface disabled
    }
    if (extension->bEnumRegistered) {
        // Unlike the ASIO interface, a failure to enable this one fails the whole start.
        status = IoSetDeviceInterfaceState(&extension->EnumLink, TRUE);
        IF_FAILED_JUMP(status, Done, "StartDevice enable enumeration interface");
        extension->bEnumEnabled = TRUE;
    }
    // Publishing the adapter is the last step, so no failed start leaves a pointer here. The
    // AddRef is the extension's own reference; it outlives the two local ones released at Done and
    // is dropped when IRP_MN_REMOVE_DEVICE succeeds.
    extension->pAdapterCommon = adapter;
    adapter->AddRef();

Done:
    // Release the local references and the name buffer on every path.
    SAFE_RELEASE(adapter);
    SAFE_RELEASE(unknownAdapter);
    SAFE_RELEASE(topologyPort);
    if (name != NULL) {
        ExFreePoolWithTag(name, POOL_TAG_TEMP);
    }
    return status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PAGED_CODE();
    PADAPTER_EXTENSION extension = GetAdapterExtension(DeviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    PADAPTERCOMMON adapter = extension->pAdapterCommon;
    // ExitIdle runs before the request is handled, except for a start request or while no adapter
    // is stored.
    if (stack->MinorFunction != IRP_MN_START_DEVICE && adapter != NULL) {
        adapter->ExitIdle(Irp);
    }
    switch (stack->MinorFunction) {
        case IRP_MN_REMOVE_DEVICE: {
            DisableInterface(&extension->AsioLink, &extension->bAsioRegistered,
                             &extension->bAsioEnabled, TRUE);
            DisableInterface(&extension->EnumLink, &extension->bEnumRegistered,
                             &extension->bEnumEnabled, TRUE);
            if (adapter != NULL) {
                // The adapter is stopped before its stream subdevices are taken away.
                adapter->Stop();
                PUNKNOWN unknown = NULL;
                if (NT_SUCCESS(adapter->QueryInterface(IID_IUnknown,
                                                       reinterpret_cast<PVOID*>(&unknown)))) {
                    RemoveStreamSubdevices(DeviceObject, adapter, unknown, TRUE);
                    unknown->Release();
                }
            }
            // Port Class deletes the FDO: keep what is released afterwards in locals.
            PDEVICE_OBJECT lower = extension->pLowerDeviceObject;
            // After a successful return the FDO and its extension may be gone, so only the locals
            // are used below. On failure both references are kept, because the extension still
            // holds the pointers.
            NTSTATUS status = PcDispatchIrp(DeviceObject, Irp);
            if (NT_SUCCESS(status)) {
                ObDereferenceObject(lower);
                if (adapter != NULL) {
                    adapter->Release();
                }
            }
            return status;
        }
        case IRP_MN_SURPRISE_REMOVAL: {
            PUNKNOWN unknown = NULL;
            if (adapter != NULL && NT_SUCCESS(adapter->QueryInterface(
                                       IID_IUnknown, reinterpret_cast<PVOID*>(&unknown)))) {
                // The adapter pointer stays in the extension, so the IRP_MN_REMOVE_DEVICE that
                // follows later calls Stop and RemoveStreamSubdevices again; both have to cope
                // with a second call. Report is FALSE, so a failed removal is not logged here.
                adapter->Stop();
                RemoveStreamSubdevices(DeviceObject, adapter, unknown, FALSE);
                unknown->Release();
            }
            NTSTATUS status = PcDispatchIrp(DeviceObject, Irp);
            // The extension is still valid because a surprise removal does not delete the FDO.
            // FreeName is FALSE: the links are only disabled now, and the later remove request
            // finds Enabled cleared and just frees the names.
            DisableInterface(&extension->AsioLink, &extension->bAsioRegistered,
                             &extension->bAsioEnabled, FALSE);
            DisableInterface(&extension->EnumLink, &extension->bEnumRegistered,
                             &extension->bEnumEnabled, FALSE);
            return status;
        }
        default:
            return PcDispatchIrp(DeviceObject, Irp);
    }
}

namespace {

NTSTATUS DispatchCreateOrClose(PDEVICE_OBJECT DeviceObject, PIRP Irp, BOOLEAN Create) {
    PAGED_CODE();
    PADAPTERCOMMON adapter = GetAdapterExtension(DeviceObject)->pAdapterCommon;
    if (adapter == NULL) {
        return PcDispatchIrp(DeviceObject, Irp);
    }
    adapter->ExitIdle(Irp);
    if (!IsAsioFile(Irp)) {
        return PcDispatchIrp(DeviceObject, Irp);
    }
    // IsAsioFile has already established that the file object is not NULL.
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
    PASIOPRIVATE asio = NULL;
    NTSTATUS status = adapter->QueryInterface(IID_IAsioPrivate, reinterpret_cast<PVOID*>(&asio));
    if (NT_SUCCESS(status)) {
        status = Create ? asio->Open(file) : asio->Close(file);
        asio->Release();
    }
    // Whatever error the query, Open or Close gave, the caller of create or close sees
    // STATUS_UNSUCCESSFUL. The request ends here and does not reach Port Class.
    if (!NT_SUCCESS(status)) {
        status = STATUS_UNSUCCESSFUL;
    }
    return CompleteWith(Irp, status);
}

}  // namespace

NTSTATUS DispatchCreate(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PAGED_CODE();
    return DispatchCreateOrClose(DeviceObject, Irp, TRUE);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PAGED_CODE();
    return DispatchCreateOrClose(DeviceObject, Irp, FALSE);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PAGED_CODE();
    PADAPTERCOMMON adapter = GetAdapterExtension(DeviceObject)->pAdapterCommon;
    if (adapter == NULL) {
        return PcDispatchIrp(DeviceObject, Irp);
    }
    adapter->ExitIdle(Irp);
    if (!IsAsioFile(Irp)) {
        return PcDispatchIrp(DeviceObject, Irp);
    }
    PASIOPRIVATE asio = NULL;
    if (!NT_SUCCESS(adapter->QueryInterface(IID_IAsioPrivate, reinterpret_cast<PVOID*>(&asio)))) {
        Irp->IoStatus.Information = 0;
        return CompleteWith(Irp, STATUS_INVALID_PARAMETER);
    }
    // DispatchAsioControl takes over the IRP and may return STATUS_PENDING, so the IRP must not be
    // touched after this call.
    NTSTATUS status = DispatchAsioControl(asio, Irp);
    asio->Release();
    return status;
}

// The ASIO file's last handle closed: its streams stop and its buffers go in the process that
// mapped them (IRP_MJ_CLOSE may come from any process).
NTSTATUS DispatchCleanup(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    PAGED_CODE();
    PADAPTERCOMMON adapter = GetAdapterExtension(DeviceObject)->pAdapterCommon;
    // ExitIdle is not called on this path, unlike in the create, close and device-control
    // routines.
    if (adapter == NULL || !IsAsioFile(Irp)) {
        return PcDispatchIrp(DeviceObject, Irp);
    }
    PASIOPRIVATE asio = NULL;
    if (NT_SUCCESS(adapter->QueryInterface(IID_IAsioPrivate, reinterpret_cast<PVOID*>(&asio)))) {
        asio->Cleanup(IoGetCurrentIrpStackLocation(Irp)->FileObject);
        asio->Release();
    }
    Irp->IoStatus.Information = 0;
    // Cleanup reports success even when the ASIO interface could not be had.
    return CompleteWith(Irp, STATUS_SUCCESS);
}
#pragma code_seg()

// Miniports and streams may look the adapter up at DISPATCH_LEVEL: resident.
PADAPTERCOMMON GetAdapterCommon(PDEVICE_OBJECT DeviceObject) {
    // The extension is found by a fixed offset, so the device object must be one that AddDevice
    // set up.
    return GetAdapterExtension(DeviceObject)->pAdapterCommon;
}
