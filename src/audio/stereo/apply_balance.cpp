/*
 * Works on the guards that the caller keeps from one pass to the next. The listing supplies the
 * endpoint's mask and sessions, outdated guards are dropped, and each session is then compared
 * with its guard and written if its levels are off target.
 */
#include "audio/stereo/apply_balance.h"

#include <cmath>
#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audio/stereo/speaker_sessions.h"

namespace sonvexa::audio::stereo {

Result<Done> apply_balance(IMMDeviceEnumerator* enumerator, GuardMap& guards, Levels levels) {
    Result<SpeakerSessions> speakers = list_speaker_sessions(enumerator, true);
    if (!speakers.ok()) {
        return speakers.error();
    }
    const ChannelMask mask = speakers.value().mask;
    std::vector<AudioSessionEntry>& sessions = speakers.value().sessions;

    std::unordered_set<std::string> listed;
    for (const AudioSessionEntry& entry : sessions) {
        listed.insert(entry.instance_identifier);
    }
    // Comes before the loop because discarding a guard restores its session. One dropped for its
    // mask alone is still listed and gets a new guard below.
    std::erase_if(guards, [&](const auto& item) {
        return item.second.mask != mask || listed.count(item.first) == 0;
    });

    for (AudioSessionEntry& entry : sessions) {
        auto found = guards.find(entry.instance_identifier);
        if (found != guards.end()) {
            entry.channel_volume = nullptr;
        } else {
            Result<BalanceGuard> guard = read_balance_backup(std::move(entry.channel_volume), mask);
            if (!guard.ok()) {
                return guard.error();
            }
            found = guards.emplace(entry.instance_identifier, std::move(guard.value())).first;
        }
        BalanceGuard& guard = found->second;

        SessionLevels current(guard.applied.size());
        HRESULT hr = guard.channel_volume->GetAllVolumes(static_cast<UINT32>(current.size()),
                                                         current.data());
        if (FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
        // With 0.5 applied and 0.8 now found, 0.8 becomes the original from which the target is
        // computed.
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (std::fabs(current[i] - guard.applied[i]) > LEVEL_TOLERANCE) {
                guard.original[i] = current[i];  // another program set this channel
            }
        }
        SessionLevels target = balance_levels(mask, guard.original, levels);
        if (same_levels(target, current)) {
            // Nothing is written, but `applied` must still follow, or the next pass would take
            // these levels for another program's change.
            guard.applied = std::move(target);
            continue;
        }
        // Saved first, so that the originals are on record before the session's volumes change.
        Result<Done> saved = write_balance_backup(guard.value_name, guard.original, target);
        if (!saved.ok()) {
            return saved.error();
        }
        hr = guard.channel_volume->SetAllVolumes(static_cast<UINT32>(target.size()), target.data(),
                                                 nullptr);
        if (FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
        guard.applied = std::move(target);
    }
    return Done{};
}

}  // namespace sonvexa::audio::stereo
