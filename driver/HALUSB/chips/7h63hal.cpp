// 7h63hal.cpp - CHal7H63: construction, ProbHW, the rebuilt descriptor and the render streams'
// processors.
#include "7h63hal.h"

#include <usbdlib.h>

#include <settings.h>

#include "7h63devicerows.h"
#include "7h63selector.h"
#include "7h63terminals.h"

namespace {

constexpr UCHAR CHIP_BYTE_REQUEST = 0x81;
constexpr USHORT CHIP_BYTE_A_INDEX = 9;
constexpr USHORT CHIP_BYTE_B_INDEX = 8;
// Applied before byte B is stored, so the default rule compares the masked value: 0x8F is kept as
// 0x03 and meets it.
constexpr UCHAR CHIP_BYTE_B_MASK = 0x63;
constexpr UCHAR DEFAULT_RULE_BYTE_A = 0x9F;
constexpr UCHAR DEFAULT_RULE_BYTE_B = 3;

// The position in the table is the register index. Each entry carries the restore flag, so
// RestoreHardware covers all six, and a device row can replace the value of entry 1.
constexpr C7H63_REGISTER REGISTER_DEFAULTS[C7H63_REGISTER_COUNT] = {
    {0x2004, C7H63_REGISTER_RESTORE}, {0x3002, C7H63_REGISTER_RESTORE},
    {0xF800, C7H63_REGISTER_RESTORE}, {0x143F, C7H63_REGISTER_RESTORE},
    {0x0000, C7H63_REGISTER_RESTORE}, {0x3000, C7H63_REGISTER_RESTORE},
};

}  // namespace

#pragma code_seg("PAGE")
NTSTATUS NewHal7H63(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal7H63>(Unknown, HAL_CLASS_7H63, POOL_TAG_CHIP_7H63, Outer, idVendor,
                                idProduct);
}

CHal7H63::CHal7H63(PUNKNOWN UnknownOuter, USHORT idVendor, USHORT idProduct)
    : CChipHal10(UnknownOuter, idVendor, idProduct, POOL_TAG_CHIP_7H63, TRUE),
      m_Options(Default7H63Options()),
      m_ChipByteA(0),
      m_ChipByteB(0),
      m_bJackPolling(FALSE),
      m_bNoChannelSwap(FALSE),
      m_RecordingUnits(C7H63RecordingUnit::Scaled2),
      m_bPollRunning(FALSE),
      m_pPollThread(NULL),
      m_lJackState(0),
      m_lJackSamples(0),
      m_pJackGate(NULL),
      m_pForcedMuteUnit(NULL) {
    PAGED_CODE();
    // The shadow holds defined values before ProbHW has run; ProbHW loads them again so that a
    // repeated probe starts from the same state.
    LoadRegisterDefaults();
    // A synchronization timer lets one waiter through per expiry and then resets itself. It is
    // only initialised here, not set.
    KeInitializeTimerEx(&m_PollTimer, SynchronizationTimer);
}

CHal7H63::~CHal7H63() {
    PAGED_CODE();
    // The poll thread drives the jack gate, so it has to be gone before the gate's reference is
    // dropped. The forced mute unit is only borrowed and is not released.
    EndPollThread();
    if (m_pJackGate != NULL) {
        m_pJackGate->Release();
        m_pJackGate = NULL;
    }
}

VOID CHal7H63::LoadRegisterDefaults() {
    PAGED_CODE();
    m_RegisterLock.Lock();
    for (ULONG i = 0; i < C7H63_REGISTER_COUNT; ++i) {
        m_Registers[i] = REGISTER_DEFAULTS[i];
    }
    m_RegisterLock.Unlock();
}

VOID CHal7H63::ReadOptions() {
    PAGED_CODE();
    for (const C7H63_OPTION_NAME& option : g_7H63OptionNames) {
        UCHAR& byte = m_Options.*(option.Byte);
        // Seeded with the present byte and widened, because the setting is read as four bytes.
        // When there is no device object or the read fails, the option keeps the default it had on
        // entry.
        ULONG value = byte;
        if (m_pDeviceObject != NULL &&
            NT_SUCCESS(SettingsValue(m_pDeviceObject, SETTINGS_READ, &value, sizeof(value),
                                     reinterpret_cast<PCWSTR>(option.Name)))) {
            byte = UCHAR(value);  // the low byte: 256 reads as 0
        }
    }
}

// The two reads are treated differently: a failure of byte A is forgotten, while a failure of byte
// B is returned and ends the probe. Both bytes are cleared first, so values from an earlier probe
// cannot linger.
NTSTATUS CHal7H63::ReadChipBytes(PUSBDEVICE Device) {
    PAGED_CODE();
    m_ChipByteA = 0;
    m_ChipByteB = 0;
    auto* urb = static_cast<PURB>(AllocateZeroedPool(
        sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), NonPagedPoolNx, POOL_TAG_CHIP_7H63));
    if (urb == NULL) {
        return STATUS_SUCCESS;  // both bytes stay 0
    }
    NTSTATUS status = STATUS_SUCCESS;
    const USHORT indexes[] = {CHIP_BYTE_A_INDEX, CHIP_BYTE_B_INDEX};
    for (USHORT index : indexes) {
        UCHAR byte = 0;
        // The same URB serves both reads, and a finished request leaves its status and length in
        // it, so it is cleared before each one.
        RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_OTHER,
                              USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                              USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0,
                              CHIP_BYTE_REQUEST, 0, index, &byte, NULL, 1, NULL);
        status = Device->SubmitUrbSync(urb);
        // A byte not received counts as 0.
        const BOOLEAN received =
            NT_SUCCESS(status) && urb->UrbControlVendorClassRequest.TransferBufferLength >= 1;
        if (index == CHIP_BYTE_A_INDEX) {
            m_ChipByteA = received ? byte : 0;
            status = STATUS_SUCCESS;  // the first read's failure does not end the probe
        } else {
            m_ChipByteB = received ? UCHAR(byte & CHIP_BYTE_B_MASK) : 0;
        }
    }
    ExFreePoolWithTag(urb, POOL_TAG_CHIP_7H63);
    return status;
}

VOID CHal7H63::ApplyDeviceRow() {
    PAGED_CODE();
    const C7H63_DEVICE_ROW* row = Find7H63DeviceRow(m_idVendor, m_idProduct);
    BOOLEAN defaultRule = TRUE;
    // Set back first, so a device without a row gets the default class even when an earlier probe
    // had chosen another.
    m_RecordingUnits = C7H63RecordingUnit::Scaled2;
    if (row != NULL) {
        if (row->SetOptions) {
            // The row's options replace the whole set, including what ReadOptions took from the
            // settings.
            m_Options = row->Options;
        }
        if (row->SetFeatureBits) {
            m_Caps.FeatureBits = row->FeatureBits;
        }
        if (row->SetRegister1) {
            m_RegisterLock.Lock();
            m_Registers[1].Value = row->Register1;
            m_RegisterLock.Unlock();
        }
        // These fields have no Set flag of their own: a row that exists decides them even where it
        // leaves them at zero.
        m_bJackPolling = row->JackPolling;
        m_bNoChannelSwap = row->NoChannelSwap;
        m_RecordingUnits = row->RecordingUnits;
        defaultRule = row->ApplyDefaultRule;
    }
    // Comes after the row's options so that it can still switch 8 channels off in them; a row opts
    // out by clearing ApplyDefaultRule. A byte that was not received is 0 and so cannot meet the
    // rule.
    if (defaultRule && m_ChipByteA == DEFAULT_RULE_BYTE_A && m_ChipByteB == DEFAULT_RULE_BYTE_B) {
        m_Options.Disable8ChOutSupported = 1;
    }
}

NTSTATUS CHal7H63::ProbHW() {
    PAGED_CODE();
    LoadRegisterDefaults();
    // The pointer is borrowed from the units of an earlier parse and must not survive into this
    // one; CreateControlUnit sets it again if unit 11 is made with jack polling on.
    m_pForcedMuteUnit = NULL;
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    // Returns directly because there is no device reference yet; every later exit goes through
    // Done, which releases it.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ReadChipBytes(device);
    IF_FAILED_JUMP(status, Done, "CHal7H63::ProbHW chip bytes");
    // Later sources override earlier ones: the built-in defaults, then the settings, then the
    // device row. The feature word follows the same rule, so its default is set before
    // ApplyDeviceRow.
    m_Options = Default7H63Options();
    ReadOptions();
    m_Caps.FeatureBits = C7H63_FEATURE_BITS;
    ApplyDeviceRow();
    // Headphone output is dropped along with 2-channel output. This waits until the options are
    // final and comes before the parse, where the speaker terminal is created from them.
    if (m_Options.Disable2ChOutSupported) {
        m_Options.SupportHPOut = 0;
    }
    // Has to precede both parsers, which work on the rewritten descriptor. It can also set further
    // options, and AttachStreamProcessors reads those later.
    status = BuildConfigDescriptor(device->GetConfigurationDescriptor());
    IF_FAILED_JUMP(status, Done, "CHal7H63::ProbHW configuration descriptor");
    status = ParseControlInterface();
    IF_FAILED_JUMP(status, Done, "CHal7H63::ProbHW AudioControl interface");
    status = ParseStreamingInterfaces();
    IF_FAILED_JUMP(status, Done, "CHal7H63::ProbHW AudioStreaming interfaces");
    // The streams exist only after the streaming parse, so their processors cannot be added
    // earlier.
    status = AttachStreamProcessors();
    IF_FAILED_JUMP(status, Done, "CHal7H63::ProbHW stream processors");
    // Runs last, once the row has had its say on register 1, so the chip receives the final shadow
    // values.
    status = RestoreHardware();
Done:
    device->Release();
    return status;
}

NTSTATUS CHal7H63::BuildConfigDescriptor(PUSB_CONFIGURATION_DESCRIPTOR Configuration) {
    PAGED_CODE();
    if (Configuration == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    return Rebuild7H63ConfigDescriptor(Configuration, &m_Options);
}

NTSTATUS CHal7H63::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    if (Subtype == USB_AUDIO_AC_FEATURE_UNIT) {
        const UCHAR id = EntityIdOf(Descriptor);
        // Tested before the general case for units 9 and 11 below, which would otherwise take unit
        // 11 without the forced mute.
        if (id == C7H63_JACK_UNIT && m_bJackPolling) {
            NTSTATUS status = CreateChipUnit<C7H63ScaledFeatureUnit5>(Descriptor, Index,
                                                                      POOL_TAG_CHIP_7H63, Unit);
            // Creation can succeed without giving a unit, so the pointer is checked as well. The
            // cast to the concrete class is needed for the conversion to the IForcedMuteTarget
            // base.
            if (NT_SUCCESS(status) && *Unit != NULL) {
                m_pForcedMuteUnit = static_cast<C7H63ScaledFeatureUnit5*>(*Unit);
            }
            return status;
        }
        if (id == 9 || id == C7H63_JACK_UNIT) {
            return CreateChipUnit<C7H63ScaledFeatureUnit>(Descriptor, Index, POOL_TAG_CHIP_7H63,
                                                          Unit);
        }
        if (id == 2 || id == 8 || id == 15) {
            return CreateRecordingFeatureUnit(Descriptor, Index, Unit);
        }
        if (id == 13) {
            return CreateUnitOfClass<C7H63LedFeatureUnit>(
                POOL_TAG_CHIP_7H63, Index, Unit, [&](C7H63LedFeatureUnit* U) {
                    return U->Create(Descriptor, Common(), Common(), this);
                });
        }
        if (id == 16) {
            return CreateChipUnit<C7H63MuteFeatureUnit>(Descriptor, Index, POOL_TAG_CHIP_7H63,
                                                        Unit);
        }
    }
    // Feature units with other ids have no case here and reach the base class through default, as
    // do output terminals other than the speaker's through the break.
    switch (Subtype) {
        case USB_AUDIO_AC_INPUT_TERMINAL:
            return CreateChipUnit<C7H63InputTerminal>(Descriptor, Index, POOL_TAG_CHIP_7H63, Unit);
        case USB_AUDIO_AC_OUTPUT_TERMINAL:
            if (EntityIdOf(Descriptor) == C7H63_SPEAKER_TERMINAL_ID) {
                return CreateUnitOfClass<C7H63OutputTerminal>(
                    POOL_TAG_CHIP_7H63, Index, Unit, [&](C7H63OutputTerminal* U) {
                        // The last argument is inverted: the option says 8 channels are disabled,
                        // the terminal is told whether they are supported.
                        return U->CreateOutputTerminal(
                            Descriptor, Common(), Common(), this, m_Options.SupportSpdifOut != 0,
                            m_Options.SupportHPOut != 0, m_Options.Disable8ChOutSupported == 0);
                    });
            }
            break;
        case USB_AUDIO_AC_SELECTOR_UNIT:
            return CreateChipUnit<C7H63SelectorUnit>(Descriptor, Index, POOL_TAG_CHIP_7H63, Unit);
        default:
            break;
    }
    return CChipHal10::CreateControlUnit(Descriptor, Subtype, Index, Unit);
}

NTSTATUS CHal7H63::CreateRecordingFeatureUnit(const USB_COMMON_DESCRIPTOR* Descriptor, ULONG Index,
                                              PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    switch (m_RecordingUnits) {
        case C7H63RecordingUnit::Scaled3WithSwitch:
            return CreateUnitOfClass<C7H63ScaledFeatureUnit3>(
                POOL_TAG_CHIP_7H63, Index, Unit, [&](C7H63ScaledFeatureUnit3* U) {
                    return U->Create(Descriptor, Common(), Common(), this);
                });
        case C7H63RecordingUnit::Scaled4SoftMute:
            return CreateChipUnit<C7H63ScaledFeatureUnit4>(Descriptor, Index, POOL_TAG_CHIP_7H63,
                                                           Unit);
        // Covers Scaled2 and any value outside the enumeration, so a recording unit always gets a
        // class.
        default:
            return CreateChipUnit<C7H63ScaledFeatureUnit2>(Descriptor, Index, POOL_TAG_CHIP_7H63,
                                                           Unit);
    }
}

PCUSBSTREAM CHal7H63::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                      PULONG Period) {
    PAGED_CODE();
    *Period = 0;
    if (Capture) {
        return NewChipStream<CUSBStream10Capture>(POOL_TAG_CHIP_7H63, InterfaceNumber,
                                                  TerminalNode);
    }
    return NewChipStream<CUSBStream10RenderSpdif>(POOL_TAG_CHIP_7H63, InterfaceNumber,
                                                  TerminalNode);
}

// The static cast holds only as long as NewStreamObject makes that one class for rendering, so the
// two must change together. Period is passed on for capture alone; a render stream gets 0.
NTSTATUS CHal7H63::InitStreamObject(PCUSBSTREAM Stream, BOOLEAN Capture, ULONG Period) {
    PAGED_CODE();
    if (Capture) {
        return CChipHal10::InitStreamObject(Stream, Capture, Period);
    }
    // NewStreamObject makes every render stream of this class an S/PDIF one.
    return static_cast<CUSBStream10RenderSpdif*>(Stream)->Init(0, Common(), this);
}

NTSTATUS CHal7H63::FinishSwitchedStream(PSTREAMENGINE Stream, ULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(Stream);
    // The unit that switched is refreshed as an interrupt from it would be: a terminal
    // reinstalls the subdevice of every stream, another unit announces its controls.
    return OnUnitInterrupt(NodeId);
}

NTSTATUS CHal7H63::AttachStreamProcessors() {
    PAGED_CODE();
    // The swap is meant for 8-channel output, so it is left out when that is disabled or when the
    // row forbids it. The options must already carry the changes made by the rebuild.
    const BOOLEAN swap = !m_Options.Disable8ChOutSupported && !m_bNoChannelSwap;
    for (ULONG i = 0; i < GetStreamCount(); ++i) {
        PSTREAMENGINE stream = NULL;
        // Direction 0 is render. Capture streams and slots without a stream are passed over
        // without failing the probe.
        if (!NT_SUCCESS(GetStream(i, &stream)) || stream == NULL || stream->GetDirection() != 0) {
            continue;
        }
        auto* engine = static_cast<PCSTREAMENGINE>(stream);
        if (m_bJackPolling) {
            auto* gate = new (NonPagedPoolNx, POOL_TAG_CHIP_7H63) CJackGate(NULL);
            if (gate == NULL) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            // This reference is the HAL's own and ends up in m_pJackGate, where the destructor
            // releases it.
            gate->AddRef();
            gate->Reset();
            NTSTATUS status = engine->AddProcessor(gate);
            // The last gate made is the one kept; a gate held before is let go first.
            if (m_pJackGate != NULL) {
                m_pJackGate->Release();
            }
            // Stored before the status is looked at, so a failed AddProcessor or
            // AllocateWorkBuffers returns without losing the reference. With two render streams
            // each gets its own gate, but only the second stays here.
            m_pJackGate = gate;
            if (NT_SUCCESS(status)) {
                status = engine->AllocateWorkBuffers();
            }
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        // Added after the gate, so with both in use the gate comes first in the order of adding.
        // The work buffers are allocated again after each processor.
        if (swap) {
            auto* channelSwap = new (NonPagedPoolNx, POOL_TAG_CHIP_7H63) C7H63ChannelSwap(NULL);
            if (channelSwap == NULL) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            channelSwap->AddRef();
            NTSTATUS status = engine->AddProcessor(channelSwap);
            // The local reference is dropped whether or not the processor was added, so neither
            // outcome leaves one behind; unlike the gate, the swap is not needed by the HAL later.
            channelSwap->Release();
            if (NT_SUCCESS(status)) {
                status = engine->AllocateWorkBuffers();
            }
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    return STATUS_SUCCESS;
}
#pragma code_seg()
