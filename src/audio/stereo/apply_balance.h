// One pass of the balance over the station's speakers.
#ifndef SRC_AUDIO_STEREO_APPLY_BALANCE_H_
#define SRC_AUDIO_STEREO_APPLY_BALANCE_H_

#include <mmdeviceapi.h>

#include <string>
#include <unordered_map>

#include "audio/app_error.h"
#include "audio/stereo/balance_guard.h"
#include "audio/stereo/channel_mask.h"

namespace sonvexa::audio::stereo {

// The mixer thread's guards, keyed by session instance identifier. Iteration order carries no
// meaning.
using GuardMap = std::unordered_map<std::string, BalanceGuard>;

// Balances every active session on the station's speakers to `levels`:
// - guards whose session left the list, or whose mask is not the endpoint's mask any more, are
//   discarded (which restores their sessions);
// - a session met for the first time gets a guard from its backup value (read_balance_backup);
// - a channel that another program moved away from the guard's `applied` level (by more than
//   1e-5) takes that level as its new original;
// - only a session whose target levels differ from its current ones is written: first its backup
//   value, then SetAllVolumes.
// The first failure ends the pass and is returned; the sessions handled so far keep their guards.
Result<Done> apply_balance(IMMDeviceEnumerator* enumerator, GuardMap& guards, Levels levels);

}  // namespace sonvexa::audio::stereo

#endif  // SRC_AUDIO_STEREO_APPLY_BALANCE_H_
