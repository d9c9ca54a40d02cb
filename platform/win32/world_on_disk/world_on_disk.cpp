// Linked into a program (the desktop sonvexa), this keeps the program's default world on disk: in
// $SV_WIN32_WORLD, else $XDG_STATE_HOME/sv-win32 (sim/durable_world.h). Nothing calls it; its one
// registration runs at static initialisation, before the world is first used.
#include <sim/durable_world.h>

namespace {

const bool kept_on_disk = [] {
    sim::win32::keep_program_world_on_disk();
    return true;
}();

}  // namespace
