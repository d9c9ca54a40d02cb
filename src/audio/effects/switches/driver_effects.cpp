/*
 * Carries out one driver effects request: at most one write, then a fresh read of the four
 * effects, so the reply shows what is stored and not what was asked for. The COM scope and the
 * enumerator come first and serve both halves. A failure there, a refused request or a failed
 * write ends the call without states, while a failure during the read stays inside the state of
 * the effect concerned and does not hide the others.
 */
#include "audio/effects/switches/driver_effects.h"

#include <objbase.h>
#include <wrl/client.h>

#include "audio/com_scope.h"
#include "audio/effects/effect_keys.h"
#include "audio/effects/effects_store.h"
#include "audio/dock_endpoint.h"

namespace sonvexa::audio::effects::switches {

using Microsoft::WRL::ComPtr;

namespace {

constexpr char kOneChangeOnly[] = "Передайте одно изменение эффекта";
constexpr char kOutsideDriverScale[] = "Значение вне шкалы оригинального драйвера";

constexpr Effect kAllEffects[] = {Effect::tolvane, Effect::bass, Effect::surround,
                                  Effect::noiseReduction};

}  // namespace

Result<std::vector<EffectState>> apply_driver_effects(const std::optional<Toggle>& toggle,
                                                      const std::optional<Setting>& setting) {
    // Declared before the enumerator, so that destruction in reverse order releases that pointer
    // while the scope still exists.
    Result<ComScope> com = ComScope::enter();
    if (!com) {
        return com.error();
    }
    Result<ComPtr<IMMDeviceEnumerator>> enumerator = create_device_enumerator();
    if (!enumerator) {
        return enumerator.error();
    }
    if (toggle && setting) {
        return AppError::own(E_INVALIDARG, kOneChangeOnly);
    }
    if (toggle) {
        // No property id addresses the effect's switch; for surround this ends as a write of 1 to
        // pid 0.
        Result<Done> written = write_effect_property(enumerator->Get(), toggle->effect,
                                                     std::nullopt, toggle->enabled ? 1 : 0);
        if (!written) {
            return written.error();
        }
    } else if (setting) {
        // Checked while the value is still signed: after the cast below, -1 would be 4294967295.
        if (!parameter_accepts(setting->parameter, setting->value)) {
            return AppError::own(E_INVALIDARG, kOutsideDriverScale);
        }
        const ParameterRow& row = parameter_row(setting->parameter);
        Result<Done> written = write_effect_property(enumerator->Get(), row.effect, row.pid,
                                                     static_cast<uint32_t>(setting->value));
        if (!written) {
            return written.error();
        }
    }
    return read_effects(enumerator->Get());
}

std::vector<EffectState> read_effects(IMMDeviceEnumerator* enumerator) {
    std::vector<EffectState> states;
    for (Effect effect : kAllEffects) {
        states.push_back(read_effect(enumerator, effect));
    }
    return states;
}

EffectState read_effect(IMMDeviceEnumerator* enumerator, Effect effect) {
    EffectState state;
    state.effect = effect;
    Result<OpenEffect> opened = open_effect(enumerator, effect, STGM_READ);
    if (!opened) {
        // Here `enabled` stays empty and `settings` has no entries; the message itself may be
        // empty, so its presence marks the failure.
        state.unavailable = opened.error().message();
        return state;
    }
    const EffectRow& row = effect_row(effect);
    state.enabled = opened->enabled;
    state.settings = read_effect_settings(opened->store.Get(), row.fmtid, row.parameters);
    return state;
}

std::vector<Setting> read_effect_settings(IPropertyStore* store, const GUID& fmtid,
                                          std::span<const Parameter> parameters) {
    std::vector<Setting> settings;
    for (Parameter parameter : parameters) {
        // The driver's scale is not applied to reads, so a stored cutoff of 250 is reported
        // although it could not be set.
        Result<StoredValue> stored =
            read_property_u32(store, PROPERTYKEY{fmtid, parameter_row(parameter).pid});
        if (stored) {
            settings.push_back(Setting{parameter, static_cast<int32_t>(stored->value)});
        }
    }
    return settings;
}

}  // namespace sonvexa::audio::effects::switches
