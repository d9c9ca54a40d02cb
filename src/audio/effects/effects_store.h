// The audio-effects property store of the station's endpoints: opening a component's user store,
// reading a 32-bit key with its stored kind, opening an effect (endpoint, store, master key,
// switch) and writing one effect switch or parameter with read-back.
//
// Every function runs inside the caller's ComScope, holds no lock and keeps no interface beyond
// its return: interfaces it hands back are owned by the caller.
#ifndef SRC_AUDIO_EFFECTS_EFFECTS_STORE_H_
#define SRC_AUDIO_EFFECTS_EFFECTS_STORE_H_

#include <cstdint>
#include <optional>

#include <mmdeviceapi.h>
#include <propsys.h>
#include <wrl/client.h>

#include "audio/app_error.h"
#include "audio/effects/effect_keys.h"
#include "audio/records.h"

namespace sonvexa::audio::effects {

// A key's value exactly as stored, with the kind it is stored under.
struct StoredValue {
    uint32_t value = 0;
    bool is_unsigned = false;  // true: VT_UI4; false: VT_I4
};

// Opens the user property store of `component` on `endpoint` with STGM_READ or STGM_READWRITE.
Result<Microsoft::WRL::ComPtr<IPropertyStore>> open_effects_store(IMMDevice* endpoint,
                                                                  REFCLSID component, DWORD access);

// Reads one key stored as VT_I4 or VT_UI4. Any other type, a missing key (VT_EMPTY) included, fails
// with E_INVALIDARG "Эффект недоступен. Проверьте драйвер Q-Varda для Varnel.".
Result<StoredValue> read_property_u32(IPropertyStore* store, const PROPERTYKEY& key);

// Reads one key; nothing when it is stored under a type other than VT_I4 and VT_UI4 (or absent).
// The PROPVARIANT is cleared on every path, and a failure to clear it is the result.
Result<std::optional<StoredValue>> read_stored_u32(IPropertyStore* store, const PROPERTYKEY& key);

// Stages `bits` under `key` as VT_UI4 when is_unsigned, else as VT_I4.
Result<Done> set_stored_u32(IPropertyStore* store, const PROPERTYKEY& key, uint32_t bits,
                            bool is_unsigned);

// An effect opened for reading or writing.
struct OpenEffect {
    Microsoft::WRL::ComPtr<IMMDevice> endpoint;
    Microsoft::WRL::ComPtr<IPropertyStore> store;
    bool enabled = false;          // the switch holds 1
    bool switch_unsigned = false;  // the switch's stored kind
};

// Finds the station's endpoint of the effect's flow, opens the effect component's store with
// `access`, checks the master key (noise reduction only) and reads the switch. Fails with
// "Неизвестное состояние эффекта" for a switch or master key above 1 and with "Включите обработку
// микрофона в панели Q-Varda" for a master key of 0 (both E_INVALIDARG).
Result<OpenEffect> open_effect(IMMDeviceEnumerator* enumerator, Effect effect, DWORD access);

// Writes the effect's switch (parameter_pid none; value 0 or 1) or one of its parameters with
// read-back from a newly opened read-only store. Writes nothing when the key already holds value.
// A value read back that differs fails with E_INVALIDARG "Драйвер не подтвердил изменение".
// REQUIRES: value was tested against the parameter table (a switch value is 0 or 1).
Result<Done> write_effect_property(IMMDeviceEnumerator* enumerator, Effect effect,
                                   std::optional<DWORD> parameter_pid, uint32_t value);

}  // namespace sonvexa::audio::effects

#endif  // SRC_AUDIO_EFFECTS_EFFECTS_STORE_H_
