// hal_golden_support.h - the golden dumps of the HAL tests: the driver bench's dump of what a HAL
// built and of the Topology filter (tools/driver_bench/topology_dump.h), its faults as test
// failures, the driver-image creators that let a dump see the starting adapter and map each WaveRT
// stand-in to its stream's streaming terminal, and the comparison with the golden file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driverimage_test_support.h"
#include "haluac10.h"
#include "interfaces.h"
#include "topology_dump.h"

namespace hal_golden {

namespace usb = sim::wdk::usb;

inline std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

using driver_bench::DumpHal;

// The Topology filter and the physical connections; the dump's faults are test failures.
inline std::string DumpTopology(PDEVICE_OBJECT pdo) {
    std::vector<std::string> faults;
    std::string text = driver_bench::DumpTopology(pdo, &faults);
    for (const std::string& fault : faults) {
        ADD_FAILURE() << fault;
    }
    return text;
}

// The node id of the stream's USB streaming terminal (for a render stream an input terminal, for a
// capture stream an output terminal, of endpoint type 0; the last one wins), or `id` without one:
// the mapping the WaveRT miniport gives the stream engine for its physical connection.
inline ULONG StreamingTerminalId(PADAPTERCOMMON adapter, ULONG streamIndex, ULONG id) {
    PSTREAMENGINE stream = NULL;
    if (adapter == NULL || !NT_SUCCESS(adapter->GetStream(streamIndex, &stream))) {
        return id;
    }
    const ULONG kind = stream->GetDirection() == 0 ? 0 : 1;
    for (ULONG j = 0; j < stream->GetNodeCount(); ++j) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(stream->GetNode(j, &node)) || node == NULL || node->GetKind() != kind) {
            continue;
        }
        PVOID terminal = NULL;
        if (!NT_SUCCESS(node->QueryInterface(IID_ITerminalControl, &terminal))) {
            continue;
        }
        ULONG type = 1;
        static_cast<PTERMINALCONTROL>(terminal)->GetType(&type);
        static_cast<PTERMINALCONTROL>(terminal)->Release();
        if (type == 0) {
            id = node->GetId();
        }
    }
    return id;
}

// The adapter of the device starting now (borrowed): the WaveRT port does not pass it to a
// stand-in miniport, so the test keeps it as the image's USB device creator makes it.
inline NTSTATUS (*g_newUsbDevice)(PUNKNOWN*) = NULL;
inline PUNKNOWN g_startingAdapter = NULL;

inline NTSTATUS NewRecordedUsbDevice(PUNKNOWN* unknown) {
    NTSTATUS status = g_newUsbDevice(unknown);
    g_startingAdapter = NT_SUCCESS(status) ? *unknown : NULL;
    return status;
}

// A WaveRT stand-in that maps to its stream's streaming terminal, so that each stream's physical
// connection lands on the Topology pin of its own terminal.
inline NTSTATUS NewTerminalMappingWaveRTMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE,
                                                 ULONG index) {
    auto name = u"Wave" + std::u16string(1, char16_t(u'0' + index % 10));
    auto map = [index](ULONG id) {
        PVOID adapter = NULL;
        if (g_startingAdapter == NULL ||
            !NT_SUCCESS(g_startingAdapter->QueryInterface(IID_IAdapterCommon, &adapter))) {
            return id;
        }
        id = StreamingTerminalId(static_cast<PADAPTERCOMMON>(adapter), index, id);
        static_cast<PADAPTERCOMMON>(adapter)->Release();
        return id;
    };
    auto* miniport =
        new (NonPagedPoolNx, 'iMsT') driver_test::CFakeSubdeviceMiniport(NULL, name.c_str(), map);
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(miniport));
    (*unknown)->AddRef();
    return STATUS_SUCCESS;
}

// Installs the recording USB device creator and the terminal-mapping WaveRT stand-in (after the
// driver image set its creators); Uninstall forgets the adapter.
inline void InstallGoldenCreators() {
    g_newUsbDevice = g_AdapterFactories.NewUSBDevice;
    g_AdapterFactories.NewUSBDevice = NewRecordedUsbDevice;
    g_AdapterFactories.NewWaveRTMiniport = NewTerminalMappingWaveRTMiniport;
}
inline void UninstallGoldenCreators() {
    g_startingAdapter = NULL;
    g_newUsbDevice = NULL;
}

// Compares Text with the golden file, or writes it when SV_UPDATE_GOLDEN=1 is set.
inline void CompareWithGolden(const std::string& path, const std::string& text) {
    if (std::getenv("SV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden dump " << path << " (SV_UPDATE_GOLDEN=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str());
}

}  // namespace hal_golden
