// usbuaunit.h - CUSBUAUnit, the base of every unit object: an input or output terminal, a mixer,
// selector, feature or extension unit, or a clock source, built from one class-specific
// AudioControl descriptor.
//
// A unit keeps a copy of its descriptor, sends the class and vendor requests of its entity and
// owns the control nodes it created (one reference each; the adapter's node list holds another).
// The unit is not a KS node itself. New controls go to the front of the list: the head is the
// control created last (the input end of the chain), the tail the control created first (which
// carries the unit's output).
//
// Units are created, filled and chained once at PASSIVE_LEVEL during start-up; nothing here
// locks. Requests run at PASSIVE_LEVEL in the caller's thread and wait.
#pragma once

#include <audiohal.h>
#include <objectlist.h>
#include <topologynode.h>
#include <usbaudiodescriptors.h>
#include <usbinterfaces.h>

#include "unitinterfaces.h"
#include "unittables.h"

//=============================================================================
// Pool tags (four characters each, in memory order)
//=============================================================================
constexpr ULONG POOL_TAG_UNIT_BASE = MakePoolTag("AUAT");  // descriptor copies, control lists
constexpr ULONG POOL_TAG_UNIT_UA10 = MakePoolTag("UA10");  // class 1.0 units and allocations
constexpr ULONG POOL_TAG_UNIT_UA20 = MakePoolTag("UA20");  // class 2.0 units and allocations
constexpr ULONG POOL_TAG_UNIT_7H63 = MakePoolTag("7H63");  // the 7H63 family's units, controls

// wLength is 16 bits.
constexpr ULONG USB_CONTROL_TRANSFER_MAX_BYTES = 0xFFFF;

// Control selectors from this value on name vendor controls of the device.
constexpr ULONG UNIT_VENDOR_CONTROL_SELECTOR = 0x80;

enum class UnitRequestType { Class, Vendor };
enum class UnitRequestDirection { In, Out };

class CUSBUAUnit : public CTopologyNode {
  public:
    // Outer is always NULL; Id is the unit's place in its HAL's unit list until BuildControls
    // sets the entity id. The kind is 0 until then. Version is the release of the descriptors the
    // unit is built from.
    CUSBUAUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ AudioClassVersion Version);
    ~CUSBUAUnit() override;

    // Copies bLength bytes of Descriptor, creates the empty control list and keeps UsbDevice
    // (no reference of its own; the HAL's IAdapterCommon, asked for IUSBDevice per request).
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        InitDescriptor(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice);
    // The unit's answer to a status change the device reports for its entity. Base: the id of
    // the only control; STATUS_UNSUCCESSFUL when there is not exactly one or NodeId is NULL.
    virtual NTSTATUS GetControlNodeId(_In_ ULONG Argument1, _In_ ULONG Argument2,
                                      _Out_opt_ PULONG NodeId);

    // AddRef and push at the front; on failure the reference is dropped again.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS AddControl(_In_opt_ PTOPOLOGYNODE Control);
    // Links the controls into one chain from the head (created last) to the tail; a control
    // that refuses its source keeps the one it had, one without memory for it ends the chain
    // with STATUS_INSUFFICIENT_RESOURCES.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ChainControls();
    // The id of the tail control (created first, the unit's output).
    NTSTATUS GetFirstControlId(_Out_opt_ PULONG Id);
    // Gives the head control (created last, the input end) its sources. A refusal of the control
    // is not reported; STATUS_INSUFFICIENT_RESOURCES is, when it had no memory for them.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SetFirstControlSources(_In_ ULONG Count, _In_reads_opt_(Count) const ULONG* Ids);
    // Counted from the head; the control is borrowed (no reference added).
    NTSTATUS GetControlAt(_In_ ULONG Index, _Out_opt_ PTOPOLOGYNODE* Control);
    NTSTATUS GetControlCount(_Out_opt_ PULONG Count);

    // The descriptor copy (NULL before InitDescriptor) and its length in bytes.
    const UCHAR* GetDescriptor() const { return m_pDescriptor; }
    ULONG GetDescriptorLength() const { return m_ulDescriptorLength; }
    // FALSE (Value untouched) when the byte lies beyond the descriptor.
    BOOLEAN ReadDescriptorByte(_In_ ULONG Offset, _Out_ PUCHAR Value) const;
    BOOLEAN ReadDescriptorWord(_In_ ULONG Offset, _Out_ PUSHORT Value) const;
    // Byte 3 of the descriptor: bTerminalID, bUnitID or the clock entity's id; 0 before
    // InitDescriptor.
    UCHAR GetEntityId() const;
    AudioClassVersion GetClassVersion() const { return m_Version; }

    // One control transfer on the default pipe for this unit's entity: wIndex = EntityId << 8 |
    // the AudioControl interface number. The request's status is returned; Transferred (when
    // given) receives the bytes that crossed the wire (never more than Length).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SubmitEntityRequest(_In_ UnitRequestType Type, _In_ UnitRequestDirection Direction,
                            _In_ UCHAR Request, _In_ USHORT Value, _In_ UCHAR EntityId,
                            _Inout_updates_bytes_(Length) PVOID Buffer, _In_ ULONG Length,
                            _Out_opt_ PULONG Transferred = NULL);
    // The same for the entity of the descriptor.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SubmitUnitRequest(_In_ UnitRequestType Type, _In_ UnitRequestDirection Direction,
                          _In_ UCHAR Request, _In_ USHORT Value,
                          _Inout_updates_bytes_(Length) PVOID Buffer, _In_ ULONG Length,
                          _Out_opt_ PULONG Transferred = NULL) {
        return SubmitEntityRequest(Type, Direction, Request, Value, GetEntityId(), Buffer, Length,
                                   Transferred);
    }
    // An IN request whose answer must fill all Length bytes: a short answer fails with
    // STATUS_DEVICE_PROTOCOL_ERROR and Buffer is left as it was.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadUnitExact(_In_ UnitRequestType Type, _In_ UCHAR Request, _In_ USHORT Value,
                      _Out_writes_bytes_(Length) PVOID Buffer, _In_ ULONG Length);
    // An OUT request of Length bytes.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteUnit(_In_ UnitRequestType Type, _In_ UCHAR Request, _In_ USHORT Value,
                  _In_reads_bytes_(Length) const VOID* Buffer, _In_ ULONG Length) {
        return SubmitUnitRequest(Type, UnitRequestDirection::Out, Request, Value,
                                 const_cast<PVOID>(Buffer), Length);
    }

    // The HAL's IAdapterCommon the unit was created with (no reference).
    PUNKNOWN GetUsbDeviceUnknown() const { return m_pUsbDevice; }

  protected:
    // The creation sequence every class's Create follows: checks the arguments, the descriptor
    // type and subtype (Subtype, or AlternateSubtype for a class that takes two), copies the
    // descriptor, runs PrepareControls and BuildUnitControls, and chains the controls when they
    // were built. The result of BuildUnitControls is returned.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateUnit(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
                   _In_opt_ PUNKNOWN Adapter, _In_ UCHAR Subtype, _In_ UCHAR AlternateSubtype);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateUnit(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
                   _In_opt_ PUNKNOWN Adapter, _In_ UCHAR Subtype) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, Subtype, Subtype);
    }
    // Runs between the descriptor copy and BuildUnitControls (feature units fetch their vendor
    // feature descriptor here). Base: nothing.
    _IRQL_requires_(PASSIVE_LEVEL) virtual VOID PrepareControls() {}
    // The class's BuildControls, called by CreateUnit.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) = 0;

    // Step one of every BuildControls: id = the entity id, kind = the subtype, and the sources
    // that the descriptor names for that subtype (its row of the unit descriptor layouts).
    // STATUS_INVALID_PARAMETER when the descriptor is too short for them, STATUS_NOT_SUPPORTED for
    // a subtype that is not a unit of the class version.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ApplyDescriptorIdentity();

    // Allocates a control of class T zeroed from NonPagedPoolNx with Tag and constructs it with
    // (NULL, Id); the caller holds the creation reference. NULL when the pool has no block.
    // Arguments after the id go to the constructor too.
    template <class T, class... Args>
    static T* NewControl(_In_ ULONG Tag, _In_ ULONG Id, Args... Arguments) {
        T* control = new (NonPagedPoolNx, Tag) T(NULL, Id, Arguments...);
        if (control != NULL) {
            static_cast<PTOPOLOGYNODE>(control)->AddRef();
        }
        return control;
    }
    // The rest of one control's creation after its Init: when InitStatus is a success, adds the
    // control to the adapter's node list and to this unit and advances *NextId. Drops the creation
    // reference in any case and returns the first failure. Nothing is rolled back: a control the
    // adapter took stays in its node list.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        AttachControl(_In_ PUNKNOWN Adapter, _In_ PTOPOLOGYNODE Control, _In_ NTSTATUS InitStatus,
                      _Inout_ PULONG NextId);
    // NewControl with *NextId, Init(control), then AttachControl.
    template <class T, class InitFunction>
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateControl(_In_ PUNKNOWN Adapter, _In_ ULONG Tag, _Inout_ PULONG NextId,
                      InitFunction Init) {
        T* control = NewControl<T>(Tag, *NextId);
        if (control == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        NTSTATUS status = Init(control);
        return AttachControl(Adapter, static_cast<PTOPOLOGYNODE>(control), status, NextId);
    }

    // CAudioHal::AddNode on the HAL behind Adapter (its IAdapterCommon).
    static NTSTATUS AddNodeToAdapter(_In_ PUNKNOWN Adapter, _In_ PTOPOLOGYNODE Node);
    // The next free node id of the HAL behind Adapter.
    static ULONG GetAdapterNodeCount(_In_ PUNKNOWN Adapter);

  private:
    VOID FreeControls();

    AudioClassVersion m_Version;
    PUNKNOWN m_pUsbDevice;        // the HAL's IAdapterCommon; no reference
    PUCHAR m_pDescriptor;         // m_ulDescriptorLength bytes, PagedPool "AUAT"
    ULONG m_ulDescriptorLength;   // bLength of the descriptor
    PCOBJECTLIST m_pControlList;  // ITopologyNode pointers, one reference each; NonPagedPoolNx
};
typedef CUSBUAUnit* PCUSBUAUNIT;
