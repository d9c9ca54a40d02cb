// usbdevice.cpp - CUSBDevice: creation, interfaces, start-up (Init, ProbHW, CreateHal), the
// forwarded IAdapterCommon operations and destruction.
//
// Model: the device is created by StartDevice and initialised once; ProbHW reads and selects
// the configuration, creates and aggregates the HAL and lets it parse the descriptors. The HAL
// lives exactly as long as the device: its non-delegating IUnknown is the one reference kept.
#include "usbdevice.h"

#include "adapter.h"
#include "inifile.h"
#include "memory.h"
#include "settings.h"
#include "usbdevicetable.h"

// CreateHal of the device calls through this pointer. While it is NULL, ProbHW fails with
// STATUS_NOT_IMPLEMENTED.
HAL_FACTORY g_HalFactory = {NULL};

#pragma code_seg("PAGE")
// On success the caller owns the reference taken by AddRef; on failure *Unknown is NULL. The new
// object has touched no hardware yet, because that work waits for Init and ProbHW.
NTSTATUS NewUSBDevice(PUNKNOWN* Unknown) {
    PAGED_CODE();
    *Unknown = NULL;
    // The object embeds spin locks and the list head they go with, so it must stay resident and
    // cannot come from paged pool.
    CUSBDevice* device = NewPoolObject<CUSBDevice>(NonPagedPoolNx, POOL_TAG_USB_DEVICE);
    if (device == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = reinterpret_cast<PUNKNOWN>(static_cast<IAdapterCommon*>(device));
    (*Unknown)->AddRef();
    return STATUS_SUCCESS;
}

VOID InstallUsbDeviceFactory() {
    PAGED_CODE();
    // Code that creates the device through g_AdapterFactories needs this assignment to have run
    // first.
    g_AdapterFactories.NewUSBDevice = NewUSBDevice;
}

CUSBDevice::CUSBDevice()
    : CAudioHal(NULL),
      m_pConfigurationDescriptor(NULL),
      m_hConfiguration(NULL),
      m_ppInterfaceInfo(NULL),
      m_pHalUnknown(NULL),
      m_pHalAdapterCommon(NULL),
      m_pHalPowerManagement(NULL),
      m_pHalUsbHal(NULL),
      m_usVendorId(0),
      m_usProductId(0),
      m_ucManufacturerIndex(0),
      m_ucProductIndex(0),
      m_ulInterfaceCount(0),
      m_bDevicePresent(FALSE),
      m_ucControlInterface(0),
      m_bHighSpeed(FALSE),
      m_BusInterface(),
      m_cIrpStackSize(0),
      m_pObjectList(NULL),
      m_AsioSpinLock(0),
      m_AsioContextList(),
      m_ulAsioDefaultSampleType(0),
      m_ulAsioSampleType(0),
      m_ulAsioLatencyIndex(0),
      m_ulAsioSampleRate(0),
      m_pAsioSlots(NULL),
      m_pAsioOwner(NULL),
      m_bAsioInUse(FALSE),
      m_ulAsioBufferFrames(0),
      m_ulAsioBytesPerSample(0),
      m_pAsioSwitchEvent(NULL),
      m_lPortCycled(0),
      m_lIoCount(0),
      m_lActiveStreams(0),
      m_bSelectiveSuspendPermitted(TRUE),
      m_lPowerState(PowerDeviceUnspecified),
      m_bAsioRunning(FALSE),
      m_bAsioPausedByPower(FALSE),
      m_pHeldAsioStopIrp(NULL),
      m_pIdleCallbackInfo(NULL),
      m_pIdleIrp(NULL),
      m_lIdleRequestPending(0),
      m_lIdleIrpReferences(0),
      m_IdleSpinLock(0),
      m_lIdleWorkItemQueued(0),
      m_bRemoving(FALSE),
      m_bIdleInitialised(FALSE),
      m_bSelectiveSuspendEnabled(FALSE),
      m_bTimerResolutionQueued(FALSE),
      m_bTimerResolutionApplied(TRUE),
      m_pTimerResolutionWorkItem(NULL) {
    PAGED_CODE();
    KeInitializeSpinLock(&m_AsioSpinLock);
    // A head that points to itself is the empty list. The destructor's loop ends on exactly this
    // state, so both links must be set before anything can fail.
    m_AsioContextList.Flink = &m_AsioContextList;
    m_AsioContextList.Blink = &m_AsioContextList;
    ExSetTimerResolution(10000, TRUE);  // 1 ms from creation on
}

CUSBDevice::~CUSBDevice() {
    PAGED_CODE();
    // Nothing of the idle machinery or the timer-resolution work item runs on from here.
    ShutDownIdle();
    // Every ASIO context left is one pool block.
    while (m_AsioContextList.Flink != &m_AsioContextList) {
        // The entry is unlinked before it is freed, as its Flink cannot be read afterwards. The
        // block is freed by the address of its LIST_ENTRY, so that must stay the first member of a
        // context.
        PLIST_ENTRY entry = m_AsioContextList.Flink;
        m_AsioContextList.Flink = entry->Flink;
        entry->Flink->Blink = &m_AsioContextList;
        ExFreePoolWithTag(entry, POOL_TAG_USB_ASIO_CONTEXT);
    }
    // The list is NULL when Init failed before allocating it. Each item left holds a reference
    // that is given back here, before the list's own block goes.
    if (m_pObjectList != NULL) {
        PVOID item;
        while (m_pObjectList->PopFront(&item)) {
            static_cast<PUNKNOWN>(item)->Release();
        }
        ExFreePoolWithTag(m_pObjectList, POOL_TAG_USB_OBJECT_LIST);
        m_pObjectList = NULL;
    }
    // These three pointers hold no reference of their own (see CreateHal), so they are cleared,
    // not released. Releasing m_pHalUnknown then gives up the device's one reference on the HAL.
    // The interface table and the configuration descriptor are freed after that, so they still
    // exist while the HAL is torn down.
    m_pHalAdapterCommon = NULL;
    m_pHalPowerManagement = NULL;
    m_pHalUsbHal = NULL;
    SAFE_RELEASE(m_pHalUnknown);
    FreeInterfaceInformation();
    if (m_pConfigurationDescriptor != NULL) {
        ExFreePoolWithTag(m_pConfigurationDescriptor, POOL_TAG_USB_DESCRIPTOR);
        m_pConfigurationDescriptor = NULL;
    }
    if (m_pAsioSlots != NULL) {
        ExFreePoolWithTag(m_pAsioSlots, POOL_TAG_USB_ASIO_SLOTS);
        m_pAsioSlots = NULL;
    }
    // The constructor zeroes m_BusInterface, so a NULL here means there is no bus interface
    // reference to give back.
    if (m_BusInterface.InterfaceDereference != NULL) {
        m_BusInterface.InterfaceDereference(m_BusInterface.BusContext);
        m_BusInterface.InterfaceDereference = NULL;
    }
    m_hConfiguration = NULL;
    // The 1 ms request of the constructor, unless the work item withdrew it already.
    if (m_bTimerResolutionApplied) {
        ExSetTimerResolution(0, FALSE);
        m_bTimerResolutionApplied = FALSE;
    }
}

// Frees each entry and then the table of pointers. Entries may be NULL, as in a table filled only
// in part. The pointer and the count are reset together, so a second call returns at once and
// GetInterfaceInformation answers NULL.
VOID CUSBDevice::FreeInterfaceInformation() {
    PAGED_CODE();
    if (m_ppInterfaceInfo == NULL) {
        return;
    }
    for (ULONG i = 0; i < m_ulInterfaceCount; ++i) {
        if (m_ppInterfaceInfo[i] != NULL) {
            ExFreePoolWithTag(m_ppInterfaceInfo[i], POOL_TAG_USB_INTERFACE_INFO);
        }
    }
    ExFreePoolWithTag(m_ppInterfaceInfo, POOL_TAG_USB_INTERFACE_TABLE);
    m_ppInterfaceInfo = NULL;
    m_ulInterfaceCount = 0;
}

// The device and its HAL appear as one object: a query for IUSBHal is answered with the HAL's
// pointer, the others with a base of this class. IUnknown and IAdapterCommon share one pointer,
// which keeps the object's identity stable.
NTSTATUS CUSBDevice::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IAdapterCommon)) {
        *Interface = static_cast<IAdapterCommon*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IAdapterPowerManagement)) {
        *Interface = static_cast<IAdapterPowerManagement*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IUSBHal)) {
        *Interface = m_pHalUsbHal;
    } else if (IsEqualGUID(InterfaceId, IID_IUSBDevice)) {
        *Interface = static_cast<IUSBDevice*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IAsioPrivate)) {
        *Interface = static_cast<IAsioPrivate*>(this);
    } else {
        *Interface = NULL;
    }
    // Reached for an unknown interface and also for IUSBHal when the HAL offers none or does not
    // exist yet. *Interface is NULL in both cases.
    if (*Interface == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // For IUSBHal this AddRef goes through the HAL's outer IUnknown, so it counts on the device as
    // well.
    static_cast<PUNKNOWN>(*Interface)->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS CUSBDevice::Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                          PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT PhysicalDeviceObject) {
    PAGED_CODE();
    m_bDevicePresent = TRUE;
    // The INI routine creates and destroys its reader on every path; only a missing reader fails.
    NTSTATUS status = ApplyIniFile(DeviceObject);
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
        return status;
    }
    // The list and the idle state are set up before the base's Init, so they are in place for
    // whatever that call starts.
    m_pObjectList = static_cast<PCOBJECTLIST>(
        AllocateZeroedPool(sizeof(CObjectList), NonPagedPoolNx, POOL_TAG_USB_OBJECT_LIST));
    if (m_pObjectList == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_pObjectList->Init();
    InitializeIdle();
    status = CAudioHal::Init(ResourceList, DeviceObject, LowerDeviceObject, PhysicalDeviceObject);
    // Replaces the constructor's PowerDeviceUnspecified with the state the base holds after its
    // Init. The copy is a LONG so that it can be exchanged atomically.
    InterlockedExchange(&m_lPowerState, m_PowerState);
    // Called after a failed base Init too, with the status as its argument. The caller still
    // receives the status of the base.
    StartSelectiveSuspend(status);
    return status;
}

// The order matters: the configuration is selected from the descriptors just read, and the HAL is
// created and initialised only once it is active. A failing step leaves the results of earlier
// ones in the members, and the destructor frees them.
NTSTATUS CUSBDevice::ProbHW() {
    PAGED_CODE();
    // One stack location more than the device object asks for: a StackSize of 5 gives 6.
    // AllocateIrp uses the value, so it is set before the steps that talk to the device.
    m_cIrpStackSize = CCHAR(m_pDeviceObject->StackSize + 1);
    NTSTATUS status = GetDescriptors();
    IF_FAILED_JUMP(status, Done, "CUSBDevice::ProbHW GetDescriptors");
    status = SelectConfiguration();
    IF_FAILED_JUMP(status, Done, "CUSBDevice::ProbHW SelectConfiguration");
    status = QueryBusInterface();
    IF_FAILED_JUMP(status, Done, "CUSBDevice::ProbHW QueryBusInterface");
    status = CreateHal();
    IF_FAILED_JUMP(status, Done, "CUSBDevice::ProbHW CreateHal");
    status = m_pHalAdapterCommon->Init(NULL, m_pDeviceObject, m_pLowerDeviceObject,
                                       m_pPhysicalDeviceObject);
    IF_FAILED_JUMP(status, Done, "CUSBDevice::ProbHW HAL Init");
    (void)UpdateDeviceNames();  // best effort by design: the names are not needed to run
    {
        // The stream count comes from the HAL, so this must follow its Init. With no streams one
        // slot is still allocated, which avoids a request for zero bytes. The braces end the scope
        // of the initialised locals before Done, as C++ does not allow a goto to jump past them
        // into their scope.
        ULONG streams = GetStreamCount();
        SIZE_T bytes = SIZE_T(streams == 0 ? 1 : streams) * ASIO_STREAM_SLOT_BYTES;
        m_pAsioSlots = AllocateZeroedPool(bytes, NonPagedPoolNx, POOL_TAG_USB_ASIO_SLOTS);
        if (m_pAsioSlots == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            goto Done;
        }
    }
    // Comes last because it asks the HAL for its streams and may look up the device row by vendor
    // and product id.
    status = ReadAsioSettings();

Done:
    return status;
}

// The ASIO start-up values: defaults, then the stored settings, then a device row for the first
// ASIO-capable stream when no sample type was stored.
NTSTATUS CUSBDevice::ReadAsioSettings() {
    PAGED_CODE();
    // The defaults go in first because a read that finds nothing leaves its variable as it was.
    m_ulAsioDefaultSampleType = ASIO_DEFAULT_SAMPLE_TYPE;
    m_ulAsioSampleType = ASIO_DEFAULT_SAMPLE_TYPE;
    m_ulAsioLatencyIndex = ASIO_DEFAULT_LATENCY_INDEX;
    m_ulAsioSampleRate = ASIO_DEFAULT_SAMPLE_RATE_HZ;
    // A missing value keeps its start-up value, so the statuses of the later reads are not needed.
    NTSTATUS bitDepth = SettingsValue(m_pDeviceObject, SETTINGS_READ, &m_ulAsioDefaultSampleType,
                                      sizeof(ULONG), u"ASIOMLDataBitDepth");
    (void)SettingsValue(m_pDeviceObject, SETTINGS_READ, &m_ulAsioSampleType, sizeof(ULONG),
                        u"ASIOMLDataBitDepth");
    (void)SettingsValue(m_pDeviceObject, SETTINGS_READ, &m_ulAsioLatencyIndex, sizeof(ULONG),
                        u"ASIOMLDataLatency");
    (void)SettingsValue(m_pDeviceObject, SETTINGS_READ, &m_ulAsioSampleRate, sizeof(ULONG),
                        u"ASIOMLSampleRate");
    // Stored values index tables and divide: what is not one of them gives the start-up value
    // (a stored DSD type too: handles open in PCM).
    m_ulAsioDefaultSampleType = AsioSampleTypeFor(m_ulAsioDefaultSampleType, ASIO_IO_FORMAT_PCM);
    m_ulAsioSampleType = AsioSampleTypeFor(m_ulAsioSampleType, ASIO_IO_FORMAT_PCM);
    // Valid indexes run from 0 to ASIO_LATENCY_COUNT - 1, so a stored value equal to the count is
    // replaced too.
    if (m_ulAsioLatencyIndex >= ASIO_LATENCY_COUNT) {
        m_ulAsioLatencyIndex = ASIO_DEFAULT_LATENCY_INDEX;
    }
    // A stored 999 gives the default rate, while 1000 is kept.
    if (m_ulAsioSampleRate < 1000) {
        m_ulAsioSampleRate = ASIO_DEFAULT_SAMPLE_RATE_HZ;
    }

    ULONG count = GetStreamCount();
    // Streams that cannot be queried or lack the ASIO flag are skipped. The break at the end lets
    // only the first ASIO-capable stream decide; without one, the values read above stand.
    for (ULONG i = 0; i < count; ++i) {
        EndpointCapabilities caps;
        RtlZeroMemory(&caps, sizeof(caps));
        if (!NT_SUCCESS(GetStreamInfo(i, &caps)) || !(caps.Flags & ENDPOINT_CAPS_FLAG_ASIO)) {
            continue;
        }
        // Only a value that was never stored lets the device table decide. A read that failed for
        // another reason keeps the default and writes nothing.
        if (bitDepth == STATUS_OBJECT_NAME_NOT_FOUND) {
            const USB_DEVICE_TABLE_ROW* row = FindUsbDeviceRow(m_usVendorId, m_usProductId);
            // An AsioSampleType of 0 in the row counts as no preference and leads to the general
            // default.
            if (row != NULL && row->AsioSampleType != 0) {
                m_ulAsioDefaultSampleType = row->AsioSampleType;
                m_ulAsioSampleType = row->AsioSampleType;
                // The row is const, so a local copy is handed to SettingsValue. Once the write
                // succeeds, the next start finds a stored value and no longer consults the table.
                ULONG value = row->AsioSampleType;
                (void)SettingsValue(m_pDeviceObject, SETTINGS_WRITE, &value, sizeof(value),
                                    u"ASIOMLDataBitDepth");  // a lost write only repeats this
            } else {
                m_ulAsioDefaultSampleType = ASIO_DEFAULT_SAMPLE_TYPE;
                m_ulAsioSampleType = ASIO_DEFAULT_SAMPLE_TYPE;
            }
        }
        break;
    }
    // No stored setting can make ProbHW fail.
    return STATUS_SUCCESS;
}

NTSTATUS CUSBDevice::CreateHal() {
    PAGED_CODE();
    if (g_HalFactory.CreateHal == NULL) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // The HAL is aggregated with the device's non-delegating IUnknown as its outer, so references
    // on the HAL's interfaces count on the device. The cast relies on INonDelegatingUnknown having
    // its three methods in the same order as IUnknown.
    PUNKNOWN outer = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(this));
    PUNKNOWN hal = NULL;
    UCHAR controlInterface = 0;
    NTSTATUS status = g_HalFactory.CreateHal(this, outer, &hal, &controlInterface);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (hal == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // Queries through the HAL's non-delegating IUnknown; each reference lands on the device (the
    // HAL's outer IUnknown) and is given back at once: the pointers kept hold none.
    PVOID common = NULL;
    status = hal->QueryInterface(IID_IAdapterCommon, &common);
    if (!NT_SUCCESS(status) || common == NULL) {
        // No member has been set yet, so after this Release the device still counts as having no
        // HAL and the forwarded operations answer accordingly.
        hal->Release();
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    PVOID power = NULL;
    status = hal->QueryInterface(IID_IAdapterPowerManagement, &power);
    if (!NT_SUCCESS(status) || power == NULL) {
        // The interface is released before hal, since the pointer leads into the HAL object and
        // must not be called once that is gone.
        static_cast<PUNKNOWN>(common)->Release();
        hal->Release();
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    PVOID usbHal = NULL;
    if (!NT_SUCCESS(hal->QueryInterface(IID_IUSBHal, &usbHal))) {
        usbHal = NULL;  // a HAL may offer none
    }
    // The members are set only after both required interfaces were obtained, so
    // m_pHalAdapterCommon and m_pHalPowerManagement are either both set or both NULL.
    m_pHalUnknown = hal;
    m_pHalAdapterCommon = static_cast<PADAPTERCOMMON>(common);
    m_pHalPowerManagement = static_cast<IAdapterPowerManagement*>(power);
    m_pHalUsbHal = static_cast<PUSBHAL>(usbHal);
    // Keeping these references would form a cycle: the device would hold itself through the HAL,
    // its count would never reach zero and the destructor would never run.
    m_pHalAdapterCommon->Release();
    m_pHalPowerManagement->Release();
    if (m_pHalUsbHal != NULL) {
        m_pHalUsbHal->Release();
    }
    m_ucControlInterface = controlInterface;
    return STATUS_SUCCESS;
}

NTSTATUS CUSBDevice::SetDevicePresent(ULONG Present) {
    PAGED_CODE();
    // Only the low byte counts: 0x100 stores 0 and 0x101 stores 1.
    m_bDevicePresent = BOOLEAN(Present & 0xFF);
    return STATUS_SUCCESS;
}

LONG CUSBDevice::IncrementActiveStreams() {
    PAGED_CODE();
    // Returns the count after the change, so the first stream sees 1; DecrementActiveStreams
    // returns 0 for the last one.
    return InterlockedIncrement(&m_lActiveStreams);
}

LONG CUSBDevice::DecrementActiveStreams() {
    PAGED_CODE();
    return InterlockedDecrement(&m_lActiveStreams);
}

PIRP CUSBDevice::AllocateIrp() {
    PAGED_CODE();
    // Returns NULL when memory runs out. The caller owns the IRP, and FALSE means no quota is
    // charged for it. Call it only after ProbHW has set the stack size, which starts at 0.
    return IoAllocateIrp(m_cIrpStackSize, FALSE);
}

// The forwarded operations: a HAL exists once Init succeeded; before that they answer as the
// base does with its empty lists. Start and Stop run under the HAL power mutex, like every power
// change of the HAL.
NTSTATUS CUSBDevice::Start() {
    PAGED_CODE();
    // Start fails without a HAL, while Stop succeeds because nothing is running.
    if (m_pHalAdapterCommon == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    m_HalPowerMutex.Lock();
    NTSTATUS status = m_pHalAdapterCommon->Start();
    m_HalPowerMutex.Unlock();
    return status;
}

NTSTATUS CUSBDevice::Stop() {
    PAGED_CODE();
    if (m_pHalAdapterCommon == NULL) {
        return STATUS_SUCCESS;
    }
    m_HalPowerMutex.Lock();
    NTSTATUS status = m_pHalAdapterCommon->Stop();
    m_HalPowerMutex.Unlock();
    return status;
}

NTSTATUS CUSBDevice::RegisterCallback(PCALLBACK_FUNCTION Callback, PVOID Context,
                                      PVOID* Registration) {
    PAGED_CODE();
    if (m_pHalAdapterCommon == NULL) {
        // The handle is cleared so that a caller ignoring the status does not keep an undefined
        // one. Registration itself may be NULL here.
        if (Registration != NULL) {
            *Registration = NULL;
        }
        return STATUS_UNSUCCESSFUL;
    }
    return m_pHalAdapterCommon->RegisterCallback(Callback, Context, Registration);
}

NTSTATUS CUSBDevice::UnregisterCallback(PVOID Registration) {
    PAGED_CODE();
    return m_pHalAdapterCommon != NULL ? m_pHalAdapterCommon->UnregisterCallback(Registration)
                                       : STATUS_UNSUCCESSFUL;
}

NTSTATUS CUSBDevice::SetModeValue(ULONG Value) {
    PAGED_CODE();
    return m_pHalAdapterCommon != NULL ? m_pHalAdapterCommon->SetModeValue(Value)
                                       : STATUS_NOT_IMPLEMENTED;
}

ULONG CUSBDevice::GetModeValue() {
    PAGED_CODE();
    // Without a HAL the mode reads as 1, not 0.
    return m_pHalAdapterCommon != NULL ? m_pHalAdapterCommon->GetModeValue() : 1;
}
#pragma code_seg()

// Index and count accessors serve the miniports' property handlers too (any IRQL the HAL's own
// accessors allow).
NTSTATUS CUSBDevice::GetStreamInfo(ULONG StreamIndex, EndpointCapabilities* Caps) {
    return m_pHalAdapterCommon != NULL ? m_pHalAdapterCommon->GetStreamInfo(StreamIndex, Caps)
                                       : STATUS_UNSUCCESSFUL;
}

ULONG CUSBDevice::GetStreamCount() {
    // Zero lets loops over the streams, such as the one in ReadAsioSettings, end at once when no
    // HAL exists.
    return m_pHalAdapterCommon != NULL ? m_pHalAdapterCommon->GetStreamCount() : 0;
}

NTSTATUS CUSBDevice::GetStream(ULONG Index, PSTREAMENGINE* Stream) {
    if (m_pHalAdapterCommon == NULL) {
        // The out pointer is cleared on this path, so the caller never sees an undefined stream.
        if (Stream != NULL) {
            *Stream = NULL;
        }
        return STATUS_UNSUCCESSFUL;
    }
    return m_pHalAdapterCommon->GetStream(Index, Stream);
}

ULONG CUSBDevice::GetNodeCount() {
    return m_pHalAdapterCommon != NULL ? m_pHalAdapterCommon->GetNodeCount() : 0;
}

NTSTATUS CUSBDevice::GetNode(ULONG Index, PTOPOLOGYNODE* Node) {
    if (m_pHalAdapterCommon == NULL) {
        if (Node != NULL) {
            *Node = NULL;
        }
        return STATUS_UNSUCCESSFUL;
    }
    return m_pHalAdapterCommon->GetNode(Index, Node);
}

PUSBD_INTERFACE_INFORMATION CUSBDevice::GetInterfaceInformation(ULONG Index) const {
    // With a count of 3, indexes 0 to 2 reach the table; a larger index or a missing table gives
    // NULL. The entry still belongs to the device and is valid until FreeInterfaceInformation
    // runs.
    return m_ppInterfaceInfo != NULL && Index < m_ulInterfaceCount ? m_ppInterfaceInfo[Index]
                                                                   : NULL;
}
