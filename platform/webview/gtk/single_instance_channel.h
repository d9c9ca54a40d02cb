// The single-instance channel of the desktop back end: a Unix stream socket in a folder private to
// the user ($XDG_RUNTIME_DIR, or a 0700 folder of the user's own under /tmp), held by the running
// instance together with an exclusive lock on a file beside it. A later start connects, sends its
// argument list and working directory as one JSON object, and waits for a one-byte receipt. Both
// ends check the peer's user id (SO_PEERCRED); the running instance drops any other user's
// connection and any message that is not a well-formed hand-over of bounded size.
// Thread-safety: one object per process, used from the main thread.
#ifndef PLATFORM_WEBVIEW_GTK_SINGLE_INSTANCE_CHANNEL_H_
#define PLATFORM_WEBVIEW_GTK_SINGLE_INSTANCE_CHANNEL_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webview::gtk {

struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
};

// The largest hand-over a running instance reads.
inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

// The folder that holds the channel: $XDG_RUNTIME_DIR when it is a folder of this user that no one
// else may enter, else "/tmp/<identifier>-<uid>" (created 0700, refused when it is not a real
// folder of this user with no access for others). Nothing when no safe folder can be had.
std::optional<std::string> private_channel_folder(const std::string& identifier);

// The hand-over as sent on the socket, and its reader (nothing for anything but an object with
// "args", an array of texts, and "cwd", a text).
std::string encode_hand_over(const HandOver& hand_over);
std::optional<HandOver> decode_hand_over(std::string_view bytes);

class SingleInstanceChannel {
  public:
    // REQUIRES: identifier holds no "/".
    SingleInstanceChannel(std::string identifier, std::optional<std::string> folder);
    ~SingleInstanceChannel();
    SingleInstanceChannel(const SingleInstanceChannel&) = delete;
    SingleInstanceChannel& operator=(const SingleInstanceChannel&) = delete;

    // True when this process now holds the identifier (it also holds it when no private folder
    // exists: then there is no channel, and every start runs on its own); false when another
    // process of this user holds it.
    bool claim();
    // Sends the hand-over to the holder; true when the holder confirmed its receipt.
    bool hand_over(const HandOver& hand_over, int timeout_ms) const;

    // The listening socket of a holder (-1 otherwise); the caller watches it for input.
    int listen_fd() const { return listen_fd_; }
    // Accepts one pending connection of this user and returns it (non-blocking), or -1 when none
    // is pending; connections of other users are closed unread.
    int accept_connection() const;
    // The uid of a connected peer, or nothing when it cannot be told.
    static std::optional<uid_t> peer_uid(int fd);

    // Removes the socket of a holder (at the end of the process).
    void release();

  private:
    std::string identifier_;
    std::optional<std::string> folder_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::string socket_path_;
};

// Collects one hand-over from a connection: feed it what the socket gives, until it reports done.
class HandOverReader {
  public:
    enum class State { kMore, kDone, kRefused };
    // Appends `bytes`; an empty `bytes` means the peer finished sending.
    State feed(std::string_view bytes);
    const std::optional<HandOver>& result() const { return result_; }

  private:
    std::string buffer_;
    std::optional<HandOver> result_;
};

}  // namespace webview::gtk

#endif  // PLATFORM_WEBVIEW_GTK_SINGLE_INSTANCE_CHANNEL_H_
