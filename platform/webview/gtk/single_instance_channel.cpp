// The single-instance channel: private folder, lock file, listening socket and the hand-over.
#include "single_instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "private_folder.h"
#include "webview/page_input.h"

namespace webview::gtk {

namespace {

// The path must be shorter than sun_path so that its terminating zero fits as well; a longer one
// is refused rather than cut, since a cut path would name another socket.
bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The timeout applies to each wait for room, not to the whole transfer. MSG_NOSIGNAL makes a
// closed peer show up as a failed send instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view bytes, int timeout_ms) {
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        // send may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> private_channel_folder(const std::string& identifier) {
    // The runtime folder is used only when it is an absolute path and private to this user.
    // Otherwise the folder is made under /tmp, with the user's id in its name, such as
    // "/tmp/name-1000" for user 1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (is_private_folder(runtime))
            return std::string(runtime);
    }
    std::string own = "/tmp/" + identifier + "-" + std::to_string(getuid());
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // The folder may have existed before, so its owner, type and mode are checked even after mkdir
    // has been accepted.
    if (!is_private_folder(own))
        return std::nullopt;
    return own;
}

std::string encode_hand_over(const HandOver& hand_over) {
    nlohmann::json message = {{"args", hand_over.args}, {"cwd", hand_over.cwd}};
    // Arguments and paths on Linux may hold bytes that are not UTF-8. The default handler would
    // throw on them; this one puts the replacement character in their place.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
    if (webview::json_nesting_exceeds(bytes))
        return std::nullopt;  // a hand-over nests two levels; nothing deeper is parsed
    // With exceptions turned off, a syntax error gives a discarded value, which is not an object
    // and so fails the next check.
    auto message = nlohmann::json::parse(bytes, nullptr, false);
    if (!message.is_object())
        return std::nullopt;
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string())
        return std::nullopt;
    HandOver out;
    for (const auto& a : *args) {
        if (!a.is_string())
            return std::nullopt;
        out.args.push_back(a.get<std::string>());
    }
    out.cwd = cwd->get<std::string>();
    return out;
}

// Pieces are collected until an empty one marks the end of input, and only then is the whole text
// decoded. The pieces {"args":[],"cw and d":"/"} each return kMore, and the empty piece after them
// returns kDone.
HandOverReader::State HandOverReader::feed(std::string_view bytes) {
    if (!bytes.empty()) {
        // The limit is checked before appending, so the buffer does not grow past
        // kMaxHandOverBytes.
        if (buffer_.size() + bytes.size() > kMaxHandOverBytes)
            return State::kRefused;
        buffer_.append(bytes);
        return State::kMore;
    }
    result_ = decode_hand_over(buffer_);
    return result_ ? State::kDone : State::kRefused;
}

SingleInstanceChannel::SingleInstanceChannel(std::string identifier,
                                             std::optional<std::string> folder)
    : identifier_(std::move(identifier)), folder_(std::move(folder)) {}

SingleInstanceChannel::~SingleInstanceChannel() {
    if (listen_fd_ >= 0)
        close(listen_fd_);
    if (lock_fd_ >= 0)
        close(lock_fd_);
}

// False means that another instance holds the lock and this start should hand over to it. True
// covers both owning the channel and having none, as when a step fails, so callers learn from
// accept_connection returning -1 that nothing is listening.
bool SingleInstanceChannel::claim() {
    if (!folder_)
        return true;
    std::string lock_path = *folder_ + "/" + identifier_ + ".lock";
    lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0)
        return true;  // no channel can be had: this start runs on its own
    // LOCK_NB makes a held lock an immediate EWOULDBLOCK instead of a wait for the other instance
    // to end.
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may change it.
        const bool held_elsewhere = errno == EWOULDBLOCK;
        close(lock_fd_);
        lock_fd_ = -1;
        return !held_elsewhere;
    }
    // The lock is ours, so any socket left at the path belongs to an instance that has ended.
    socket_path_ = *folder_ + "/" + identifier_ + ".sock";
    sockaddr_un addr;
    if (!fill_address(socket_path_, addr))
        return true;
    // bind fails on a path that exists, so the leftover socket file has to go first.
    unlink(socket_path_.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true;
    // The mask keeps group and others off the socket file from the moment bind creates it. It
    // belongs to the whole process, so it is put back at once.
    mode_t old_mask = umask(077);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || listen(fd, 8) != 0) {
        close(fd);
        return true;
    }
    listen_fd_ = fd;
    return true;
}

// True only when the other instance has sent back a receipt byte. A failed connection, another
// user's socket, a timeout or a close without a receipt all give false.
bool SingleInstanceChannel::hand_over(const HandOver& hand_over, int timeout_ms) const {
    if (!folder_)
        return false;
    sockaddr_un addr;
    if (!fill_address(*folder_ + "/" + identifier_ + ".sock", addr))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool delivered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The arguments go only to an instance of this same user.
        auto uid = peer_uid(fd);
        if (uid && *uid == getuid() && write_all(fd, encode_hand_over(hand_over), timeout_ms)) {
            // Closing the sending side marks the end of the message while the receipt can still
            // come back.
            shutdown(fd, SHUT_WR);
            pollfd p{fd, POLLIN, 0};
            char receipt = 0;
            // recv returns 0 when the peer closes without answering, and that does not count as
            // delivered.
            delivered = poll(&p, 1, timeout_ms) > 0 && recv(fd, &receipt, 1, 0) == 1;
        }
    }
    close(fd);
    return delivered;
}

int SingleInstanceChannel::accept_connection() const {
    if (listen_fd_ < 0)
        return -1;
    // A connection from another user is closed and the next one tried. The listening socket does
    // not block, so an empty queue makes accept4 fail and ends the loop with -1.
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return -1;
        // Only this user's own later starts may hand over.
        auto uid = peer_uid(fd);
        if (uid && *uid == getuid())
            return fd;
        close(fd);
    }
}

std::optional<uid_t> SingleInstanceChannel::peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED returns credentials recorded by the kernel, not something the peer wrote into
    // the stream.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

// Stops listening but keeps the lock, which is held until the destructor closes lock_fd_.
// Resetting listen_fd_ makes a second call harmless and keeps the destructor from closing the
// descriptor twice.
void SingleInstanceChannel::release() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        unlink(socket_path_.c_str());
    }
}

}  // namespace webview::gtk
