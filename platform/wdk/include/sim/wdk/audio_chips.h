// sim/wdk/audio_chips.h - the answers of the maker's chip firmware behind an AudioFunction
// (sim/wdk/audio_function.h): what a device with that firmware answers beyond the audio class.
//
// A ChipResponder answers nothing until a test hands it to a function (AudioFunction::SetChip);
// then these requests are answered before the audio-class defaults (scripts still come first):
//   Identification (vendor, device): 0x11 OUT 8 bytes, the challenge encrypted under the
//     identification key; 0x12 OUT 8 bytes, the same block again; 0x13 IN 8 bytes, the
//     decrypted challenge with the chip code XORed into its last byte, once per challenge.
//     A block of another size stalls, and so does a 0x12 block that differs from the 0x11 one;
//     0x13 stalls without a chip code or before both blocks arrived.
//   Register bytes (vendor, device or other): request 0 IN reads the byte of register wValue
//     (a register the firmware lacks stalls).
//   Set-up sequence (vendor, device): 0x90 IN answers the set-up state (4 bytes); 0x91 OUT
//     (no data) is acknowledged.
//   Register file (vendor, other, wIndex 0): request 2 IN reads wLength bytes from register
//     wValue on; request 1 OUT writes its bytes there. Registers never written read as 0.
//   Chip bytes (vendor, other): 0x81 IN wValue 0 reads the byte at wIndex.
//   Memory images (class, interface): GET_MEM (0x85) IN answers wLength bytes of the entity's
//     image from offset wValue (a shorter rest is a short answer; past the end stalls).
//   Vendor controls (vendor, interface, wIndex = entity << 8 | interface) of an entity with a
//     memory image: SET_CUR (0x01) of a selector from 0x80 on (wValue = selector << 8 | channel)
//     stores its bytes, GET_CUR (0x81) answers them (zeros before the first set).
//   Terminal requests (vendor, interface, wIndex = terminal id << 8 | interface), for the
//     terminals given a type list:
//       0x81 wValue 0x0800 IN: the current wTerminalType (2 bytes); OUT 2 bytes selects one of
//         the list (another stalls);
//       0x86 wValue 0x0800 IN: the type list, a 16-bit count then 6 bytes per type (the type
//         and 4 zero bytes);
//       0x81 wValue 0x02FF IN: the jack list of the current type (count, then 8 bytes a jack);
//       0x81 wValue 0x0200 IN: connector state (0, the 32-bit connected-channel bitmap, 0).
//   HID chip registers (class, interface = hidInterface, when set): SET_REPORT (0x09, wValue
//     0x0200) of 4 bytes {0x20, value low, value high, register 0..5} writes the register;
//     another shape stalls. GET_REPORT (0x01, wValue 0x0100) answers 3 bytes whose byte 0
//     bit 4 is the jack bit at the layer's interrupt time (sim/wdk/clock.h).
#pragma once

#include <sim/wdk/usb.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace sim::wdk::usb {

// The identification key the chips' firmware holds (8 bytes, DES key form); the driver's
// identification key setting carries the same value.
constexpr std::array<uint8_t, 8> kChipIdentificationKey = {0x5A, 0x3C, 0x96, 0xE1,
                                                           0x0F, 0x1E, 0x2D, 0x4B};

// One jack of a terminal's jack list: the channel mapping and the configuration word.
struct ChipJack {
    uint32_t channelMapping = 0;
    uint32_t configuration = 0;
};

struct ChipTerminal {
    std::vector<uint16_t> types;  // the output type list; the first is current at start
    std::map<uint16_t, std::vector<ChipJack>> jacks;  // by wTerminalType
    uint32_t connectedChannels = 0;
};

struct ChipFirmware {
    std::optional<uint8_t> chipCode;  // none: the identification answer stalls
    std::array<uint8_t, 8> identificationKey = kChipIdentificationKey;
    std::map<uint16_t, uint8_t> registerBytes;  // request 0, by wValue
    std::array<uint8_t, 4> setupState = {0, 0, 0, 0};
    std::map<uint16_t, uint8_t> chipBytes;  // vendor-other 0x81, by wIndex
    // By AudioControl interface and entity id.
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> memoryImages;
    std::map<std::pair<uint8_t, uint8_t>, ChipTerminal> terminals;
    std::optional<uint8_t> hidInterface;  // the 7H63 chip's HID interface (3)
    // The jack bit from each time on (100 ns units of the interrupt time); before the first
    // entry it is set.
    std::map<uint64_t, bool> jackBit;
};

// One HID register write as the chip took it.
struct ChipRegisterWrite {
    uint8_t index = 0;
    uint16_t value = 0;
};

// The chip: its firmware's answers and what it was told. Thread-safe.
class ChipResponder {
  public:
    explicit ChipResponder(ChipFirmware firmware);

    // The chip's answer, or none when the request is not the chip's (the audio class answers).
    std::optional<ControlReply> Answer(const ControlRequest& request);

    // The jack bit from `from100ns` (interrupt time) on.
    void SetJackBit(uint64_t from100ns, bool set);
    // HID register writes, oldest first, and the value each register holds now (0 when never
    // written).
    std::vector<ChipRegisterWrite> HidRegisterWrites() const;
    uint16_t HidRegister(uint8_t index) const;
    // A byte of the vendor register file.
    uint8_t RegisterFileByte(uint16_t address) const;
    // The current wTerminalType of a terminal with a type list (0 for another).
    uint16_t CurrentTerminalType(uint8_t interfaceNumber, uint8_t terminal) const;

  private:
    std::optional<ControlReply> Vendor(const ControlRequest& request);
    std::optional<ControlReply> Identification(const ControlRequest& request);
    std::optional<ControlReply> TerminalRequest(const ControlRequest& request);
    std::optional<ControlReply> VendorControl(const ControlRequest& request);
    std::optional<ControlReply> Class(const ControlRequest& request);
    std::optional<ControlReply> Hid(const ControlRequest& request);

    mutable std::mutex m_mutex;
    ChipFirmware m_firmware;                                        // guarded by m_mutex
    std::optional<std::array<uint8_t, 8>> m_challenge;              // guarded: the block of 0x11
    bool m_repeated = false;                                        // guarded: 0x12 matched it
    std::map<uint16_t, uint8_t> m_registerFile;                     // guarded
    std::map<std::pair<uint8_t, uint8_t>, uint16_t> m_currentType;  // guarded
    // Vendor control values by (interface, entity, wValue); guarded.
    std::map<std::tuple<uint8_t, uint8_t, uint16_t>, std::vector<uint8_t>> m_vendorControls;
    std::array<uint16_t, 6> m_hidRegisters = {};  // guarded
    std::vector<ChipRegisterWrite> m_hidWrites;   // guarded
};

// The docking station's chip (tools/usb_descriptors/fixtures/model_station.txt): the 4410 family's
// code 0x09 and, on the speaker path's feature unit (interface 1, unit 2), a vendor feature image
// announcing the effect switch (selector 0x8C) on the master channel.
ChipFirmware StationChipFirmware();

// DES (electronic codebook, one block) with a key in its 8-byte form; the chip side of the
// identification exchange decrypts with it, tests encrypt.
std::array<uint8_t, 8> ChipEncryptBlock(const std::array<uint8_t, 8>& block,
                                        const std::array<uint8_t, 8>& key);
std::array<uint8_t, 8> ChipDecryptBlock(const std::array<uint8_t, 8>& block,
                                        const std::array<uint8_t, 8>& key);

}  // namespace sim::wdk::usb
