/*
 * Keeps a session's unbalanced levels recoverable, in a guard object and in a registry value.
 * `read_balance_backup` builds the guard from the live levels and a stored backup that still fits
 * them, `write_balance_backup` stores a pair of level lists, and `restore_session_balance` undoes
 * the balance and deletes the value. A guard that is destroyed or assigned over runs that same
 * restore if its two lists still differ, so its lifetime decides how long the balance lasts.
 */
#include "audio/stereo/balance_guard.h"

#include <winreg.h>

#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/registry_value.h"
#include "audio/stereo/backup_value_name.h"
#include "audio/wide_text.h"

namespace sonvexa::audio::stereo {

namespace {

using Microsoft::WRL::ComPtr;

// The sizes are compared first, which keeps the indexing below in range. `applied` must match
// exactly, without LEVEL_TOLERANCE; this works because a written level reads back as the same
// float.
bool usable(const Backup& backup, const SessionLevels& current) {
    if (backup.original.size() != current.size() || backup.applied.size() != current.size()) {
        return false;
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (!(backup.applied[i] == current[i])) {
            return false;
        }
        // Written as a negated range test so that a NaN is refused too.
        if (!(backup.original[i] >= 0.0f && backup.original[i] <= 1.0f)) {
            return false;
        }
    }
    return true;
}

// The list gets its full length before the call, because GetAllVolumes fills a buffer of `count`
// floats supplied by the caller.
Result<SessionLevels> read_levels(IChannelAudioVolume* volume, std::size_t count) {
    SessionLevels levels(count);
    const HRESULT hr = volume->GetAllVolumes(static_cast<UINT32>(count), levels.data());
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    return levels;
}

}  // namespace

BalanceGuard::BalanceGuard(std::string value_name, SessionLevels original, SessionLevels applied,
                           ComPtr<IChannelAudioVolume> channel_volume, ChannelMask mask)
    : value_name(std::move(value_name)),
      original(std::move(original)),
      applied(std::move(applied)),
      channel_volume(std::move(channel_volume)),
      mask(mask) {}

// The source is left with two empty lists and no interface, so its destructor finds nothing to
// restore and the session is put back once, by the new owner.
BalanceGuard::BalanceGuard(BalanceGuard&& other) noexcept
    : value_name(std::move(other.value_name)),
      original(std::exchange(other.original, {})),
      applied(std::exchange(other.applied, {})),
      channel_volume(std::move(other.channel_volume)),
      mask(std::exchange(other.mask, 0)) {}

BalanceGuard& BalanceGuard::operator=(BalanceGuard&& other) noexcept {
    if (this != &other) {
        // The session held so far is restored before its fields are overwritten; afterwards its
        // original levels would be lost. Without the self-assignment check, this would undo the
        // guard's own balance and release its interface.
        drop();
        value_name = std::move(other.value_name);
        original = std::exchange(other.original, {});
        applied = std::exchange(other.applied, {});
        channel_volume = std::move(other.channel_volume);
        mask = std::exchange(other.mask, 0);
    }
    return *this;
}

BalanceGuard::~BalanceGuard() {
    drop();
}

bool BalanceGuard::holds_balance() const {
    return !same_levels(applied, original);
}

// The interface is released last because the restore needs it. With the pointer cleared, a
// repeated call does nothing.
void BalanceGuard::drop() noexcept {
    // drop_balance_guard: a guard that holds a balance puts its session back; what fails here
    // has no one to be reported to, and the backup value then stays for a later run.
    if (channel_volume && holds_balance()) {
        restore_session_balance(*this);
    }
    channel_volume = nullptr;
}

namespace {

// The text of the backup value `value_name`, or nothing when there is no readable string value.
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are read as UTF-16 (an unpaired surrogate becomes
// U+FFFD) without their trailing NULs; the inner NULs of REG_MULTI_SZ read as line feeds.
std::optional<std::string> read_backup_text(const std::string& value_name) {
    RegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    auto text = read_string_value(key.get(), to_utf16(value_name).c_str());
    if (!text.ok()) {
        return std::nullopt;  // a missing or unreadable value is no backup
    }
    return std::move(text.value());
}

}  // namespace

// Example: the session is at {0.5, 0.75} and the value holds original {1.0, 0.75} and applied
// {0.5, 0.75}. The guard then gets {1.0, 0.75} as original and holds a balance. Had the user moved
// the first channel to 0.6, the backup would be ignored and both lists would be {0.6, 0.75}.
Result<BalanceGuard> read_balance_backup(ComPtr<IChannelAudioVolume> channel_volume,
                                         ChannelMask mask) {
    Result<SessionLevels> current =
        read_levels(channel_volume.Get(), static_cast<std::size_t>(channel_count(mask)));
    if (!current.ok()) {
        return current.error();
    }
    ComPtr<IAudioSessionControl2> control;
    HRESULT hr = channel_volume->QueryInterface(IID_PPV_ARGS(&control));
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (!control) {
        return AppError::from_hresult(E_POINTER);
    }
    LPWSTR identifier = nullptr;
    hr = control->GetSessionIdentifier(&identifier);
    if (FAILED(hr)) {
        return AppError::from_hresult(hr);
    }
    if (identifier == nullptr) {
        return AppError::null_interface();
    }
    // Hashes the identifier before it is freed; the string comes from the COM task allocator and
    // belongs to the caller.
    std::string value_name = backup_value_name(mask, identifier);
    CoTaskMemFree(identifier);

    // Starts with a copy of the current levels, which stands whenever the value is missing, cannot
    // be parsed or does not fit.
    SessionLevels original = current.value();
    if (const std::optional<std::string> text = read_backup_text(value_name)) {
        BackupParse parsed = deserialize_backup(*text);
        if (parsed.backup && usable(*parsed.backup, current.value())) {
            original = std::move(parsed.backup->original);
        }
    }
    return BalanceGuard(std::move(value_name), std::move(original), std::move(current.value()),
                        std::move(channel_volume), mask);
}

Result<Done> write_balance_backup(const std::string& value_name, const SessionLevels& original,
                                  const SessionLevels& applied) {
    const std::optional<std::string> text = serialize_backup({original, applied});
    if (!text) {
        return AppError::own(E_FAIL, "Ошибка сохранения баланса");
    }
    const std::u16string data = to_utf16(*text);
    const std::u16string name = to_utf16(value_name);
    RegistryKey key;
    LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        // The size is in bytes and includes the closing NUL, as REG_SZ requires: a text of 44
        // characters is stored as (44 + 1) * 2 = 90 bytes.
        status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    }
    if (status != ERROR_SUCCESS) {
        return AppError::own(E_FAIL, "Не удалось сохранить исходный баланс");
    }
    return Done{};
}

// Example: original {1.0, 0.75}, applied {0.5, 0.75}, and the session now at {0.5, 0.3}. The first
// channel still matches and returns to 1.0, the second was moved and stays at 0.3, so {1.0, 0.3}
// is set.
Result<Done> restore_session_balance(BalanceGuard& guard) {
    Result<SessionLevels> current = read_levels(guard.channel_volume.Get(), guard.applied.size());
    if (!current.ok()) {
        return current.error();
    }
    SessionLevels target = current.value();
    // `target` has the length of `applied`; the second bound covers an `original` that is shorter,
    // whose extra channels keep their level.
    for (std::size_t i = 0; i < target.size() && i < guard.original.size(); ++i) {
        if (std::fabs(target[i] - guard.applied[i]) < LEVEL_TOLERANCE) {
            target[i] = guard.original[i];
        }
    }
    // No call is made when nothing would change, for example when every channel has been moved
    // since.
    if (!same_levels(target, current.value())) {
        const HRESULT hr = guard.channel_volume->SetAllVolumes(static_cast<UINT32>(target.size()),
                                                               target.data(), nullptr);
        if (FAILED(hr)) {
            return AppError::from_hresult(hr);
        }
    }
    // Done only after the levels are set, so a failed attempt can be repeated. It ends the balance
    // for `holds_balance`, and the destructor will not restore again. For a channel that was
    // moved, `applied` now differs from its real level.
    guard.applied = guard.original;

    RegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, BALANCE_BACKUP_KEY, 0, KEY_SET_VALUE, key.put()) ==
        ERROR_SUCCESS) {
        const std::u16string name = to_utf16(guard.value_name);
        // A value left behind is refused by `usable` as long as the session's levels differ from
        // its applied list.
        RegDeleteValueW(key.get(), name.c_str());  // a value that stays is replaced later
    }
    return Done{};
}

}  // namespace sonvexa::audio::stereo
