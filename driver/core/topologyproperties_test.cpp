// topologyproperties_test.cpp - the Topology filter's property handlers as a KS client reaches
// them: one table per handler with the size limits of each layout, the overflow rows of the
// parameter sets, byte-compared basic-support replies, the jack and capability replies.
#include "topologyproperties.h"

#include <ksmedia.h>

#include <cstring>
#include <string>

#include "ksprivate.h"
#include "topology_test_support.h"

namespace {

using namespace driver_test;
using namespace driver_test::topology;
namespace ks = sim::wdk::ks;

// Sends KS requests to a fully built Topology filter over fake controls and compares status, byte
// count and reply bytes with a table of expectations. Each row goes through Run to Node and on to
// ExpectReply; pin rows go through Pin instead. Expected replies are assembled byte by byte with
// Concat, Describe and Steppings. Rows of one test share the same fakes and run in order, so a set
// row decides what a later get row reads. Most tests then inspect the fakes to show which requests
// got as far as a control.
constexpr ULONG GET = KSPROPERTY_TYPE_GET;
constexpr ULONG SET = KSPROPERTY_TYPE_SET;
constexpr ULONG SUPPORT = KSPROPERTY_TYPE_BASICSUPPORT;

// One request to a node and what must come back; `value` is compared when it is not empty.
struct NodeCase {
    const char* name;
    // The device's own node ID, not the KS index; Run translates it with KsIndexOf.
    ULONG nodeId;
    // Dereferenced by Run without a check, so a row must name a set.
    const GUID* set;
    ULONG id;
    ULONG verb;
    std::vector<uint8_t> instance;
    // Given apart from valueIn so that a row can ask for any buffer size, such as 0 for a size
    // query or 3 for a value one byte too short.
    ULONG valueLength;
    // Also used by some get rows to prefill the buffer: with 0xFFFFFFFF in place, a reply of
    // exactly 1 shows that the whole ULONG was written and not just its low byte.
    std::vector<uint8_t> valueIn;
    NTSTATUS status;
    // Compared only when the status is not an error. STATUS_BUFFER_OVERFLOW is a warning, so the
    // size it reports is checked; STATUS_BUFFER_TOO_SMALL is an error, so the number beside it is
    // not.
    ULONG_PTR information;
    // A prefix: a reply longer than this still passes, and information is what pins the exact
    // length.
    std::vector<uint8_t> value;
};

// Joins the parts in order with no padding between them, which is how the variable-length KS
// replies are laid out. An empty part adds nothing.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Builds the 40-byte head of a basic-support reply. `size` is the length of the whole reply,
// members included, even when only the head is returned, so a client can learn from a short reply
// how much to ask for. The zero initialiser matters because the result is compared as raw bytes,
// reserved fields included.
KSPROPERTY_DESCRIPTION Describe(ULONG access, ULONG size, ULONG vt, ULONG lists) {
    KSPROPERTY_DESCRIPTION d = {};
    d.AccessFlags = access;
    d.DescriptionSize = size;
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    d.PropTypeSet.Id = vt;
    d.MembersListCount = lists;
    return d;
}

// Builds the members list that follows the description: a 16-byte header, then one 16-byte
// stepping entry per channel, all alike. For two channels that is 16 + 2 * 16 = 48 bytes, and with
// the 40-byte description the reply is 88 bytes.
std::vector<uint8_t> Steppings(ULONG count, ULONG delta, LONG minimum, LONG maximum) {
    // The 16 is the size of one entry, not of the list; the multichannel flag marks the entries as
    // one per channel.
    KSPROPERTY_MEMBERSHEADER header = {KSPROPERTY_MEMBER_STEPPEDRANGES, 16, count,
                                       KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
    std::vector<uint8_t> out = BytesOf(header);
    KSPROPERTY_STEPPING_LONG s = {};
    s.SteppingDelta = delta;
    // The signed half of the bounds union is used because level minimums are negative.
    s.Bounds.SignedMinimum = minimum;
    s.Bounds.SignedMaximum = maximum;
    for (ULONG i = 0; i < count; ++i) {
        auto b = BytesOf(s);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The reply against what must come back; `value` is compared when it is not empty.
void ExpectReply(const ks::Reply& reply, const char* name, NTSTATUS status, ULONG_PTR information,
                 const std::vector<uint8_t>& value) {
    // A non-fatal check, so one wrong row does not hide the results of the rows after it; the name
    // tells which row failed.
    EXPECT_EQ(reply.status, status) << name;
    if (!NT_ERROR(status)) {
        EXPECT_EQ(reply.information, information) << name;
    }
    if (!value.empty()) {
        // Guards the iterator arithmetic below, which would run past the end of a short reply. The
        // fatal form leaves only this function, so the caller's loop still goes on to its next
        // row.
        ASSERT_GE(reply.value.size(), value.size()) << name;
        EXPECT_EQ(std::vector<uint8_t>(reply.value.begin(), reply.value.begin() + value.size()),
                  value)
            << name;
    }
}

// Starts every test with a new filter from BuildFull, which has one node for each handler path the
// tables address.
class TopologyPropertyTest : public TopologyMiniportTest {
  protected:
    void SetUp() override {
        TopologyMiniportTest::SetUp();
        // Chosen after the base set-up and before Start; keep this order so that the filter is
        // started with this builder.
        m_build = BuildFull;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no row runs against a
        // filter that did not start.
        ASSERT_EQ(Start(), STATUS_SUCCESS);
    }
    // Runs the rows in order without resetting the fakes in between. Moving a set row can
    // therefore change what the get rows behind it must expect.
    void Run(const std::vector<NodeCase>& cases) {
        for (const NodeCase& c : cases) {
            ks::Reply reply = Node(KsIndexOf(c.nodeId), *c.set, c.id, c.verb, c.instance,
                                   c.valueLength, c.valueIn);
            ExpectReply(reply, c.name, c.status, c.information, c.value);
        }
    }
};

// Instance data naming one channel, as the level and boolean nodes demand for get and set. Rows
// that pass {} instead show what happens when the channel is left out.
const auto kCh0 = ks::ChannelInstance(0);
const auto kCh1 = ks::ChannelInstance(1);

// Two kinds of refusal are told apart here. A volume request on the bass node has no entry in the
// tone table, so it ends as STATUS_NOT_FOUND without a handler. A mid request does have one, since
// bass, mid and treble share that table, so the handler itself must see that the node is of
// another kind and answer STATUS_INVALID_PARAMETER. A value larger than four bytes is accepted,
// but only four are reported.
TEST_F(TopologyPropertyTest, LevelHandlerChecksSizesKindAndChannel) {
    // 1 dB and -2 dB in 16.16. The two channels differ so that a get on channel 1 cannot pass by
    // reading channel 0, and with two entries channel 2 is the first one out of range.
    m_controls.volume->m_levels = {0x10000, -0x20000};
    // clang-format off
    Run({
        {"volume get ch1", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, kCh1,
         4, {}, STATUS_SUCCESS, 4, Ulong(ULONG(-0x20000))},
        {"volume get larger value", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         GET, kCh0, 8, {}, STATUS_SUCCESS, 4, Ulong(0x10000)},
        {"volume get no instance", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         GET, {}, 4, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"volume get 3-byte instance", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         GET, {0, 0, 0}, 4, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"volume get 3-byte value", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         GET, kCh0, 3, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"volume set 3-byte value", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
         SET, kCh0, 3, {1, 2, 3}, STATUS_INVALID_PARAMETER, 0, {}},
        {"volume channel beyond", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, GET,
         ks::ChannelInstance(2), 4, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"bass on bass", kBassId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, GET, kCh0, 4, {},
         STATUS_SUCCESS, 4, Ulong(0)},
        {"mid on bass", kBassId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, GET, kCh0, 4, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"volume on bass: not in the tone table", kBassId, &KSPROPSETID_Audio,
         KSPROPERTY_AUDIO_VOLUMELEVEL, GET, kCh0, 4, {}, STATUS_NOT_FOUND, 0, {}},
        {"private level on bass", kBassId, &KSPROPSETID_PrivateControl,
         KSPROPERTY_PRIVATE_LEVEL_NOTIFY, SET, kCh0, 4, Ulong(0x30000), STATUS_SUCCESS, 4, {}},
    });
    // clang-format on
    EXPECT_EQ(m_controls.volume->m_sets, 0);
    // 3 dB, written through the private notify property: it uses the same channel instance and
    // reaches the same level as the ordinary tone property.
    EXPECT_EQ(m_controls.bass->m_levels[0], 0x30000);
}

// The reply has three sizes, chosen by the buffer: 4 to 39 bytes get only the access flags, 40 to
// 87 the description, 88 or more everything. Below 4 bytes nothing fits and the request fails. The
// 39, 40, 87 and 88 rows sit on both sides of each limit. No channel is passed, because the reply
// covers all channels at once.
TEST_F(TopologyPropertyTest, TwoChannelVolumeBasicSupportGrowsWithTheValue) {
    // 0x203 is get (1), set (2) and basic support (0x200). The range runs from -48 dB to 12 dB in
    // steps of 0.5 dB, and 40 + 16 + 2 * 16 gives 88 bytes.
    auto full =
        Concat({BytesOf(Describe(0x203, 88, VT_I4, 1)), Steppings(2, 0x8000, -0x300000, 0xC0000)});
    // The cut-down volume reply still announces one members list and 88 bytes; the device-specific
    // nodes announce zero lists in the same case.
    auto description = BytesOf(Describe(0x203, 88, VT_I4, 1));
    // clang-format off
    Run({
        {"size query", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SUPPORT, {}, 0,
         {}, STATUS_BUFFER_TOO_SMALL, 88, {}},
        {"3 bytes", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SUPPORT, {}, 3,
         {}, STATUS_BUFFER_TOO_SMALL, 88, {}},
        {"access flags", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SUPPORT, {},
         39, {}, STATUS_SUCCESS, 4, Ulong(0x203)},
        {"description", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SUPPORT, {},
         40, {}, STATUS_SUCCESS, 40, description},
        {"one byte short", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SUPPORT,
         {}, 87, {}, STATUS_SUCCESS, 40, description},
        {"both channels", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SUPPORT, {},
         88, {}, STATUS_SUCCESS, 88, full},
        {"larger value", kVolumeId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, SUPPORT, {},
         200, {}, STATUS_SUCCESS, 88, full},
    });
    // clang-format on
}

// The value 0x100 has a zero low byte, so a handler that narrowed it to a BYTE before testing
// would switch mute off. The get that follows starts from 0xFFFFFFFF and must return exactly 1,
// which fails if only one byte is stored.
TEST_F(TopologyPropertyTest, BooleanHandlerTestsNonzeroAndRequiresSizesOnSet) {
    // The volume layout with other contents: VT_BOOL and a range of 0 to 1 in steps of 1, again 88
    // bytes for two channels.
    auto full = Concat({BytesOf(Describe(0x203, 88, VT_BOOL, 1)), Steppings(2, 1, 0, 1)});
    // clang-format off
    Run({
        {"set 0x100 is on", kMuteId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, SET, kCh1, 4,
         Ulong(0x100), STATUS_SUCCESS, 4, {}},
        {"get ch1", kMuteId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, GET, kCh1, 4,
         Ulong(0xFFFFFFFF), STATUS_SUCCESS, 4, Ulong(1)},
        {"set 3-byte value", kMuteId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, SET, kCh0, 3,
         {1, 0, 0}, STATUS_INVALID_PARAMETER, 0, {}},
        {"set no channel", kMuteId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, SET, {}, 4, Ulong(1),
         STATUS_INVALID_PARAMETER, 0, {}},
        {"get 3-byte value", kAgcId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, GET, kCh0, 3, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"basic support", kMuteId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, SUPPORT, {}, 88, {},
         STATUS_SUCCESS, 88, full},
    });
    // clang-format on
    EXPECT_EQ(m_controls.mute->m_values, (std::vector<BYTE>{0, 1}));
    // Only the 0x100 row was passed on; the short value and the missing channel were turned away
    // before the control was called.
    EXPECT_EQ(m_controls.mute->m_sets, 1);
}

// Neither handler takes instance data. The mux reads and writes a plain ULONG, here going from
// input 2 to input 1. The node-set property returns one 16-byte GUID: a 20-byte buffer still
// yields 16, while 15 bytes, and not only an empty buffer, is an error with no size reported.
TEST_F(TopologyPropertyTest, MuxAndNodeSetHandlers) {
    // clang-format off
    Run({
        {"mux get", kMuxId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, GET, {}, 4, {},
         STATUS_SUCCESS, 4, Ulong(2)},
        {"mux set", kMuxId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, SET, {}, 4, Ulong(1),
         STATUS_SUCCESS, 4, {}},
        {"mux 3-byte value", kMuxId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, SET, {}, 3,
         {1, 0, 0}, STATUS_INVALID_PARAMETER, 0, {}},
        {"gain pad set", kGainPadId, &KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET,
         GET, {}, 16, {}, STATUS_SUCCESS, 16, BytesOf(NODENAME_GAIN_PAD)},
        {"processing set", kProcessingId, &KSPROPSETID_NodePropertySet,
         KSPROPERTY_NODE_PROPERTY_SET, GET, {}, 16, {}, STATUS_SUCCESS, 16,
         BytesOf(KSPROPSETID_Processing)},
        {"effect set", kEffectId, &KSPROPSETID_NodePropertySet, KSPROPERTY_NODE_PROPERTY_SET, GET,
         {}, 20, {}, STATUS_SUCCESS, 16, BytesOf(KSPROPSETID_Effect)},
        {"15-byte value", kTypeSelectorId, &KSPROPSETID_NodePropertySet,
         KSPROPERTY_NODE_PROPERTY_SET, GET, {}, 15, {}, STATUS_INVALID_PARAMETER, 0, {}},
    });
    // clang-format on
    EXPECT_EQ(m_controls.mux->m_selection, 1u);
}

// One device-specific property means something different on each node: a level per channel on the
// gain pad, a switch without a channel on the switch node, and the type to select on the type
// selector. The type list follows another size protocol than basic support: length 0 returns
// STATUS_BUFFER_OVERFLOW with the needed size, a length that is too short fails, and a sufficient
// one returns the actual size.
TEST_F(TopologyPropertyTest, GainPadSwitchAndTypeSelectorLayouts) {
    // One member of 36 bytes: its own size (4), a GUID (16), the size of the data (4) and three
    // LONGs (12).
    KSPROPERTY_MEMBERSHEADER values = {KSPROPERTY_MEMBER_VALUES, 36, 1, 0};
    // The member holds maximum, minimum and step in that order, unlike the stepping entries of the
    // volume node, which begin with the step. With the 40-byte description and the 16-byte header
    // the reply is 40 + 16 + 36 = 92 bytes.
    auto gainFull = Concat({BytesOf(Describe(0x203, 92, VT_I4, 1)), BytesOf(values), Ulong(36),
                            BytesOf(NODENAME_GAIN_PAD), Ulong(12),
                            Ulongs({0xC0000, ULONG(-0x300000), 0x8000})});
    const GUID& dev = KSPROPSETID_Audio;
    const ULONG devId = KSPROPERTY_AUDIO_DEV_SPECIFIC;
    // clang-format off
    Run({
        {"gain pad size query", kGainPadId, &dev, devId, SUPPORT, {}, 0, {},
         STATUS_BUFFER_TOO_SMALL, 92, {}},
        {"gain pad description", kGainPadId, &dev, devId, SUPPORT, {}, 91, {}, STATUS_SUCCESS, 40,
         BytesOf(Describe(0x203, 92, VT_I4, 0))},
        {"gain pad full", kGainPadId, &dev, devId, SUPPORT, {}, 92, {}, STATUS_SUCCESS, 92,
         gainFull},
        {"gain pad set", kGainPadId, &dev, devId, SET, kCh0, 4, Ulong(0x40000), STATUS_SUCCESS, 4,
         {}},
        {"gain pad get without channel", kGainPadId, &dev, devId, GET, {}, 4, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"switch set", kSwitchId, &dev, devId, SET, {}, 4, Ulong(7), STATUS_SUCCESS, 4, {}},
        {"switch get", kSwitchId, &dev, devId, GET, {}, 4, {}, STATUS_SUCCESS, 4, Ulong(1)},
        {"switch 3-byte set", kSwitchId, &dev, devId, SET, {}, 3, {0, 0, 0},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"switch support query", kSwitchId, &dev, devId, SUPPORT, {}, 2, {},
         STATUS_BUFFER_TOO_SMALL, 40, {}},
        {"switch support", kSwitchId, &dev, devId, SUPPORT, {}, 40, {}, STATUS_SUCCESS, 40,
         BytesOf(Describe(0x203, 40, VT_BOOL, 0))},
        {"type list size", kTypeSelectorId, &KSPROPSETID_TypeSelector,
         KSPROPERTY_TYPESELECTOR_TYPES, GET, {}, 0, {}, STATUS_BUFFER_OVERFLOW, 20, {}},
        {"type list short", kTypeSelectorId, &KSPROPSETID_TypeSelector,
         KSPROPERTY_TYPESELECTOR_TYPES, GET, {}, 19, {}, STATUS_BUFFER_TOO_SMALL, 0, {}},
        {"type list", kTypeSelectorId, &KSPROPSETID_TypeSelector, KSPROPERTY_TYPESELECTOR_TYPES,
         GET, {}, 24, {}, STATUS_SUCCESS, 20, Ulongs({20, 3, 1, 2, 14})},
        {"current type size", kTypeSelectorId, &KSPROPSETID_TypeSelector,
         KSPROPERTY_TYPESELECTOR_CURRENT, GET, {}, 0, {}, STATUS_BUFFER_OVERFLOW, 4, {}},
        {"set type", kTypeSelectorId, &dev, devId, SET, {}, 4, Ulong(14), STATUS_SUCCESS, 4, {}},
        {"current type", kTypeSelectorId, &KSPROPSETID_TypeSelector,
         KSPROPERTY_TYPESELECTOR_CURRENT, GET, {}, 4, {}, STATUS_SUCCESS, 4, Ulong(14)},
        {"type selector support", kTypeSelectorId, &dev, devId, SUPPORT, {}, 40, {},
         STATUS_NOT_SUPPORTED, 0, {}},
    });
    // clang-format on
    EXPECT_EQ(m_controls.gainPad->m_levels[0], 0x40000);
    // The set passed 7, but the switch holds 1: the handler reduces any nonzero value, and uses
    // channel 0 because the request names none.
    EXPECT_EQ(m_controls.switch18->m_values[0], 1);
}

// Both parameter requests carry first and count in the instance. A get returns size, count and
// values, so {1, 2} needs 8 + 2 * 4 = 16 bytes and yields {16, 2, 11, 12}. A set has its values
// behind the count in the instance and an empty value buffer; the instance length must match the
// count exactly, so two values in 12 bytes and one value in 13 bytes are both refused.
TEST_F(TopologyPropertyTest, ProcessingSetChecksCountsBeforeAnyArithmetic) {
    // Four parameters, so a request is in range when first plus count is at most 4.
    m_controls.processing->m_params.values = {10, 11, 12, 13};
    // The wrapping rows use counts that would pass in 32-bit arithmetic. For the get, 8 + 4 *
    // 0x3FFFFFFE wraps to 0, which fits the 8-byte buffer. For the set, 8 + 4 * 0x40000001 wraps
    // to 12, exactly the instance length. A first index of 0xFFFFFFFF plus 2 wraps to 1, which
    // looks to be within four parameters. The handler must therefore bound the count and the index
    // before it multiplies or adds.
    const GUID* P = &KSPROPSETID_Processing;
    // clang-format off
    Run({
        {"info", kProcessingId, P, KSPROPERTY_PROCESSING_INFO, GET, {}, 16, {}, STATUS_SUCCESS, 16,
         BytesOf(kFakeInfo)},
        {"info 15 bytes", kProcessingId, P, KSPROPERTY_PROCESSING_INFO, GET, {}, 15, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"count", kProcessingId, P, KSPROPERTY_PROCESSING_PARAM_COUNT, GET, {}, 4, {},
         STATUS_SUCCESS, 4, Ulong(4)},
        {"get 1..2", kProcessingId, P, KSPROPERTY_PROCESSING_GET_PARAMS, GET, Ulongs({1, 2}), 16,
         {}, STATUS_SUCCESS, 16, Ulongs({16, 2, 11, 12})},
        {"get value one short", kProcessingId, P, KSPROPERTY_PROCESSING_GET_PARAMS, GET,
         Ulongs({1, 2}), 15, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"get past the end", kProcessingId, P, KSPROPERTY_PROCESSING_GET_PARAMS, GET,
         Ulongs({3, 2}), 16, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"get count wraps the size", kProcessingId, P, KSPROPERTY_PROCESSING_GET_PARAMS, GET,
         Ulongs({0, 0x3FFFFFFE}), 8, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"get first wraps", kProcessingId, P, KSPROPERTY_PROCESSING_GET_PARAMS, GET,
         Ulongs({0xFFFFFFFF, 2}), 16, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"get 7-byte instance", kProcessingId, P, KSPROPERTY_PROCESSING_GET_PARAMS, GET,
         {1, 0, 0, 0, 1, 0, 0}, 16, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"set count 2 in 12 bytes", kProcessingId, P, KSPROPERTY_PROCESSING_SET_PARAMS, SET,
         Ulongs({0, 2, 5}), 0, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"set with a stray byte", kProcessingId, P, KSPROPERTY_PROCESSING_SET_PARAMS, SET,
         Concat({Ulongs({0, 1, 5}), {0}}), 0, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"set past the end", kProcessingId, P, KSPROPERTY_PROCESSING_SET_PARAMS, SET,
         Ulongs({3, 2, 5, 6}), 0, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"set first wraps", kProcessingId, P, KSPROPERTY_PROCESSING_SET_PARAMS, SET,
         Ulongs({0xFFFFFFFF, 1, 5}), 0, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"set count wraps the size", kProcessingId, P, KSPROPERTY_PROCESSING_SET_PARAMS, SET,
         Ulongs({0, 0x40000001, 5}), 0, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"range 2", kProcessingId, P, KSPROPERTY_PROCESSING_PARAM_RANGE, GET, Ulong(2), 12, {},
         STATUS_SUCCESS, 12, Ulongs({102, ULONG(-100), 1})},
        {"range 11-byte value", kProcessingId, P, KSPROPERTY_PROCESSING_PARAM_RANGE, GET, Ulong(2),
         11, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"range no index", kProcessingId, P, KSPROPERTY_PROCESSING_PARAM_RANGE, GET, {}, 12, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"dev-specific set changes nothing", kProcessingId, &KSPROPSETID_Audio,
         KSPROPERTY_AUDIO_DEV_SPECIFIC, SET, {}, 4, Ulong(1), STATUS_SUCCESS, 4, {}},
        {"dev-specific support", kProcessingId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC,
         SUPPORT, {}, 40, {}, STATUS_NOT_SUPPORTED, 0, {}},
    });
    // clang-format on
    // Only the valid GET reached the unit; no SET did.
    EXPECT_EQ(m_controls.processing->m_params.gets, 1);
    // Read before the valid set below, while any count other than zero still means that a refused
    // request got through.
    EXPECT_EQ(m_controls.processing->m_params.sets, 0);
    // clang-format off
    Run({{"set 2..3", kProcessingId, P, KSPROPERTY_PROCESSING_SET_PARAMS, SET,
          Ulongs({2, 2, 7, 8}), 0, {}, STATUS_SUCCESS, 0, {}}});
    // First 2 plus count 2 equals the parameter count, the highest end allowed; parameters 0 and 1
    // keep their values.
    EXPECT_EQ(m_controls.processing->m_params.values, (std::vector<LONG>{10, 11, 7, 8}));
}

// The effect node uses one parameter property for both directions, so the verb decides whether the
// instance holds just first and count or values as well. The limits are those of the processing
// node, tried here with 17 parameters. The count 0x3FFFFFFF makes 8 + 4 * count wrap to 4, less
// than the 12 bytes sent, so a check for a minimum length alone would let it pass.
TEST_F(TopologyPropertyTest, EffectSetsValidateLikeProcessingAndRefuseOtherSets) {
    const GUID* E = &KSPROPSETID_Effect;
    // First 1, count 16 and then the values 100 to 115, 72 bytes in all. It ends at 1 + 16 = 17,
    // just inside the 17 parameters.
    std::vector<uint8_t> sixteen = Ulongs({1, 16});
    for (ULONG i = 0; i < 16; ++i) {
        auto v = Ulong(100 + i);
        sixteen.insert(sixteen.end(), v.begin(), v.end());
    }
    // The same request moved up by one, so that it ends at 18 and must be refused.
    std::vector<uint8_t> sixteenFrom2 = sixteen;
    // Changes the low byte of the little-endian first index from 1 to 2; the other three bytes are
    // zero already.
    sixteenFrom2[0] = 2;
    // clang-format off
    Run({
        {"enable", kEffectId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, SET, {}, 4,
         Ulong(0x101), STATUS_SUCCESS, 4, {}},
        {"enabled", kEffectId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET, {}, 4,
         Ulong(0xFFFFFFFF), STATUS_SUCCESS, 4, Ulong(1)},
        {"enable 3 bytes", kEffectId, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET, {},
         3, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"info", kEffectId, E, KSPROPERTY_EFFECT_INFO, GET, {}, 16, {}, STATUS_SUCCESS, 16,
         BytesOf(kFakeInfo)},
        {"info 15 bytes", kEffectId, E, KSPROPERTY_EFFECT_INFO, GET, {}, 15, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"count", kEffectId, E, KSPROPERTY_EFFECT_PARAM_COUNT, GET, {}, 4, {}, STATUS_SUCCESS, 4,
         Ulong(17)},
        {"count 3 bytes", kEffectId, E, KSPROPERTY_EFFECT_PARAM_COUNT, GET, {}, 3, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"range no index", kEffectId, E, KSPROPERTY_EFFECT_PARAM_RANGE, GET, {}, 12, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"range 16", kEffectId, E, KSPROPERTY_EFFECT_PARAM_RANGE, GET, Ulong(16), 12, {},
         STATUS_SUCCESS, 12, Ulongs({116, ULONG(-100), 1})},
        {"set 1..16 of 17", kEffectId, E, KSPROPERTY_EFFECT_PARAMS, SET, sixteen, 0, {},
         STATUS_SUCCESS, 0, {}},
        {"set 2..17 of 17", kEffectId, E, KSPROPERTY_EFFECT_PARAMS, SET, sixteenFrom2, 0, {},
         STATUS_INVALID_PARAMETER, 0, {}},
        {"set count wraps", kEffectId, E, KSPROPERTY_EFFECT_PARAMS, SET,
         Ulongs({0, 0x3FFFFFFF, 1}), 0, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"get 15..16", kEffectId, E, KSPROPERTY_EFFECT_PARAMS, GET, Ulongs({15, 2}), 16, {},
         STATUS_SUCCESS, 16, Ulongs({16, 2, 114, 115})},
        {"get count wraps", kEffectId, E, KSPROPERTY_EFFECT_PARAMS, GET, Ulongs({0, 0x3FFFFFFE}),
         8, {}, STATUS_INVALID_PARAMETER, 0, {}},
        {"extension set", kEffectId, &KSPROPSETID_EffectExt, KSPROPERTY_EFFECTEXT_VALUE, GET, {},
         4, {}, STATUS_UNSUCCESSFUL, 0, {}},
    });
    // clang-format on
    EXPECT_EQ(m_controls.effect->m_enable, 1);
    // Only the set of parameters 1 to 16 arrived; the one from 2 and the wrapping one did not.
    EXPECT_EQ(m_controls.effect->m_params.sets, 1);
    // Left by the get of 15 and 16. The wrapping get comes later and starts at 0, so a 0 here
    // would mean that it had reached the unit.
    EXPECT_EQ(m_controls.effect->m_params.lastFirst, 15u);
}

// A selector with a single input has nothing to choose, so it appears as a device-specific node
// and describes its value in a different way from the mux. The size steps are those of the other
// basic-support replies, with the full one at 64 bytes.
TEST_F(TopologyPropertyTest, OneInputSelectorDescribesAnUnboundedSetOnlyValue) {
    // One 8-byte range, a minimum and a maximum, without a step.
    KSPROPERTY_MEMBERSHEADER ranges = {KSPROPERTY_MEMBER_RANGES, 8, 1, 0};
    // 0x202 is set (2) and basic support (0x200), without get. The range 0 to 0xFFFFFFFF covers
    // every ULONG, and 40 + 16 + 8 gives 64 bytes.
    auto full =
        Concat({BytesOf(Describe(0x202, 64, VT_UI4, 1)), BytesOf(ranges), Ulongs({0, 0xFFFFFFFF})});
    const GUID& dev = KSPROPSETID_Audio;
    const ULONG devId = KSPROPERTY_AUDIO_DEV_SPECIFIC;
    // clang-format off
    Run({
        {"size query", kPlainSelectorId, &dev, devId, SUPPORT, {}, 3, {}, STATUS_BUFFER_TOO_SMALL, 64, {}},
        {"access flags", kPlainSelectorId, &dev, devId, SUPPORT, {}, 4, {}, STATUS_SUCCESS, 4, Ulong(0x202)},
        {"description", kPlainSelectorId, &dev, devId, SUPPORT, {}, 63, {}, STATUS_SUCCESS, 40,
         BytesOf(Describe(0x202, 64, VT_UI4, 0))},
        {"full", kPlainSelectorId, &dev, devId, SUPPORT, {}, 64, {}, STATUS_SUCCESS, 64, full},
        {"3-byte set", kPlainSelectorId, &dev, devId, SET, {}, 3, {1, 0, 0}, STATUS_INVALID_PARAMETER, 0, {}},
    });
    // clang-format on
}

// One request to a pin property and what must come back.
struct PinCase {
    const char* name;
    // The KS pin the request is addressed to; it takes the place of the node and the instance data
    // in NodeCase.
    ULONG pin;
    const GUID* set;
    ULONG id;
    ULONG verb;
    ULONG valueLength;
    NTSTATUS status;
    // As in NodeCase, not compared when the status is an error.
    ULONG_PTR information;
    std::vector<uint8_t> value;
};

// A get with length 0 reports the needed size as STATUS_BUFFER_OVERFLOW, a shorter buffer than
// needed fails, and a larger one gets the actual size: 100 bytes offered still return 64. Basic
// support has no such size query; it returns flags from 4 bytes and the description from 40. A pin
// without jacks and a pin index past the last one give the same status.
TEST_F(TopologyPropertyTest, JackCapabilityAndVersionRepliesFollowTheSizeProtocol) {
    // The fields are positional: channel mapping, colour, connection type, the two locations, port
    // connection and, last, whether something is plugged in.
    KSJACK_DESCRIPTION first = {
        3, 0x00FF00, eConnType3Point5mm, eGeoLocFront, eGenLocPrimaryBox, ePortConnJack, 1};
    // Differs from the first jack in mapping, colour and plugged state, so swapped or repeated
    // entries show up in the comparison.
    KSJACK_DESCRIPTION second = {
        4, 0x0000FF, eConnType3Point5mm, eGeoLocFront, eGenLocPrimaryBox, ePortConnJack, 0};
    // An 8-byte header with total size and item count, then two descriptions of 28 bytes: 8 + 2 *
    // 28 = 64.
    auto jacks = Concat({Ulongs({64, 2}), BytesOf(first), BytesOf(second)});
    // The second description has 8 bytes per jack, hence 8 + 2 * 8 = 24. Only the first jack
    // reports presence detection.
    auto jacks2 = Concat(
        {Ulongs({24, 2}), Ulongs({0, JACKDESC2_PRESENCE_DETECT_CAPABILITY}), Ulongs({0, 0})});
    // Filled in by hand because Describe would set a property type; this reply leaves the type
    // zero and has no members. 0x201 is get and basic support.
    KSPROPERTY_DESCRIPTION support = {};
    support.AccessFlags = 0x201;
    support.DescriptionSize = 40;
    // Refers to the fake's own structure, so the capability reply is compared with its source and
    // not with a second copy of the numbers.
    const EndpointCapabilities& caps = m_controls.speaker->m_caps;
    const GUID* J = &KSPROPSETID_Jack;
    // clang-format off
    const PinCase cases[] = {
        {"jacks size", kSpeakerPin, J, KSPROPERTY_JACK_DESCRIPTION, GET, 0,
         STATUS_BUFFER_OVERFLOW, 64, {}},
        {"jacks short", kSpeakerPin, J, KSPROPERTY_JACK_DESCRIPTION, GET, 63,
         STATUS_BUFFER_TOO_SMALL, 0, {}},
        {"jacks", kSpeakerPin, J, KSPROPERTY_JACK_DESCRIPTION, GET, 64, STATUS_SUCCESS, 64, jacks},
        {"private jacks", kSpeakerPin, &KSPROPSETID_PrivateControl,
         KSPROPERTY_PRIVATE_JACK_DESCRIPTION, GET, 100, STATUS_SUCCESS, 64, jacks},
        {"jacks 2", kSpeakerPin, J, KSPROPERTY_JACK_DESCRIPTION2, GET, 24, STATUS_SUCCESS, 24,
         jacks2},
        {"no jacks", kMicPin, J, KSPROPERTY_JACK_DESCRIPTION, GET, 64,
         STATUS_INVALID_DEVICE_REQUEST, 0, {}},
        {"pin beyond", 4, J, KSPROPERTY_JACK_DESCRIPTION, GET, 64, STATUS_INVALID_DEVICE_REQUEST,
         0, {}},
        {"support", kSpeakerPin, J, KSPROPERTY_JACK_DESCRIPTION, SUPPORT, 40, STATUS_SUCCESS, 40,
         BytesOf(support)},
        {"support flags", kSpeakerPin, J, KSPROPERTY_JACK_DESCRIPTION2, SUPPORT, 39,
         STATUS_SUCCESS, 4, Ulong(0x201)},
        {"support 3 bytes", kSpeakerPin, J, KSPROPERTY_JACK_DESCRIPTION, SUPPORT, 3,
         STATUS_BUFFER_TOO_SMALL, 0, {}},
        {"caps size", kSpeakerPin, &KSPROPSETID_PrivatePin, KSPROPERTY_PRIVATE_PIN_CAPS, GET, 0,
         STATUS_BUFFER_OVERFLOW, 32, {}},
        {"caps short", kSpeakerPin, &KSPROPSETID_PrivatePin, KSPROPERTY_PRIVATE_PIN_CAPS, GET, 31,
         STATUS_BUFFER_TOO_SMALL, 0, {}},
        {"caps", kSpeakerPin, &KSPROPSETID_PrivatePin, KSPROPERTY_PRIVATE_PIN_CAPS, GET, 32,
         STATUS_SUCCESS, 32, BytesOf(caps)},
    };
    // clang-format on
    for (const PinCase& c : cases) {
        // Called row by row instead of through Run, which can address only nodes.
        ExpectReply(Pin(c.pin, *c.set, c.id, c.verb, c.valueLength), c.name, c.status,
                    c.information, c.value);
    }
    // The version belongs to the filter itself, so the request names neither a node nor a pin.
    ks::Reply version = ks::Property(m_topology.filter, KSPROPSETID_PrivateControl,
                                     KSPROPERTY_PRIVATE_VERSION, GET, {}, 4);
    EXPECT_EQ(version.status, STATUS_SUCCESS);
    // Compares the whole vector, so the reply must be exactly four bytes long.
    EXPECT_EQ(version.value, Ulong(0x00030000));
    // A short buffer for this fixed-size value is an invalid parameter; the buffer statuses are
    // kept for replies of variable size.
    EXPECT_EQ(ks::Property(m_topology.filter, KSPROPSETID_PrivateControl,
                           KSPROPERTY_PRIVATE_VERSION, GET, {}, 3)
                  .status,
              STATUS_INVALID_PARAMETER);
    // A pin property without its pin.
    EXPECT_EQ(
        ks::Property(m_topology.filter, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, {}, 64)
            .status,
        STATUS_INVALID_DEVICE_REQUEST);
}

// The buffer is sized from a first count of the jacks, but a jack can vanish before it is read.
// The reply must then describe what was really read, with size, count and information in
// agreement.
TEST_F(TopologyPropertyTest, JacksThatGoAwayWhileReadAreNotReported) {
    // Lets one jack be read before the others disappear.
    m_controls.speaker->m_dropAfterRead = 1;
    ks::Reply reply = Pin(kSpeakerPin, KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, 64);
    // Fatal, because the comparison below takes eight bytes from the reply without checking its
    // length.
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    // 8 + 1 * 28, although the buffer had room for both jacks and 64 bytes.
    EXPECT_EQ(reply.information, 36u);
    EXPECT_EQ(std::vector<uint8_t>(reply.value.begin(), reply.value.begin() + 8), Ulongs({36, 1}));
}

}  // namespace
