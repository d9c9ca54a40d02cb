// audio_function_chips.cpp - the chip firmware behind an audio function: identification, register
// bytes and file, the set-up sequence, memory images, terminal requests and HID registers.
#include <sim/wdk/audio_chips.h>
#include <sim/wdk/clock.h>

#include <algorithm>

namespace sim::wdk::usb {
namespace {

constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeClass = 0x20;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientDevice = 0;
constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kRecipientOther = 3;

constexpr uint8_t kChallenge = 0x11;
constexpr uint8_t kChallengeRepeat = 0x12;
constexpr uint8_t kAnswer = 0x13;
constexpr uint8_t kRegisterByte = 0x00;
constexpr uint8_t kRegisterFileWrite = 0x01;
constexpr uint8_t kRegisterFileRead = 0x02;
constexpr uint8_t kSetupState = 0x90;
constexpr uint8_t kSetupCommand = 0x91;
constexpr uint8_t kChipByte = 0x81;

// The code 0x81 appears three times in this responder. The recipient sets the chip byte apart, and
// wValue separates a terminal request from the reading of a vendor control.
constexpr uint8_t kTerminalRequest = 0x81;
constexpr uint8_t kTypeListRequest = 0x86;
constexpr uint16_t kTerminalType = 0x0800;
constexpr uint16_t kJackList = 0x02FF;
constexpr uint16_t kConnectorState = 0x0200;

constexpr uint8_t kGetMem = 0x85;
constexpr uint8_t kVendorSetCur = 0x01;
constexpr uint8_t kVendorGetCur = 0x81;
constexpr uint8_t kFirstVendorControl = 0x80;
constexpr uint8_t kHidGetReport = 0x01;
constexpr uint8_t kHidSetReport = 0x09;
constexpr uint16_t kInputReport = 0x0100;
constexpr uint16_t kOutputReport = 0x0200;
constexpr uint8_t kHidRegisterWrite = 0x20;
constexpr uint8_t kJackBit = 0x10;

bool IsIn(const ControlRequest& request) {
    return (request.bmRequestType & 0x80) != 0;
}

ControlReply Reply(std::vector<uint8_t> data = {}) {
    ControlReply reply;
    reply.data = std::move(data);
    return reply;
}

ControlReply Stalled() {
    ControlReply reply;
    reply.kind = ControlReply::Kind::Stall;
    return reply;
}

// The width must not exceed 4, since a 32-bit value cannot be shifted by 32 or more.
void PutLe(std::vector<uint8_t>* out, uint32_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out->push_back(uint8_t(value >> (8 * i)));
    }
}

}  // namespace

// Each terminal starts with the first type of its list. One with an empty list gets no entry, and
// TerminalRequest passes it over. The loop reads the member because the parameter has been moved
// from.
ChipResponder::ChipResponder(ChipFirmware firmware) : m_firmware(std::move(firmware)) {
    for (const auto& [key, terminal] : m_firmware.terminals) {
        if (!terminal.types.empty()) {
            m_currentType[key] = terminal.types.front();
        }
    }
}

// An empty result means that the chip does not claim the request and the caller may answer it. A
// stall is an answer: the chip knows the request and refuses it. Standard requests are left to the
// caller.
std::optional<ControlReply> ChipResponder::Answer(const ControlRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (request.bmRequestType & kTypeMask) {
        case kTypeVendor:
            return Vendor(request);
        case kTypeClass:
            return Class(request);
        default:
            return std::nullopt;
    }
}

std::optional<ControlReply> ChipResponder::Vendor(const ControlRequest& request) {
    const uint8_t recipient = request.bmRequestType & kRecipientMask;
    const bool in = IsIn(request);
    if (recipient == kRecipientInterface) {
        // This tests whether there is an answer, not whether it succeeded, so a stalled terminal
        // request ends here too. A read with wValue 0x8C00 is no terminal request, even with code
        // 0x81, and goes on to VendorControl.
        if (auto answer = TerminalRequest(request)) {
            return answer;
        }
        return VendorControl(request);
    }
    if (recipient != kRecipientDevice && recipient != kRecipientOther) {
        return std::nullopt;
    }
    // Open to both the device and the "other" recipient, so it stands before they part ways. An
    // address the firmware does not list stalls.
    if (in && request.bRequest == kRegisterByte) {
        auto it = m_firmware.registerBytes.find(request.wValue);
        if (it == m_firmware.registerBytes.end()) {
            return Stalled();
        }
        return Reply({it->second});
    }
    if (recipient == kRecipientDevice) {
        if (request.bRequest == kSetupState && in) {
            return Reply({m_firmware.setupState.begin(), m_firmware.setupState.end()});
        }
        // The command is acknowledged and its bytes are not kept; the set-up state read above
        // stays what the firmware gave.
        if (request.bRequest == kSetupCommand && !in) {
            return Reply();
        }
        return Identification(request);
    }
    // Vendor requests to "other": the register file and the chip bytes.
    if (request.bRequest == kRegisterFileRead && in && request.wIndex == 0) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < request.wLength; ++i) {
            // Bytes never written read as 0. Addresses wrap at 16 bits, so two bytes from 0xFFFF
            // are those at 0xFFFF and 0x0000, the same as in the write below.
            auto it = m_registerFile.find(uint16_t(request.wValue + i));
            out.push_back(it != m_registerFile.end() ? it->second : 0);
        }
        return Reply(out);
    }
    if (request.bRequest == kRegisterFileWrite && !in && request.wIndex == 0) {
        for (size_t i = 0; i < request.data.size(); ++i) {
            m_registerFile[uint16_t(request.wValue + i)] = request.data[i];
        }
        return Reply();
    }
    if (request.bRequest == kChipByte && in && request.wValue == 0) {
        auto it = m_firmware.chipBytes.find(request.wIndex);
        if (it == m_firmware.chipBytes.end()) {
            return Stalled();
        }
        return Reply({it->second});
    }
    return std::nullopt;
}

// A three-step exchange: the host sends 8 bytes, sends the same 8 again, then reads the answer
// worked out from them. A step out of order stalls.
std::optional<ControlReply> ChipResponder::Identification(const ControlRequest& request) {
    const bool in = IsIn(request);
    std::array<uint8_t, 8> block = {};
    // A block of another size stays zero, so both writing steps must check this flag before they
    // use it.
    const bool whole = request.data.size() == block.size();
    if (whole) {
        std::copy(request.data.begin(), request.data.end(), block.begin());
    }
    switch (request.bRequest) {
        case kChallenge:
            if (in || !whole) {
                return Stalled();
            }
            m_challenge = block;
            // A new challenge cancels an earlier repeat, so the answer can never belong to a block
            // that was sent only once.
            m_repeated = false;
            return Reply();
        case kChallengeRepeat:
            if (in || !whole || !m_challenge) {
                return Stalled();
            }
            // A wrong repeat stalls but keeps the challenge, so the host may still send the right
            // one.
            m_repeated = *m_challenge == block;
            return m_repeated ? Reply() : Stalled();
        case kAnswer: {
            if (!in || !m_firmware.chipCode || !m_challenge || !m_repeated) {
                return Stalled();
            }
            std::array<uint8_t, 8> answer =
                ChipDecryptBlock(*m_challenge, m_firmware.identificationKey);
            // The chip code is mixed into the last byte only: with code 0x09, a last byte of 0x50
            // becomes 0x59.
            answer[7] ^= *m_firmware.chipCode;
            m_challenge.reset();  // each challenge is answered once
            m_repeated = false;
            return Reply({answer.begin(), answer.end()});
        }
        default:
            return std::nullopt;
    }
}

std::optional<ControlReply> ChipResponder::VendorControl(const ControlRequest& request) {
    // Vendor controls (selector 0x80 and up) of an entity with a memory image: SET_CUR stores the
    // bytes per channel, GET_CUR answers them (zeros before the first set).
    const uint8_t iface = uint8_t(request.wIndex);
    const uint8_t entity = uint8_t(request.wIndex >> 8);
    const uint8_t selector = uint8_t(request.wValue >> 8);
    // Having a memory image is what marks the entity as one with vendor controls; the contents of
    // the image are not consulted here.
    if (selector < kFirstVendorControl ||
        m_firmware.memoryImages.find({iface, entity}) == m_firmware.memoryImages.end()) {
        return std::nullopt;
    }
    // The whole wValue is in the key, so each channel has its own value: 0x8C01 and 0x8C02 are the
    // same selector on channels 1 and 2.
    const auto key = std::make_tuple(iface, entity, uint16_t(request.wValue));
    if (IsIn(request)) {
        if (request.bRequest != kVendorGetCur) {
            return Stalled();
        }
        std::vector<uint8_t> value = m_vendorControls[key];
        value.resize(request.wLength, 0);
        return Reply(value);
    }
    if (request.bRequest != kVendorSetCur) {
        return Stalled();
    }
    m_vendorControls[key] = request.data;
    return Reply();
}

// Serves the type list, the current type, the jacks and the connector state of a terminal listed
// in the firmware. Unknown terminals and requests yield no result, so that VendorControl gets its
// turn.
std::optional<ControlReply> ChipResponder::TerminalRequest(const ControlRequest& request) {
    const std::pair<uint8_t, uint8_t> key{uint8_t(request.wIndex), uint8_t(request.wIndex >> 8)};
    auto terminal = m_firmware.terminals.find(key);
    if (terminal == m_firmware.terminals.end() || terminal->second.types.empty()) {
        return std::nullopt;
    }
    const ChipTerminal& t = terminal->second;
    // The constructor made an entry for each terminal that has types, so this finds one and does
    // not create a zero.
    const uint16_t current = m_currentType[key];
    const bool in = IsIn(request);
    std::vector<uint8_t> out;
    if (request.bRequest == kTypeListRequest && request.wValue == kTerminalType && in) {
        // A two-byte count, then 6 bytes per type, the type itself and four zeros: two types make
        // 14 bytes.
        PutLe(&out, uint32_t(t.types.size()), 2);
        for (uint16_t type : t.types) {
            PutLe(&out, type, 2);
            PutLe(&out, 0, 4);
        }
        return Reply(out);
    }
    if (request.bRequest != kTerminalRequest) {
        return std::nullopt;
    }
    switch (request.wValue) {
        case kTerminalType:
            if (in) {
                PutLe(&out, current, 2);
                return Reply(out);
            }
            if (request.data.size() != 2) {
                return Stalled();
            } else {
                const uint16_t type = uint16_t(request.data[0] | request.data[1] << 8);
                // Only a type from the list is accepted, which keeps the current type one that the
                // firmware knows.
                if (std::find(t.types.begin(), t.types.end(), type) == t.types.end()) {
                    return Stalled();
                }
                m_currentType[key] = type;
                return Reply();
            }
        case kJackList: {
            if (!in) {
                return Stalled();
            }
            // The jacks depend on the current type, so the same request may answer differently
            // after a type change. A type without jacks answers a single 0.
            auto jacks = t.jacks.find(current);
            // The count has to fit its one byte, hence the limit of 255. At 8 bytes per jack, two
            // jacks make 17 bytes.
            const size_t count =
                jacks != t.jacks.end() ? std::min<size_t>(jacks->second.size(), 255) : 0;
            out.push_back(uint8_t(count));
            for (size_t i = 0; i < count; ++i) {
                PutLe(&out, jacks->second[i].channelMapping, 4);
                PutLe(&out, jacks->second[i].configuration, 4);
            }
            return Reply(out);
        }
        case kConnectorState:
            if (!in) {
                return Stalled();
            }
            out.push_back(0);
            PutLe(&out, t.connectedChannels, 4);
            out.push_back(0);
            return Reply(out);
        default:
            return std::nullopt;
    }
}

std::optional<ControlReply> ChipResponder::Class(const ControlRequest& request) {
    if ((request.bmRequestType & kRecipientMask) != kRecipientInterface) {
        return std::nullopt;
    }
    // On the HID interface every class request with a zero high byte of wIndex ends in Hid, which
    // stalls what it does not know and leaves nothing to the caller.
    if (m_firmware.hidInterface && uint8_t(request.wIndex) == *m_firmware.hidInterface &&
        uint8_t(request.wIndex >> 8) == 0) {
        return Hid(request);
    }
    if (request.bRequest != kGetMem || !IsIn(request)) {
        return std::nullopt;
    }
    auto image =
        m_firmware.memoryImages.find({uint8_t(request.wIndex), uint8_t(request.wIndex >> 8)});
    // No result here rather than a stall, so an image set on the audio function itself can still
    // answer.
    if (image == m_firmware.memoryImages.end()) {
        return std::nullopt;
    }
    const std::vector<uint8_t>& bytes = image->second;
    if (request.wValue >= bytes.size()) {
        return Stalled();
    }
    const size_t length = std::min<size_t>(request.wLength, bytes.size() - request.wValue);
    return Reply({bytes.begin() + request.wValue, bytes.begin() + request.wValue + length});
}

std::optional<ControlReply> ChipResponder::Hid(const ControlRequest& request) {
    if (request.bRequest == kHidSetReport && !IsIn(request) && request.wValue == kOutputReport) {
        const auto& d = request.data;
        // The report is a marker, the value with its low byte first, and the register index. The
        // index is checked before the array is touched, and a refused write is not logged.
        if (d.size() != 4 || d[0] != kHidRegisterWrite || d[3] >= m_hidRegisters.size()) {
            return Stalled();
        }
        // The bytes 34 12 give 0x1234.
        const uint16_t value = uint16_t(d[1] | d[2] << 8);
        m_hidRegisters[d[3]] = value;
        m_hidWrites.push_back({d[3], value});
        return Reply();
    }
    if (request.bRequest == kHidGetReport && IsIn(request) && request.wValue == kInputReport) {
        bool jack = true;
        const uint64_t now = uint64_t(Now100ns());
        // Each entry holds from its time until the next one. With clear at 100 and set at 200,
        // time 150 finds 200 as the first later entry and takes the one before it: clear. Before
        // the first entry the bit counts as set.
        auto it = m_firmware.jackBit.upper_bound(now);
        if (it != m_firmware.jackBit.begin()) {
            jack = std::prev(it)->second;
        }
        return Reply({uint8_t(jack ? kJackBit : 0), 0, 0});
    }
    return Stalled();
}

// The time is on the scale of Now100ns and may lie ahead, so a change can be planned before it is
// due. A second call for the same time replaces the first.
void ChipResponder::SetJackBit(uint64_t from100ns, bool set) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.jackBit[from100ns] = set;
}

// A copy of the accepted writes in order, including repeated writes to one register, of which
// HidRegister shows only the last.
std::vector<ChipRegisterWrite> ChipResponder::HidRegisterWrites() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hidWrites;
}

uint16_t ChipResponder::HidRegister(uint8_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_hidRegisters.size() ? m_hidRegisters[index] : 0;
}

// Looks the byte up without creating it; 0 may mean never written or written as 0.
uint8_t ChipResponder::RegisterFileByte(uint16_t address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_registerFile.find(address);
    return it != m_registerFile.end() ? it->second : 0;
}

// 0 means the terminal is unknown or has no types.
uint16_t ChipResponder::CurrentTerminalType(uint8_t interfaceNumber, uint8_t terminal) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_currentType.find({interfaceNumber, terminal});
    return it != m_currentType.end() ? it->second : 0;
}

ChipFirmware StationChipFirmware() {
    ChipFirmware firmware;
    firmware.chipCode = 0x09;
    // 16 bytes not interpreted, the length (21), the entry size (2), the master entry: vendor
    // control 0x8C is bit 11.
    std::vector<uint8_t> image(21, 0);
    image[16] = 21;
    image[18] = 2;
    // The entry takes bytes 19 and 20, low byte first, as 0x0800, so bit 11 of the entry is bit 3
    // of byte 20.
    image[20] = 0x08;
    // Interface 1, entity 2: besides serving memory reads, this entry makes VendorControl accept
    // selectors from 0x80 up with wIndex 0x0201.
    firmware.memoryImages[{1, 2}] = image;
    return firmware;
}

}  // namespace sim::wdk::usb
