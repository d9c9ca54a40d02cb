// ini_parser_fuzz.cpp - runs the whole INI routine on arbitrary file content, and the two line
// parsers on arbitrary lines, for a device on the simulated kernel.
#include <sim/wdk/files.h>
#include <sim/wdk/io.h>
#include <sim/wdk/pool.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "inifile.h"
#include "settings.h"
#include "test_support.h"

namespace {

struct World {
    std::string folder;
    PDEVICE_OBJECT fdo = nullptr;
    CIniFile* parser = nullptr;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        char pattern[] = "/tmp/ini_fuzz_XXXXXX";
        w->folder = mkdtemp(pattern);
        sim::wdk::SetSystemRootFolder(w->folder);
        PDRIVER_OBJECT driver = sim::wdk::io::LoadDriver(driver_test::PlainEntry, u"Q4Z7", nullptr);
        PDEVICE_OBJECT pdo = sim::wdk::io::CreatePdo();
        sim::wdk::io::AddDevice(driver, pdo);
        w->fdo = IoGetAttachedDeviceReference(pdo);
        ObDereferenceObject(w->fdo);
        static char storage[sizeof(CIniFile)];
        w->parser = new (storage) CIniFile(w->fdo);
        w->parser->AllocateLineBuffer();
        return w;
    }();
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    // The line parsers on one line, bounded as ReadLine bounds it.
    size_t n = size < INI_LINE_CHARS + 1 ? size : INI_LINE_CHARS + 1;
    PUCHAR line = world.parser->LineBuffer();
    memcpy(line, data, n);
    line[n] = '\r';
    line[n + 1] = '\n';
    WCHAR name[INI_MAX_NAME_CHARS + 1];
    UCHAR bytes[INI_MAX_DATA_BYTES];
    ULONG count, type, version;
    world.parser->ParseValueLine(LONG(n), name, bytes, &count, &type);
    world.parser->ParseVersionLine(LONG(n), &version);

    // The whole routine on the file.
    std::ofstream(world.folder + "/Q4Z7.INI", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    ULONG zero = 0;
    SettingsValue(world.fdo, SETTINGS_WRITE, &zero, sizeof(zero), u"IniVersion");
    ApplyIniFile(world.fdo);
    return 0;
}
