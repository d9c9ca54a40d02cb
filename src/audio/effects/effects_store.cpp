/*
 * Opens an effects component's user property store on an audio endpoint and moves single 32-bit
 * values in and out of it as PROPVARIANTs. open_effect chains the steps, endpoint, store, master
 * key, then switch, and stops at the first failure. write_effect_property builds on it: it
 * compares, stages, commits and reads the key back through a second store. The stored kind travels
 * with the value in StoredValue, so a write keeps the type the key already had. Nothing is kept
 * between calls.
 */
#include "audio/effects/effects_store.h"

#include <audiosystemeffects.h>
#include <objbase.h>
#include <propvarutil.h>

#include "audio/dock_endpoint.h"

namespace sonvexa::audio::effects {

using Microsoft::WRL::ComPtr;

namespace {

constexpr char kEffectUnavailable[] = "Эффект недоступен. Проверьте драйвер Q-Varda для Varnel.";
constexpr char kUnknownEffectState[] = "Неизвестное состояние эффекта";
constexpr char kMicrophoneProcessingOff[] = "Включите обработку микрофона в панели Q-Varda";
constexpr char kWriteNotConfirmed[] = "Драйвер не подтвердил изменение";

// Reads an on/off key (a switch or the master key): 0 or 1, anything above refused.
Result<StoredValue> read_switch(IPropertyStore* store, const PROPERTYKEY& key) {
    Result<StoredValue> stored = read_property_u32(store, key);
    if (!stored) {
        return stored;
    }
    // The bits are compared unsigned, so a VT_I4 of -1 arrives as 0xFFFFFFFF and is refused as
    // well.
    if (stored->value > 1) {
        return AppError::own(E_INVALIDARG, kUnknownEffectState);
    }
    return stored;
}

}  // namespace

Result<ComPtr<IPropertyStore>> open_effects_store(IMMDevice* endpoint, REFCLSID component,
                                                  DWORD access) {
    PROPVARIANT activation;
    // This allocates a copy of the CLSID, which PropVariantClear below has to free.
    HRESULT hr = InitPropVariantFromCLSID(component, &activation);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    ComPtr<IAudioSystemEffectsPropertyStore> effects;
    const HRESULT activated =
        endpoint->Activate(IID_IAudioSystemEffectsPropertyStore, CLSCTX_ALL, &activation,
                           reinterpret_cast<void**>(effects.GetAddressOf()));
    // Held back rather than returned at once, so that the activation PROPVARIANT is cleared on the
    // failure path too.
    std::optional<AppError> activation_error;
    if (FAILED(activated)) {
        activation_error = AppError::from_hresult(activated);  // takes the thread's error info now
    }
    hr = PropVariantClear(&activation);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);  // wins over the activation's result
    }
    if (activation_error) {
        return *std::move(activation_error);
    }
    // A success code does not prove there is an interface, and the pointer is dereferenced next.
    if (!effects) {
        return AppError::null_interface();
    }
    ComPtr<IPropertyStore> store;
    hr = effects->OpenUserPropertyStore(access, &store);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (!store) {
        return AppError::null_interface();
    }
    return store;
}

Result<std::optional<StoredValue>> read_stored_u32(IPropertyStore* store, const PROPERTYKEY& key) {
    PROPVARIANT value;
    PropVariantInit(&value);
    const HRESULT hr = store->GetValue(key, &value);
    // Starts as success with nothing in it: a type that matches neither branch below, VT_EMPTY
    // included, leaves it that way.
    Result<std::optional<StoredValue>> result = std::optional<StoredValue>{};
    if (FAILED(hr)) {
        result = AppError::from_hresult(hr);
    } else if (value.vt == VT_I4) {
        // The cast keeps the bits: -5 becomes 0xFFFFFFFB, and the false flag records that it was
        // signed.
        result = std::optional<StoredValue>{StoredValue{static_cast<uint32_t>(value.lVal), false}};
    } else if (value.vt == VT_UI4) {
        result = std::optional<StoredValue>{StoredValue{value.ulVal, true}};
    }
    const HRESULT cleared = PropVariantClear(&value);
    if (FAILED(cleared)) {
        return AppError::from_hresult(cleared);
    }
    return result;
}

Result<StoredValue> read_property_u32(IPropertyStore* store, const PROPERTYKEY& key) {
    Result<std::optional<StoredValue>> stored = read_stored_u32(store, key);
    if (!stored) {
        return stored.error();
    }
    // An absent key becomes an error here, so it cannot be mistaken for a stored 0.
    if (!stored->has_value()) {
        return AppError::own(E_INVALIDARG, kEffectUnavailable);
    }
    return **stored;
}

Result<Done> set_stored_u32(IPropertyStore* store, const PROPERTYKEY& key, uint32_t bits,
                            bool is_unsigned) {
    // Neither VT_UI4 nor VT_I4 owns memory, so this value needs no PropVariantClear.
    PROPVARIANT value;
    if (is_unsigned) {
        InitPropVariantFromUInt32(bits, &value);
    } else {
        InitPropVariantFromInt32(static_cast<LONG>(bits), &value);
    }
    const HRESULT hr = store->SetValue(key, value);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    return Done{};
}

Result<OpenEffect> open_effect(IMMDeviceEnumerator* enumerator, Effect effect, DWORD access) {
    const EffectRow& row = effect_row(effect);
    OpenEffect opened;
    Result<ComPtr<IMMDevice>> endpoint = find_dock_endpoint(enumerator, row.flow);
    if (!endpoint) {
        return endpoint.error();
    }
    // Kept in the result because write_effect_property opens its read-back store on this same
    // device.
    opened.endpoint = std::move(*endpoint);
    Result<ComPtr<IPropertyStore>> store =
        open_effects_store(opened.endpoint.Get(), row.component, access);
    if (!store) {
        return store.error();
    }
    opened.store = std::move(*store);
    // The master key comes before the switch: when it is 0 the switch is not read, so a bad switch
    // value does not change the message.
    if (row.has_master_key) {
        Result<StoredValue> master =
            read_switch(opened.store.Get(), effect_key(row, kMasterKeyPid));
        if (!master) {
            return master.error();
        }
        if (master->value == 0) {
            return AppError::own(E_INVALIDARG, kMicrophoneProcessingOff);
        }
    }
    Result<StoredValue> state = read_switch(opened.store.Get(), effect_key(row, row.switch_pid));
    if (!state) {
        return state.error();
    }
    opened.enabled = state->value == 1;
    opened.switch_unsigned = state->is_unsigned;
    return opened;
}

Result<Done> write_effect_property(IMMDeviceEnumerator* enumerator, Effect effect,
                                   std::optional<DWORD> parameter_pid, uint32_t value) {
    const EffectRow& row = effect_row(effect);
    // A parameter write goes through here too, so a bad switch blocks it, while a switch that is
    // merely off does not.
    Result<OpenEffect> opened = open_effect(enumerator, effect, STGM_READWRITE);
    if (!opened) {
        return opened.error();
    }
    IPropertyStore* store = opened->store.Get();

    const PROPERTYKEY key = effect_key(row, parameter_pid.value_or(row.switch_pid));
    // open_effect has already read the switch, so a switch write starts from that value; a
    // parameter needs its own read.
    StoredValue current{opened->enabled ? 1u : 0u, opened->switch_unsigned};
    if (parameter_pid) {
        Result<StoredValue> stored = read_property_u32(store, key);
        if (!stored) {
            return stored.error();
        }
        current = *stored;
    }
    // Just the bits are compared; the stored kind plays no part.
    if (current.value == value) {
        return Done{};
    }

    Result<Done> staged = set_stored_u32(store, key, value, current.is_unsigned);
    if (!staged) {
        return staged;
    }
    // A failed SetValue has returned before this point, so its value is not committed.
    HRESULT hr = store->Commit();
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }

    // The read-write store stays open while the read-back store reads what was committed.
    Result<ComPtr<IPropertyStore>> check =
        open_effects_store(opened->endpoint.Get(), row.component, STGM_READ);
    if (!check) {
        return check.error();
    }
    // The commit is done by now: an error from the read-back steps does not undo it, and the new
    // value may be in the store although the caller gets a failure.
    Result<StoredValue> read_back = read_property_u32(check->Get(), key);
    if (!read_back) {
        return read_back.error();
    }
    if (read_back->value != value) {
        return AppError::own(E_INVALIDARG, kWriteNotConfirmed);
    }
    return Done{};
}

}  // namespace sonvexa::audio::effects
