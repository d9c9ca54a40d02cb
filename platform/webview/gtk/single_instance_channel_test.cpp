/*
 * Exercises the single-instance channel over real Unix sockets in temporary folders, along with
 * the choice of that folder and the parsing of a hand-over. In the delivery tests two channel
 * objects in one process play the running instance and a later start: the first claims the
 * identifier, a background task answers for it, and the second sends and waits for the receipt.
 * The folder tests change the process environment and restore it afterwards. The last tests need
 * neither folder nor socket and feed text straight to the decoder and the reader.
 */
#include "single_instance_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

namespace webview::gtk {
namespace {

namespace fs = std::filesystem;

constexpr char kId[] = "app.channel.test";

// Gives each test a fresh folder of its own, so a lock or socket left by one test cannot affect
// the next.
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/channel-test-XXXXXX";
        // mkdtemp writes the final name into the array, so it must be writable; the folder is
        // created with mode 0700.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string folder_;
};

// Serves one connection of a holder as the running instance does: reads the hand-over to its end
// and confirms it.
std::future<std::optional<HandOver>> serve_one(const SingleInstanceChannel& holder) {
    // The task keeps a reference to the holder, so the holder must outlive it. The future from
    // std::async waits in its destructor, so declaring it after the holder is enough even when a
    // test returns early.
    return std::async(std::launch::async, [&holder]() -> std::optional<HandOver> {
        pollfd listening{holder.listen_fd(), POLLIN, 0};
        // The time limit turns a connection that never comes into an empty result instead of a
        // hang.
        if (poll(&listening, 1, 5000) != 1)
            return std::nullopt;
        int fd = holder.accept_connection();
        if (fd < 0)
            return std::nullopt;
        HandOverReader reader;
        char buffer[512];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // A message longer than the buffer takes several rounds. End of file and a receive
            // error both become an empty feed, which tells the reader that the sender has
            // finished.
            auto state = reader.feed(n > 0 ? std::string_view(buffer, n) : "");
            if (state == HandOverReader::State::kMore)
                continue;
            if (state == HandOverReader::State::kDone) {
                const char receipt = 1;
                // Only a complete hand-over is confirmed; a refused one is closed without a
                // receipt. MSG_NOSIGNAL keeps a sender that has already left from killing the test
                // with SIGPIPE.
                send(fd, &receipt, 1, MSG_NOSIGNAL);
            }
            break;
        }
        close(fd);
        return reader.result();
    });
}

TEST_F(ChannelTest, ALaterStartFindsTheHolderAndHandsOverItsArgumentsAndFolder) {
    SingleInstanceChannel holder(kId, folder_);
    ASSERT_TRUE(holder.claim());
    ASSERT_GE(holder.listen_fd(), 0);

    SingleInstanceChannel later(kId, folder_);
    EXPECT_FALSE(later.claim());
    // The server must run before the hand-over starts, because hand_over blocks this thread until
    // the receipt or its timeout.
    auto served = serve_one(holder);
    // Quotes and non-ASCII text check that the encoding brings them back unchanged.
    HandOver sent{{"/opt/sonvexa", "--tray", "тест \"quoted\""}, "/home/user/папка"};
    EXPECT_TRUE(later.hand_over(sent, 2000));
    auto received = served.get();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->args, sent.args);
    EXPECT_EQ(received->cwd, sent.cwd);
}

TEST_F(ChannelTest, TheIdentifierIsFreeAgainOnceItsHolderHasGone) {
    {
        SingleInstanceChannel holder(kId, folder_);
        ASSERT_TRUE(holder.claim());
    }  // ends like a process: the lock goes, the socket file stays behind
    // The leftover file is a precondition: the next claim has to succeed, and accept connections,
    // although the path is already taken.
    ASSERT_TRUE(fs::exists(folder_ + "/" + kId + ".sock"));
    SingleInstanceChannel next(kId, folder_);
    EXPECT_TRUE(next.claim());
    SingleInstanceChannel later(kId, folder_);
    EXPECT_FALSE(later.claim());
    auto served = serve_one(next);
    EXPECT_TRUE(later.hand_over({{"/p"}, "/"}, 2000));
    EXPECT_TRUE(served.get());
}

TEST_F(ChannelTest, AHandOverWithNoHolderIsNotDelivered) {
    SingleInstanceChannel later(kId, folder_);
    EXPECT_FALSE(later.hand_over({{"/p"}, "/"}, 500));
}

TEST_F(ChannelTest, TheSocketIsTheUsersOwn) {
    SingleInstanceChannel holder(kId, folder_);
    ASSERT_TRUE(holder.claim());
    struct stat st {};
    ASSERT_EQ(stat((folder_ + "/" + kId + ".sock").c_str(), &st), 0);
    // The mask keeps the group and other bits: 0700 gives 0, while 0755 would give 055 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST_F(ChannelTest, AnotherUsersConnectionIsClosedUnread) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    SingleInstanceChannel holder(kId, folder_);
    ASSERT_TRUE(holder.claim());
    // Open the way on purpose, so that only the peer check stands between the two users.
    chmod(folder_.c_str(), 0755);
    const std::string path = folder_ + "/" + kId + ".sock";
    chmod(path.c_str(), 0777);
    pid_t child = fork();
    // The child leaves through _exit, so it never runs the parent's fixture clean-up or the rest
    // of the tests. Its exit code names the outcome: 2 for setuid, 3 for connect, 4 for an
    // unexpected receipt, 0 for none.
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(3);
        std::string message = encode_hand_over({{"/p"}, "/"});
        send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        // Ends only the sending half, so the child can still wait for a receipt.
        shutdown(fd, SHUT_WR);
        char receipt;
        // The holder closes the connection without a receipt (an end of file, or a reset when it
        // closed before the bytes were read).
        _exit(recv(fd, &receipt, 1, 0) == 1 ? 4 : 0);
    }
    pollfd listening{holder.listen_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&listening, 1, 5000), 1);
    // accept_connection also gives -1 when nothing is pending; the successful poll before it shows
    // that a connection was there and was turned away.
    EXPECT_EQ(holder.accept_connection(), -1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One identifier per test process, so that builds running side by side never share a fallback
// folder.
const std::string kFolderIdentifier = "app.folder.test." + std::to_string(getpid());

class FolderTest : public ChannelTest {
  protected:
    void TearDown() override {
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all("/tmp/" + kFolderIdentifier + "-" + std::to_string(getuid()));
        ChannelTest::TearDown();
    }
    // Runs when the fixture is constructed, before a test body changes the variable. The optional
    // keeps "unset" apart from "set but empty", so TearDown can restore either.
    std::optional<std::string> saved_ = [] {
        const char* v = std::getenv("XDG_RUNTIME_DIR");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
};

TEST_F(FolderTest, TheRuntimeFolderServesOnlyWhenNoOneElseMayEnterIt) {
    const std::string fallback = "/tmp/" + kFolderIdentifier + "-" + std::to_string(getuid());
    // Each later case differs from the first in one respect, so that alone must cause the
    // fallback. The fallback folder stays between cases: the second case creates it and the
    // following ones must accept it as it stands.
    struct Case {
        const char* what;
        mode_t mode;
        bool set;
        bool relative;
        bool runtime_used;
    } cases[] = {
        {"private", 0700, true, false, true},      {"open to the group", 0750, true, false, false},
        {"open to all", 0777, true, false, false}, {"a relative path", 0700, true, true, false},
        {"unset", 0700, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chmod(folder_.c_str(), c.mode);
        if (!c.set)
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", c.relative ? "relative/run" : folder_.c_str(), 1);
        auto folder = private_channel_folder(kFolderIdentifier);
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, c.runtime_used ? folder_ : fallback);
    }
    struct stat st {};
    // lstat looks at the entry itself, so a link in its place would not pass with its target's
    // mode.
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FolderTest, AFallbackFolderThatIsNoPrivateFolderIsRefused) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string fallback = "/tmp/" + kFolderIdentifier + "-" + std::to_string(getuid());
    // The target is a private folder of this user, so a check that followed the link would accept
    // it.
    fs::create_directory_symlink(folder_, fallback);  // planted by someone else
    EXPECT_FALSE(private_channel_folder(kFolderIdentifier));
    fs::remove(fallback);
    fs::create_directory(fallback);
    // The mode is set separately because the umask may narrow what create_directory grants.
    chmod(fallback.c_str(), 0777);
    EXPECT_FALSE(private_channel_folder(kFolderIdentifier));
}

TEST(HandOverTest, OnlyAnObjectWithTextArgumentsAndAFolderIsAHandOver) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"args":["/p","--tray"],"cwd":"/"})", true},
        {R"({"args":[],"cwd":""})", true},
        {R"(["/p"])", false},
        {R"({"args":"/p","cwd":"/"})", false},
        {R"({"args":["/p",1],"cwd":"/"})", false},
        {R"({"args":["/p"]})", false},
        {R"({"args":["/p"],"cwd":null})", false},
        {"{\"args\":[\"/p\"", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_hand_over(c.text).has_value(), c.valid);
    }
}

TEST(HandOverTest, TheReaderRefusesAHandOverPastItsLimit) {
    HandOverReader reader;
    // Two chunks of 32768 bytes make exactly 65536, which is still within the limit; one more byte
    // is refused.
    std::string chunk(kMaxHandOverBytes / 2, 'x');
    EXPECT_EQ(reader.feed(chunk), HandOverReader::State::kMore);
    EXPECT_EQ(reader.feed(chunk), HandOverReader::State::kMore);
    EXPECT_EQ(reader.feed("x"), HandOverReader::State::kRefused);
}

}  // namespace
}  // namespace webview::gtk
