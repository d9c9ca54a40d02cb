// `Backup`: a session's levels before and after the balance, and its JSON text.
//
// The text is what the registry value of a balanced session holds, for example
// {"original":[1.0,0.75],"applied":[0.5,0.75]}. Every function is thread-safe.
#ifndef SRC_AUDIO_STEREO_BACKUP_H_
#define SRC_AUDIO_STEREO_BACKUP_H_

#include <optional>
#include <string>
#include <string_view>

#include "audio/stereo/channel_mask.h"

namespace sonvexa::audio::stereo {

struct Backup {
    SessionLevels original;  // the session's levels without the balance
    SessionLevels applied;   // the levels set right after the value was written
};

// What the reader names as the expected record in its failure texts.
inline constexpr std::string_view backup_expecting = "struct Backup";

// Appends the JSON number for `level`: the shortest digits that read back as the same 32-bit
// float, in plain decimal notation (with ".0" for whole numbers) for decimal exponents -6 to 12,
// in exponent notation ("1.5e-7", "2e13") otherwise, and null when the level is not finite.
void append_level_json(std::string& out, float level);

// The compact JSON text of `backup`, "original" first. Returns nothing when no text can be
// built (never for the lists above; the caller still reports that case).
std::optional<std::string> serialize_backup(const Backup& backup);

// The result of `deserialize_backup`: the record, or the reader's failure text.
struct BackupParse {
    std::optional<Backup> backup;
    std::string error;  // empty when `backup` holds a value
};

// Reads one `Backup` from UTF-8 JSON text with JSON white space around it. Accepts an object
// holding "original" and "applied" exactly once each in either order (other keys are skipped
// with their values), or an array of exactly two arrays, original first. Each array holds JSON
// numbers, each converted to the nearest 32-bit float. Anything else fails.
BackupParse deserialize_backup(std::string_view text);

}  // namespace sonvexa::audio::stereo

#endif  // SRC_AUDIO_STEREO_BACKUP_H_
