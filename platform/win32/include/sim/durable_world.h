// sim/durable_world.h: where the world's durable state lives, for tests and tools only.
//
// The world's durable state is what Windows keeps for a user between runs of a program: the
// registry (every root), the endpoints' volume and mute, the effects components' property stores
// and the audio sessions with their identifiers and levels. By default it lives in memory and goes
// with the process. Kept in a folder, it is loaded from <folder>/world.json and every call that
// changes it writes the whole state there before it returns, in call order: written to a
// temporary file, flushed to disk, then renamed over the old one, so a process killed at any
// moment leaves the last committed state. One process at a time writes a folder: it holds an
// exclusive lock on <folder>/world.lock; another process that finds the lock taken loads the state
// and keeps its own changes in memory. A state file that cannot be read or is not a world is
// renamed to world.json.damaged-<UTC time> with a message on standard error, and the world stays
// as it was (the program's default station). Thread-safe.
//
// A program keeps its default world on disk when it is linked with the library
// win32_world_on_disk (see the layer's README); tests keep the world in memory unless they call
// keep_world_in.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_DURABLE_WORLD_H_
#define PLATFORM_WIN32_INCLUDE_SIM_DURABLE_WORLD_H_

#include <filesystem>
#include <optional>
#include <string>

namespace sim::win32 {

enum class WorldKeeping {
    kInMemory,  // nothing is written
    kWriting,   // this process holds the folder's lock and writes every change
    kReadOnly,  // another process holds the lock: the state was loaded, changes stay in memory
};

// Keeps the world's durable state in `folder` (created 0700 when missing) from now on: loads its
// state file over the current world, or sets a damaged one aside, then writes every change there.
// A folder kept before is let go first. Returns how the world is kept now: kInMemory when the
// folder cannot be made or locked (with a message on standard error).
WorldKeeping keep_world_in(const std::filesystem::path& folder);

// Lets the folder go: the world stays as it is and lives in memory again. reset() does this first.
void keep_world_in_memory();

WorldKeeping world_keeping();
// The folder the world is kept in, or nothing while it lives in memory.
std::optional<std::filesystem::path> world_folder();

// The folder of a program that keeps its default world on disk: $SV_WIN32_WORLD when it is an
// absolute path, else $XDG_STATE_HOME/sv-win32 when that is absolute, else
// $HOME/.local/state/sv-win32; nothing without any of them.
std::optional<std::filesystem::path> program_world_folder();

// Called by the library win32_world_on_disk at static initialisation: the program's default world,
// when it is built, is kept in program_world_folder().
void keep_program_world_on_disk();

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_DURABLE_WORLD_H_
