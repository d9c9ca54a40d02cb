// Fuzzes the reader of backup values: any registry text must parse or fail cleanly, and every
// backup it accepts must survive a write and a second read unchanged.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "audio/stereo/backup.h"

namespace {

bool same_bits(const sonvexa::audio::stereo::SessionLevels& a,
               const sonvexa::audio::stereo::SessionLevels& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
            return false;
        }
    }
    return true;
}

bool all_finite(const sonvexa::audio::stereo::SessionLevels& levels) {
    for (float level : levels) {
        if (!std::isfinite(level)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonvexa::audio::stereo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const BackupParse parsed = deserialize_backup(text);
    if (!parsed.backup) {
        return 0;
    }
    // Levels that are not finite are written as null, which reads back as a failure.
    if (!all_finite(parsed.backup->original) || !all_finite(parsed.backup->applied)) {
        return 0;
    }
    const BackupParse again = deserialize_backup(*serialize_backup(*parsed.backup));
    if (!again.backup || !same_bits(again.backup->original, parsed.backup->original) ||
        !same_bits(again.backup->applied, parsed.backup->applied)) {
        std::abort();
    }
    return 0;
}
