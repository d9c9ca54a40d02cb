// The stereo balance of the station's speakers and the mixer thread that applies it.
//
// The balance is a pair of percentages (left, right) that scales the per-channel levels of every
// active audio session on the speakers. A mixer thread, started by the first request that moves
// the balance away from its current levels, owns one BalanceGuard per session, applies each new
// balance, re-applies the current one every second so that later sessions are balanced too, and
// ends after a reset (100/100), after a failed request, when its request queue has no sender left,
// or at once when it cannot enter COM or create its device enumerator.
//
// Thread-safety: set_balance and read_balance_levels may be called from any thread. MIXER's lock
// is held for a whole request, including the wait for the mixer thread's reply; the mixer thread
// never takes it.
#ifndef SRC_AUDIO_STEREO_MIXER_H_
#define SRC_AUDIO_STEREO_MIXER_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

#include "audio/app_error.h"
#include "audio/stereo/channel_mask.h"
#include "audio/stereo/internal/request_queue.h"

namespace sonvexa::audio::stereo {

// One message to the mixer thread: the levels to apply and where its one answer goes.
struct BalanceRequest {
    Levels levels;
    internal::QueueSender<Result<Done>> reply;
};

// The process-wide balance state.
struct MixerState {
    std::mutex mutex;
    // The sending end of the running mixer thread's request queue.
    std::optional<internal::QueueSender<BalanceRequest>> sender;  // GUARDED_BY(mutex)
    Levels levels = NEUTRAL_LEVELS;                               // GUARDED_BY(mutex)
    // Set by close_balance: from then on no request starts a mixer thread.
    bool closed = false;  // GUARDED_BY(mutex)
};

extern MixerState MIXER;

struct BalanceReset {};
struct BalanceChannel {
    std::uint32_t index = 0;  // 0 left, 1 right
    std::uint8_t level = 0;   // percent
};
// The argument of set_balance: back to 100/100, or one side's level.
using BalanceCommand = std::variant<BalanceReset, BalanceChannel>;

// Applies the command through the mixer thread and waits for its answer. Returns at once when
// the command is refused (E_FAIL "Недопустимый канал или уровень": index above 1 or level above
// 100) or changes nothing. "Нет связи с микшером Windows" (E_FAIL) when the mixer thread ended
// or closed the reply without answering. After a reset or any failure the balance is 100/100 and
// no mixer thread is expected to run. Needs no COM apartment.
Result<Done> set_balance(const BalanceCommand& command);

// The exit's reset: set_balance(BalanceReset) after which no request starts a mixer thread any more
// (one that would gets "Нет связи с микшером Windows"), then a wait of at most `bound_ms` for every
// mixer thread to end. The result is the reset's.
Result<Done> close_balance(DWORD bound_ms);

// The number of mixer threads that have not yet ended.
std::size_t running_mixer_threads();

// For tests that run the program's exit more than once in one process: undoes close_balance.
void TEST_reopen_balance();

// The current levels, element 0 the left one; waits while a request is being applied.
Levels read_balance_levels();

// Resets the balance, then restores every listed session of the speakers, active or not, that a
// backup value shows still balanced (also by an earlier run), deleting its value.
// REQUIRES: the calling thread has entered COM.
Result<Done> reset_balance();

// The mixer thread's body; `receiver` is its request queue.
Result<Done> mixer_thread(internal::QueueReceiver<BalanceRequest>& receiver);

// The mixer thread's entry: runs mixer_thread and writes its failure to standard error as
// "Varnel balance: " and the error's text. The queue is closed after that line is written, so a
// request still waiting is answered only then.
void mixer_thread_main(internal::QueueReceiver<BalanceRequest> receiver);

}  // namespace sonvexa::audio::stereo

#endif  // SRC_AUDIO_STEREO_MIXER_H_
