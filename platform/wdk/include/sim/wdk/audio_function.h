// sim/wdk/audio_function.h - control API of the USB stack: an audio function that answers the
// class requests of a device model's AudioControl entities, for the simulated bus
// (sim/wdk/usb.h SetControlHandler) or called directly.
//
// Thread-safe: one mutex guards the state; Handler() may be called from any thread and stays
// valid after the AudioFunction object is gone (it shares the state).
//
// Built from the model's descriptors: every AudioControl interface (class 1, subclass 1) with its
// header (bcdADC 0x0100: class 1.0 requests; 0x0200: class 2.0 requests) and its entities. The
// requests go to the interface (wIndex = entity id << 8 | interface number).
//
// Defaults, as on a device without its maker's firmware:
//   Feature units answer the controls their bitmaps announce, per channel, and stall the others:
//     class 1.0 GET_CUR/GET_MIN/GET_MAX/GET_RES (0x81..0x84) and SET_CUR (0x01);
//     class 2.0 CUR (0x01, IN and OUT) and RANGE (0x02, one subrange).
//     CUR starts at 0 (unmuted, 0 dB). Ranges: bass, mid, treble (one signed byte, 1/4 dB)
//     -12 dB .. +12 dB in 1 dB steps (0xD0, 0x30, 0x04); every other level (16 bits, 1/256 dB)
//     -60 dB .. 0 dB in 1 dB steps (0xC400, 0x0000, 0x0100).
//   Selector units: the selected input, 1 at start (class 1.0 wValue 0, class 2.0 0x0100); a
//     SET outside 1 .. bNrInPins stalls.
//   Clock sources (class 2.0): sampling frequency CUR 48000 Hz and RANGE of the discrete rates
//     {44100, 48000} (control 0x0100); validity CUR 1 (control 0x0200).
//   Class 2.0 terminals whose bmControls announce the connector control: CUR of wValue 0x0200
//     answers the cluster (bNrChannels, bmChannelConfig of the descriptor, iChannelNames 0).
//   Audio endpoints (class 1.0 sampling frequency, recipient endpoint): SET_CUR and GET_CUR of
//     3 bytes, 48000 Hz at start. SET_CUR stalls where the endpoint's class-specific descriptor
//     does not announce the control (bmAttributes bit 0 clear, or no such descriptor).
//   Streaming interfaces given SetValidAlternateSettings: the class 2.0 valid alternate settings
//     control (GET CUR, wValue 0x0200, entity 0).
//   Standard GET_DESCRIPTOR (seen only with ScriptStandardRequests): the model's device and
//     configuration descriptors and its strings, plus the strings given with SetString.
//   Everything else stalls: every vendor request (the vendor feature controls, the terminal
//     type, type-list, jack-list and connector-state requests of the maker's firmware), GET_MEM
//     (0x85) and MEM (0x03), class 2.0 terminal-type (0x0800) and jack-list (0x02FF) requests,
//     and requests to entities the descriptors do not name.
// Every OUT request is recorded (Sets), whatever it was answered; IN requests are not.
// A chip given with SetChip (sim/wdk/audio_chips.h) answers its firmware's requests after the
// scripts and before these defaults. An entity given a memory image with SetMemoryImage answers
// class 1.0 GET_MEM (0x85 IN) from it, as a chip's firmware does: wLength bytes from offset
// wValue, a shorter rest as a short answer, an offset past the end stalls. Scripts on
// MatchMemoryRead make single reads short (AnswerShort), long (AnswerData with more bytes than
// the image holds, e.g. another length word), stalled (AnswerStall) or late (AnswerDelayed).
// A script answers a request before the defaults: the most recent matching script wins.
#pragma once

#include <sim/wdk/audio_chips.h>
#include <sim/wdk/usb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::wdk::usb {

// Which requests a script answers; an empty field matches every value.
struct RequestMatch {
    std::optional<uint8_t> bmRequestType;
    std::optional<uint8_t> bRequest;
    std::optional<uint16_t> wValue;
    std::optional<uint16_t> wIndex;
};

// A scripted answer. `reply` is sent as it stands unless `truncateTo` is set: then the default
// answer is sent with at most that many bytes (a short answer).
struct ScriptedAnswer {
    ControlReply reply;
    std::optional<size_t> truncateTo;
    int times = -1;  // answers left; -1: every time
};

// GET_MEM (IN, class, interface, bRequest 0x85) of one entity; all addresses when none is given.
RequestMatch MatchMemoryRead(uint8_t interfaceNumber, uint8_t entity,
                             std::optional<uint16_t> address = {});

// Ready-made answers.
ScriptedAnswer AnswerData(std::vector<uint8_t> data);
ScriptedAnswer AnswerShort(size_t bytes);
ScriptedAnswer AnswerStall();
ScriptedAnswer AnswerFailure(NTSTATUS status);
// The default answer (or `data`, when given), completed `delayMs` later on the layer's clock.
ScriptedAnswer AnswerDelayed(uint32_t delayMs, std::optional<std::vector<uint8_t>> data = {});

// One subrange of a clock's sampling-frequency RANGE (Hz).
struct RateRange {
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t resolution = 0;
};

class AudioFunction {
  public:
    explicit AudioFunction(const DeviceModel& model);

    // The handler for SetControlHandler; it shares this function's state.
    ControlHandler Handler() const;
    // The answer to one request, as the handler gives it.
    ControlReply Answer(const ControlRequest& request);

    // Scripts. Script returns an id for Unscript; ClearScripts removes them all.
    int Script(const RequestMatch& match, ScriptedAnswer answer);
    void Unscript(int id);
    void ClearScripts();

    // Per-entity state, by AudioControl interface number and entity id. Values are the bytes of
    // the control's CUR, little-endian as on the wire.
    void SetFeatureValue(uint8_t interfaceNumber, uint8_t entity, uint8_t control, uint8_t channel,
                         std::vector<uint8_t> value);
    std::vector<uint8_t> FeatureValue(uint8_t interfaceNumber, uint8_t entity, uint8_t control,
                                      uint8_t channel) const;
    // MIN, MAX and RES of a level control (one byte each for bass, mid and treble, else 16 bits).
    void SetFeatureRange(uint8_t interfaceNumber, uint8_t entity, uint8_t control, int32_t minimum,
                         int32_t maximum, int32_t resolution);
    void SetSelection(uint8_t interfaceNumber, uint8_t entity, uint8_t input);
    uint8_t Selection(uint8_t interfaceNumber, uint8_t entity) const;
    void SetClockRates(uint8_t interfaceNumber, uint8_t entity, std::vector<RateRange> rates);
    void SetClockRate(uint8_t interfaceNumber, uint8_t entity, uint32_t rate);
    uint32_t ClockRate(uint8_t interfaceNumber, uint8_t entity) const;
    void SetClockValid(uint8_t interfaceNumber, uint8_t entity, bool valid);
    // Class 2.0 valid alternate settings control of a streaming interface: GET CUR answers
    // bControlSize = bitmap.size() and the bitmap (bit a of byte a / 8: setting a is valid).
    // Unset: the request stalls.
    void SetValidAlternateSettings(uint8_t interfaceNumber, std::vector<uint8_t> bitmap);
    // A string descriptor answered for (index, language), e.g. a product string the model lacks.
    void SetString(uint8_t index, const std::u16string& text, uint16_t language = 0x0409);
    // A string descriptor's bytes answered as they stand, bLength and type included, whatever they
    // say (a bLength of 0 or 1, one past the bytes sent, an odd one).
    void SetStringDescriptor(uint8_t index, std::vector<uint8_t> bytes, uint16_t language = 0x0409);

    // The memory image GET_MEM reads of an entity (replaces an earlier one).
    void SetMemoryImage(uint8_t interfaceNumber, uint8_t entity, std::vector<uint8_t> image);

    // The maker's chip behind the function (none at construction; nullptr removes it).
    void SetChip(std::shared_ptr<ChipResponder> chip);

    // The class version of an AudioControl interface (0x0100 or 0x0200; 0 when it has none).
    uint16_t ClassVersion(uint8_t interfaceNumber) const;
    // Every OUT request since construction or ClearSets, oldest first.
    std::vector<ControlRequest> Sets() const;
    void ClearSets();
    // How many requests (IN and OUT) were answered.
    size_t RequestCount() const;

    struct State;

  private:
    explicit AudioFunction(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

}  // namespace sim::wdk::usb
