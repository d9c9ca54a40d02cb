// The world's start: where a program's default world is kept.
#ifndef PLATFORM_WIN32_SRC_INTERNAL_DURABLE_WORLD_H_
#define PLATFORM_WIN32_SRC_INTERNAL_DURABLE_WORLD_H_

namespace sim::win32::internal {

// Called once the program's default world is built: when the program keeps its world on disk
// (keep_program_world_on_disk), loads its folder's state over the default world and keeps it there.
void open_program_world();

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_DURABLE_WORLD_H_
