// `BalanceGuard` and the registry backup of a balanced session.
//
// Before the balance engine changes a session's levels it stores the session's unbalanced
// levels and the levels it is about to set as one REG_SZ value (the JSON text of a `Backup`)
// under HKEY_CURRENT_USER\Software\Sonvexa\Balance, named by `backup_value_name`. A restore puts
// the session back and deletes the value, so a run that ends without a reset loses nothing.
// Each operation opens and closes its own key handle; nothing here takes a lock.
#ifndef SRC_AUDIO_STEREO_BALANCE_GUARD_H_
#define SRC_AUDIO_STEREO_BALANCE_GUARD_H_

#include <audiopolicy.h>
#include <wrl/client.h>

#include <optional>
#include <string>

#include "audio/app_error.h"
#include "audio/stereo/backup.h"
#include "audio/stereo/channel_mask.h"

namespace sonvexa::audio::stereo {

// Two levels closer than this count as the level the engine set; a channel further away was moved
// by the user or another program.
inline constexpr float LEVEL_TOLERANCE = 1e-5f;

// The key below HKEY_CURRENT_USER that holds one value per balanced session.
inline constexpr const char16_t* BALANCE_BACKUP_KEY = u"Software\\Sonvexa\\Balance";

// The balance engine's record of one session. Move-only: discarding a guard that holds a
// balance restores its session (`drop_balance_guard`), ignoring a failure; a moved-from guard
// holds nothing and its discarding does nothing.
class BalanceGuard {
  public:
    BalanceGuard(std::string value_name, SessionLevels original, SessionLevels applied,
                 Microsoft::WRL::ComPtr<IChannelAudioVolume> channel_volume, ChannelMask mask);
    BalanceGuard(BalanceGuard&& other) noexcept;
    BalanceGuard& operator=(BalanceGuard&& other) noexcept;
    BalanceGuard(const BalanceGuard&) = delete;
    BalanceGuard& operator=(const BalanceGuard&) = delete;
    ~BalanceGuard();

    // True when `applied` differs from `original` (in length, or in any element; NaN differs).
    bool holds_balance() const;

    std::string value_name;  // the name of the session's backup value
    SessionLevels original;  // the session's levels without the balance
    SessionLevels applied;   // the levels last set on the session or last found there
    Microsoft::WRL::ComPtr<IChannelAudioVolume> channel_volume;
    ChannelMask mask = 0;  // the channel mask the guard was made for

  private:
    void drop() noexcept;
};

// Makes the guard of a session from its current levels and its backup value, when that value
// is usable: both lists of the mask's length, `applied` equal to the current levels, and every
// `original` level within 0.0 to 1.0. Otherwise the current levels count as original. Takes
// over `channel_volume`. Fails with the HRESULT of GetAllVolumes, of the IAudioSessionControl2
// query (E_POINTER when it hands back nothing) or of GetSessionIdentifier.
Result<BalanceGuard> read_balance_backup(Microsoft::WRL::ComPtr<IChannelAudioVolume> channel_volume,
                                         ChannelMask mask);

// Stores {original, applied} under `value_name`, replacing an older value. Fails with E_FAIL:
// "Ошибка сохранения баланса" when no text can be built, "Не удалось сохранить исходный баланс"
// when the key cannot be created or the value cannot be set.
Result<Done> write_balance_backup(const std::string& value_name, const SessionLevels& original,
                                  const SessionLevels& applied);

// Puts the guard's session back: each channel still within 1e-5 of its `applied` level gets its
// `original` level, every other channel keeps what the user or another program set. Then the
// guard holds no balance and its value is deleted (a failure to delete is ignored). A failure
// of GetAllVolumes or SetAllVolumes is returned and changes neither the guard nor the value.
Result<Done> restore_session_balance(BalanceGuard& guard);

}  // namespace sonvexa::audio::stereo

#endif  // SRC_AUDIO_STEREO_BALANCE_GUARD_H_
