// The driver effects command: at most one change (one effect switched, or one effect parameter
// set) written through the effects store, then the state of all four effects.
//
// Runs on a worker of the blocking pool in its own ComScope; takes no lock.
#ifndef SRC_AUDIO_EFFECTS_SWITCHES_DRIVER_EFFECTS_H_
#define SRC_AUDIO_EFFECTS_SWITCHES_DRIVER_EFFECTS_H_

#include <optional>
#include <span>
#include <vector>

#include <mmdeviceapi.h>
#include <propsys.h>

#include "audio/app_error.h"
#include "audio/records.h"

namespace sonvexa::audio::effects::switches {

// Applies the toggle or the setting (both at once: E_INVALIDARG "Передайте одно изменение
// эффекта"; a setting outside the driver's scale: E_INVALIDARG "Значение вне шкалы оригинального
// драйвера"; neither: nothing written), then reads the four effects. A failed write is the result.
Result<std::vector<EffectState>> apply_driver_effects(const std::optional<Toggle>& toggle,
                                                      const std::optional<Setting>& setting);

// The four effects in enumeration order. Never fails: an effect that cannot be read carries the
// failure's message in `unavailable`.
std::vector<EffectState> read_effects(IMMDeviceEnumerator* enumerator);
EffectState read_effect(IMMDeviceEnumerator* enumerator, Effect effect);

// The parameters of `parameters` whose keys (fmtid, pid) read as VT_I4 or VT_UI4, in order, each
// value taken as signed 32-bit; the others are left out.
std::vector<Setting> read_effect_settings(IPropertyStore* store, const GUID& fmtid,
                                          std::span<const Parameter> parameters);

}  // namespace sonvexa::audio::effects::switches

#endif  // SRC_AUDIO_EFFECTS_SWITCHES_DRIVER_EFFECTS_H_
