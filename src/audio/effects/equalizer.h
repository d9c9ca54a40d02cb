// The station's 10-band equalizer in the speakers' effects store: reading it, and applying an edit
// that is refused when the store no longer holds what the page last saw, writes only the keys that
// change, in an order that keeps the device from playing a half-written curve, and is read back.
//
// Runs on a worker of the blocking pool in its own ComScope; takes no lock.
#ifndef SRC_AUDIO_EFFECTS_EQUALIZER_H_
#define SRC_AUDIO_EFFECTS_EQUALIZER_H_

#include <array>
#include <optional>

#include <propsys.h>

#include "audio/app_error.h"
#include "audio/effects/effect_keys.h"
#include "audio/records.h"

namespace sonvexa::audio::effects {

// The stored kind of each equalizer key, indexed by pid: true for VT_UI4, false for VT_I4.
using EqualizerKinds = std::array<bool, kEqualizerKeyCount>;

struct StoredEqualizer {
    Equalizer equalizer;
    EqualizerKinds kinds{};
};

inline constexpr int32_t kMinBandGain = -20;
inline constexpr int32_t kMaxBandGain = 20;

// Reads the mode and the ten bands (pids 0 to 10, in order). Fails with E_INVALIDARG "Эквалайзер
// недоступен. Проверьте драйвер Q-Varda для Varnel." for a key absent or of another type, then
// "Неизвестный режим эквалайзера" for a mode above 1, then "Допустимый диапазон от −20 до +20 дБ"
// for a band outside -20 to 20.
Result<StoredEqualizer> read_equalizer(IPropertyStore* store);

// Stages every key whose value differs between edit.before and edit.after, each under its stored
// kind (bands before the mode when enabling, the mode first when disabling), then commits, also
// when nothing was staged. A band of `after` outside -20 to 20 fails before anything is written.
// REQUIRES: store was opened read-write.
Result<Done> write_equalizer(IPropertyStore* store, const Edit& edit, const EqualizerKinds& kinds);

// The command's body: no edit reads the equalizer from a read-only store. An edit is applied only
// when the store holds edit.before ("Настройки изменились в другой программе. Обновите значения."),
// and is read back from a newly opened store, which must hold edit.after ("Драйвер не подтвердил
// все изменения. Обновите значения."); the result is what was read back.
Result<Equalizer> edit_equalizer(const std::optional<Edit>& edit);

}  // namespace sonvexa::audio::effects

#endif  // SRC_AUDIO_EFFECTS_EQUALIZER_H_
