// The keeper of the world's durable state: the facets' registrations, the state file's folder and
// its lock, loading the state and committing every change.
//
// One mutex orders everything: a commit takes it, asks every facet for its state (each facet takes
// its own lock while it saves) and writes the file before it lets go, so commits reach the disk in
// the order of the changes and each file is one consistent snapshot. A facet never calls
// durable_state_changed() with its own lock held, so the order of the locks is always this mutex
// first.
#include <sim/durable_world.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "internal/durable_state.h"
#include "internal/durable_world.h"

namespace sim::win32 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kStateFileName[] = "world.json";
constexpr char kTemporaryFileName[] = "world.json.tmp";
constexpr char kLockFileName[] = "world.lock";
constexpr char kFolderName[] = "sv-win32";
constexpr char kFolderVariable[] = "SV_WIN32_WORLD";
constexpr int kStateFormat = 1;
// A state file is a few kilobytes; anything near this size is not one of ours.
constexpr std::size_t kMaxStateFileBytes = 16u << 20;
// The file's own nesting is 5 levels deep; deeper text is not a state file, and is refused before
// the recursive parser sees it.
constexpr int kMaxStateNesting = 16;

struct Facet {
    std::string name;
    internal::DurableFacet::Save save;
    internal::DurableFacet::Load load;
};

struct Keeper {
    std::mutex mutex;
    std::vector<Facet> facets;                       // GUARDED_BY(mutex)
    WorldKeeping keeping = WorldKeeping::kInMemory;  // GUARDED_BY(mutex)
    fs::path folder;                                 // GUARDED_BY(mutex): empty while in memory
    int lock_fd = -1;                                // GUARDED_BY(mutex)
    std::string committed;                           // GUARDED_BY(mutex): the text last written
    bool commit_failing = false;                     // GUARDED_BY(mutex)
    bool program_on_disk = false;                    // GUARDED_BY(mutex)
};

Keeper& keeper() {
    static Keeper* instance = new Keeper;
    return *instance;
}

// Set while a loaded state is put in place: the facets' changes then are the load, not new state.
thread_local bool installing = false;

void say(const std::string& line) {
    std::fprintf(stderr, "win32 layer: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The deepest nesting of arrays and objects in a JSON text, strings skipped.
int nesting_depth(const std::string& text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

enum class ReadResult { kRead, kMissing, kFailed };

ReadResult read_file(const fs::path& path, std::string& text, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ReadResult::kMissing;
        }
        reason = errno_text(errno);
        return ReadResult::kFailed;
    }
    text.clear();
    char buffer[1 << 14];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reason = errno_text(errno);
            ::close(fd);
            return ReadResult::kFailed;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxStateFileBytes) {
            reason = "larger than " + std::to_string(kMaxStateFileBytes) + " bytes";
            ::close(fd);
            return ReadResult::kFailed;
        }
    }
    ::close(fd);
    return ReadResult::kRead;
}

// Writes `text` as the folder's state file: a temporary file, flushed to the disk, renamed over
// the old one, then the folder flushed so that the rename itself is durable. Returns the reason of
// a failure, or an empty text.
std::string write_atomically(const fs::path& folder, const std::string& text) {
    const fs::path temporary = folder / kTemporaryFileName;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno_text(errno);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return errno_text(error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return errno_text(error);
    }
    if (::close(fd) != 0) {
        return errno_text(errno);
    }
    if (::rename(temporary.c_str(), (folder / kStateFileName).c_str()) != 0) {
        return errno_text(errno);
    }
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// REQUIRES: keeper().mutex held.
std::string snapshot_locked(Keeper& k) {
    json state = json::object();
    state["format"] = kStateFormat;
    for (const Facet& facet : k.facets) {
        state[facet.name] = facet.save();
    }
    return state.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

// REQUIRES: keeper().mutex held.
void commit_locked(Keeper& k) {
    if (k.keeping != WorldKeeping::kWriting) {
        return;
    }
    const std::string text = snapshot_locked(k);
    if (text == k.committed) {
        return;
    }
    const std::string failure = write_atomically(k.folder, text);
    if (failure.empty()) {
        k.committed = text;
        if (k.commit_failing) {
            say("the world's state is written to " + k.folder.string() + " again");
            k.commit_failing = false;
        }
    } else if (!k.commit_failing) {
        say("the world's state cannot be written to " + (k.folder / kStateFileName).string() +
            " (" + failure + "); changes are kept in memory until a write succeeds");
        k.commit_failing = true;
    }
}

// The steps that put the saved state in place, or a DurableStateError / parse failure.
// REQUIRES: keeper().mutex held.
std::vector<std::function<void()>> parse_state_locked(Keeper& k, const std::string& text) {
    if (nesting_depth(text) > kMaxStateNesting) {
        throw internal::DurableStateError("nested deeper than a state file is");
    }
    const json state = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (state.is_discarded()) {
        throw internal::DurableStateError("not JSON");
    }
    if (!state.is_object()) {
        throw internal::DurableStateError("not an object");
    }
    const auto format = state.find("format");
    if (format == state.end() || *format != kStateFormat) {
        throw internal::DurableStateError("not a state of format " + std::to_string(kStateFormat));
    }
    std::vector<std::function<void()>> steps;
    for (const Facet& facet : k.facets) {
        const auto saved = state.find(facet.name);
        if (saved == state.end()) {
            continue;
        }
        try {
            steps.push_back(facet.load(*saved));
        } catch (const internal::DurableStateError& error) {
            throw internal::DurableStateError(facet.name + ": " + error.what());
        }
    }
    return steps;
}

// Renames a state file that cannot be used; returns the new name, or an empty path.
fs::path set_aside(const fs::path& folder) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = std::string(kStateFileName) + ".damaged-" + stamp;
        if (attempt > 0) {
            name += "-" + std::to_string(attempt);
        }
        const fs::path target = folder / name;
        std::error_code ignored;
        if (fs::exists(target, ignored)) {
            continue;
        }
        if (::rename((folder / kStateFileName).c_str(), target.c_str()) == 0) {
            return target;
        }
        return {};
    }
    return {};
}

// Loads the folder's state file over the world. REQUIRES: keeper().mutex held.
void load_locked(Keeper& k, bool writer) {
    const fs::path file = k.folder / kStateFileName;
    std::string text;
    std::string reason;
    const ReadResult read = read_file(file, text, reason);
    if (read == ReadResult::kMissing) {
        return;
    }
    std::vector<std::function<void()>> steps;
    if (read == ReadResult::kRead) {
        try {
            steps = parse_state_locked(k, text);
        } catch (const internal::DurableStateError& error) {
            reason = error.what();
        }
    }
    if (!reason.empty()) {
        std::string line =
            "the world's state file " + file.string() + " cannot be used (" + reason + ")";
        if (writer) {
            const fs::path aside = set_aside(k.folder);
            line += aside.empty() ? "; it could not be set aside"
                                  : "; set aside as " + aside.filename().string();
        }
        say(line + "; the default world is used");
        return;
    }
    installing = true;
    for (auto& step : steps) {
        step();
    }
    installing = false;
}

// REQUIRES: keeper().mutex held.
void let_go_locked(Keeper& k) {
    if (k.lock_fd >= 0) {
        ::close(k.lock_fd);  // ends the lock
    }
    k.lock_fd = -1;
    k.keeping = WorldKeeping::kInMemory;
    k.folder.clear();
    k.committed.clear();
    k.commit_failing = false;
}

// REQUIRES: keeper().mutex held.
WorldKeeping keep_in_locked(Keeper& k, const fs::path& folder) {
    let_go_locked(k);
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        if (error) {
            say("the world's folder " + folder.string() + " cannot be made (" + error.message() +
                "); the world lives in memory");
            return k.keeping;
        }
        ::chmod(folder.c_str(), 0700);
    }
    const int fd = ::open((folder / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        say("the world's lock in " + folder.string() + " cannot be opened (" + errno_text(errno) +
            "); the world lives in memory");
        return k.keeping;
    }
    k.folder = folder;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        k.lock_fd = fd;
        load_locked(k, /*writer=*/true);
        k.keeping = WorldKeeping::kWriting;
        commit_locked(k);  // a new or set-aside file becomes the world as it stands
    } else {
        ::close(fd);
        load_locked(k, /*writer=*/false);
        k.keeping = WorldKeeping::kReadOnly;
        say("the world in " + folder.string() +
            " is kept by another process; this one keeps its changes in memory");
    }
    return k.keeping;
}

}  // namespace

namespace internal {

DurableFacet::DurableFacet(std::string name, Save save, Load load) {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    k.facets.push_back({std::move(name), std::move(save), std::move(load)});
}

void durable_state_changed() {
    if (installing) {
        return;
    }
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    commit_locked(k);
}

void open_program_world() {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    if (!k.program_on_disk) {
        return;
    }
    const std::optional<fs::path> folder = program_world_folder();
    if (!folder) {
        say("no folder for the world ($HOME is not set); the world lives in memory");
        return;
    }
    keep_in_locked(k, *folder);
}

}  // namespace internal

WorldKeeping keep_world_in(const fs::path& folder) {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    return keep_in_locked(k, folder);
}

void keep_world_in_memory() {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    let_go_locked(k);
}

WorldKeeping world_keeping() {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    return k.keeping;
}

std::optional<fs::path> world_folder() {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    if (k.keeping == WorldKeeping::kInMemory) {
        return std::nullopt;
    }
    return k.folder;
}

std::optional<fs::path> program_world_folder() {
    auto absolute = [](const char* name) -> std::optional<fs::path> {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] != '/') {
            return std::nullopt;
        }
        return fs::path(value);
    };
    if (auto chosen = absolute(kFolderVariable)) {
        return chosen;
    }
    if (auto state = absolute("XDG_STATE_HOME")) {
        return *state / kFolderName;
    }
    if (auto home = absolute("HOME")) {
        return *home / ".local" / "state" / kFolderName;
    }
    return std::nullopt;
}

void keep_program_world_on_disk() {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    k.program_on_disk = true;
}

}  // namespace sim::win32
