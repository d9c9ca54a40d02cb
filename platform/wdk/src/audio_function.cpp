// audio_function.cpp - the audio-function responder: class requests of a model's AudioControl
// entities answered from per-entity state, with scripts before the defaults.
#include <sim/wdk/audio_function.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

namespace sim::wdk::usb {
namespace {

constexpr uint8_t kInterfaceDescriptor = 4;
constexpr uint8_t kEndpointDescriptor = 5;
constexpr uint8_t kCsEndpoint = 0x25;
constexpr uint8_t kEpGeneral = 1;
constexpr uint8_t kCsInterface = 0x24;
constexpr uint8_t kAudioClass = 1;
constexpr uint8_t kAudioControlSubclass = 1;
constexpr uint8_t kAcHeader = 1;
constexpr uint8_t kInputTerminal = 2;
constexpr uint8_t kOutputTerminal = 3;
constexpr uint8_t kSelectorUnit = 5;
constexpr uint8_t kFeatureUnit = 6;
constexpr uint8_t kClockSource = 0x0A;

constexpr uint8_t kGetDescriptor = 6;
// Class 1.0 request codes carry the direction in bit 7, so reading and writing the current value
// have different codes (0x81 and 0x01).
constexpr uint8_t kUac10SetCur = 0x01;
constexpr uint8_t kUac10GetCur = 0x81;
constexpr uint8_t kUac10GetMin = 0x82;
constexpr uint8_t kUac10GetMax = 0x83;
constexpr uint8_t kUac10GetRes = 0x84;
// Class 2.0 uses one code for both directions. Only bit 7 of bmRequestType tells a read from a
// write, so the handlers must test that bit as well as the code.
constexpr uint8_t kUac20Cur = 0x01;
constexpr uint8_t kGetMemRequest = 0x85;  // class 1.0 GET_MEM
constexpr uint8_t kUac20Range = 0x02;

constexpr uint32_t kDefaultRate = 48000;

using ControlKey = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;  // interface, entity, cs, ch
using EntityKey = std::pair<uint8_t, uint8_t>;                      // interface, entity

// Selectors 3, 4 and 5 are bass, mid and treble in the USB audio class. Their values take one byte
// in 1/4 dB steps, where volume takes two bytes in 1/256 dB, so both the width and the default
// range depend on this test.
bool IsToneControl(uint8_t control) {
    return control >= 3 && control <= 5;
}

// Appends the low bytes of the value, lowest first. The cast to unsigned keeps the two's
// complement pattern of negative values: -48 in one byte gives D0, and -0x3C00 in two bytes gives
// 00 C4.
void PutLe(std::vector<uint8_t>* out, int64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out->push_back(uint8_t(uint64_t(value) >> (8 * i)));
    }
}

ControlReply Stall() {
    ControlReply reply;
    reply.kind = ControlReply::Kind::Stall;
    return reply;
}

ControlReply Data(std::vector<uint8_t> data) {
    ControlReply reply;
    reply.data = std::move(data);
    return reply;
}

}  // namespace

// The state sits behind a shared pointer, so the handler and the AudioFunction objects made from
// it see the same values. The public methods take the mutex; the member functions below expect it
// to be held already and must not lock it again.
struct AudioFunction::State {
    struct Entity {
        uint8_t subtype = 0;
        // The whole descriptor with its length byte, so that an index here equals the field offset
        // in the class specification.
        std::vector<uint8_t> bytes;
    };
    struct ControlInterface {
        // Stays 0 until a header descriptor is met; values from 0x0200 up select the class 2.0
        // rules.
        uint16_t bcdADC = 0;
        std::map<uint8_t, Entity> entities;
    };
    struct ScriptRow {
        int id = 0;
        RequestMatch match;
        ScriptedAnswer answer;
    };

    mutable std::mutex mutex;
    // A private copy of the caller's model: SetString and SetStringDescriptor change this one
    // only.
    DeviceModel model;                                  // guarded by mutex
    std::map<uint8_t, ControlInterface> interfaces;     // guarded
    // Raw bytes of each feature control per channel, as set by a request or by SetFeatureValue. A
    // missing key means never set.
    std::map<ControlKey, std::vector<uint8_t>> values;  // guarded
    // Minimum, maximum and resolution by interface, entity and control. The channel is not part of
    // the key, so one range serves all channels.
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::array<int32_t, 3>> ranges;  // guarded
    std::map<EntityKey, uint8_t> selections;                                         // guarded
    // The list answered to RANGE. The current rate is kept apart in clockRate, and changing one
    // does not touch the other.
    std::map<EntityKey, std::vector<RateRange>> clockRates;                          // guarded
    std::map<EntityKey, uint32_t> clockRate;                                         // guarded
    std::map<EntityKey, bool> clockValid;                                            // guarded
    std::map<uint8_t, std::vector<uint8_t>> endpointRates;    // guarded, by endpoint address
    std::map<uint8_t, std::vector<uint8_t>> validAlternates;  // guarded, by AS interface number
    std::shared_ptr<ChipResponder> chip;                      // guarded
    std::map<EntityKey, std::vector<uint8_t>> memoryImages;   // guarded
    // In the order they were added; Answer searches from the back, so a later script hides an
    // earlier one that matches the same request.
    std::vector<ScriptRow> scripts;                           // guarded
    int nextScript = 1;                                       // guarded
    // Host-to-device requests in order of arrival, including those that end in a stall.
    std::vector<ControlRequest> sets;                         // guarded
    size_t requests = 0;                                      // guarded

    // Callers hold the mutex.
    ControlReply Default(const ControlRequest& request);
    ControlReply Standard(const ControlRequest& request);
    ControlReply Feature(uint8_t iface, uint8_t id, const ControlInterface& ac, const Entity& e,
                         const ControlRequest& request);
    ControlReply Selector(uint8_t iface, uint8_t id, const ControlInterface& ac, const Entity& e,
                          const ControlRequest& request);
    ControlReply Clock(uint8_t iface, uint8_t id, const ControlRequest& request);
    ControlReply Terminal(const ControlInterface& ac, const Entity& e,
                          const ControlRequest& request);
    ControlReply Endpoint(const ControlRequest& request);
    bool EndpointHasRateControl(uint8_t address) const;
    bool Announces(const ControlInterface& ac, const Entity& e, uint8_t control,
                   uint8_t channel) const;
    std::array<int32_t, 3> RangeOf(uint8_t iface, uint8_t id, uint8_t control) const;
};

ScriptedAnswer AnswerData(std::vector<uint8_t> data) {
    ScriptedAnswer answer;
    answer.reply = Data(std::move(data));
    return answer;
}

// Leaves the reply empty and sets only the limit: Answer then works out the default answer and
// cuts it to this many bytes. An answer that is already shorter stays as it is.
ScriptedAnswer AnswerShort(size_t bytes) {
    ScriptedAnswer answer;
    answer.truncateTo = bytes;
    return answer;
}

// Without an address, wValue stays unset and the script matches a read at whatever offset.
RequestMatch MatchMemoryRead(uint8_t interfaceNumber, uint8_t entity,
                             std::optional<uint16_t> address) {
    RequestMatch match;
    match.bmRequestType = 0xA1;  // IN, class, interface
    match.bRequest = kGetMemRequest;
    match.wValue = address;
    // The entity goes in the high byte and the interface in the low byte: entity 2 on interface 1
    // gives 0x0201.
    match.wIndex = uint16_t(entity << 8 | interfaceNumber);
    return match;
}

ScriptedAnswer AnswerStall() {
    ScriptedAnswer answer;
    answer.reply = Stall();
    return answer;
}

ScriptedAnswer AnswerFailure(NTSTATUS status) {
    ScriptedAnswer answer;
    answer.reply.kind = ControlReply::Kind::Fail;
    answer.reply.status = status;
    return answer;
}

// With data, the delayed reply is that data. Without it, the default answer is delayed instead.
ScriptedAnswer AnswerDelayed(uint32_t delayMs, std::optional<std::vector<uint8_t>> data) {
    ScriptedAnswer answer;
    if (data) {
        answer.reply = Data(std::move(*data));
    } else {
        // A limit no answer can exceed sends Answer down the default path without cutting
        // anything, so only the delay is taken from the script.
        answer.truncateTo = std::numeric_limits<size_t>::max();
    }
    answer.reply.delayMs = delayMs;
    return answer;
}

// Walks the raw descriptors of each configuration once and keeps the class-specific ones that
// follow an AudioControl interface. Configurations share one map, so an entity with the same
// interface and id in a later configuration replaces the earlier one.
AudioFunction::AudioFunction(const DeviceModel& model) : m_state(std::make_shared<State>()) {
    m_state->model = model;
    for (const auto& configuration : model.configurations) {
        bool audioControl = false;
        uint8_t number = 0;
        for (size_t at = 0; at + 2 <= configuration.size();) {
            uint8_t length = configuration[at];
            // A length below 2 could not hold the type byte, and 0 would keep the walk in place
            // for ever. A length past the end would read outside the configuration.
            if (length < 2 || at + length > configuration.size()) {
                break;  // the walk stops where the bytes stop making sense
            }
            const uint8_t* d = configuration.data() + at;
            if (d[1] == kInterfaceDescriptor && length >= 9) {
                number = d[2];
                // Each interface descriptor decides this anew, so the descriptors of a streaming
                // interface that follows are not taken for entities.
                audioControl = d[5] == kAudioClass && d[6] == kAudioControlSubclass;
            } else if (d[1] == kCsInterface && audioControl && length >= 3) {
                auto& ac = m_state->interfaces[number];
                if (d[2] == kAcHeader && length >= 5) {
                    // Little-endian binary-coded version: the bytes 00 02 give 0x0200.
                    ac.bcdADC = uint16_t(d[3] | d[4] << 8);
                } else if (length >= 4) {
                    // In unit and terminal descriptors byte 2 is the subtype and byte 3 the entity
                    // id, which becomes the key.
                    ac.entities[d[3]] = State::Entity{d[2], std::vector<uint8_t>(d, d + length)};
                }
            }
            at += length;
        }
    }
}

ControlHandler AudioFunction::Handler() const {
    // The handler holds the state itself, not this object, so it stays usable after the
    // AudioFunction is gone, and later changes through the setters reach it.
    std::shared_ptr<State> state = m_state;
    return [state](const ControlRequest& request) {
        AudioFunction function(state);
        return function.Answer(request);
    };
}

// Counts and records the request, then tries the scripts from newest to oldest, and falls back to
// Default. The lock is held throughout, so requests are answered one at a time.
ControlReply AudioFunction::Answer(const ControlRequest& request) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    State& s = *m_state;
    ++s.requests;
    if ((request.bmRequestType & 0x80) == 0) {
        // Recorded before an answer is chosen, so a set that a script or Default refuses still
        // shows up in Sets.
        s.sets.push_back(request);
    }
    for (auto it = s.scripts.rbegin(); it != s.scripts.rend(); ++it) {
        const RequestMatch& m = it->match;
        // An unset field matches everything. A script with no uses left is passed over but stays
        // in the list until Unscript or ClearScripts.
        if ((m.bmRequestType && *m.bmRequestType != request.bmRequestType) ||
            (m.bRequest && *m.bRequest != request.bRequest) ||
            (m.wValue && *m.wValue != request.wValue) ||
            (m.wIndex && *m.wIndex != request.wIndex) || it->answer.times == 0) {
            continue;
        }
        // A positive count is used up by matches, and a negative one never runs out. With times at
        // 2, the first two matching requests get this answer and the third goes on to older
        // scripts or to Default.
        if (it->answer.times > 0) {
            --it->answer.times;
        }
        if (!it->answer.truncateTo) {
            return it->answer.reply;
        }
        // The default path really runs here, so a scripted delay or short answer to a set still
        // changes the stored value. The kind and status come from that default reply; the script
        // adds the limit and the delay.
        ControlReply reply = s.Default(request);
        if (reply.data.size() > *it->answer.truncateTo) {
            reply.data.resize(*it->answer.truncateTo);
        }
        reply.delayMs = it->answer.reply.delayMs;
        return reply;
    }
    return s.Default(request);
}

// Picks the answer by request type, then recipient, then entity. The order matters: the chip may
// claim a request first, and stored bitmaps and memory images are tried before the entity lookup,
// so they also work for interfaces or entities the model lacks.
ControlReply AudioFunction::State::Default(const ControlRequest& request) {
    if (chip) {
        // An empty result means the chip does not claim the request. A stall from the chip is a
        // result and ends the search. The chip takes its own lock inside this one, so it must not
        // call back into the AudioFunction.
        if (std::optional<ControlReply> reply = chip->Answer(request)) {
            return *reply;
        }
    }
    // Bits 5 and 6 hold the type and the low five bits the recipient: 0xA1 gives type 1 (class)
    // and recipient 1 (interface), 0x80 gives standard and device.
    const uint8_t type = (request.bmRequestType >> 5) & 0x3;
    const uint8_t recipient = request.bmRequestType & 0x1F;
    if (type == 0) {
        return Standard(request);
    }
    if (type != 1) {
        return Stall();  // vendor requests need the maker's firmware
    }
    if (recipient == 2) {
        return Endpoint(request);
    }
    if (recipient != 1) {
        return Stall();
    }
    // For class requests to an interface the low byte of wIndex is the interface and the high byte
    // the entity; entity 0 addresses the interface itself.
    const uint8_t iface = uint8_t(request.wIndex);
    const uint8_t id = uint8_t(request.wIndex >> 8);
    auto alternates = validAlternates.find(iface);
    if (id == 0 && alternates != validAlternates.end()) {
        // Class 2.0 valid alternate settings control of a streaming interface: GET CUR only.
        if (request.bmRequestType != 0xA1 || request.bRequest != kUac20Cur ||
            request.wValue != 0x0200) {
            return Stall();
        }
        // The answer is the bitmap's size in bytes followed by the bitmap: a stored 03 is answered
        // as 01 03.
        std::vector<uint8_t> out{uint8_t(alternates->second.size())};
        out.insert(out.end(), alternates->second.begin(), alternates->second.end());
        return Data(out);
    }
    auto image = memoryImages.find({iface, id});
    if (image != memoryImages.end() && request.bRequest == kGetMemRequest &&
        (request.bmRequestType & 0x80) != 0) {
        // wLength bytes from offset wValue; a shorter rest is a short answer.
        const std::vector<uint8_t>& bytes = image->second;
        // An offset at or past the end stalls, which also covers an empty image and keeps the
        // subtraction below from wrapping.
        if (request.wValue >= bytes.size()) {
            return Stall();
        }
        // From a 21-byte image, 8 bytes asked at offset 16 give the last 5.
        const size_t length = std::min<size_t>(request.wLength, bytes.size() - request.wValue);
        return Data({bytes.begin() + request.wValue, bytes.begin() + request.wValue + length});
    }
    auto ac = interfaces.find(iface);
    if (ac == interfaces.end()) {
        return Stall();
    }
    auto entity = ac->second.entities.find(id);
    if (entity == ac->second.entities.end()) {
        return Stall();
    }
    switch (entity->second.subtype) {
        case kFeatureUnit:
            return Feature(iface, id, ac->second, entity->second, request);
        case kSelectorUnit:
            return Selector(iface, id, ac->second, entity->second, request);
        case kClockSource:
            // Clock sources belong to class 2.0, so under a class 1.0 header this subtype is
            // refused.
            return ac->second.bcdADC >= 0x0200 ? Clock(iface, id, request) : Stall();
        case kInputTerminal:
        case kOutputTerminal:
            return Terminal(ac->second, entity->second, request);
        default:
            return Stall();
    }
}

// Answers GET_DESCRIPTOR to the device from the stored model; other standard requests stall. The
// high byte of wValue is the descriptor type and the low byte the index.
ControlReply AudioFunction::State::Standard(const ControlRequest& request) {
    if (request.bmRequestType != 0x80 || request.bRequest != kGetDescriptor) {
        return Stall();
    }
    const uint8_t type = uint8_t(request.wValue >> 8);
    const uint8_t index = uint8_t(request.wValue);
    if (type == 1 && !model.deviceDescriptor.empty()) {
        return Data(model.deviceDescriptor);
    }
    if (type == 2 && index < model.configurations.size()) {
        return Data(model.configurations[index]);
    }
    if (type == 3) {
        // For strings wIndex is the language, so the same index may hold a different text for each
        // language.
        auto it = model.strings.find({index, request.wIndex});
        if (it != model.strings.end()) {
            return Data(it->second);
        }
        // Index 0 is the list of languages. If none was stored under this key, it is built from
        // the languages of the other strings, each once.
        if (index == 0) {
            std::vector<uint8_t> languages = {2, 3};
            std::vector<uint16_t> seen;
            for (const auto& entry : model.strings) {
                // Entries at index 0 are language lists themselves and would not name a language
                // that has a text.
                if (entry.first.first != 0 &&
                    std::find(seen.begin(), seen.end(), entry.first.second) == seen.end()) {
                    seen.push_back(entry.first.second);
                    PutLe(&languages, entry.first.second, 2);
                }
            }
            // The length is known only after the loop, so the first byte is a placeholder until
            // now. With strings in 0x0409 alone the answer is 04 03 09 04.
            languages[0] = uint8_t(languages.size());
            return Data(languages);
        }
    }
    return Stall();
}

// Tells whether the feature unit's descriptor offers a control on a channel, channel 0 being the
// master entry. Feature stalls whatever this denies, so the map of values holds no entry from a
// request the descriptor does not allow.
bool AudioFunction::State::Announces(const ControlInterface& ac, const Entity& e, uint8_t control,
                                     uint8_t channel) const {
    const auto& d = e.bytes;
    if (control == 0 || control >= 0x80) {
        return false;
    }
    // Selectors count from 1 and bits from 0: volume, selector 2, is bit 1. The test above keeps 0
    // from wrapping.
    const unsigned bit = control - 1u;
    if (ac.bcdADC >= 0x0200) {
        if (d.size() < 10) {
            return false;
        }
        // Five bytes come before the entries and one string index after them, and each entry has 4
        // bytes. An 18-byte descriptor has 3 entries: the master and two channels.
        size_t entries = (d.size() - 6) / 4;
        if (channel >= entries || bit >= 16) {
            return false;
        }
        const uint8_t* entry = d.data() + 5 + 4 * channel;
        uint32_t bits = entry[0] | entry[1] << 8 | entry[2] << 16 | uint32_t(entry[3]) << 24;
        // Each control has two bits here, so volume sits at bits 2 and 3. Any value but 0 counts
        // as present, even if the control is read-only.
        return ((bits >> (2 * bit)) & 3) != 0;
    }
    // Byte 5 is the entry size and the divisor below, so 0 must be refused. The length test makes
    // sure that at least the master entry is there.
    if (d.size() < 7 || d[5] == 0 || d.size() < size_t(7 + d[5])) {
        return false;
    }
    const size_t size = d[5];
    // Six bytes come before the entries and one after: 10 bytes with entry size 1 make 3 entries,
    // the master and two channels.
    size_t entries = (d.size() - 7) / size;
    if (channel >= entries || bit / 8 >= size) {
        return false;
    }
    // One bit per control, spread over the bytes of the entry: selector 9 is bit 8, the lowest bit
    // of the second byte, and needs an entry size of at least 2.
    return ((d[6 + channel * size + bit / 8] >> (bit % 8)) & 1) != 0;
}

std::array<int32_t, 3> AudioFunction::State::RangeOf(uint8_t iface, uint8_t id,
                                                     uint8_t control) const {
    auto it = ranges.find({iface, id, control});
    if (it != ranges.end()) {
        return it->second;
    }
    if (IsToneControl(control)) {
        return {-48, 48, 4};  // -12 dB .. +12 dB in 1/4 dB, 1 dB steps
    }
    return {-0x3C00, 0, 0x100};  // -60 dB .. 0 dB in 1/256 dB, 1 dB steps
}

// Serves the current value and the range of one feature control. The high byte of wValue is the
// selector and the low byte the channel. The class version decides which request codes count and
// how a range is laid out.
ControlReply AudioFunction::State::Feature(uint8_t iface, uint8_t id, const ControlInterface& ac,
                                           const Entity& e, const ControlRequest& request) {
    const uint8_t control = uint8_t(request.wValue >> 8);
    const uint8_t channel = uint8_t(request.wValue);
    if (!Announces(ac, e, control, channel)) {
        return Stall();
    }
    const bool in = (request.bmRequestType & 0x80) != 0;
    const bool uac20 = ac.bcdADC >= 0x0200;
    const ControlKey key{iface, id, control, channel};
    const size_t width = IsToneControl(control) ? 1 : 2;
    if (!in) {
        if (request.bRequest != (uac20 ? kUac20Cur : kUac10SetCur)) {
            return Stall();
        }
        // The bytes are kept as sent, and reading adapts them to the length asked for.
        values[key] = request.data;
        return Data({});
    }
    if (request.bRequest == (uac20 ? kUac20Cur : kUac10GetCur)) {
        std::vector<uint8_t> value = values.count(key) != 0 ? values[key] : std::vector<uint8_t>{};
        // A control that was never set reads as zeros. A stored value is cut or padded with zeros
        // to wLength.
        value.resize(request.wLength, 0);
        return Data(value);
    }
    // The same range holds for each channel of the control, unlike the current value.
    const auto range = RangeOf(iface, id, control);
    std::vector<uint8_t> out;
    if (uac20) {
        if (request.bRequest != kUac20Range) {
            return Stall();
        }
        // A default volume range is answered as 01 00, 00 C4, 00 00, 00 01 in 8 bytes, a tone
        // range as 01 00, D0, 30, 04 in 5.
        PutLe(&out, 1, 2);  // one subrange
        PutLe(&out, range[0], width);
        PutLe(&out, range[1], width);
        PutLe(&out, range[2], width);
        return Data(out);
    }
    // Class 1.0 has no combined range request, so each limit is asked for and answered alone.
    switch (request.bRequest) {
        case kUac10GetMin:
            PutLe(&out, range[0], width);
            return Data(out);
        case kUac10GetMax:
            PutLe(&out, range[1], width);
            return Data(out);
        case kUac10GetRes:
            PutLe(&out, range[2], width);
            return Data(out);
        default:
            return Stall();  // GET_MEM and the rest: no memory space without the firmware
    }
}

// Reads or sets the chosen input of a selector unit. Class 2.0 names the control in the high byte
// of wValue, while class 1.0 leaves wValue at zero.
ControlReply AudioFunction::State::Selector(uint8_t iface, uint8_t id, const ControlInterface& ac,
                                            const Entity& e, const ControlRequest& request) {
    const bool uac20 = ac.bcdADC >= 0x0200;
    if (request.wValue != (uac20 ? 0x0100 : 0x0000) || e.bytes.size() < 5) {
        return Stall();
    }
    // Byte 4 is the number of input pins. Pins count from 1, so with 3 pins a set accepts 1 to 3,
    // and anything else stalls and leaves the earlier choice in place.
    const uint8_t pins = e.bytes[4];
    const bool in = (request.bmRequestType & 0x80) != 0;
    if (in) {
        if (request.bRequest != (uac20 ? kUac20Cur : kUac10GetCur)) {
            return Stall();
        }
        auto it = selections.find({iface, id});
        // Pin 1 stands for a selector that was never set, the same default that Selection gives.
        return Data({it != selections.end() ? it->second : uint8_t(1)});
    }
    if (request.bRequest != (uac20 ? kUac20Cur : kUac10SetCur) || request.data.size() != 1 ||
        request.data[0] == 0 || request.data[0] > pins) {
        return Stall();
    }
    selections[{iface, id}] = request.data[0];
    return Data({});
}

// Two controls of a clock source: wValue 0x0100 is the sampling frequency, read, set or listed,
// and 0x0200 is the validity flag, which can only be read.
ControlReply AudioFunction::State::Clock(uint8_t iface, uint8_t id, const ControlRequest& request) {
    const bool in = (request.bmRequestType & 0x80) != 0;
    const EntityKey key{iface, id};
    if (request.wValue == 0x0100) {
        if (!in) {
            if (request.bRequest != kUac20Cur || request.data.size() != 4) {
                return Stall();
            }
            // Little-endian: 80 BB 00 00 is 48000. The top byte is widened first, because shifting
            // it as a signed int could reach the sign bit.
            clockRate[key] = request.data[0] | request.data[1] << 8 | request.data[2] << 16 |
                             uint32_t(request.data[3]) << 24;
            return Data({});
        }
        std::vector<uint8_t> out;
        if (request.bRequest == kUac20Cur) {
            auto it = clockRate.find(key);
            PutLe(&out, it != clockRate.end() ? it->second : kDefaultRate, 4);
            return Data(out);
        }
        if (request.bRequest == kUac20Range) {
            auto it = clockRates.find(key);
            // Without a list from SetClockRates two single rates are offered, each with equal
            // minimum and maximum.
            const std::vector<RateRange> rates =
                it != clockRates.end()
                    ? it->second
                    : std::vector<RateRange>{{44100, 44100, 0}, {48000, 48000, 0}};
            // A two-byte count, then 12 bytes per entry: the two default rates make 26 bytes.
            PutLe(&out, int64_t(rates.size()), 2);
            for (const RateRange& r : rates) {
                PutLe(&out, r.minimum, 4);
                PutLe(&out, r.maximum, 4);
                PutLe(&out, r.resolution, 4);
            }
            return Data(out);
        }
        return Stall();
    }
    if (request.wValue == 0x0200 && in && request.bRequest == kUac20Cur) {
        auto it = clockValid.find(key);
        // A clock counts as valid until SetClockValid says otherwise.
        return Data({uint8_t(it == clockValid.end() || it->second ? 1 : 0)});
    }
    return Stall();
}

ControlReply AudioFunction::State::Terminal(const ControlInterface& ac, const Entity& e,
                                            const ControlRequest& request) {
    // Class 2.0 connector control: the cluster of the terminal's channels.
    const auto& d = e.bytes;
    const bool in = (request.bmRequestType & 0x80) != 0;
    if (ac.bcdADC < 0x0200 || !in || request.bRequest != kUac20Cur || request.wValue != 0x0200) {
        return Stall();
    }
    // Bits 2 and 3 of the control field at byte 14 announce the connector control. Bytes 8 to 12
    // are the channel count and the four-byte channel mask, and the closing 0 means no channel
    // name string.
    if (e.subtype == kInputTerminal && d.size() >= 17 && ((d[14] >> 2) & 3) != 0) {
        return Data({d[8], d[9], d[10], d[11], d[12], 0});
    }
    // An output terminal's descriptor has no channel cluster of its own, so a fixed one is
    // answered: 2 channels with mask 3, front left and front right.
    if (e.subtype == kOutputTerminal && d.size() >= 12 && ((d[9] >> 2) & 3) != 0) {
        return Data({2, 3, 0, 0, 0, 0});
    }
    return Stall();
}

ControlReply AudioFunction::State::Endpoint(const ControlRequest& request) {
    // Class 1.0 sampling frequency of an audio endpoint.
    const uint8_t address = uint8_t(request.wIndex);
    const bool in = (request.bmRequestType & 0x80) != 0;
    if (request.wValue != 0x0100) {
        return Stall();
    }
    // A set needs the announced control; on other endpoints it stalls and nothing is stored.
    if (!in && request.bRequest == kUac10SetCur && !EndpointHasRateControl(address)) {
        return Stall();
    }
    // Class 1.0 rates have three bytes, lowest first: 44100 is 44 AC 00.
    if (!in && request.bRequest == kUac10SetCur && request.data.size() == 3) {
        endpointRates[address] = request.data;
        return Data({});
    }
    if (in && request.bRequest == kUac10GetCur) {
        auto it = endpointRates.find(address);
        if (it != endpointRates.end()) {
            return Data(it->second);
        }
        std::vector<uint8_t> out;
        PutLe(&out, kDefaultRate, 3);
        return Data(out);
    }
    return Stall();
}

// Whether the endpoint's class-specific descriptor announces the sampling frequency control
// (bmAttributes bit 0); an endpoint the model lacks, or without that descriptor, has none.
bool AudioFunction::State::EndpointHasRateControl(uint8_t address) const {
    for (const auto& configuration : model.configurations) {
        bool atEndpoint = false;
        for (size_t at = 0; at + 2 <= configuration.size();) {
            const uint8_t* d = configuration.data() + at;
            if (d[0] < 2 || at + d[0] > configuration.size()) {
                break;
            }
            if (d[1] == kEndpointDescriptor) {
                // The address includes the direction bit, so 0x81 and 0x01 are different
                // endpoints. The flag stays up until the next endpoint or interface descriptor,
                // which ties a class-specific descriptor to the endpoint before it.
                atEndpoint = d[0] >= 7 && d[2] == address;
            } else if (d[1] == kInterfaceDescriptor) {
                atEndpoint = false;
            } else if (atEndpoint && d[1] == kCsEndpoint && d[0] >= 4 && d[2] == kEpGeneral) {
                // The first general descriptor found for this address decides, even if another
                // alternate setting repeats the endpoint.
                return (d[3] & 0x01) != 0;
            }
            at += d[0];
        }
    }
    return false;
}

void AudioFunction::SetValidAlternateSettings(uint8_t interfaceNumber,
                                              std::vector<uint8_t> bitmap) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->validAlternates[interfaceNumber] = std::move(bitmap);
}

// The id is what Unscript takes. Ids start at 1 and are not reused, not even after ClearScripts,
// so an old id cannot remove a newer script.
int AudioFunction::Script(const RequestMatch& match, ScriptedAnswer answer) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    int id = m_state->nextScript++;
    m_state->scripts.push_back({id, match, std::move(answer)});
    return id;
}

// An unknown or already removed id changes nothing.
void AudioFunction::Unscript(int id) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto& scripts = m_state->scripts;
    scripts.erase(std::remove_if(scripts.begin(), scripts.end(),
                                 [id](const State::ScriptRow& row) { return row.id == id; }),
                  scripts.end());
}

void AudioFunction::ClearScripts() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->scripts.clear();
}

// Stores the value without asking the descriptor, but a request still reads it only if the unit
// announces the control.
void AudioFunction::SetFeatureValue(uint8_t interfaceNumber, uint8_t entity, uint8_t control,
                                    uint8_t channel, std::vector<uint8_t> value) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->values[{interfaceNumber, entity, control, channel}] = std::move(value);
}

// Empty means never set, which a request cannot tell apart, since it reads zeros then.
std::vector<uint8_t> AudioFunction::FeatureValue(uint8_t interfaceNumber, uint8_t entity,
                                                 uint8_t control, uint8_t channel) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->values.find({interfaceNumber, entity, control, channel});
    return it != m_state->values.end() ? it->second : std::vector<uint8_t>{};
}

void AudioFunction::SetFeatureRange(uint8_t interfaceNumber, uint8_t entity, uint8_t control,
                                    int32_t minimum, int32_t maximum, int32_t resolution) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->ranges[{interfaceNumber, entity, control}] = {minimum, maximum, resolution};
}

// Takes the input as given; the pin count is checked only for sets that arrive as requests.
void AudioFunction::SetSelection(uint8_t interfaceNumber, uint8_t entity, uint8_t input) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->selections[{interfaceNumber, entity}] = input;
}

uint8_t AudioFunction::Selection(uint8_t interfaceNumber, uint8_t entity) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->selections.find({interfaceNumber, entity});
    return it != m_state->selections.end() ? it->second : 1;
}

void AudioFunction::SetClockRates(uint8_t interfaceNumber, uint8_t entity,
                                  std::vector<RateRange> rates) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->clockRates[{interfaceNumber, entity}] = std::move(rates);
}

// Changes what the next CUR read answers, just as a set from the host would.
void AudioFunction::SetClockRate(uint8_t interfaceNumber, uint8_t entity, uint32_t rate) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->clockRate[{interfaceNumber, entity}] = rate;
}

uint32_t AudioFunction::ClockRate(uint8_t interfaceNumber, uint8_t entity) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->clockRate.find({interfaceNumber, entity});
    return it != m_state->clockRate.end() ? it->second : kDefaultRate;
}

void AudioFunction::SetClockValid(uint8_t interfaceNumber, uint8_t entity, bool valid) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->clockValid[{interfaceNumber, entity}] = valid;
}

void AudioFunction::SetString(uint8_t index, const std::u16string& text, uint16_t language) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->model.strings[{index, language}] = StringDescriptor(text);
}

// Stores the bytes unchanged, so a malformed descriptor can be served too; SetString builds a
// proper one from text.
void AudioFunction::SetStringDescriptor(uint8_t index, std::vector<uint8_t> bytes,
                                        uint16_t language) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->model.strings[{index, language}] = std::move(bytes);
}

void AudioFunction::SetMemoryImage(uint8_t interfaceNumber, uint8_t entity,
                                   std::vector<uint8_t> image) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->memoryImages[{interfaceNumber, entity}] = std::move(image);
}

// A null pointer takes the chip away again, and its requests fall back to the defaults.
void AudioFunction::SetChip(std::shared_ptr<ChipResponder> chip) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->chip = std::move(chip);
}

// 0 stands for an interface that is no AudioControl interface of the model, or one without a
// header.
uint16_t AudioFunction::ClassVersion(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->interfaces.find(interfaceNumber);
    return it != m_state->interfaces.end() ? it->second.bcdADC : 0;
}

// Returns a copy made under the lock, so the caller can walk it while requests go on arriving.
std::vector<ControlRequest> AudioFunction::Sets() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->sets;
}

void AudioFunction::ClearSets() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->sets.clear();
}

// Counts reads and sets alike, scripted or not; ClearSets does not reset it.
size_t AudioFunction::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

}  // namespace sim::wdk::usb
