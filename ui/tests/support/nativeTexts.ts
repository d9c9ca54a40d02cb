// The native side's error texts that the fake shell answers with, each with the C++ constant it
// comes from and the HRESULT the native side gives it. nativeTexts.test.ts reads the native
// sources and checks every entry, so the fake cannot drift from what the program says.

export interface NativeText {
  /** The message, as the native constant holds it. */
  text: string;
  /** The HRESULT of the failure, by its name. */
  code: "E_FAIL" | "E_INVALIDARG";
  /** The source file under src/ and the constant that holds the text there. */
  source: string;
  constant: string;
}

export const NATIVE_TEXTS = {
  noStation: {
    text: "Подключите станцию Varnel и включите аудиоустройство в Windows",
    code: "E_INVALIDARG",
    source: "audio/dock_endpoint.cpp",
    constant: "kNoStation",
  },
  noUsbAccess: {
    text: "Нет доступа к аудиоустройству Pellix Varnel по USB",
    code: "E_FAIL",
    source: "audio/endpoint_state.cpp",
    constant: "kNoUsbAccess",
  },
  volumeRange: {
    text: "Допустимый уровень от 0 до 100%",
    code: "E_INVALIDARG",
    source: "audio/endpoint_state.cpp",
    constant: "kVolumeRange",
  },
  noChannel: {
    text: "Канал недоступен",
    code: "E_INVALIDARG",
    source: "audio/endpoint_state.cpp",
    constant: "kNoChannel",
  },
  changedElsewhere: {
    text: "Настройки изменились в другой программе. Обновите значения.",
    code: "E_INVALIDARG",
    source: "audio/effects/equalizer.cpp",
    constant: "kChangedElsewhere",
  },
  bandOutOfRange: {
    text: "Допустимый диапазон от −20 до +20 дБ",
    code: "E_INVALIDARG",
    source: "audio/effects/equalizer.cpp",
    constant: "kBandOutOfRange",
  },
  oneChangeOnly: {
    text: "Передайте одно изменение эффекта",
    code: "E_INVALIDARG",
    source: "audio/effects/switches/driver_effects.cpp",
    constant: "kOneChangeOnly",
  },
  outsideDriverScale: {
    text: "Значение вне шкалы оригинального драйвера",
    code: "E_INVALIDARG",
    source: "audio/effects/switches/driver_effects.cpp",
    constant: "kOutsideDriverScale",
  },
  unknownChannel: {
    text: "Неизвестный канал теста",
    code: "E_FAIL",
    source: "audio/speaker_test/speaker_test_player.cpp",
    constant: "kUnknownChannel",
  },
} satisfies Record<string, NativeText>;

const HRESULTS = { E_FAIL: "0x80004005", E_INVALIDARG: "0x80070057" } as const;

/** The text form of each native failure that reaches the page: the message and the code. */
export function nativeFailures(): Record<keyof typeof NATIVE_TEXTS, string> {
  const out = {} as Record<keyof typeof NATIVE_TEXTS, string>;
  for (const [name, entry] of Object.entries(NATIVE_TEXTS)) {
    out[name as keyof typeof NATIVE_TEXTS] = `${entry.text} (${HRESULTS[entry.code]})`;
  }
  return out;
}
