/*
 * Reads and edits the equalizer as one unit of eleven keys, the mode and ten bands. edit_equalizer
 * drives it: it finds the speakers, then either reads once, or reads, compares with the caller's
 * earlier view, writes and reads back. Both comparisons, like the choice of keys to write, work on
 * KeyValues, the equalizer laid out as raw 32-bit values indexed by pid. The stored kinds found by
 * the first read are handed to write_equalizer, so that each changed key keeps its type.
 */
#include "audio/effects/equalizer.h"

#include <objbase.h>
#include <wrl/client.h>

#include "audio/com_scope.h"
#include "audio/effects/effects_store.h"
#include "audio/dock_endpoint.h"

namespace sonvexa::audio::effects {

using Microsoft::WRL::ComPtr;

namespace {

constexpr char kEqualizerUnavailable[] =
    "Эквалайзер недоступен. Проверьте драйвер Q-Varda для Varnel.";
constexpr char kUnknownMode[] = "Неизвестный режим эквалайзера";
constexpr char kBandOutOfRange[] = "Допустимый диапазон от −20 до +20 дБ";
constexpr char kChangedElsewhere[] = "Настройки изменились в другой программе. Обновите значения.";
constexpr char kNotAllConfirmed[] = "Драйвер не подтвердил все изменения. Обновите значения.";

using KeyValues = std::array<uint32_t, kEqualizerKeyCount>;

PROPERTYKEY equalizer_key(DWORD pid) {
    return PROPERTYKEY{kEqualizerFmtid, pid};
}

// Index = pid: the mode, then the bands' 32 bits.
KeyValues key_values(const Equalizer& equalizer) {
    KeyValues values{};
    values[kEqualizerModePid] = equalizer.enabled ? 1 : 0;
    for (DWORD band = 0; band < kEqualizerBandCount; ++band) {
        // Negative gains keep their bits, -3 becoming 0xFFFFFFFD, which is also the form
        // read_stored_u32 returns.
        values[band + 1] = static_cast<uint32_t>(equalizer.bands[band]);
    }
    return values;
}

bool bands_in_range(const Equalizer& equalizer) {
    for (int32_t gain : equalizer.bands) {
        if (gain < kMinBandGain || gain > kMaxBandGain) {
            return false;
        }
    }
    return true;
}

bool same_equalizer(const Equalizer& a, const Equalizer& b) {
    return key_values(a) == key_values(b);
}

}  // namespace

Result<StoredEqualizer> read_equalizer(IPropertyStore* store) {
    KeyValues values{};
    StoredEqualizer stored;
    // Values are just collected here and judged after the loop, so a missing band is reported
    // ahead of an unknown mode.
    for (DWORD pid = 0; pid < kEqualizerKeyCount; ++pid) {
        Result<std::optional<StoredValue>> key = read_stored_u32(store, equalizer_key(pid));
        if (!key) {
            return key.error();
        }
        if (!key->has_value()) {
            return AppError::own(E_INVALIDARG, kEqualizerUnavailable);
        }
        values[pid] = (*key)->value;
        stored.kinds[pid] = (*key)->is_unsigned;
    }
    if (values[kEqualizerModePid] > 1) {
        return AppError::own(E_INVALIDARG, kUnknownMode);
    }
    stored.equalizer.enabled = values[kEqualizerModePid] == 1;
    for (DWORD band = 0; band < kEqualizerBandCount; ++band) {
        // Turns the bits back into a signed gain whatever the stored kind: 0xFFFFFFFB gives -5
        // from VT_UI4 as well.
        stored.equalizer.bands[band] = static_cast<int32_t>(values[band + 1]);
    }
    if (!bands_in_range(stored.equalizer)) {
        return AppError::own(E_INVALIDARG, kBandOutOfRange);
    }
    return stored;
}

Result<Done> write_equalizer(IPropertyStore* store, const Edit& edit, const EqualizerKinds& kinds) {
    if (!bands_in_range(edit.after)) {
        return AppError::own(E_INVALIDARG, kBandOutOfRange);
    }
    const KeyValues before = key_values(edit.before);
    const KeyValues after = key_values(edit.after);

    // Enabling writes the curve first and switches it on last; disabling switches it off first.
    std::array<DWORD, kEqualizerKeyCount> order{};
    for (DWORD i = 0; i < kEqualizerKeyCount; ++i) {
        // Enabling gives 1, 2, ... 10, 0, since (10 + 1) % 11 is 0; otherwise the order is 0 to
        // 10. When the mode does not change, its key is skipped below and the order has no effect
        // on it.
        order[i] = edit.after.enabled ? (i + 1) % kEqualizerKeyCount : i;
    }
    for (DWORD pid : order) {
        // The comparison is with edit.before and not with the store, so the caller must have
        // checked that the store still holds edit.before.
        if (after[pid] == before[pid]) {
            continue;
        }
        Result<Done> staged = set_stored_u32(store, equalizer_key(pid), after[pid], kinds[pid]);
        // Leaves without a commit, so keys staged earlier in the loop are not committed either.
        if (!staged) {
            return staged;
        }
    }
    const HRESULT hr = store->Commit();
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    return Done{};
}

Result<Equalizer> edit_equalizer(const std::optional<Edit>& edit) {
    // Declared first and so destroyed last: the interfaces held below are released before the
    // scope ends.
    Result<ComScope> com = ComScope::enter();
    if (!com) {
        return com.error();
    }
    Result<ComPtr<IMMDeviceEnumerator>> enumerator = create_device_enumerator();
    if (!enumerator) {
        return enumerator.error();
    }
    Result<ComPtr<IMMDevice>> speakers = find_dock_endpoint(enumerator->Get(), eRender);
    if (!speakers) {
        return speakers.error();
    }

    if (!edit) {
        Result<ComPtr<IPropertyStore>> store =
            open_effects_store(speakers->Get(), kEqualizerComponent, STGM_READ);
        if (!store) {
            return store.error();
        }
        Result<StoredEqualizer> stored = read_equalizer(store->Get());
        if (!stored) {
            return stored.error();
        }
        return stored->equalizer;
    }

    // One read-write store serves both the comparison and the write.
    Result<ComPtr<IPropertyStore>> store =
        open_effects_store(speakers->Get(), kEqualizerComponent, STGM_READWRITE);
    if (!store) {
        return store.error();
    }
    Result<StoredEqualizer> current = read_equalizer(store->Get());
    if (!current) {
        return current.error();
    }
    // Comes before the range check in write_equalizer, so a stale edit is reported as a conflict
    // even when its new bands are out of range.
    if (!same_equalizer(current->equalizer, edit->before)) {
        return AppError::own(E_INVALIDARG, kChangedElsewhere);
    }
    Result<Done> written = write_equalizer(store->Get(), *edit, current->kinds);
    if (!written) {
        return written.error();
    }

    // The read-write store stays open while the read-back store reads what was committed.
    Result<ComPtr<IPropertyStore>> check =
        open_effects_store(speakers->Get(), kEqualizerComponent, STGM_READ);
    if (!check) {
        return check.error();
    }
    // The read checks mode and range again, so a band left at 25 by the driver fails with the
    // range message, not with the one below.
    Result<StoredEqualizer> read_back = read_equalizer(check->Get());
    if (!read_back) {
        return read_back.error();
    }
    if (!same_equalizer(read_back->equalizer, edit->after)) {
        return AppError::own(E_INVALIDARG, kNotAllConfirmed);
    }
    return read_back->equalizer;
}

}  // namespace sonvexa::audio::effects
