#include "audio/stereo/mixer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audio/com_scope.h"
#include "audio/dock_endpoint.h"
#include "audio/dock_identity.h"
#include "audio/stereo/apply_balance.h"
#include "audio/stereo/speaker_sessions.h"

namespace sonvexa::audio::stereo {

MixerState MIXER;

namespace {

// How long the mixer thread waits for a request before it applies the current levels again.
constexpr DWORD REAPPLY_INTERVAL_MS = 1000;

// The mixer threads that have not ended, so that the exit can wait for them. The mixer thread
// never takes MIXER's lock, so this has its own.
struct MixerThreads {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;  // GUARDED_BY(mutex)
};
// Never destroyed: a mixer thread that outlives an exit's bounded wait may still report its end.
MixerThreads& THREADS = *new MixerThreads;

void thread_started() {
    std::lock_guard lock(THREADS.mutex);
    ++THREADS.running;
}

void thread_ended() {
    {
        std::lock_guard lock(THREADS.mutex);
        --THREADS.running;
    }
    THREADS.ended.notify_all();
}

AppError no_mixer() {
    return AppError::own(E_FAIL, "Нет связи с микшером Windows");
}

// Starts a mixer thread and stores the sender of its queue in MIXER. On failure MIXER is left
// as it was, so that a later request tries again.
// REQUIRES: MIXER.mutex held.
Result<Done> start_mixer_thread() {
    std::optional<internal::QueueEnds<BalanceRequest>> queue =
        internal::make_queue<BalanceRequest>();
    if (!queue) {
        return no_mixer();
    }
    if (MIXER.closed) {
        return no_mixer();  // the program is ending: its reset was the last word
    }
    thread_started();
    try {
        std::thread(mixer_thread_main, std::move(queue->receiver)).detach();
    } catch (const std::system_error&) {
        thread_ended();
        return no_mixer();
    }
    MIXER.sender.emplace(std::move(queue->sender));
    return Done{};
}

// Sends one request to the running mixer thread and waits, without a time limit, for its answer.
// REQUIRES: MIXER.mutex held and MIXER.sender present.
Result<Done> ask_mixer(Levels levels) {
    std::optional<internal::QueueEnds<Result<Done>>> reply = internal::make_queue<Result<Done>>();
    if (!reply) {
        return no_mixer();
    }
    if (!MIXER.sender->send(BalanceRequest{levels, std::move(reply->sender)})) {
        return no_mixer();
    }
    std::optional<Result<Done>> answer;
    if (reply->receiver.receive(answer, INFINITE) != internal::Received::item) {
        return no_mixer();  // the thread ended, or dropped the request without answering
    }
    return std::move(*answer);
}

// The guards in a reset: each is restored in turn until one fails; then all are discarded.
Result<Done> restore_all(GuardMap& guards) {
    Result<Done> result = Done{};
    for (auto& [identifier, guard] : guards) {
        result = restore_session_balance(guard);
        if (!result.ok()) {
            break;
        }
    }
    guards.clear();
    return result;
}

}  // namespace

namespace {

// set_balance with MIXER's lock held. REQUIRES: MIXER.mutex held.
Result<Done> set_balance_locked(const BalanceCommand& command) {
    Levels levels = MIXER.levels;
    if (const auto* channel = std::get_if<BalanceChannel>(&command)) {
        if (channel->index > 1 || channel->level > 100) {
            return AppError::own(E_FAIL, "Недопустимый канал или уровень");
        }
        levels[channel->index] = channel->level;
    } else {
        levels = NEUTRAL_LEVELS;
    }
    if (levels == MIXER.levels) {
        return Done{};
    }
    if (!MIXER.sender) {
        if (Result<Done> started = start_mixer_thread(); !started.ok()) {
            return started;
        }
    }
    Result<Done> result = ask_mixer(levels);
    if (levels == NEUTRAL_LEVELS || !result.ok()) {
        MIXER.sender.reset();
        levels = NEUTRAL_LEVELS;
    }
    MIXER.levels = levels;
    return result;
}

}  // namespace

Result<Done> set_balance(const BalanceCommand& command) {
    std::lock_guard lock(MIXER.mutex);
    return set_balance_locked(command);
}

Result<Done> close_balance(DWORD bound_ms) {
    Result<Done> reset = Done{};
    {
        std::lock_guard lock(MIXER.mutex);
        reset = set_balance_locked(BalanceReset{});
        MIXER.closed = true;
    }
    std::unique_lock lock(THREADS.mutex);
    THREADS.ended.wait_for(lock, std::chrono::milliseconds(bound_ms),
                           [] { return THREADS.running == 0; });
    return reset;
}

void TEST_reopen_balance() {
    std::lock_guard lock(MIXER.mutex);
    MIXER.closed = false;
}

std::size_t running_mixer_threads() {
    std::lock_guard lock(THREADS.mutex);
    return THREADS.running;
}

Levels read_balance_levels() {
    std::lock_guard lock(MIXER.mutex);
    return MIXER.levels;
}

Result<Done> mixer_thread(internal::QueueReceiver<BalanceRequest>& receiver) {
    Result<ComScope> com = ComScope::enter();
    if (!com.ok()) {
        return com.error();
    }
    Result<Microsoft::WRL::ComPtr<IMMDeviceEnumerator>> enumerator = create_device_enumerator();
    if (!enumerator.ok()) {
        return enumerator.error();
    }
    GuardMap guards;
    Levels current = NEUTRAL_LEVELS;
    for (;;) {
        std::optional<BalanceRequest> request;
        const internal::Received received = receiver.receive(request, REAPPLY_INTERVAL_MS);
        if (received == internal::Received::closed) {
            break;
        }
        if (received == internal::Received::timed_out) {
            if (current != NEUTRAL_LEVELS &&
                !apply_balance(enumerator.value().Get(), guards, current).ok()) {
                guards.clear();  // nobody to tell; the next second starts with fresh guards
            }
            continue;
        }
        if (request->levels == NEUTRAL_LEVELS) {
            request->reply.send(restore_all(guards));
            break;
        }
        Result<Done> applied = apply_balance(enumerator.value().Get(), guards, request->levels);
        if (!applied.ok()) {
            guards.clear();
            request->reply.send(std::move(applied));
            break;
        }
        current = request->levels;
        request->reply.send(Done{});  // a requester that is gone gets nothing
    }
    guards.clear();
    return Done{};
}

void mixer_thread_main(internal::QueueReceiver<BalanceRequest> receiver) {
    {
        internal::QueueReceiver<BalanceRequest> queue = std::move(receiver);  // closed at the '}'
        const Result<Done> result = mixer_thread(queue);
        if (!result.ok()) {
            const std::string line = "Varnel balance: " + result.error().text() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
    thread_ended();  // last: the exit may end the process once every thread has come here
}

Result<Done> reset_balance() {
    if (Result<Done> reset = set_balance(BalanceReset{}); !reset.ok()) {
        return reset;
    }
    Result<Microsoft::WRL::ComPtr<IMMDeviceEnumerator>> enumerator = create_device_enumerator();
    if (!enumerator.ok()) {
        return enumerator.error();
    }
    Result<SpeakerSessions> speakers = list_speaker_sessions(enumerator.value().Get(), false);
    if (!speakers.ok()) {
        return speakers.error();
    }
    const ChannelMask mask = speakers.value().mask;
    for (AudioSessionEntry& entry : speakers.value().sessions) {
        Result<BalanceGuard> guard = read_balance_backup(std::move(entry.channel_volume), mask);
        if (!guard.ok()) {
            return guard.error();
        }
        if (guard.value().holds_balance()) {
            if (Result<Done> restored = restore_session_balance(guard.value()); !restored.ok()) {
                return restored;
            }
        }
    }
    return Done{};
}

}  // namespace sonvexa::audio::stereo
