// The speaker test: one short tone on one channel of the station's 7.1 output, played through a
// shared-mode render stream and waited for until it has played out.
//
// Only one test runs at a time in the process; a second request while one plays is refused at
// once. Runs on a worker of the blocking pool in its own ComScope.
#ifndef SRC_AUDIO_SPEAKER_TEST_SPEAKER_TEST_PLAYER_H_
#define SRC_AUDIO_SPEAKER_TEST_SPEAKER_TEST_PLAYER_H_

#include <cstdint>

#include "audio/app_error.h"

namespace sonvexa::audio::speaker_test {

// Plays the test tone on `channel` (0 to 7, the sample position in a frame with channel mask 0x63F)
// and returns once GetCurrentPadding reports nothing queued. Every refusal is E_FAIL: "Неизвестный
// канал теста" (channel above 7), "Тест уже запущен" (another test runs), "Для теста выберите
// конфигурацию динамиков 7.1 в Windows" and "Формат выхода Varnel не поддерживает этот тест 7.1"
// (mix format), "Недостаточный размер буфера для теста", "Windows не завершила вывод тестового
// сигнала" (still queued 2 s after Start).
Result<Done> run_speaker_test(uint64_t channel);

}  // namespace sonvexa::audio::speaker_test

#endif  // SRC_AUDIO_SPEAKER_TEST_SPEAKER_TEST_PLAYER_H_
