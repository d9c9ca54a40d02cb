// topologyproperties.cpp - the Topology filter's property handlers: levels, switches, the mux, the
// node sets, the device-specific nodes (gain pad, switches, endpoint-type selector, processing,
// effect) and the filter's pin properties (jacks, endpoint capabilities, version).
//
// Everything in a request comes from user mode. Sizes are checked first, through the size rules
// below (one row per fixed layout) or through CheckSizes for layouts that depend on the node; a
// count is tested against its limit before any size is computed from it.
#include "topologyproperties.h"

#include <ksmedia.h>

#include "controlinterfaces.h"
#include "ksprivate.h"
#include "memory.h"
#include "topologyminiport.h"
#include "wavertminiport.h"

namespace {

constexpr ULONG ACCESS_GET_SET_SUPPORT =
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;             // 0x203
constexpr ULONG ACCESS_SET_SUPPORT = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;  // 0x202
constexpr ULONG ACCESS_GET_SUPPORT = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;  // 0x201

// Basic-support reply sizes.
constexpr ULONG DESCRIPTION_BYTES = sizeof(KSPROPERTY_DESCRIPTION);                     // 40
constexpr ULONG MEMBERS_HEADER_BYTES = sizeof(KSPROPERTY_MEMBERSHEADER);                // 16
constexpr ULONG CHANNEL_REPLY_HEADER_BYTES = DESCRIPTION_BYTES + MEMBERS_HEADER_BYTES;  // 56
constexpr ULONG CHANNEL_STEPPING_BYTES = sizeof(KSPROPERTY_STEPPING_LONG);              // 16
// 40 for the description, 16 for one members header and 8 for a pair of bounds make 64 bytes.
constexpr ULONG RANGE_REPLY_BYTES = CHANNEL_REPLY_HEADER_BYTES + sizeof(KSPROPERTY_BOUNDS_LONG);
// 4 + 16 + 4 + 12 bytes. GainPadProperty writes the fields at fixed offsets, so a change here must
// be made there too.
constexpr ULONG GAIN_PAD_MEMBER_BYTES = 36;  // {ULONG 36, GUID, ULONG 12, LONG max, min, step}
constexpr ULONG GAIN_PAD_REPLY_BYTES = CHANNEL_REPLY_HEADER_BYTES + GAIN_PAD_MEMBER_BYTES;  // 92
// Callers see these sizes in the replies, so a structure that changes size must stop the build.
static_assert(RANGE_REPLY_BYTES == 64 && GAIN_PAD_REPLY_BYTES == 92, "basic-support sizes");

constexpr ULONG JACK_LIST_HEADER_BYTES = sizeof(KSMULTIPLE_ITEM);
constexpr ULONG TYPE_LIST_HEADER_BYTES = 8;  // {ULONG size, ULONG count}

//=============================================================================
// Sizes
//=============================================================================

// The minimum instance and value sizes of one verb of one property with a fixed layout.
struct PROPERTY_SIZE_RULE {
    const GUID* pSet;
    ULONG ulId;
    ULONG ulVerb;
    // Zero means that the part is not required: CheckSizes then accepts a NULL pointer as well.
    ULONG ulMinInstanceSize;
    ULONG ulMinValueSize;
};

// Rows are found by set, id and verb together, and a request without a row passes unchecked.
// ParameterInfo, ParameterRange and the UlongReply calls for parameter counts and the version
// write with no size test of their own. A row removed from here, or a new property dispatched to
// them without one, would let them write past a short value. Row order has no effect, since no two
// rows share set, id and verb.
const PROPERTY_SIZE_RULE g_PropertySizeRules[] = {
    // Channel properties: the instance is the channel, the value a LONG or a boolean ULONG.
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_GET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, KSPROPERTY_TYPE_GET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, KSPROPERTY_TYPE_GET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_LEVEL_NOTIFY, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, KSPROPERTY_TYPE_GET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, KSPROPERTY_TYPE_GET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, KSPROPERTY_TYPE_SET, 4, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, 0, 4},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, 0, 4},
    {&KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET, KSPROPERTY_TYPE_GET, 0,
     sizeof(GUID)},
    // Parameter sets: a parameter SET's instance holds at least one value; a GET's value at
    // least its header (the rest depends on the count).
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_INFO, KSPROPERTY_TYPE_GET, 0, sizeof(GUID)},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_PARAM_COUNT, KSPROPERTY_TYPE_GET, 0, 4},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_SET_PARAMS, KSPROPERTY_TYPE_SET,
     PARAMETER_RECORD_HEADER_BYTES + 4, 0},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_GET_PARAMS, KSPROPERTY_TYPE_GET,
     sizeof(PARAMETER_SPAN), PARAMETER_RECORD_HEADER_BYTES},
    {&KSPROPSETID_Processing, KSPROPERTY_PROCESSING_PARAM_RANGE, KSPROPERTY_TYPE_GET, 4,
     sizeof(PARAMETER_RANGE)},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_INFO, KSPROPERTY_TYPE_GET, 0, sizeof(GUID)},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAM_COUNT, KSPROPERTY_TYPE_GET, 0, 4},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAM_RANGE, KSPROPERTY_TYPE_GET, 4,
     sizeof(PARAMETER_RANGE)},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAMS, KSPROPERTY_TYPE_GET, sizeof(PARAMETER_SPAN),
     PARAMETER_RECORD_HEADER_BYTES},
    {&KSPROPSETID_Effect, KSPROPERTY_EFFECT_PARAMS, KSPROPERTY_TYPE_SET,
     PARAMETER_RECORD_HEADER_BYTES + 4, 0},
    {&KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_VERSION, KSPROPERTY_TYPE_GET, 0, 4},
};

// The one size check: the instance and the value hold at least the given bytes.
NTSTATUS CheckSizes(const PCPROPERTY_REQUEST* r, ULONG minInstance, ULONG minValue) {
    // A minimum of zero makes the pointer optional. With a minimum above zero, a large enough size
    // does not excuse a NULL pointer.
    if (r->InstanceSize < minInstance || (minInstance != 0 && r->Instance == NULL)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (r->ValueSize < minValue || (minValue != 0 && r->Value == NULL)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// The request against its row; a verb without a row (basic support) has no fixed minimum.
NTSTATUS CheckRuleSizes(const PCPROPERTY_REQUEST* r) {
    // The verb must match exactly, so a SET row says nothing about a GET of the same property. A
    // GET of KSPROPERTY_PROCESSING_SET_PARAMS finds no row, passes here and is refused by the verb
    // tests in ProcessingProperty.
    for (const PROPERTY_SIZE_RULE& rule : g_PropertySizeRules) {
        if (rule.ulId == r->PropertyItem->Id && rule.ulVerb == r->Verb &&
            IsEqualGUID(*rule.pSet, *r->PropertyItem->Set)) {
            return CheckSizes(r, rule.ulMinInstanceSize, rule.ulMinValueSize);
        }
    }
    return STATUS_SUCCESS;
}

// The size protocol of variable-length GET replies: no value asks for the size, a smaller one
// fails, a large enough one receives the record.
NTSTATUS CheckReplySize(PPCPROPERTY_REQUEST r, ULONG needed) {
    // The size query. For a list of three endpoint types (8 + 3 * 4) a zero-size request gets
    // ValueSize 20 and STATUS_BUFFER_OVERFLOW, which tells the caller to ask again with that size.
    // The value pointer is not looked at.
    if (r->ValueSize == 0) {
        r->ValueSize = needed;
        return STATUS_BUFFER_OVERFLOW;
    }
    // A 12-byte value for that 20-byte reply gets no partial record, and the size goes to 0 so
    // that nothing counts as returned.
    if (r->ValueSize < needed) {
        r->ValueSize = 0;
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Tested last, because a size query may come without a buffer.
    if (r->Value == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// Fields of user buffers are copied, never dereferenced in place (no alignment is promised).
ULONG ReadUlong(const VOID* buffer, ULONG offset) {
    ULONG value;
    // The offset is not checked here: callers must already have compared the buffer's size with
    // the offset plus 4.
    RtlCopyMemory(&value, static_cast<const UCHAR*>(buffer) + offset, sizeof(value));
    return value;
}

// The type of the argument decides how many bytes are written, so a BYTE must be widened by the
// caller where the reply is a ULONG. There is no bounds check; the caller must have established
// the room.
template <class T>
VOID WriteAt(PVOID buffer, ULONG offset, const T& value) {
    RtlCopyMemory(static_cast<PUCHAR>(buffer) + offset, &value, sizeof(value));
}

// Ids are numbered within their set, so an id means nothing until the set matches too.
BOOLEAN IsProperty(const PCPROPERTY_REQUEST* r, const GUID& set, ULONG id) {
    return r->PropertyItem->Id == id && IsEqualGUID(*r->PropertyItem->Set, set);
}

BOOLEAN IsSet(const PCPROPERTY_REQUEST* r, const GUID& set) {
    return IsEqualGUID(*r->PropertyItem->Set, set);
}

// The node check: a node of the node list, else NULL.
const TOPOLOGY_NODE_ENTRY* RequestNode(const PCPROPERTY_REQUEST* r) {
    // The node number comes straight from the request, so each handler must test the result for
    // NULL before it reads ulKind or pNode.
    return CTopologyMiniport::FromTarget(r->MajorTarget)->GetKsNode(r->Node);
}

// On success the caller holds a reference and must release the control on every later path. On
// failure callers return at once, with nothing to release. The query is also the check that the
// object really offers the operations about to be called.
template <class Interface>
NTSTATUS QueryControl(PUNKNOWN object, REFIID id, Interface** control) {
    *control = NULL;
    return object->QueryInterface(id, reinterpret_cast<PVOID*>(control));
}

// DescriptionSize carries the size of the whole reply, not of this structure. A caller that had
// room for only the 40-byte description learns from it how much to ask for next.
KSPROPERTY_DESCRIPTION Description(ULONG access, ULONG size, ULONG variantType, ULONG memberLists) {
    KSPROPERTY_DESCRIPTION d = {};
    d.AccessFlags = access;
    d.DescriptionSize = size;
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    d.PropTypeSet.Id = variantType;
    d.PropTypeSet.Flags = 0;
    d.MembersListCount = memberLists;
    d.Reserved = 0;
    return d;
}

// A basic-support reply that grows with the value: the access flags in 4 bytes, the description
// in 40 (stating prefixLists member lists), the whole reply in fullSize. True when the caller is
// to write the member lists.
BOOLEAN BasicSupportPrefix(PPCPROPERTY_REQUEST r, ULONG access, ULONG fullSize, ULONG variantType,
                           ULONG fullLists, ULONG prefixLists, NTSTATUS* status) {
    // Fewer than 4 bytes cannot hold even the access flags, so the caller gets the full size to
    // allocate. This includes a request with no buffer at all, which is why the pointer is tested
    // only afterwards.
    if (r->ValueSize < sizeof(ULONG)) {
        r->ValueSize = fullSize;
        *status = STATUS_BUFFER_TOO_SMALL;
        return FALSE;
    }
    if (r->Value == NULL) {
        *status = STATUS_INVALID_PARAMETER;
        return FALSE;
    }
    *status = STATUS_SUCCESS;
    // ValueSize is narrowed to the bytes really written: a value of 4 to 39 bytes gets the flags
    // and a size of 4, one of 40 bytes but less than fullSize gets the description and a size of
    // 40. Both count as success, yet FALSE tells the caller that there is no room for member
    // lists.
    if (r->ValueSize < DESCRIPTION_BYTES) {
        WriteAt(r->Value, 0, access);
        r->ValueSize = sizeof(ULONG);
        return FALSE;
    }
    if (r->ValueSize < fullSize) {
        WriteAt(r->Value, 0, Description(access, fullSize, variantType, prefixLists));
        r->ValueSize = DESCRIPTION_BYTES;
        return FALSE;
    }
    // When fullSize is itself 40, as in SwitchProperty, the branch above cannot be taken and no
    // list follows, so the caller can ignore the TRUE.
    WriteAt(r->Value, 0, Description(access, fullSize, variantType, fullLists));
    r->ValueSize = fullSize;
    return TRUE;
}

// Basic support of a per-channel level or switch: one stepped range per channel.
NTSTATUS ChannelBasicSupport(PPCPROPERTY_REQUEST r, ULONG channels, ULONG variantType,
                             ILevelControl* level) {
    // Keeps the product and the sum below within a ULONG. If full wrapped, a small buffer would
    // pass as large enough and the loop at the end would write far beyond it.
    if (channels > (MAXULONG - CHANNEL_REPLY_HEADER_BYTES) / CHANNEL_STEPPING_BYTES) {
        return STATUS_INVALID_DEVICE_STATE;  // no control has that many channels
    }
    // One channel needs 56 + 16 = 72 bytes, two need 56 + 2 * 16 = 88.
    ULONG full = CHANNEL_REPLY_HEADER_BYTES + CHANNEL_STEPPING_BYTES * channels;
    NTSTATUS status;
    // A description alone already names its member list; the caller asks again with
    // DescriptionSize.
    if (!BasicSupportPrefix(r, ACCESS_GET_SET_SUPPORT, full, variantType, 1, 1, &status)) {
        return status;
    }
    KSPROPERTY_STEPPING_LONG stepping = {};
    // Without a level control the property is a switch, described as the range 0 to 1 in steps of
    // 1. With one, GetRange takes no channel, so the same range is repeated for each channel.
    if (level != NULL) {
        LONG maximum = 0;
        LONG minimum = 0;
        LONG step = 0;
        status = level->GetRange(&maximum, &minimum, &step);
        if (!NT_SUCCESS(status)) {
            // The description is already in the buffer. A size of 0 keeps the half-built reply
            // from counting as one.
            r->ValueSize = 0;
            return status;
        }
        stepping.SteppingDelta = ULONG(step);
        stepping.Bounds.SignedMinimum = minimum;
        stepping.Bounds.SignedMaximum = maximum;
    } else {
        stepping.SteppingDelta = 1;
        stepping.Bounds.SignedMinimum = 0;
        stepping.Bounds.SignedMaximum = 1;
    }
    // The header states the bytes of one range and how many ranges follow. The multichannel flag
    // says that they stand for the channels in turn and are not alternatives for a single value.
    KSPROPERTY_MEMBERSHEADER header = {KSPROPERTY_MEMBER_STEPPEDRANGES, CHANNEL_STEPPING_BYTES,
                                       channels, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
    WriteAt(r->Value, DESCRIPTION_BYTES, header);
    for (ULONG i = 0; i < channels; ++i) {
        WriteAt(r->Value, CHANNEL_REPLY_HEADER_BYTES + i * CHANNEL_STEPPING_BYTES, stepping);
    }
    return STATUS_SUCCESS;
}

// Basic support of a ULONG with one range (64 bytes in full).
NTSTATUS RangeBasicSupport(PPCPROPERTY_REQUEST r, ULONG access, ULONG minimum, ULONG maximum) {
    NTSTATUS status;
    // The full reply announces one member list, but the bare 40-byte description announces none,
    // unlike in ChannelBasicSupport. A caller must go by DescriptionSize to see that there is
    // more.
    if (!BasicSupportPrefix(r, access, RANGE_REPLY_BYTES, VT_UI4, 1, 0, &status)) {
        return status;
    }
    KSPROPERTY_MEMBERSHEADER header = {KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_BOUNDS_LONG), 1,
                                       0};
    KSPROPERTY_BOUNDS_LONG bounds = {};
    bounds.UnsignedMinimum = minimum;
    bounds.UnsignedMaximum = maximum;
    WriteAt(r->Value, DESCRIPTION_BYTES, header);
    WriteAt(r->Value, CHANNEL_REPLY_HEADER_BYTES, bounds);
    return STATUS_SUCCESS;
}

//=============================================================================
// Level and switch bodies shared by the node handlers
//=============================================================================

NTSTATUS LevelGetSet(PPCPROPERTY_REQUEST r, ILevelControl* level, ULONG minInstance) {
    // For GainPadProperty this is the only size check. Requests from PropertyHandlerLevel have
    // passed CheckRuleSizes already, but that lets a verb without a row through, so the check is
    // needed for them too.
    NTSTATUS status = CheckSizes(r, minInstance, sizeof(LONG));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // minInstance also says whether the instance names a channel. With 0 the instance is not read
    // and channel 0 is used.
    ULONG channel = minInstance != 0 ? ReadUlong(r->Instance, 0) : 0;
    // Callers let only GET and SET through, so whatever is not a GET is treated as a SET.
    if (r->Verb == KSPROPERTY_TYPE_GET) {
        LONG value = 0;
        status = level->GetLevel(channel, &value);
        if (NT_SUCCESS(status)) {
            WriteAt(r->Value, 0, value);
        }
    } else {
        status = level->SetLevel(channel, LONG(ReadUlong(r->Value, 0)));
    }
    if (NT_SUCCESS(status)) {
        r->ValueSize = sizeof(LONG);
    }
    return status;
}

NTSTATUS SwitchGetSet(PPCPROPERTY_REQUEST r, IBooleanControl* control, BOOLEAN channelInstance) {
    // PropertyHandlerBoolean has the channel in the instance. SwitchProperty passes FALSE, needs
    // no instance and works on channel 0.
    NTSTATUS status = CheckSizes(r, channelInstance ? sizeof(ULONG) : 0, sizeof(ULONG));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG channel = channelInstance ? ReadUlong(r->Instance, 0) : 0;
    if (r->Verb == KSPROPERTY_TYPE_GET) {
        BYTE value = 0;
        status = control->GetValue(channel, &value);
        if (NT_SUCCESS(status)) {
            WriteAt(r->Value, 0, ULONG(value));  // the ULONG cleared, its low byte the value
        }
    } else {
        // Any nonzero ULONG turns the switch on: 0x100 gives 1, where a plain cast to BYTE would
        // give 0.
        status = control->SetValue(channel, ReadUlong(r->Value, 0) != 0 ? 1 : 0);
    }
    if (NT_SUCCESS(status)) {
        r->ValueSize = sizeof(ULONG);
    }
    return status;
}

// A ULONG GET or SET through a pair of control operations (the device-specific value nodes).
template <class Interface, class Getter, class Setter>
NTSTATUS UlongGetSet(PPCPROPERTY_REQUEST r, Interface* control, Getter get, Setter set) {
    NTSTATUS status = CheckSizes(r, 0, sizeof(ULONG));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (r->Verb == KSPROPERTY_TYPE_GET) {
        ULONG value = 0;
        // The operations come in as member pointers, so one body serves both IDevValueControl and
        // IDevRangeControl.
        status = (control->*get)(&value);
        if (NT_SUCCESS(status)) {
            WriteAt(r->Value, 0, value);
        }
    } else if (r->Verb == KSPROPERTY_TYPE_SET) {
        status = (control->*set)(ReadUlong(r->Value, 0));
    } else {
        // Basic support for kinds 15 and 19 ends here. The size check above comes first, so such a
        // request with a value shorter than 4 bytes gets STATUS_INVALID_PARAMETER instead.
        return STATUS_NOT_SUPPORTED;
    }
    if (NT_SUCCESS(status)) {
        r->ValueSize = sizeof(ULONG);
    }
    return status;
}

//=============================================================================
// Parameter arrays (processing and effect nodes)
//=============================================================================

// A parameter GET: instance {first, count}, value {size, count, values[count]}. The span is
// tested against the parameter count before any size is computed from it.
template <class Control>
NTSTATUS ParametersGet(PPCPROPERTY_REQUEST r, Control* control, ULONG paramCount) {
    NTSTATUS status = CheckSizes(r, sizeof(PARAMETER_SPAN), PARAMETER_RECORD_HEADER_BYTES);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both fields are read once into locals, so the span test and the later use work on the same
    // numbers.
    ULONG first = ReadUlong(r->Instance, 0);
    ULONG count = ReadUlong(r->Instance, sizeof(ULONG));
    // The order matters: count is known not to exceed paramCount before paramCount - count is
    // formed, so the subtraction cannot wrap, and first + count, which could, is never computed.
    // With 5 parameters and a count of 3, first 2 passes and first 3 is refused. The last test
    // keeps needed within a ULONG.
    if (count > paramCount || first > paramCount - count ||
        count > (MAXULONG - PARAMETER_RECORD_HEADER_BYTES) / sizeof(LONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG needed = PARAMETER_RECORD_HEADER_BYTES + count * ULONG(sizeof(LONG));
    // Unlike CheckReplySize, this does not report the needed size. The caller chose count and can
    // work it out: three values need 8 + 3 * 4 = 20 bytes.
    if (r->ValueSize < needed) {
        return STATUS_INVALID_PARAMETER;
    }
    PLONG values =
        reinterpret_cast<PLONG>(static_cast<PUCHAR>(r->Value) + PARAMETER_RECORD_HEADER_BYTES);
    // A count of 0 is valid. The control is not asked, and the reply is the header alone, with
    // size 8 and count 0.
    if (count != 0) {
        status = control->GetParams(first, count, values);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // The header follows the values, so when GetParams fails neither it nor ValueSize has been
    // touched.
    WriteAt(r->Value, 0, needed);
    WriteAt(r->Value, sizeof(ULONG), count);
    r->ValueSize = needed;
    return STATUS_SUCCESS;
}

// A parameter SET: instance {first, count, values[count]} of exactly 8 + 4count bytes, the span
// within the parameters.
template <class Control>
NTSTATUS ParametersSet(PPCPROPERTY_REQUEST r, Control* control, ULONG paramCount) {
    // Room for one value is demanded, so a count of 0 cannot succeed here, unlike in
    // ParametersGet: the exact length tested below would be 8, and 12 are required.
    NTSTATUS status = CheckSizes(r, PARAMETER_RECORD_HEADER_BYTES + sizeof(LONG), 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG first = ReadUlong(r->Instance, 0);
    ULONG count = ReadUlong(r->Instance, sizeof(ULONG));
    // The span test of ParametersGet, plus an exact length: a count of 3 needs an instance of 20
    // bytes, and 24 is refused just as 16 is. The overflow test stands before the product, so a
    // wrapped size cannot satisfy the comparison.
    if (count > paramCount || first > paramCount - count ||
        count > (MAXULONG - PARAMETER_RECORD_HEADER_BYTES) / sizeof(LONG) ||
        r->InstanceSize != PARAMETER_RECORD_HEADER_BYTES + count * ULONG(sizeof(LONG))) {
        return STATUS_INVALID_PARAMETER;
    }
    const LONG* values = reinterpret_cast<const LONG*>(static_cast<const UCHAR*>(r->Instance) +
                                                       PARAMETER_RECORD_HEADER_BYTES);
    status = control->SetParams(first, count, values);
    if (NT_SUCCESS(status)) {
        // The values travelled in the instance, so a successful SET has no value bytes to report.
        r->ValueSize = 0;
    }
    return status;
}

// Has no size check of its own. CheckRuleSizes must have passed first, because the rows for the
// two range properties guarantee the 4-byte index and the room for the reply. Whether the index
// names a parameter is left to GetParamRange.
template <class Control>
NTSTATUS ParameterRange(PPCPROPERTY_REQUEST r, Control* control) {
    PARAMETER_RANGE range = {};
    NTSTATUS status = control->GetParamRange(ReadUlong(r->Instance, 0), &range.Maximum,
                                             &range.Minimum, &range.Step);
    if (NT_SUCCESS(status)) {
        WriteAt(r->Value, 0, range);
        r->ValueSize = sizeof(range);
    }
    return status;
}

// Like ParameterRange, this relies on the row for its property, which guarantees room for a GUID.
template <class Control>
NTSTATUS ParameterInfo(PPCPROPERTY_REQUEST r, Control* control) {
    GUID info = {};
    NTSTATUS status = control->GetInfo(&info);
    if (NT_SUCCESS(status)) {
        WriteAt(r->Value, 0, info);
        r->ValueSize = sizeof(info);
    }
    return status;
}

// Writes without looking at the size or the pointer, so the caller must have established 4 bytes,
// through a row, through CheckReplySize or by a test of its own.
NTSTATUS UlongReply(PPCPROPERTY_REQUEST r, ULONG value) {
    WriteAt(r->Value, 0, value);
    r->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
}

//=============================================================================
// Device-specific nodes, by kind
//=============================================================================

NTSTATUS GainPadProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node) {
    PLEVELCONTROL level = NULL;
    NTSTATUS status = QueryControl(node, IID_ILevelControl, &level);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // PropertyHandlerDevSpecific admits only GET, SET and basic support, so the other branch is
    // basic support.
    if (r->Verb == KSPROPERTY_TYPE_GET || r->Verb == KSPROPERTY_TYPE_SET) {
        status = LevelGetSet(r, level, sizeof(ULONG));
    } else {
        ULONG channels = 0;
        // Only the success of this call matters: the reply holds one member whatever the channel
        // count.
        status = level->GetChannelCount(&channels);
        // For a shorter value BasicSupportPrefix has already set status and ValueSize and returns
        // FALSE. The block below runs only with room for all 92 bytes.
        if (NT_SUCCESS(status) && BasicSupportPrefix(r, ACCESS_GET_SET_SUPPORT,
                                                     GAIN_PAD_REPLY_BYTES, VT_I4, 1, 0, &status)) {
            PARAMETER_RANGE range = {};
            status = level->GetRange(&range.Maximum, &range.Minimum, &range.Step);
            if (NT_SUCCESS(status)) {
                KSPROPERTY_MEMBERSHEADER header = {KSPROPERTY_MEMBER_VALUES, GAIN_PAD_MEMBER_BYTES,
                                                   1, 0};
                WriteAt(r->Value, DESCRIPTION_BYTES, header);
                ULONG at = CHANNEL_REPLY_HEADER_BYTES;
                // From offset 56 on: the member's own size at 56, the GUID at 60, the size of the
                // range at 76 and the range at 80, which ends at 92.
                WriteAt(r->Value, at, GAIN_PAD_MEMBER_BYTES);
                WriteAt(r->Value, at + 4, NODENAME_GAIN_PAD);
                WriteAt(r->Value, at + 20, ULONG(sizeof(range)));
                WriteAt(r->Value, at + 24, range);
            } else {
                // The description and its announced list must not be taken for a complete reply,
                // so nothing is reported as returned.
                r->ValueSize = 0;
            }
        }
    }
    level->Release();
    return status;
}

NTSTATUS SwitchProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node) {
    PBOOLEANCONTROL control = NULL;
    NTSTATUS status = QueryControl(node, IID_IBooleanControl, &control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (r->Verb == KSPROPERTY_TYPE_GET || r->Verb == KSPROPERTY_TYPE_SET) {
        // FALSE because the request carries no channel for these nodes.
        status = SwitchGetSet(r, control, FALSE);
    } else {
        (void)BasicSupportPrefix(r, ACCESS_GET_SET_SUPPORT, DESCRIPTION_BYTES, VT_BOOL, 0, 0,
                                 &status);
    }
    control->Release();
    return status;
}

NTSTATUS TypeSelectorProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node) {
    // The two sets split the work: through the audio set the type can only be set, through the
    // selector's own set it can only be read.
    const BOOLEAN audio = IsSet(r, KSPROPSETID_Audio);
    if (!audio && !IsSet(r, KSPROPSETID_TypeSelector)) {
        return STATUS_INVALID_PARAMETER;
    }
    PTERMINALTYPESELECTOR selector = NULL;
    NTSTATUS status = QueryControl(node, IID_ITerminalTypeSelector, &selector);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (audio) {
        if (r->Verb == KSPROPERTY_TYPE_SET) {
            status = CheckSizes(r, 0, sizeof(ULONG));
            if (NT_SUCCESS(status)) {
                status = selector->SetType(ReadUlong(r->Value, 0));
            }
            if (NT_SUCCESS(status)) {
                r->ValueSize = sizeof(ULONG);
            }
        } else {
            status = r->Verb == KSPROPERTY_TYPE_BASICSUPPORT ? STATUS_NOT_SUPPORTED
                                                             : STATUS_INVALID_PARAMETER;
        }
    } else if (r->Verb != KSPROPERTY_TYPE_GET) {
        status = STATUS_INVALID_PARAMETER;
    } else if (r->PropertyItem->Id == KSPROPERTY_TYPESELECTOR_CURRENT) {
        // The size is settled before the control is asked, so a size query returns without a call
        // to GetType.
        status = CheckReplySize(r, sizeof(ULONG));
        ULONG type = 0;
        if (NT_SUCCESS(status)) {
            status = selector->GetType(&type);
        }
        if (NT_SUCCESS(status)) {
            status = UlongReply(r, type);
        }
    } else {
        // Each id other than KSPROPERTY_TYPESELECTOR_CURRENT gets the list of types as {size,
        // count, types}.
        ULONG count = 0;
        status = selector->GetTypeCount(&count);
        if (NT_SUCCESS(status) && count > (MAXULONG - TYPE_LIST_HEADER_BYTES) / sizeof(ULONG)) {
            status = STATUS_INVALID_DEVICE_STATE;
        }
        // The sum may have wrapped when the test above failed, but then status keeps the value
        // from being used.
        ULONG needed = TYPE_LIST_HEADER_BYTES + count * ULONG(sizeof(ULONG));
        if (NT_SUCCESS(status)) {
            status = CheckReplySize(r, needed);
        }
        PULONG types = NULL;
        if (NT_SUCCESS(status) && count != 0) {
            // The types are gathered in a pool array first, so the caller's value is written only
            // once GetTypes has succeeded and does not have to be aligned for ULONGs.
            types = static_cast<PULONG>(AllocateZeroedPool(SIZE_T(count) * sizeof(ULONG), PagedPool,
                                                           POOL_TAG_TOPOLOGY_MINIPORT));
            status = types != NULL ? selector->GetTypes(types) : STATUS_INSUFFICIENT_RESOURCES;
        }
        if (NT_SUCCESS(status)) {
            WriteAt(r->Value, 0, needed);
            WriteAt(r->Value, sizeof(ULONG), count);
            if (count != 0) {
                RtlCopyMemory(static_cast<PUCHAR>(r->Value) + TYPE_LIST_HEADER_BYTES, types,
                              SIZE_T(count) * sizeof(ULONG));
            }
            r->ValueSize = needed;
        }
        // Failures arrive here as well. NULL means that the list was empty, that an earlier step
        // failed or that the allocation did.
        if (types != NULL) {
            ExFreePoolWithTag(types, POOL_TAG_TOPOLOGY_MINIPORT);
        }
    }
    selector->Release();
    return status;
}

NTSTATUS ProcessingProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node) {
    const BOOLEAN audio = IsSet(r, KSPROPSETID_Audio);
    if (!audio && !IsSet(r, KSPROPSETID_Processing)) {
        return STATUS_INVALID_PARAMETER;
    }
    PPROCESSINGCONTROL processing = NULL;
    NTSTATUS status = QueryControl(node, IID_IProcessingControl, &processing);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG paramCount = 0;
    // Read up front because both span checks need it. As a result a node whose count cannot be
    // read fails for all its properties, even those that do not use the count.
    status = processing->GetParamCount(&paramCount);
    if (!NT_SUCCESS(status)) {
        processing->Release();
        return status;
    }
    if (audio) {
        if (r->Verb == KSPROPERTY_TYPE_SET) {
            status = CheckSizes(r, 0, sizeof(ULONG));  // accepted; a processing unit has no switch
            if (NT_SUCCESS(status)) {
                r->ValueSize = sizeof(ULONG);
            }
        } else {
            status = r->Verb == KSPROPERTY_TYPE_BASICSUPPORT ? STATUS_NOT_SUPPORTED
                                                             : STATUS_INVALID_PARAMETER;
        }
        processing->Release();
        return status;
    }
    // Must run before the branches below: the information, count and range replies are written on
    // the strength of their rows alone.
    status = CheckRuleSizes(r);
    ULONG id = r->PropertyItem->Id;
    if (!NT_SUCCESS(status)) {
        // the row's minimum is not met
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_PROCESSING_INFO) {
        status = ParameterInfo(r, processing);
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_PROCESSING_PARAM_COUNT) {
        status = UlongReply(r, paramCount);
    } else if (r->Verb == KSPROPERTY_TYPE_SET && id == KSPROPERTY_PROCESSING_SET_PARAMS) {
        status = ParametersSet(r, processing, paramCount);
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_PROCESSING_GET_PARAMS) {
        status = ParametersGet(r, processing, paramCount);
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_PROCESSING_PARAM_RANGE) {
        status = ParameterRange(r, processing);
    } else {
        // Basic support for the processing set ends here, as do ids used with the wrong verb.
        status = STATUS_INVALID_PARAMETER;
    }
    processing->Release();
    return status;
}

NTSTATUS EffectProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node) {
    const BOOLEAN audio = IsSet(r, KSPROPSETID_Audio);
    // A foreign set gives STATUS_UNSUCCESSFUL here but STATUS_INVALID_PARAMETER in
    // ProcessingProperty. Callers can see the difference, so merging the two functions would
    // change results.
    if (!audio && !IsSet(r, KSPROPSETID_Effect)) {
        return STATUS_UNSUCCESSFUL;
    }
    PEFFECTCONTROL effect = NULL;
    NTSTATUS status = QueryControl(node, IID_IEffectControl, &effect);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG paramCount = 0;
    status = effect->GetParamCount(&paramCount);
    if (!NT_SUCCESS(status)) {
        effect->Release();
        return status;
    }
    ULONG id = r->PropertyItem->Id;
    if (audio) {
        if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
            status = STATUS_NOT_SUPPORTED;
        } else if (NT_SUCCESS(status = CheckSizes(r, 0, sizeof(ULONG)))) {
            if (r->Verb == KSPROPERTY_TYPE_SET) {
                // SwitchGetSet turns any nonzero ULONG into 1; this cast does not: 0x101 passes 1
                // and 0x100 passes 0.
                status = effect->SetEnable(BYTE(ReadUlong(r->Value, 0)));  // the low byte
            } else {
                BYTE enable = 0;
                status = effect->GetEnable(&enable);
                if (NT_SUCCESS(status)) {
                    // Widened so that all 4 bytes reported in ValueSize are written.
                    WriteAt(r->Value, 0, ULONG(enable));
                }
            }
            if (NT_SUCCESS(status)) {
                r->ValueSize = sizeof(ULONG);
            }
        }
    } else if (!NT_SUCCESS(status = CheckRuleSizes(r))) {
        // the row's minimum is not met
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_EFFECT_INFO) {
        status = ParameterInfo(r, effect);
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_EFFECT_PARAM_COUNT) {
        status = UlongReply(r, paramCount);
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_EFFECT_PARAM_RANGE) {
        // The effect set uses one id for reading and writing parameters and tells them apart by
        // the verb, where the processing set has two ids.
        status = ParameterRange(r, effect);
    } else if (r->Verb == KSPROPERTY_TYPE_GET && id == KSPROPERTY_EFFECT_PARAMS) {
        status = ParametersGet(r, effect, paramCount);
    } else if (r->Verb == KSPROPERTY_TYPE_SET && id == KSPROPERTY_EFFECT_PARAMS) {
        status = ParametersSet(r, effect, paramCount);
    } else {
        status = STATUS_INVALID_PARAMETER;
    }
    effect->Release();
    return status;
}

// Kinds 15 and 19: a ULONG through the node's own interface.
NTSTATUS DevValueProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node, REFIID interfaceId,
                          const GUID& ownSet) {
    // The node answers the general device-specific audio property and its own set. Within its own
    // set the id is not looked at, since there is just the one value.
    if (!IsProperty(r, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC) && !IsSet(r, ownSet)) {
        return STATUS_UNSUCCESSFUL;
    }
    PDEVVALUECONTROL control = NULL;
    NTSTATUS status = QueryControl(node, interfaceId, &control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both kinds are driven through the same interface type. interfaceId decides which of the two
    // interfaces the node must offer.
    status = UlongGetSet(r, control, &IDevValueControl::GetValue, &IDevValueControl::SetValue);
    control->Release();
    return status;
}

// Kind 17: a ULONG within a range.
NTSTATUS DevRangeProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node) {
    PDEVRANGECONTROL control = NULL;
    NTSTATUS status = QueryControl(node, IID_IDevRangeControl, &control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Handled before UlongGetSet, which refuses basic support.
    if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        ULONG maximum = 0;
        ULONG minimum = 0;
        status = control->GetRange(&maximum, &minimum);
        if (NT_SUCCESS(status)) {
            // GetRange delivers the maximum first, while RangeBasicSupport takes the minimum
            // first. Both are ULONGs, so the compiler would not notice a swap.
            status = RangeBasicSupport(r, ACCESS_GET_SET_SUPPORT, minimum, maximum);
        }
    } else {
        status = UlongGetSet(r, control, &IDevRangeControl::GetValue, &IDevRangeControl::SetValue);
    }
    control->Release();
    return status;
}

// Kind 26: one 4-byte value through EffectExt 1.
NTSTATUS EffectExtProperty(PPCPROPERTY_REQUEST r, PUNKNOWN node) {
    if (!IsProperty(r, KSPROPSETID_EffectExt, KSPROPERTY_EFFECTEXT_VALUE)) {
        return STATUS_UNSUCCESSFUL;
    }
    PEFFECTEXTCONTROL control = NULL;
    NTSTATUS status = QueryControl(node, IID_IEffectExtControl, &control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Tested before the size, so basic support without a value gets STATUS_NOT_SUPPORTED and not a
    // size error.
    if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        status = STATUS_NOT_SUPPORTED;
    } else if (NT_SUCCESS(status = CheckSizes(r, 0, sizeof(ULONG)))) {
        // The control works on the caller's value buffer directly, not on a local copy as in
        // UlongGetSet. The check above guarantees it 4 bytes.
        status = r->Verb == KSPROPERTY_TYPE_GET ? control->GetValue(r->Value)
                                                : control->SetValue(r->Value);
        if (NT_SUCCESS(status)) {
            r->ValueSize = sizeof(ULONG);
        }
    }
    control->Release();
    return status;
}

// Nodes with nothing to set (a selector with fewer than two inputs): a SET is accepted and
// changes nothing, a GET fails.
NTSTATUS PlainDevSpecificProperty(PPCPROPERTY_REQUEST r) {
    if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        // Announces SET but not GET, in line with the verb test below, and the whole ULONG range,
        // since no value is turned down.
        return RangeBasicSupport(r, ACCESS_SET_SUPPORT, 0, MAXULONG);
    }
    if (r->Verb != KSPROPERTY_TYPE_SET) {
        return STATUS_UNSUCCESSFUL;
    }
    // The value must be present and 4 bytes long even though it is not read.
    NTSTATUS status = CheckSizes(r, 0, sizeof(ULONG));
    if (NT_SUCCESS(status)) {
        r->ValueSize = sizeof(ULONG);
    }
    return status;
}

//=============================================================================
// Filter properties (per pin)
//=============================================================================

NTSTATUS PinBasicSupport(PPCPROPERTY_REQUEST r) {
    // The larger form is tried first: 40 bytes or more get a description without member lists, 4
    // to 39 bytes the access flags alone. Below that the size goes to 0, so the caller is not told
    // how much is needed, unlike with BasicSupportPrefix.
    if (r->ValueSize >= DESCRIPTION_BYTES && r->Value != NULL) {
        KSPROPERTY_DESCRIPTION d = {};
        d.AccessFlags = ACCESS_GET_SUPPORT;
        d.DescriptionSize = DESCRIPTION_BYTES;
        WriteAt(r->Value, 0, d);
        r->ValueSize = DESCRIPTION_BYTES;
        return STATUS_SUCCESS;
    }
    if (r->ValueSize >= sizeof(ULONG) && r->Value != NULL) {
        return UlongReply(r, ACCESS_GET_SUPPORT);
    }
    r->ValueSize = 0;
    return STATUS_BUFFER_TOO_SMALL;
}

// KSJACK_DESCRIPTION (28 bytes) or KSJACK_DESCRIPTION2 (8 bytes) per jack of the pin's terminal.
NTSTATUS JackDescriptions(PPCPROPERTY_REQUEST r, PTERMINALCONTROL terminal, BOOLEAN second) {
    const ULONG recordBytes = second ? sizeof(KSJACK_DESCRIPTION2) : sizeof(KSJACK_DESCRIPTION);
    ULONG count = 0;
    NTSTATUS status = terminal->GetJackCount(&count, 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A terminal without jacks refuses the property instead of returning an empty list.
    if (count == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The first test uses the larger of the two record types and so covers both forms of the
    // reply. The second covers the pool array, whose records have a size of their own. Together
    // they keep the products below from wrapping.
    if (count > (MAXULONG - JACK_LIST_HEADER_BYTES) / sizeof(KSJACK_DESCRIPTION) ||
        count > MAXULONG / sizeof(JackRecord)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Size queries and short values end here, before anything is allocated. Two jacks need 8 + 2 *
    // 28 = 64 bytes, or 8 + 2 * 8 = 24 in the second form.
    status = CheckReplySize(r, JACK_LIST_HEADER_BYTES + recordBytes * count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG jackBytes = count * ULONG(sizeof(JackRecord));
    // Zeroed memory matters when the recount below fails: then all count records are reported, and
    // any that GetJacks did not fill read as zeros, not as old pool contents.
    JackRecord* jacks =
        static_cast<JackRecord*>(AllocateZeroedPool(jackBytes, PagedPool, POOL_TAG_TEMP));
    if (jacks == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = terminal->GetJacks(jackBytes, jacks, 0);
    // The jacks may have changed since they were counted: report only those copied.
    ULONG copied = 0;
    // The new count is capped at the first one, because the array and the reply were sized for
    // that: 3 jacks that became 1 report 1, and 1 that became 3 still reports 1. If the recount
    // fails, the first count stands.
    if (NT_SUCCESS(status) && NT_SUCCESS(terminal->GetJackCount(&copied, 0))) {
        copied = copied < count ? copied : count;
    } else {
        copied = count;
    }
    if (NT_SUCCESS(status)) {
        // Worked out again from copied, so a list that shrank returns fewer bytes than
        // CheckReplySize asked for, and the header agrees with the records that follow.
        ULONG size = JACK_LIST_HEADER_BYTES + recordBytes * copied;
        KSMULTIPLE_ITEM header = {size, copied};
        WriteAt(r->Value, 0, header);
        for (ULONG i = 0; i < copied; ++i) {
            const JackRecord& jack = jacks[i];
            ULONG at = JACK_LIST_HEADER_BYTES + i * recordBytes;
            if (second) {
                KSJACK_DESCRIPTION2 d = {};
                d.DeviceStateInfo = 0;
                d.JackCapabilities =
                    (jack.PresenceFlags & 1) != 0 ? 0 : JACKDESC2_PRESENCE_DETECT_CAPABILITY;
                WriteAt(r->Value, at, d);
            } else {
                KSJACK_DESCRIPTION d = {};
                d.ChannelMapping = jack.ChannelMapping;
                d.Color = jack.Color;
                d.ConnectionType = EPcxConnectionType(jack.ConnectionType);
                d.GeoLocation = EPcxGeoLocation(jack.GeoLocation);
                d.GenLocation = EPcxGenLocation(jack.GenLocation);
                d.PortConnection = EPxcPortConnection(jack.PortConnection);
                d.IsConnected = BOOL(jack.IsConnected);
                WriteAt(r->Value, at, d);
            }
        }
        r->ValueSize = size;
    }
    // No path returns between the allocation and this line, so the array is freed whether GetJacks
    // succeeded or not.
    ExFreePoolWithTag(jacks, POOL_TAG_TEMP);
    return status;
}

}  // namespace

#pragma code_seg("PAGE")

// Finds the level control behind the request's node and runs the verb on it. The audio properties
// are tied to matching node kinds. The private notify property skips that test and takes a node
// that offers ILevelControl; its successful SET also reports a control change for the node, which
// a SET of an audio property does not.
NTSTATUS PropertyHandlerLevel(PPCPROPERTY_REQUEST r) {
    PAGED_CODE();
    const BOOLEAN notify =
        IsProperty(r, KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_LEVEL_NOTIFY);
    const ULONG id = r->PropertyItem->Id;
    const BOOLEAN audio = IsSet(r, KSPROPSETID_Audio) &&
                          (id == KSPROPERTY_AUDIO_VOLUMELEVEL || id == KSPROPERTY_AUDIO_BASS ||
                           id == KSPROPERTY_AUDIO_MID || id == KSPROPERTY_AUDIO_TREBLE);
    if (!notify && !audio) {
        return STATUS_INVALID_PARAMETER;
    }
    const TOPOLOGY_NODE_ENTRY* node = RequestNode(r);
    if (node == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (audio) {
        ULONG kind = node->ulKind;
        // Each audio property must meet a node of its own kind, so that a bass request cannot move
        // a treble level. Volume is the one property with two kinds.
        BOOLEAN fits = (id == KSPROPERTY_AUDIO_VOLUMELEVEL &&
                        (kind == NODE_KIND_VOLUME || kind == NODE_KIND_MIC_BOOST_VOLUME)) ||
                       (id == KSPROPERTY_AUDIO_BASS && kind == NODE_KIND_BASS) ||
                       (id == KSPROPERTY_AUDIO_MID && kind == NODE_KIND_MID) ||
                       (id == KSPROPERTY_AUDIO_TREBLE && kind == NODE_KIND_TREBLE);
        if (!fits) {
            return STATUS_INVALID_PARAMETER;
        }
    }
    PLEVELCONTROL level = NULL;
    NTSTATUS status = QueryControl(node->pNode, IID_ILevelControl, &level);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (r->Verb == KSPROPERTY_TYPE_GET || r->Verb == KSPROPERTY_TYPE_SET) {
        // The notify property has a row for SET only. Its GET passes this check and is sized by
        // LevelGetSet.
        status = CheckRuleSizes(r);
        if (NT_SUCCESS(status)) {
            status = LevelGetSet(r, level, sizeof(ULONG));
        }
        // Raised only after SetLevel has succeeded, so a refused level causes no event.
        if (NT_SUCCESS(status) && notify && r->Verb == KSPROPERTY_TYPE_SET) {
            CTopologyMiniport::FromTarget(r->MajorTarget)->GenerateControlChange(r->Node);
        }
    } else if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        ULONG channels = 0;
        status = level->GetChannelCount(&channels);
        if (NT_SUCCESS(status)) {
            status = ChannelBasicSupport(r, channels, VT_I4, level);
        }
    } else {
        status = STATUS_INVALID_PARAMETER;
    }
    level->Release();
    return status;
}

// Mute, AGC and loudness differ only in their id; each is a per-channel switch behind
// IBooleanControl. For basic support a NULL level makes ChannelBasicSupport describe each channel
// as 0 to 1.
NTSTATUS PropertyHandlerBoolean(PPCPROPERTY_REQUEST r) {
    PAGED_CODE();
    const ULONG id = r->PropertyItem->Id;
    if (!IsSet(r, KSPROPSETID_Audio) ||
        (id != KSPROPERTY_AUDIO_MUTE && id != KSPROPERTY_AUDIO_AGC &&
         id != KSPROPERTY_AUDIO_LOUDNESS)) {
        return STATUS_INVALID_PARAMETER;
    }
    const TOPOLOGY_NODE_ENTRY* node = RequestNode(r);
    if (node == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    PBOOLEANCONTROL control = NULL;
    NTSTATUS status = QueryControl(node->pNode, IID_IBooleanControl, &control);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (r->Verb == KSPROPERTY_TYPE_GET || r->Verb == KSPROPERTY_TYPE_SET) {
        status = CheckRuleSizes(r);
        if (NT_SUCCESS(status)) {
            status = SwitchGetSet(r, control, TRUE);
        }
    } else if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        ULONG channels = 0;
        status = control->GetChannelCount(&channels);
        if (NT_SUCCESS(status)) {
            status = ChannelBasicSupport(r, channels, VT_BOOL, NULL);
        }
    } else {
        status = STATUS_INVALID_PARAMETER;
    }
    control->Release();
    return status;
}

// The selection belongs to the node and not to a channel, so the instance is not read and the rows
// ask only for a 4-byte value. Basic support is refused. Whether a new selection names an existing
// input is left to SetSelection.
NTSTATUS PropertyHandlerMux(PPCPROPERTY_REQUEST r) {
    PAGED_CODE();
    if (!IsProperty(r, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE)) {
        return STATUS_INVALID_PARAMETER;
    }
    const TOPOLOGY_NODE_ENTRY* node = RequestNode(r);
    if (node == NULL || (r->Verb != KSPROPERTY_TYPE_GET && r->Verb != KSPROPERTY_TYPE_SET)) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = CheckRuleSizes(r);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PSELECTORCONTROL selector = NULL;
    status = QueryControl(node->pNode, IID_ISelectorControl, &selector);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (r->Verb == KSPROPERTY_TYPE_GET) {
        ULONG selection = 0;
        status = selector->GetSelection(&selection);
        if (NT_SUCCESS(status)) {
            WriteAt(r->Value, 0, selection);
        }
    } else {
        status = selector->SetSelection(ReadUlong(r->Value, 0));
    }
    if (NT_SUCCESS(status)) {
        r->ValueSize = sizeof(ULONG);
    }
    selector->Release();
    return status;
}

// Tells the caller which set to use with a device-specific node. The answer depends on the node's
// kind alone, so the node's object is not queried. Kinds without a row, such as volume, get
// STATUS_INVALID_PARAMETER.
NTSTATUS PropertyHandlerNodeSet(PPCPROPERTY_REQUEST r) {
    PAGED_CODE();
    if (!IsProperty(r, KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET)) {
        return STATUS_INVALID_PARAMETER;
    }
    const TOPOLOGY_NODE_ENTRY* node = RequestNode(r);
    if (node == NULL || r->Verb != KSPROPERTY_TYPE_GET) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = CheckRuleSizes(r);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The set each device-specific kind answers (the same GUIDs name the KS nodes).
    static const struct {
        ULONG ulKind;
        const GUID* pSet;
    } kNodeSets[] = {
        {NODE_KIND_GAIN_PAD, &NODENAME_GAIN_PAD},
        {NODE_KIND_ENDPOINT_TYPE_SELECTOR, &NODENAME_TYPE_SELECTOR},
        {NODE_KIND_DEV_SPECIFIC_15, &NODENAME_DEV_15},
        {NODE_KIND_DEV_SPECIFIC_17, &NODENAME_DEV_17},
        {NODE_KIND_DEV_SWITCH_18, &NODENAME_DEV_18_19},
        {NODE_KIND_DEV_SWITCH_19, &NODENAME_DEV_18_19},
        {NODE_KIND_PROCESSING, &KSPROPSETID_Processing},
        {NODE_KIND_DEV_SWITCH_22, &NODENAME_DEV_22},
        {NODE_KIND_DEV_SWITCH_23, &NODENAME_DEV_23},
        {NODE_KIND_DEV_SWITCH_24, &NODENAME_DEV_24},
        {NODE_KIND_EFFECT, &KSPROPSETID_Effect},
        {NODE_KIND_NAMED_EFFECT, &KSPROPSETID_EffectExt},
    };
    // Kinds 18 and 19 return the same GUID, so a caller cannot tell these two apart by the set.
    for (const auto& row : kNodeSets) {
        if (row.ulKind == node->ulKind) {
            WriteAt(r->Value, 0, *row.pSet);
            r->ValueSize = sizeof(GUID);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// Routes a request by the kind of its node, not by its property; any check of the set or id is
// left to the helper for that kind. Verbs other than GET, SET and basic support stop here, which
// lets helpers treat whatever is neither GET nor SET as basic support. A helper receives the
// node's object, queries the interface it needs and releases only that.
NTSTATUS PropertyHandlerDevSpecific(PPCPROPERTY_REQUEST r) {
    PAGED_CODE();
    const TOPOLOGY_NODE_ENTRY* node = RequestNode(r);
    if (node == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (r->Verb != KSPROPERTY_TYPE_GET && r->Verb != KSPROPERTY_TYPE_SET &&
        r->Verb != KSPROPERTY_TYPE_BASICSUPPORT) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN control = node->pNode;
    switch (node->ulKind) {
        case NODE_KIND_GAIN_PAD:
            return GainPadProperty(r, control);
        case NODE_KIND_DEV_SWITCH_18:
        case NODE_KIND_DEV_SWITCH_22:
        case NODE_KIND_DEV_SWITCH_23:
        case NODE_KIND_DEV_SWITCH_24:
            return SwitchProperty(r, control);
        case NODE_KIND_ENDPOINT_TYPE_SELECTOR:
            return TypeSelectorProperty(r, control);
        case NODE_KIND_PROCESSING:
            return ProcessingProperty(r, control);
        case NODE_KIND_EFFECT:
            return EffectProperty(r, control);
        case NODE_KIND_DEV_SPECIFIC_15:
            return DevValueProperty(r, control, IID_IDevValueControl15, NODENAME_DEV_15);
        // Despite the name of its constant, kind 19 is handled as a ULONG value like kind 15, not
        // as a switch through SwitchProperty.
        case NODE_KIND_DEV_SWITCH_19:
            return DevValueProperty(r, control, IID_IDevValueControl19, NODENAME_DEV_18_19);
        case NODE_KIND_DEV_SPECIFIC_17:
            return DevRangeProperty(r, control);
        case NODE_KIND_NAMED_EFFECT:
            return EffectExtProperty(r, control);
        // Kinds without a case of their own accept a SET that changes nothing, so a new kind with
        // real controls needs a case above.
        default:
            return PlainDevSpecificProperty(r);
    }
}

// Serves properties of the filter itself, so no node is looked up. The version needs no pin; jacks
// and endpoint capabilities turn the instance into a pin and the pin into its terminal control.
// Unknown properties, verbs and pins get STATUS_INVALID_DEVICE_REQUEST, where PropertyHandlerLevel
// answers its mismatches with STATUS_INVALID_PARAMETER.
NTSTATUS PropertyHandlerFilter(PPCPROPERTY_REQUEST r) {
    PAGED_CODE();
    CTopologyMiniport* miniport = CTopologyMiniport::FromTarget(r->MajorTarget);
    if (IsProperty(r, KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_VERSION)) {
        if (r->Verb != KSPROPERTY_TYPE_GET) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        NTSTATUS status = CheckRuleSizes(r);
        return NT_SUCCESS(status) ? UlongReply(r, PRIVATE_INTERFACE_VERSION) : status;
    }
    // The public and the private id lead to the same records.
    const BOOLEAN jack1 =
        IsProperty(r, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION) ||
        IsProperty(r, KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_JACK_DESCRIPTION);
    const BOOLEAN jack2 = IsProperty(r, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2);
    const BOOLEAN caps = IsProperty(r, KSPROPSETID_PrivatePin, KSPROPERTY_PRIVATE_PIN_CAPS);
    if (!jack1 && !jack2 && !caps) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The pin check: the instance is the KSP_PIN's pin id.
    if (r->InstanceSize < sizeof(ULONG) || r->Instance == NULL) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const TOPOLOGY_PIN_ENTRY* pin = miniport->GetPin(ReadUlong(r->Instance, 0));
    if (pin == NULL) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Comes after the pin check, so basic support needs a valid pin too, but before the query, so
    // it does not depend on the pin's terminal control.
    if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        return PinBasicSupport(r);
    }
    if (r->Verb != KSPROPERTY_TYPE_GET) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PTERMINALCONTROL terminal = NULL;
    NTSTATUS status = QueryControl(pin->pNode, IID_ITerminalControl, &terminal);
    if (!NT_SUCCESS(status)) {
        // No reply was built, so the caller's buffer size must not be handed back as a count of
        // returned bytes.
        r->ValueSize = 0;
        return status;
    }
    if (caps) {
        // A size query or a short value is settled here, and GetEndpointCaps is then not called.
        status = CheckReplySize(r, sizeof(EndpointCapabilities));
        EndpointCapabilities endpointCaps = {};
        if (NT_SUCCESS(status)) {
            status = terminal->GetEndpointCaps(&endpointCaps);
        }
        if (NT_SUCCESS(status)) {
            WriteAt(r->Value, 0, endpointCaps);
            r->ValueSize = sizeof(endpointCaps);
        }
    } else {
        // jack2 picks the 8-byte records; both other properties get the 28-byte ones.
        status = JackDescriptions(r, terminal, jack2);
    }
    terminal->Release();
    return status;
}

// Returns the endpoint capabilities of a wave filter's stream. There is no size query as in
// CheckReplySize: a value shorter than the structure is refused in the same way as a wrong
// property or verb. The stream index comes from the miniport that the request was sent to, not
// from the request's data, so the caller cannot name another stream.
NTSTATUS PropertyHandlerWaveFilter(PPCPROPERTY_REQUEST r) {
    PAGED_CODE();
    if (!IsProperty(r, KSPROPSETID_PrivateControl, KSPROPERTY_PRIVATE_STREAM_CAPS) ||
        r->Verb != KSPROPERTY_TYPE_GET || r->ValueSize < sizeof(EndpointCapabilities) ||
        r->Value == NULL) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    CWaveRTMiniport* miniport = CWaveRTMiniport::FromTarget(r->MajorTarget);
    PADAPTERCOMMON adapter = miniport->GetAdapterCommon();
    if (adapter == NULL) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    EndpointCapabilities caps = {};
    NTSTATUS status = adapter->GetStreamInfo(miniport->GetStreamIndex(), &caps);
    if (NT_SUCCESS(status)) {
        WriteAt(r->Value, 0, caps);
        r->ValueSize = sizeof(caps);
    }
    return status;
}

#pragma code_seg()
