// wavert_format_fuzz.cpp - the data format of a WaveRT pin create, as user mode sends it: the wave
// format inside FormatSize and the attribute list behind it must be read only within what Port
// Class hands over (FormatSize bytes, and the list within its KSMULTIPLE_ITEM's Size).
//
// Input: the data format's bytes. The harness keeps what Port Class checks before NewStream
// (FormatSize within the input; with KSDATAFORMAT_ATTRIBUTES, a list header at FormatSize
// rounded up to 8 whose Size lies within the input) and gives the parsers a buffer of exactly
// that many bytes.
#include <sim/wdk/world.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "streamengine_test_support.h"
#include "wavertformat.h"

namespace {

PSTREAMENGINE Engine() {
    static driver_test::CTestStreamEngine* engine = [] {
        sim::wdk::ResetWorld();
        driver_test::CTestStreamEngine* e = driver_test::NewEngine(0);
        for (const WAVEFORMATEXTENSIBLE& f :
             {driver_test::PcmFormat(2, 48000, 16), driver_test::PcmFormat(2, 96000, 24),
              driver_test::PcmFormat(6, 48000, 16)}) {
            e->AddFormat(&f);
        }
        return e;
    }();
    return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(KSDATAFORMAT)) {
        return 0;
    }
    KSDATAFORMAT header;
    memcpy(&header, data, sizeof(header));
    if (header.FormatSize < sizeof(KSDATAFORMAT) || header.FormatSize > size) {
        return 0;
    }
    size_t bytes = header.FormatSize;
    if ((header.Flags & KSDATAFORMAT_ATTRIBUTES) != 0) {
        size_t at = (size_t(header.FormatSize) + 7) & ~size_t(7);
        KSMULTIPLE_ITEM list;
        if (at > size || size - at < sizeof(list)) {
            return 0;
        }
        memcpy(&list, data + at, sizeof(list));
        if (list.Size < sizeof(list) || list.Size > size - at) {
            return 0;
        }
        bytes = at + list.Size;
    }
    std::vector<uint8_t> exact(data, data + bytes);
    auto* format = reinterpret_cast<const KSDATAFORMAT*>(exact.data());
    WAVEFORMATEXTENSIBLE record;
    if (NT_SUCCESS(ReadWaveDataFormat(format, Engine(), &record))) {
        GUID mode;
        CheckDataFormatAttributes(format, &mode);
    }
    return 0;
}
