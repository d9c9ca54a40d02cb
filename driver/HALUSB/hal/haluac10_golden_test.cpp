// haluac10_golden_test.cpp - golden dumps of what the class 1.0 HAL builds for every class 1.0
// function of the fixture devices, on the audio-function responder's defaults: the units with
// their control nodes, every node with its sources, and the streams with their nodes and formats.
//
// The dumps live in tools/usb_descriptors/golden; SV_UPDATE_GOLDEN=1 in the environment rewrites
// them instead of comparing.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driverimage_test_support.h"
#include "haluac10_test_support.h"
#include "lsusb_dump.h"
#include "usb_device_model.h"

namespace {

namespace usb = sim::wdk::usb;

std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

std::string Sources(PTOPOLOGYNODE node) {
    ULONG count = node->GetSourceCount();
    std::vector<ULONG> ids(count + 1);
    ULONG got = count;
    std::string out = "[";
    if (count != 0 && NT_SUCCESS(node->GetSources(&got, ids.data()))) {
        for (ULONG i = 0; i < got; ++i) {
            out += (i != 0 ? " " : "") + std::to_string(ids[i]);
        }
    }
    return out + "]";
}

std::string DumpHal(CHalUAC10* hal) {
    std::ostringstream out;
    out << "units " << hal->GetUnitCount() << "\n";
    for (ULONG id = 0; id < 256; ++id) {
        PCUSBUAUNIT unit = NULL;
        if (!NT_SUCCESS(hal->FindUnit(id, &unit))) {
            continue;
        }
        ULONG controls = 0;
        unit->GetControlCount(&controls);
        out << "  unit " << id << " subtype " << unit->GetKind() << " sources " << Sources(unit)
            << " controls [";
        for (ULONG i = 0; i < controls; ++i) {
            PTOPOLOGYNODE control = NULL;
            if (NT_SUCCESS(unit->GetControlAt(i, &control)) && control != NULL) {
                out << (i != 0 ? " " : "") << control->GetId();
            }
        }
        out << "]\n";
    }
    ULONG nodes = hal->GetNodeCount();
    out << "nodes " << nodes << "\n";
    for (ULONG i = 0; i < nodes; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (NT_SUCCESS(hal->GetNode(i, &node)) && node != NULL) {
            out << "  node " << node->GetId() << " kind " << node->GetKind() << " sources "
                << Sources(node) << "\n";
        }
    }
    ULONG streams = hal->GetStreamCount();
    out << "streams " << streams << "\n";
    for (ULONG i = 0; i < streams; ++i) {
        PSTREAMENGINE stream = NULL;
        if (!NT_SUCCESS(hal->GetStream(i, &stream))) {
            continue;
        }
        WCHAR name[STREAM_NAME_OUT_CHARS] = {};
        stream->GetName(name);
        std::string text;
        for (ULONG c = 0; c < STREAM_NAME_OUT_CHARS && name[c] != 0; ++c) {
            text += char(name[c]);
        }
        out << "  stream " << i << " " << (stream->GetDirection() != 0 ? "capture" : "render")
            << " name " << text << " kind " << stream->GetEndpointKind() << " nodes [";
        ULONG count = stream->GetNodeCount();
        for (ULONG j = 0; j < count; ++j) {
            PTOPOLOGYNODE node = NULL;
            if (NT_SUCCESS(stream->GetNode(j, &node)) && node != NULL) {
                out << (j != 0 ? " " : "") << node->GetId();
            }
        }
        out << "]\n";
        ULONG formats = stream->GetFormatCount();
        for (ULONG j = 0; j < formats; ++j) {
            WAVEFORMATEXTENSIBLE f = {};
            if (!NT_SUCCESS(stream->GetFormat(j, &f))) {
                continue;
            }
            out << "    format " << f.Format.nChannels << "ch " << f.Format.nSamplesPerSec << "Hz "
                << f.Format.wBitsPerSample << "/" << f.Samples.wValidBitsPerSample << "bit mask "
                << Hex(f.dwChannelMask) << " subtype " << Hex(f.SubFormat.Data1) << " avg "
                << f.Format.nAvgBytesPerSec << " align " << f.Format.nBlockAlign << "\n";
        }
    }
    return out.str();
}

class HalUAC10GoldenTest : public driver_image_test::DeviceStartTest {};

TEST_F(HalUAC10GoldenTest, EveryClassOneFunctionOfTheFixturesMatchesItsDump) {
    const char* files[] = {"anker-dongle.txt", "jbl-quantum-810wireless.txt",
                           "sennheiser-gsx120.txt", "steelseries-arctis7.txt",
                           "uac1_stereo_headset.txt"};
    const bool update = std::getenv("SV_UPDATE_GOLDEN") != nullptr;
    size_t functionsDumped = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        usb_descriptors::DumpError error;
        auto dump =
            usb_descriptors::LoadDumpFile(std::string(SV_USB_FIXTURES) + "/" + file, &error);
        ASSERT_TRUE(dump) << error.message;
        usb::DeviceModel model = usb_descriptors::ToDeviceModel(*dump);
        std::vector<usb::Function> functions = usb::SplitFunctions(model.configurations[0]);
        std::vector<PDEVICE_OBJECT> pdos = usb::CreateFunctionPdos(model);
        ASSERT_EQ(pdos.size(), functions.size());
        std::string text;
        for (size_t i = 0; i < pdos.size(); ++i) {
            if (driver_image_test::AudioControlProtocol(model.configurations[0], functions[i]) !=
                0) {
                sim::wdk::io::DeletePdo(pdos[i]);
                continue;
            }
            m_pdo = pdos[i];
            m_responder = std::make_unique<usb::AudioFunction>(model);
            driver_image_test::AnswerGenericProduct(*m_responder);
            usb::SetControlHandler(m_pdo, m_responder->Handler());
            ASSERT_EQ(sim::wdk::io::AddDevice(m_driver, m_pdo), STATUS_SUCCESS);
            m_added = true;
            ASSERT_EQ(sim::wdk::io::SendPnp(m_pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
            CHalUAC10* hal = haluac10_test::HalOf(m_pdo);
            ASSERT_NE(hal, nullptr);
            text += "function " + std::to_string(i) + "\n" + DumpHal(hal);
            ++functionsDumped;
            Remove();
        }
        std::string path = std::string(SV_HAL_GOLDEN) + "/" + file;
        path.replace(path.size() - 4, 4, ".hal.txt");
        if (update) {
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "no golden dump " << path << " (SV_UPDATE_GOLDEN=1 writes it)";
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(text, expected.str());
    }
    EXPECT_EQ(functionsDumped, 8u);
}

}  // namespace
