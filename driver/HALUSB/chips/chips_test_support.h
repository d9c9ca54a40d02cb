// chips_test_support.h - device models for the chip classes and what their tests share.
//
// A chip model is a fixture's configuration (tools/usb_descriptors/fixtures) with the ids, the
// product strings (0x50 and 0x32) and the terminal types and unit ids a chip family expects
// patched in, and the chip's firmware answers (sim/wdk/audio_chips.h). The dump extends the class
// 1.0 HAL's golden form with the HAL's class, pool tag, IUSBHal answer and capability records, the
// pool tag of every unit, node and stream, each stream's class, and each terminal's types and
// jacks.
#pragma once

#include <sim/wdk/audio_chips.h>
#include <sim/wdk/pool.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chiphal.h"
#include "chipidentify.h"
#include "hal8r27.h"
#include "haldevicetable.h"
#include "hal_golden_support.h"
#include "haluac10_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"
#include "usbdevice.h"

namespace chips_test {

namespace usb = sim::wdk::usb;

inline usb::DeviceModel LoadFixture(const std::string& file) {
    usb_descriptors::DumpError error;
    auto dump = usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
    EXPECT_TRUE(dump) << error.message;
    return dump ? usb_descriptors::ToDeviceModel(*dump) : usb::DeviceModel{};
}

inline void SetIds(usb::DeviceModel& model, uint16_t vendor, uint16_t product) {
    model.deviceDescriptor[8] = uint8_t(vendor);
    model.deviceDescriptor[9] = uint8_t(vendor >> 8);
    model.deviceDescriptor[10] = uint8_t(product);
    model.deviceDescriptor[11] = uint8_t(product >> 8);
}

// Calls Visit(offset, subclass) for every class-specific interface descriptor, with the
// subclass of the interface it belongs to.
inline void ForEachClassDescriptor(std::vector<uint8_t>& config,
                                   const std::function<void(size_t, uint8_t)>& visit) {
    uint8_t subclass = 0;
    for (size_t at = 9; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        if (config[at + 1] == 4 && at + 7 <= config.size()) {
            subclass = config[at + 5] == 1 ? config[at + 6] : 0;
        } else if (config[at + 1] == 0x24 && config[at] >= 4) {
            visit(at, subclass);
        }
    }
}

// The wTerminalType of terminal Id.
inline void SetTerminalType(std::vector<uint8_t>& config, uint8_t id, uint16_t type) {
    ForEachClassDescriptor(config, [&](size_t at, uint8_t subclass) {
        if (subclass == 1 && (config[at + 2] == 2 || config[at + 2] == 3) && config[at + 3] == id) {
            config[at + 4] = uint8_t(type);
            config[at + 5] = uint8_t(type >> 8);
        }
    });
}

// Entity From becomes To everywhere it is named: its own id, the sources that name it and the
// streaming interfaces' terminal links.
inline void RenumberEntity(std::vector<uint8_t>& config, uint8_t from, uint8_t to) {
    ForEachClassDescriptor(config, [&](size_t at, uint8_t subclass) {
        uint8_t* d = &config[at];
        const uint8_t length = d[0];
        auto rename = [&](size_t offset) {
            if (offset < length && d[offset] == from) {
                d[offset] = to;
            }
        };
        if (subclass == 2) {
            if (d[2] == 1) {
                rename(3);  // bTerminalLink
            }
            return;
        }
        if (subclass != 1 || d[2] < 2) {
            return;
        }
        rename(3);
        switch (d[2]) {
            case 3:  // output terminal
                rename(7);
                break;
            case 6:  // feature unit
                rename(4);
                break;
            case 4:  // mixer
            case 5:  // selector
                for (size_t i = 0; length > 4 && i < d[4]; ++i) {
                    rename(5 + i);
                }
                break;
            default:
                break;
        }
    });
}

// A vendor feature image (class 1.0) whose master entry announces the vendor controls of Bits
// (bit n - 1 for selector 0x80 + n).
inline std::vector<uint8_t> VendorFeatureImage(uint16_t bits) {
    std::vector<uint8_t> image(21, 0);
    image[16] = 21;
    image[18] = 2;
    image[19] = uint8_t(bits);
    image[20] = uint8_t(bits >> 8);
    return image;
}
constexpr uint16_t kVendorEffectBit = 1u << (0x8C - 0x81);

// The streaming interfaces' terminal links From become To.
inline void SetTerminalLink(std::vector<uint8_t>& config, uint8_t from, uint8_t to) {
    ForEachClassDescriptor(config, [&](size_t at, uint8_t subclass) {
        if (subclass == 2 && config[at + 2] == 1 && config[at + 3] == from) {
            config[at + 3] = to;
        }
    });
}

// The chip HAL (or class 1.0 HAL) of a started device, borrowed; NULL when none.
inline CHalUAC10* HalOf(PDEVICE_OBJECT pdo) {
    return haluac10_test::HalOf(pdo);
}

// The tag of the live pool block holding Address ("----" when none does).
inline std::string TagOf(const std::vector<sim::wdk::pool::Block>& blocks, const void* address) {
    auto at = reinterpret_cast<uintptr_t>(address);
    for (const auto& block : blocks) {
        auto start = reinterpret_cast<uintptr_t>(block.address);
        if (at >= start && at < start + block.size) {
            return sim::wdk::pool::TagText(block.tag);
        }
    }
    return "----";
}

inline std::string CapsText(NTSTATUS status, const EndpointCapabilities& caps) {
    return "status " + hal_golden::Hex(ULONG(status)) + " feature " +
           hal_golden::Hex(caps.FeatureBits) + " second " + hal_golden::Hex(caps.FeatureBits2) +
           " flags " + hal_golden::Hex(caps.Flags);
}

// What the chip class adds to the class 1.0 dump.
inline std::string DumpChipHal(CHalUAC10* hal, PUNKNOWN halUnknown) {
    std::ostringstream out;
    const auto blocks = sim::wdk::pool::LiveBlocks();
    const std::string tag = TagOf(blocks, static_cast<CAudioHal*>(hal));
    PVOID usbHal = NULL;
    const bool answers = NT_SUCCESS(halUnknown->QueryInterface(IID_IUSBHal, &usbHal));
    if (answers) {
        static_cast<IUSBHal*>(usbHal)->Release();
    }
    const bool class2 = tag == "8R27" || tag == "UAC2";
    const char* name =
        tag == "UAC1"   ? "CHalUAC10"
        : tag == "UAC2" ? "CHalUAC20"
        : tag == "8R27"
            ? HalClassName(static_cast<CHal8R27*>(static_cast<CHalUAC20*>(hal))->GetHalClass())
            : HalClassName(static_cast<CChipHal10*>(hal)->GetHalClass());
    out << "hal " << name << " tag " << tag << " IUSBHal " << (answers ? "yes" : "no")
        << " chip code " << hal_golden::Hex(hal->GetChipCode()) << " mode value "
        << hal->GetModeValue() << "\n";
    for (ULONG i = 0; i < hal->GetStreamCount(); ++i) {
        EndpointCapabilities caps = {};
        NTSTATUS status = hal->GetStreamInfo(i, &caps);
        PSTREAMENGINE stream = NULL;
        hal->GetStream(i, &stream);
        out << "  stream " << i << " "
            << UsbStreamClassName(UsbStreamClassOf(stream, class2 ? TRUE : FALSE)) << " tag "
            << TagOf(blocks, stream) << " caps " << CapsText(status, caps) << "\n";
    }
    for (ULONG id = 0; id < 256; ++id) {
        PCUSBUAUNIT unit = NULL;
        if (!NT_SUCCESS(hal->FindUnit(id, &unit))) {
            continue;
        }
        out << "  unit " << id << " tag " << TagOf(blocks, unit);
        PVOID terminal = NULL;
        if (NT_SUCCESS(unit->QueryInterface(IID_ITerminalControl, &terminal))) {
            auto* control = static_cast<PTERMINALCONTROL>(terminal);
            ULONG current = 0;
            ULONG count = 0;
            ULONG types[8] = {};
            control->GetType(&current);
            control->GetTypeCount(&count);
            out << " type " << current << " types [";
            if (count <= 8 && NT_SUCCESS(control->GetTypes(types))) {
                for (ULONG t = 0; t < count; ++t) {
                    out << (t != 0 ? " " : "") << types[t];
                }
            }
            out << "]";
            for (ULONG t = 0; t < count && t < 8; ++t) {
                ULONG jacks = 0;
                if (!NT_SUCCESS(control->GetJackCount(&jacks, t)) || jacks == 0 || jacks > 16) {
                    continue;
                }
                std::vector<JackRecord> records(jacks);
                if (!NT_SUCCESS(
                        control->GetJacks(ULONG(jacks * sizeof(JackRecord)), records.data(), t))) {
                    continue;
                }
                for (const JackRecord& r : records) {
                    out << " jack(" << t << " map " << hal_golden::Hex(r.ChannelMapping)
                        << " color " << hal_golden::Hex(r.Color) << " connected " << r.IsConnected
                        << ")";
                }
            }
            control->Release();
        }
        out << "\n";
    }
    for (ULONG i = 0; i < hal->GetNodeCount(); ++i) {
        PTOPOLOGYNODE node = NULL;
        if (NT_SUCCESS(hal->GetNode(i, &node)) && node != NULL) {
            out << "  node " << node->GetId() << " tag " << TagOf(blocks, node) << "\n";
        }
    }
    return out.str();
}

// One chip model: the base fixture, what is patched, the chip's firmware and the device rows.
struct ChipModel {
    std::string name;  // golden file: tools/usb_descriptors/golden/chip_<name>.hal.txt
    std::string fixture;
    int function = -1;  // >= 0: only that function of the fixture's first configuration
    uint16_t vendor = 0x2E47;
    uint16_t product = 0;
    std::u16string string50;  // empty: string 0x50 stalls
    std::u16string string32;  // empty: string 0x32 stalls
    std::map<uint8_t, uint16_t> terminalTypes;
    std::vector<std::pair<uint8_t, uint8_t>> renumbered;
    usb::ChipFirmware firmware;
    HAL_CLASS row = HAL_CLASS_NONE;  // a HAL device-table row for (vendor, product)
    std::function<void(usb::AudioFunction&)> prepare;
    std::function<void(std::vector<uint8_t>&)> patch;  // any other change to the configuration

    usb::DeviceModel Model() const {
        usb::DeviceModel model = LoadFixture(fixture);
        if (model.configurations.empty()) {
            return model;
        }
        if (function >= 0) {
            auto functions = usb::SplitFunctions(model.configurations[0]);
            if (size_t(function) < functions.size()) {
                model.configurations[0] =
                    usb::FunctionConfiguration(model.configurations[0], functions[function]);
            }
        }
        SetIds(model, vendor, product);
        for (const auto& [from, to] : renumbered) {
            RenumberEntity(model.configurations[0], from, to);
        }
        for (const auto& [id, type] : terminalTypes) {
            SetTerminalType(model.configurations[0], id, type);
        }
        if (patch) {
            patch(model.configurations[0]);
        }
        model.strings.erase({0x50, 0x0409});
        model.strings.erase({0x32, 0x0409});
        return model;
    }
};

// Starts chip models through the driver image, with the chip behind the audio function.
// The chip's answers on a responder: its firmware, its product strings (an empty one stalls) and
// the model's own preparation.
inline void PrepareChipResponder(const ChipModel& chip,
                                 std::shared_ptr<usb::ChipResponder> firmware,
                                 usb::AudioFunction& responder) {
    responder.SetChip(std::move(firmware));
    for (uint8_t index : {uint8_t(0x50), uint8_t(0x32)}) {
        const std::u16string& text = index == 0x50 ? chip.string50 : chip.string32;
        if (text.empty()) {
            responder.Script({0x80, 6, uint16_t(0x0300 | index), {}}, usb::AnswerStall());
        } else {
            responder.SetString(index, text);
        }
    }
    if (chip.prepare) {
        chip.prepare(responder);
    }
}

class ChipStartTest : public driver_image_test::DeviceStartTest {
  protected:
    void SetUp() override {
        DeviceStartTest::SetUp();
        hal_golden::InstallGoldenCreators();
    }
    void TearDown() override {
        DeviceStartTest::TearDown();
        hal_golden::UninstallGoldenCreators();
        SetHalDeviceTableForTest(NULL, 0);
    }

    // The start's status. A later chip code (when given) answers every identification after the
    // first, so that the factory and the HAL see different codes.
    NTSTATUS StartChip(const ChipModel& chip, std::optional<uint8_t> laterCode = {}) {
        m_rows.clear();
        if (chip.row != HAL_CLASS_NONE) {
            m_rows.push_back({chip.vendor, chip.product, chip.row});
        }
        SetHalDeviceTableForTest(m_rows.empty() ? NULL : m_rows.data(), ULONG(m_rows.size()));
        m_chip = std::make_shared<usb::ChipResponder>(chip.firmware);
        if (laterCode) {
            usb::ChipFirmware later = chip.firmware;
            later.chipCode = laterCode;
            m_laterChip = std::make_shared<usb::ChipResponder>(later);
        } else {
            m_laterChip = nullptr;
        }
        usb::DeviceModel model = chip.Model();
        m_prepare = [this, chip](usb::AudioFunction& responder) {
            PrepareChipResponder(chip, m_chip, responder);
        };
        Remove();
        m_pdo = usb::CreateDevicePdo(model);
        EXPECT_NE(m_pdo, nullptr);
        m_responder = std::make_unique<usb::AudioFunction>(model);
        driver_image_test::AnswerGenericProduct(*m_responder);
        m_prepare(*m_responder);
        auto handler = m_responder->Handler();
        m_exchanges = 0;
        usb::SetControlHandler(m_pdo, [this, handler](const usb::ControlRequest& request) {
            const bool identification = (request.bmRequestType & 0x60) == 0x40 &&
                                        request.bRequest >= 0x11 && request.bRequest <= 0x13;
            if (identification && m_laterChip != nullptr && m_exchanges > 0) {
                auto answer = m_laterChip->Answer(request);
                if (request.bRequest == 0x13) {
                    ++m_exchanges;
                }
                return answer ? *answer : usb::ControlReply{};
            }
            if (identification && request.bRequest == 0x13) {
                ++m_exchanges;
            }
            return handler(request);
        });
        NTSTATUS status = sim::wdk::io::AddDevice(m_driver, m_pdo);
        m_added = NT_SUCCESS(status);
        return m_added ? sim::wdk::io::SendPnp(m_pdo, IRP_MN_START_DEVICE) : status;
    }

    CHalUAC10* Hal() const { return m_pdo != nullptr ? HalOf(m_pdo) : nullptr; }
    PUNKNOWN HalUnknown() const {
        PDEVICE_OBJECT fdo = IoGetAttachedDeviceReference(m_pdo);
        ObDereferenceObject(fdo);
        return static_cast<CUSBDevice*>(GetAdapterExtension(fdo)->pAdapterCommon)->GetHalUnknown();
    }

    std::vector<HAL_DEVICE_ROW> m_rows;
    std::shared_ptr<usb::ChipResponder> m_chip;
    std::shared_ptr<usb::ChipResponder> m_laterChip;
    std::atomic<int> m_exchanges{0};
};

// Chip models from the fixtures.
constexpr uint16_t kMaker = 0x2E47;

inline usb::ChipFirmware Firmware(std::optional<uint8_t> code) {
    usb::ChipFirmware firmware;
    firmware.chipCode = code;
    return firmware;
}

// The station's chip (the chip answers its effect switch).
inline usb::ChipFirmware StationFirmware() {
    return usb::StationChipFirmware();
}

inline ChipModel Station(uint16_t product, std::u16string name, std::optional<uint8_t> code,
                         HAL_CLASS row) {
    ChipModel m;
    m.fixture = "model_station.txt";
    m.product = product;
    m.string50 = std::move(name);
    m.firmware = StationFirmware();
    m.firmware.chipCode = code;
    m.row = row;
    return m;
}

// The clock source descriptors of the first AudioControl interface move behind its other
// class-specific descriptors (the block keeps its length).
inline void MoveClockSourcesLast(std::vector<uint8_t>& config) {
    size_t begin = 0;
    size_t end = 0;
    for (size_t at = 9; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        if (begin == 0 && config[at + 1] == 4 && config[at + 5] == 1 && config[at + 6] == 1) {
            begin = at + config[at];
        } else if (begin != 0 && config[at + 1] != 0x24) {
            end = at;
            break;
        }
    }
    if (begin == 0 || end == 0) {
        return;
    }
    std::vector<uint8_t> others;
    std::vector<uint8_t> clocks;
    for (size_t at = begin; at < end; at += config[at]) {
        auto& into = config[at + 2] == 0x0A ? clocks : others;
        into.insert(into.end(), config.begin() + std::ptrdiff_t(at),
                    config.begin() + std::ptrdiff_t(at + config[at]));
    }
    others.insert(others.end(), clocks.begin(), clocks.end());
    std::copy(others.begin(), others.end(), config.begin() + std::ptrdiff_t(begin));
}

// The class 2.0 fixture on the 8R27 chip: its speaker path's feature unit is unit 2.
inline ChipModel Interface8R27(std::string name, uint16_t product, HAL_CLASS row) {
    ChipModel m;
    m.name = std::move(name);
    m.fixture = "uac2_audio_interface.txt";
    m.product = product;
    m.string32 = u"8R27K9 Audio";
    m.firmware = Firmware(CHIP_CODE_8R27K9);
    m.renumbered = {{2, 12}, {10, 2}};
    m.row = row;
    m.patch = MoveClockSourcesLast;  // the streaming terminal's node comes first: node 0
    return m;
}

inline ChipModel Headset(std::string name, uint16_t product, std::u16string string50,
                         std::optional<uint8_t> code) {
    ChipModel m;
    m.name = std::move(name);
    m.fixture = "uac1_stereo_headset.txt";
    m.product = product;
    m.string50 = std::move(string50);
    m.firmware = Firmware(code);
    return m;
}

}  // namespace chips_test
