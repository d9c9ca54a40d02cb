// world_writer FOLDER: a process that keeps its world in FOLDER and commits changes in a loop
// until it is killed, for the test that kills a writer at any moment. Round i sets the registry
// value HKCU\Software\WorldWriter "round" to i, then the first default session's levels to
// i / 1e6; after both calls have returned it writes "i\n" to standard output.
#include <audiopolicy.h>
#include <winreg.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sim/audio_sessions.h>
#include <sim/durable_world.h>
#include <sim/win32.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: world_writer FOLDER\n");
        return 2;
    }
    sim::win32::reset_to_default_world();
    if (sim::win32::keep_world_in(argv[1]) != sim::win32::WorldKeeping::kWriting) {
        return 1;
    }
    const std::u16string session = u"{0.0.0.00000000}.{music-player}|#%b{7f2a1c00-0001}|1";
    for (DWORD round = 1;; ++round) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\WorldWriter", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return 1;
        }
        const LONG set = RegSetValueExW(key, u"round", 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&round), sizeof round);
        RegCloseKey(key);
        if (set != ERROR_SUCCESS) {
            return 1;
        }
        sim::win32::set_audio_session_levels(
            session, std::vector<float>(8, static_cast<float>(round) / 1e6f));
        std::printf("%u\n", static_cast<unsigned>(round));
        std::fflush(stdout);
    }
}
