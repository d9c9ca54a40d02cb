// The simulated program module: file name, icon resources, metrics, known folders.
#ifndef PLATFORM_WIN32_SRC_USER32_MODULE_STATE_H_
#define PLATFORM_WIN32_SRC_USER32_MODULE_STATE_H_

#include <map>
#include <mutex>

#include <sim/module.h>

namespace sim::win32::module::internal {

struct ModuleState {
    std::mutex mu;
    std::u16string file_name = kDefaultFileName;        // guarded by mu
    std::map<WORD, std::vector<IconImage>> groups;      // guarded by mu
    std::map<WORD, std::vector<IconImage>> registered;  // guarded by mu
    std::map<int, int> metrics;                         // guarded by mu
    std::map<std::string, std::u16string> folders;      // by GUID text, guarded by mu
};

ModuleState& state();

// The program's module handle.
HMODULE program_module();

}  // namespace sim::win32::module::internal

#endif  // PLATFORM_WIN32_SRC_USER32_MODULE_STATE_H_
