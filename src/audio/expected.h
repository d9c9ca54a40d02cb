// expected.h: a value or an error, the return type of every operation that can fail.
// Thread-compatible: a value like any other.
#ifndef SRC_AUDIO_EXPECTED_H_
#define SRC_AUDIO_EXPECTED_H_

#include <utility>
#include <variant>

namespace sonvexa::audio {

// Wraps an error so that Expected<T, E> can be built from it even when T and E are alike.
template <class E>
struct Unexpected {
    E error;
};
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E>
class Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
    Expected(E error) requires(!std::is_same_v<T, E>)
        : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // REQUIRES: ok()
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // REQUIRES: !ok()
    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, E> state_;
};

}  // namespace sonvexa::audio

#endif  // SRC_AUDIO_EXPECTED_H_
